// Buffered and formatted I/O on a session: viPrintf, viScanf, viQueryf and
// their V forms, viSPrintf/viSScanf, viBufWrite/viBufRead, viFlush, viSetBuf.
//
// The write buffer goes to the device when it fills (without END), when a
// line feed of the format string is written, at the end of every call with
// VI_FLUSH_ON_ACCESS, and on viFlush(VI_WRITE_BUF); all but the first send
// END with the last byte (when VI_ATTR_SEND_END_EN is set). The read buffer
// is filled by reads of up to its size, each ending at END, at the
// termination character or when the buffer is full; scanning stops at the
// end of a message. What a scan leaves stays for the next one, unless it is
// only the white space that closed the message (the line feed after a
// number), or the read mode is VI_FLUSH_ON_ACCESS.
#include "chassis.h"

#include <cstring>

#include "chassis_util.h"
#include "format_engine.h"
#include "string_io.h"

namespace kxsim {

namespace {

constexpr ViUInt32 kMaxBuffer = 16u << 20;

// A message is over once its last byte has been scanned.
void drop_finished_message(FormattedBuffers& b) {
    if (b.read_end && b.read_pos >= b.read.size()) {
        b.read.clear();
        b.read_pos = 0;
        b.read_end = false;
    }
}

}  // namespace

// The buffer so far ends the message: its last byte carries END.
void Chassis::flush_write_buffer(Object& o) {
    if (o.buffers.write.empty()) return;
    std::string bytes;
    bytes.swap(o.buffers.write);
    send(*o.inst, bytes, o.send_end);
}

// Bytes into the write buffer; each time it fills, its contents go out as
// part of a message that goes on (no END).
void Chassis::buffer_output(Object& o, const char* bytes, size_t n) {
    FormattedBuffers& b = o.buffers;
    while (n > 0) {
        size_t room = b.write_size - std::min<size_t>(b.write.size(), b.write_size);
        size_t k = std::min(room, n);
        b.write.append(bytes, k);
        bytes += k;
        n -= k;
        if (b.write.size() >= b.write_size) {
            std::string full;
            full.swap(b.write);
            send(*o.inst, full, false);
        }
    }
}

ViStatus Chassis::buf_write(ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 written) {
    Object* o = nullptr;
    if (ViStatus st = io_session(vi, o); st != VI_SUCCESS) return st;
    if (!buf && count > 0) return VI_ERROR_USER_BUF;
    buffer_output(*o, reinterpret_cast<const char*>(buf), count);
    if (o->buffers.write_mode == VI_FLUSH_ON_ACCESS) flush_write_buffer(*o);
    if (written) *written = count;
    return VI_SUCCESS;
}

ViStatus Chassis::printf(ViSession vi, ViConstString format, va_list* args) {
    Object* o = nullptr;
    if (ViStatus st = io_session(vi, o); st != VI_SUCCESS) return st;
    class SessionOutput final : public Output {
    public:
        SessionOutput(Chassis& c, Object& s) : c_(c), s_(s) {}
        ViStatus put(const char* bytes, size_t n) override {
            c_.buffer_output(s_, bytes, n);
            return VI_SUCCESS;
        }
        ViStatus end_line() override {
            c_.buffer_output(s_, "\n", 1);
            c_.flush_write_buffer(s_);
            return VI_SUCCESS;
        }

    private:
        Chassis& c_;
        Object& s_;
    } out(*this, *o);
    ViStatus st = format_output(format, args, out);
    if (st == VI_SUCCESS && o->buffers.write_mode == VI_FLUSH_ON_ACCESS) flush_write_buffer(*o);
    return st;
}

ViStatus Chassis::sprintf(ViSession vi, ViPBuf buf, ViConstString format, va_list* args) {
    Object* o = nullptr;
    if (ViStatus st = session_of(vi, o); st != VI_SUCCESS) return st;
    return format_into(buf, format, args);
}

ViStatus Chassis::sscanf(ViSession vi, ViConstBuf buf, ViConstString format, va_list* args) {
    Object* o = nullptr;
    if (ViStatus st = session_of(vi, o); st != VI_SUCCESS) return st;
    if (!buf) return VI_ERROR_USER_BUF;
    StringInput in(reinterpret_cast<const char*>(buf));
    return scan_input(format, args, in);
}

ViStatus Chassis::scanf(std::unique_lock<std::mutex>& lock, ViSession vi, ViConstString format, va_list* args) {
    Object* o = nullptr;
    if (ViStatus st = io_session(vi, o); st != VI_SUCCESS) return st;
    drop_finished_message(o->buffers);
    // Reads from the device release the chassis lock, so the session is
    // looked up again after each one (it may have been closed meanwhile).
    class SessionInput final : public Input {
    public:
        SessionInput(Chassis& c, std::unique_lock<std::mutex>& l, ViSession s) : c_(c), lock_(l), vi_(s) {}
        int peek() override {
            Object* o = c_.lookup(vi_);
            if (!o || status_ != VI_SUCCESS) return -1;
            FormattedBuffers& b = o->buffers;
            if (b.read_pos < b.read.size()) return static_cast<unsigned char>(b.read[b.read_pos]);
            if (b.read_end) return -1;
            std::string chunk(b.read_size, '\0');
            ViUInt32 got = 0;
            ViStatus st = c_.read(lock_, vi_, reinterpret_cast<ViPBuf>(chunk.data()), b.read_size, &got);
            o = c_.lookup(vi_);
            if (!o) {
                status_ = VI_ERROR_INV_OBJECT;
                return -1;
            }
            FormattedBuffers& after = o->buffers;
            after.read.assign(chunk.data(), got);
            after.read_pos = 0;
            after.read_end = st == VI_SUCCESS || st == VI_SUCCESS_TERM_CHAR;
            if (st < VI_SUCCESS) status_ = st;
            if (after.read_pos < after.read.size()) return static_cast<unsigned char>(after.read[0]);
            return -1;
        }
        void next() override {
            if (Object* o = c_.lookup(vi_)) ++o->buffers.read_pos;
        }
        ViStatus status() const override { return status_; }

    private:
        Chassis& c_;
        std::unique_lock<std::mutex>& lock_;
        ViSession vi_;
        ViStatus status_ = VI_SUCCESS;
    } in(*this, lock, vi);
    ViStatus st = scan_input(format, args, in);
    if (Object* s = lookup(vi)) {
        FormattedBuffers& b = s->buffers;
        bool only_space = b.read_end;
        for (size_t i = b.read_pos; only_space && i < b.read.size(); ++i)
            only_space = std::isspace(static_cast<unsigned char>(b.read[i])) != 0;
        if (only_space || b.read_mode == VI_FLUSH_ON_ACCESS) {
            b.read.clear();
            b.read_pos = 0;
            b.read_end = false;
        }
    }
    return st;
}

// The reply to the new query is what the read format wants: what an earlier
// reply left in the read buffer is dropped first.
ViStatus Chassis::queryf(std::unique_lock<std::mutex>& lock, ViSession vi, ViConstString write_format,
                         ViConstString read_format, va_list* args) {
    if (!write_format || !read_format) return VI_ERROR_INV_FMT;
    if (ViStatus st = printf(vi, write_format, args); st != VI_SUCCESS) return st;
    Object* o = lookup(vi);
    flush_write_buffer(*o);
    o->buffers.read.clear();
    o->buffers.read_pos = 0;
    o->buffers.read_end = false;
    return scanf(lock, vi, read_format, args);
}

// Like viRead, from the read buffer first.
ViStatus Chassis::buf_read(std::unique_lock<std::mutex>& lock, ViSession vi, ViPBuf buf, ViUInt32 count,
                           ViPUInt32 received) {
    Object* o = nullptr;
    if (ViStatus st = io_session(vi, o); st != VI_SUCCESS) return st;
    if (!buf && count > 0) return VI_ERROR_USER_BUF;
    if (received) *received = 0;
    FormattedBuffers& b = o->buffers;
    if (b.read_pos < b.read.size()) {
        size_t n = std::min<size_t>(count, b.read.size() - b.read_pos);
        if (n > 0) std::memcpy(buf, b.read.data() + b.read_pos, n);  // count 0 may come with no buffer
        b.read_pos += n;
        if (received) *received = static_cast<ViUInt32>(n);
        const bool finished = b.read_pos == b.read.size() && b.read_end;
        if (finished || b.read_mode == VI_FLUSH_ON_ACCESS) drop_finished_message(b);
        if (finished) return o->termchar_en && buf[n - 1] == o->termchar ? VI_SUCCESS_TERM_CHAR : VI_SUCCESS;
        if (n == count) return VI_SUCCESS_MAX_CNT;
        buf += n;
        count -= static_cast<ViUInt32>(n);
        ViUInt32 more = 0;
        ViStatus st = read(lock, vi, buf, count, &more);
        if (received) *received += more;
        return st;
    }
    drop_finished_message(b);
    return read(lock, vi, buf, count, received);
}

ViStatus Chassis::flush(std::unique_lock<std::mutex>& lock, ViSession vi, ViUInt16 mask) {
    Object* o = nullptr;
    if (ViStatus st = session_of(vi, o); st != VI_SUCCESS) return st;
    constexpr ViUInt16 kKnown = VI_READ_BUF | VI_WRITE_BUF | VI_READ_BUF_DISCARD | VI_WRITE_BUF_DISCARD | VI_IO_IN_BUF |
                                VI_IO_OUT_BUF | VI_IO_IN_BUF_DISCARD | VI_IO_OUT_BUF_DISCARD;
    auto both = [mask](ViUInt16 a, ViUInt16 b) { return (mask & a) && (mask & b); };
    if (mask == 0 || (mask & ~kKnown) || both(VI_READ_BUF, VI_READ_BUF_DISCARD) ||
        both(VI_WRITE_BUF, VI_WRITE_BUF_DISCARD) || both(VI_IO_OUT_BUF, VI_IO_OUT_BUF_DISCARD))
        return VI_ERROR_INV_MASK;
    if (mask & (VI_READ_BUF | VI_WRITE_BUF))
        if (ViStatus st = io_session(vi, o); st != VI_SUCCESS) return st;
    if (mask & VI_WRITE_BUF_DISCARD) o->buffers.write.clear();
    if (mask & VI_WRITE_BUF) flush_write_buffer(*o);
    if (mask & (VI_READ_BUF | VI_READ_BUF_DISCARD)) {
        // VI_READ_BUF also reads the rest of an unfinished message from the
        // device and drops it, so that the next scan starts on a new one.
        const bool unfinished = (mask & VI_READ_BUF) && !o->buffers.read.empty() && !o->buffers.read_end;
        o->buffers.read.clear();
        o->buffers.read_pos = 0;
        o->buffers.read_end = false;
        if (unfinished) {
            char sink[256];
            for (;;) {
                ViUInt32 got = 0;
                ViStatus st = read(lock, vi, reinterpret_cast<ViPBuf>(sink), sizeof sink, &got);
                if (st != VI_SUCCESS_MAX_CNT) {
                    if (st < VI_SUCCESS) return st;
                    break;
                }
            }
        }
    }
    // The low-level I/O buffers: this interface keeps none, so there is
    // nothing to send or drop.
    return VI_SUCCESS;
}

ViStatus Chassis::set_buf(ViSession vi, ViUInt16 mask, ViUInt32 size) {
    Object* o = nullptr;
    if (ViStatus st = session_of(vi, o); st != VI_SUCCESS) return st;
    constexpr ViUInt16 kKnown = VI_READ_BUF | VI_WRITE_BUF | VI_IO_IN_BUF | VI_IO_OUT_BUF;
    if (mask == 0 || (mask & ~kKnown)) return VI_ERROR_INV_MASK;
    if (size == 0 || size > kMaxBuffer) return VI_ERROR_ALLOC;
    // Formatted data already buffered is kept; the new size applies to what follows.
    if (mask & VI_READ_BUF) o->buffers.read_size = size;
    if (mask & VI_WRITE_BUF) o->buffers.write_size = size;
    return mask & (VI_IO_IN_BUF | VI_IO_OUT_BUF) ? VI_WARN_NSUP_BUF : VI_SUCCESS;
}

}  // namespace kxsim
