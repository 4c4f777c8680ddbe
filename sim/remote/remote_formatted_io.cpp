// Client mode: formatted I/O. This process formats and scans with the
// library's own engine; the server writes the output to the session's
// buffer and hands out the read buffer's bytes.
#include <algorithm>
#include <string>
#include <vector>

#include "format_engine.h"
#include "remote_internal.h"
#include "string_io.h"

namespace kxsim::remote {

namespace {

// Output gathered for one KX_PRINT call: pieces, each ending where the
// format wrote a line feed (a flush).
class Pieces final : public Output {
public:
    struct Piece {
        std::string bytes;
        bool flush = false;
    };
    std::vector<Piece> pieces{Piece{}};
    ViStatus put(const char* bytes, size_t n) override {
        pieces.back().bytes.append(bytes, n);
        return VI_SUCCESS;
    }
    ViStatus end_line() override {
        pieces.back().bytes.push_back('\n');
        pieces.back().flush = true;
        pieces.push_back(Piece{});
        return VI_SUCCESS;
    }
};

// Sends gathered output in calls that fit the protocol's bounds; only the
// first counts as the operation.
ViStatus send_pieces(int op, ViSession vi, const Pieces& out, ViStatus format_status, bool query) {
    std::vector<kx_segment> segs;
    size_t bytes = 0;
    bool first = true;
    auto flush_call = [&](bool last) -> ViStatus {
        kx_print_args args{};
        args.op = first ? op : -1;
        args.vi = vi;
        args.segments.segments_len = static_cast<u_int>(segs.size());
        args.segments.segments_val = segs.data();
        args.status = last ? format_status : VI_SUCCESS;
        args.query = last && query;
        KX_RESULT(kx_status_res, res);
        first = false;
        segs.clear();
        bytes = 0;
        if (!call(kx_print_3, &args, res)) return VI_ERROR_CONN_LOST;
        return res.v.status;
    };
    constexpr size_t kPart = KXSIM_MAX_DATA / 2;
    for (const auto& piece : out.pieces) {
        for (size_t pos = 0; pos < piece.bytes.size() || (pos == 0 && piece.flush); pos += kPart) {
            const size_t n = std::min(kPart, piece.bytes.size() - pos);
            if (bytes + n > kPart || segs.size() >= KXSIM_MAX_SEGMENTS) {
                if (ViStatus st = flush_call(false); st != VI_SUCCESS) return st;
            }
            kx_segment s{};
            s.bytes.kx_data_len = static_cast<u_int>(n);
            s.bytes.kx_data_val = const_cast<char*>(piece.bytes.data() + pos);
            s.flush = piece.flush && pos + n >= piece.bytes.size();
            segs.push_back(s);
            bytes += n;
            if (n == 0) break;
        }
    }
    return flush_call(true);
}

// The session's read buffer as the server hands it out, one refill at a time.
class RemoteInput final : public Input {
public:
    RemoteInput(int op, ViSession vi) : op_(op), vi_(vi) {}
    // The first step: checks the session and takes what the buffer holds.
    ViStatus begin() { return step(true); }
    ViStatus finish() {
        kx_scan_args args{op_, vi_, static_cast<u_int>(pos_), false, true};
        KX_RESULT(kx_scan_res, res);
        if (!call(kx_scan_3, &args, res)) return VI_ERROR_CONN_LOST;
        return res.v.status;
    }
    int peek() override {
        if (status_ != VI_SUCCESS) return -1;
        if (pos_ < data_.size()) return static_cast<unsigned char>(data_[pos_]);
        if (end_ || !filled_) return -1;
        if (step(false) != VI_SUCCESS && data_.empty()) return -1;
        return pos_ < data_.size() ? static_cast<unsigned char>(data_[pos_]) : -1;
    }
    void next() override { ++pos_; }
    ViStatus status() const override { return status_; }

private:
    ViStatus step(bool first) {
        kx_scan_args args{first ? op_ : -1, vi_, static_cast<u_int>(first ? 0 : pos_), first, false};
        KX_RESULT(kx_scan_res, res);
        if (!call(kx_scan_3, &args, res)) return status_ = VI_ERROR_CONN_LOST;
        data_.assign(res.v.data.kx_data_val, res.v.data.kx_data_len);
        pos_ = 0;
        end_ = res.v.end;
        filled_ = true;
        if (res.v.status != VI_SUCCESS) status_ = res.v.status;
        return res.v.status;
    }

    int op_;
    ViSession vi_;
    std::string data_;
    size_t pos_ = 0;
    bool end_ = false;
    bool filled_ = false;
    ViStatus status_ = VI_SUCCESS;
};

// A scan of the session's read buffer from its first step to its end.
ViStatus scan_session(int op, ViSession vi, ViConstString format, va_list* args) {
    RemoteInput in(op, vi);
    ViStatus st = in.begin();
    if (st == VI_ERROR_CONN_LOST || (st < VI_SUCCESS && st != VI_ERROR_TMO)) {
        // The session itself was refused: nothing was scanned.
        if (st != VI_ERROR_TMO) return st;
    }
    ViStatus scanned = scan_input(format, args, in);
    ViStatus done = in.finish();
    if (done == VI_ERROR_CONN_LOST) return done;
    return scanned;
}

}  // namespace

ViStatus printf(int op, ViSession vi, ViConstString format, va_list* args) {
    Pieces out;
    ViStatus st = format_output(format, args, out);
    return send_pieces(op, vi, out, st, false);
}

ViStatus sprintf(int op, ViSession vi, ViPBuf buf, ViConstString format, va_list* args) {
    if (ViStatus st = simple(op, vi); st != VI_SUCCESS) return st;
    return format_into(buf, format, args);
}

ViStatus scanf(int op, ViSession vi, ViConstString format, va_list* args) { return scan_session(op, vi, format, args); }

ViStatus sscanf(int op, ViSession vi, ViConstBuf buf, ViConstString format, va_list* args) {
    if (ViStatus st = simple(op, vi); st != VI_SUCCESS) return st;
    if (!buf) return VI_ERROR_USER_BUF;
    StringInput in(reinterpret_cast<const char*>(buf));
    return scan_input(format, args, in);
}

ViStatus queryf(int op, ViSession vi, ViConstString write_format, ViConstString read_format, va_list* args) {
    if (!write_format || !read_format) {
        // The chassis refuses missing formats before anything else, but counts the call.
        Pieces none;
        ViStatus st = send_pieces(op, vi, none, VI_ERROR_INV_FMT, false);
        return st == VI_ERROR_CONN_LOST ? st : VI_ERROR_INV_FMT;
    }
    Pieces out;
    ViStatus st = format_output(write_format, args, out);
    if (st != VI_SUCCESS) return send_pieces(op, vi, out, st, false);
    if (ViStatus sent = send_pieces(op, vi, out, VI_SUCCESS, true); sent != VI_SUCCESS) return sent;
    return scan_session(-1, vi, read_format, args);
}

}  // namespace kxsim::remote
