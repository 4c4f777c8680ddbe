// The core channel's I/O procedures (write, read, status byte, trigger,
// clear, remote, local) and the abort channel's device_abort, which ends
// them.
#include <algorithm>

#include "gateway_internal.h"

namespace gw {
namespace {

// The VISA timeout for the next slice of a transfer that ends at deadline.
ViUInt32 slice_until(bool forever, Clock::time_point deadline) {
    if (forever) return static_cast<ViUInt32>(kReadSlice.count());
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    return static_cast<ViUInt32>(std::clamp<long long>(left, 0, kReadSlice.count()));
}

// The device's I/O lock for one slice of a transfer: waited for no longer
// than the slice, so that while another client's exchange holds the device
// an abort, a hung-up client and the deadline are still looked at.
std::unique_lock<FifoLock> lock_slice(Device& device, bool forever, Clock::time_point deadline) {
    const auto until = Clock::now() + kReadSlice;
    return std::unique_lock(device.io, forever ? until : std::min(until, deadline));
}

// The device's I/O lock for a single operation with a VXI-11 I/O timeout.
std::unique_lock<FifoLock> lock_within(Device& device, u_long timeout_ms) {
    constexpr u_long kLongest = 24ul * 3600 * 1000;  // VI_TMO_INFINITE and the like: a day is long enough
    return std::unique_lock(device.io, Clock::now() + milliseconds(std::min(timeout_ms, kLongest)));
}

// Another program's VISA lock met by a link's transfer. With the wait-lock
// flag the request waits for it up to its lock timeout: each slice then asks
// for the VISA lock (with the device's I/O lock held, as every VISA lock of
// the gateway's is taken) and makes its transfer under it once it is had,
// so that a program that locks the module back to back cannot keep it from
// the link. Without the flag, or once the lock timeout has passed, the
// request fails as locked.
class ProgramLock {
public:
    ProgramLock(Link& link, long flags, u_long lock_timeout)
        : link_(link), may_wait_((flags & VXI11_FLAG_WAITLOCK) != 0), timeout_ms_(lock_timeout),
          deadline_(Clock::now() + milliseconds(lock_timeout)) {}

    // Before a slice's transfer, with its I/O lock held: VI_SUCCESS when it
    // may go ahead (under a VISA lock of its own when one was waited for);
    // the refusal when the lock is not to be had in this slice.
    ViStatus before_transfer() {
        if (!waiting_) return VI_SUCCESS;
        const auto until = std::min(deadline_, Clock::now() + kReadSlice);
        const ViStatus st =
            lock_session(link_.vi, VI_EXCLUSIVE_LOCK, VI_NULL, until, [this] { return link_.abort.load(); });
        if (st == VI_ERROR_NSUP_OPER) {
            waiting_ = false;
            return VI_SUCCESS;
        }
        if (st < VI_SUCCESS) return visa::lock_refused(st) ? VI_ERROR_RSRC_LOCKED : st;
        borrowed_.adopt(link_.vi);
        link_.refusal_logged.clear();
        waiting_ = false;
        return VI_SUCCESS;
    }
    // After the slice, its I/O lock let go: the borrowed lock goes too.
    void after_transfer() { borrowed_.release(); }
    // A transfer's status: true when it met another program's lock and the
    // request waits on for it (its I/O timeout then counts from the end of
    // the wait); false (the request ends) otherwise.
    bool waits_for(ViStatus st, const char* request) {
        if (st != VI_ERROR_RSRC_LOCKED || link_.visa_locked) return false;
        if (!may_wait_ || Clock::now() >= deadline_) {
            log_refusal(link_, request, false, 0);
            return false;
        }
        if (!waiting_) log_refusal(link_, request, true, timeout_ms_);
        waiting_ = true;
        return true;
    }

private:
    Link& link_;
    const bool may_wait_;
    const u_long timeout_ms_;
    const Clock::time_point deadline_;
    bool waiting_ = false;
    visa::ExclusiveLock borrowed_;
};

// One operation, with the device's I/O lock held, made again under a VISA
// lock of its own once another program that holds the module lets it go,
// where the request waits for that.
template <class Operation>
ViStatus single_operation(Link& link, const Device_GenericParms& p, const char* request, Operation operation) {
    ViStatus st = operation();
    ProgramLock program(link, p.flags, p.lock_timeout);
    while (program.waits_for(st, request)) {
        st = program.before_transfer();
        if (st >= VI_SUCCESS) st = operation();
        program.after_transfer();
    }
    return st;
}

}  // namespace

// VISA statuses as VXI-11 errors.
long vxi_error(ViStatus status) {
    switch (status) {
    case VI_ERROR_TMO: return VXI11_ERR_IO_TIMEOUT;
    case VI_ERROR_RSRC_LOCKED: return VXI11_ERR_LOCKED;
    case VI_ERROR_ABORT: return VXI11_ERR_ABORT;
    case VI_ERROR_NSUP_OPER: return VXI11_ERR_NOT_SUPPORTED;
    default: return status < VI_SUCCESS ? VXI11_ERR_IO : VXI11_ERR_NONE;
    }
}

Device_WriteResp Gateway::do_write(Connection* conn, const Device_WriteParms& p) {
    Device_WriteResp r{};
    auto link = begin_io(conn, p.lid, p.flags, p.lock_timeout, &r.error);
    if (!link) return r;
    if (p.data.data_len > options_.max_message) {
        r.error = VXI11_ERR_PARAMETER;  // longer than the maxRecvSize create_link gave
        return r;
    }
    set_attr(*link, &link->send_end, VI_ATTR_SEND_END_EN, (p.flags & VXI11_FLAG_END) ? 1 : 0);
    // In slices, as reads are, so that an abort or a hung-up client ends a
    // write the device does not take; a slice that times out has not sent
    // the last byte, so END still goes with the last byte of the whole.
    const bool forever = p.io_timeout == VI_TMO_INFINITE;
    auto deadline = Clock::now() + milliseconds(forever ? 0 : p.io_timeout);
    const auto* data = reinterpret_cast<ViConstBuf>(p.data.data_val);
    std::size_t done = 0;
    ViStatus st = VI_SUCCESS;
    ProgramLock program(*link, p.flags, p.lock_timeout);
    for (;;) {
        set_tmo(*link, slice_until(forever, deadline));
        ViUInt32 written = 0;
        st = VI_ERROR_TMO;  // also when another client's exchange held the device for the whole slice
        auto io = lock_slice(*link->device, forever, deadline);
        const bool tried = io.owns_lock();
        if (tried) st = program.before_transfer();
        if (tried && st >= VI_SUCCESS)
            st = visa::viWrite(link->vi, data + done, static_cast<ViUInt32>(p.data.data_len - done), &written);
        io = {};
        program.after_transfer();
        done += written;
        const bool lock_wait = program.waits_for(st, "device_write");
        if (lock_wait) deadline = Clock::now() + milliseconds(forever ? 0 : p.io_timeout);
        if (!lock_wait && (st != VI_ERROR_TMO || (tried && done == p.data.data_len))) break;
        if (link->abort.load() || stopping.load() || peer_hung_up(conn->fd)) {
            st = VI_ERROR_ABORT;
            break;
        }
        if (!lock_wait && !forever && Clock::now() >= deadline) break;
    }
    r.error = vxi_error(st);
    r.size = static_cast<u_long>(done);
    return r;
}

Device_ReadResp Gateway::do_read(Connection* conn, const Device_ReadParms& p, std::vector<char>* buffer) {
    Device_ReadResp r{};
    auto link = begin_io(conn, p.lid, p.flags, p.lock_timeout, &r.error);
    if (!link) return r;
    const std::size_t want = std::min<std::size_t>(p.requestSize, options_.max_message);
    if (want == 0) {
        r.reason = VXI11_REASON_REQCNT;
        return r;
    }
    const bool termchar = (p.flags & VXI11_FLAG_TERMCHRSET) != 0;
    set_attr(*link, &link->termchar_en, VI_ATTR_TERMCHAR_EN, termchar ? 1 : 0);
    if (termchar) set_attr(*link, &link->termchar, VI_ATTR_TERMCHAR, static_cast<unsigned char>(p.termChar));
    // The connection's buffer is kept from read to read: filling a fresh
    // maxRecvSize buffer for every read (pyvisa-py asks for that much) would
    // cost more than the read.
    if (buffer->size() < want) buffer->resize(want);
    const bool forever = p.io_timeout == VI_TMO_INFINITE;
    auto deadline = Clock::now() + milliseconds(forever ? 0 : p.io_timeout);
    std::size_t got = 0;
    ProgramLock program(*link, p.flags, p.lock_timeout);
    for (;;) {
        set_tmo(*link, slice_until(forever, deadline));
        ViUInt32 n = 0;
        ViStatus st = VI_ERROR_TMO;  // also when another client's exchange held the device for the whole slice
        auto io = lock_slice(*link->device, forever, deadline);
        const bool tried = io.owns_lock();
        if (tried) st = program.before_transfer();
        if (tried && st >= VI_SUCCESS)
            st = visa::viRead(link->vi, reinterpret_cast<ViPBuf>(buffer->data() + got),
                              static_cast<ViUInt32>(want - got), &n);
        io = {};
        program.after_transfer();
        got += n;
        if (program.waits_for(st, "device_read")) {
            deadline = Clock::now() + milliseconds(forever ? 0 : p.io_timeout);
            if (link->abort.load() || stopping.load() || peer_hung_up(conn->fd)) {
                r.error = VXI11_ERR_ABORT;
                break;
            }
            continue;
        }
        // Several reasons may hold at once (a reply that ends exactly at the
        // requested size).
        if (st == VI_SUCCESS) {
            r.reason = VXI11_REASON_END | (got == want ? VXI11_REASON_REQCNT : 0);
            break;
        }
        if (st == VI_SUCCESS_TERM_CHAR) {
            r.reason = VXI11_REASON_CHR | (got == want ? VXI11_REASON_REQCNT : 0);
            break;
        }
        if (st == VI_SUCCESS_MAX_CNT || (st >= VI_SUCCESS && got == want)) {
            r.reason = VXI11_REASON_REQCNT;
            break;
        }
        if (st != VI_ERROR_TMO) {
            r.error = vxi_error(st);
            break;
        }
        if (got == want) {
            r.reason = VXI11_REASON_REQCNT;
            break;
        }
        if (link->abort.load()) {
            r.error = VXI11_ERR_ABORT;
            break;
        }
        if (stopping.load() || peer_hung_up(conn->fd)) {
            r.error = VXI11_ERR_ABORT;
            break;
        }
        if (!forever && Clock::now() >= deadline) {
            r.error = VXI11_ERR_IO_TIMEOUT;
            break;
        }
    }
    r.data.data_len = static_cast<u_int>(got);
    r.data.data_val = buffer->data();
    return r;
}

Device_ReadStbResp Gateway::do_readstb(Connection* conn, const Device_GenericParms& p) {
    Device_ReadStbResp r{};
    auto link = begin_io(conn, p.lid, p.flags, p.lock_timeout, &r.error);
    if (!link) return r;
    set_tmo(*link, static_cast<ViUInt32>(p.io_timeout));
    ViUInt16 stb = 0;
    const auto io = lock_within(*link->device, p.io_timeout);
    r.error = vxi_error(io.owns_lock() ? single_operation(*link, p, "device_readstb",
                                                          [&] { return visa::viReadSTB(link->vi, &stb); })
                                       : VI_ERROR_TMO);
    r.stb = static_cast<u_char>(stb);
    return r;
}

Device_Error Gateway::do_generic(Connection* conn, std::uint32_t proc, const Device_GenericParms& p) {
    Device_Error error{};
    auto link = begin_io(conn, p.lid, p.flags, p.lock_timeout, &error.error);
    if (!link) return error;
    set_tmo(*link, static_cast<ViUInt32>(p.io_timeout));
    if (proc == device_trigger || proc == device_clear) {
        const auto io = lock_within(*link->device, p.io_timeout);
        if (!io.owns_lock()) return {VXI11_ERR_IO_TIMEOUT};
        if (proc == device_trigger) {
            return {vxi_error(single_operation(*link, p, "device_trigger", [&] {
                return visa::viAssertTrigger(link->vi, VI_TRIG_PROT_DEFAULT);
            }))};
        }
        return {vxi_error(single_operation(*link, p, "device_clear", [&] { return visa::viClear(link->vi); }))};
    }
    // Remote and local are GPIB states (REN); a VXI resource has none, so
    // there is nothing to change.
    return {VXI11_ERR_NONE};
}

Device_Error Gateway::do_abort(Connection* conn, long lid) {
    // A link may be aborted from the host that made it: link ids are small
    // numbers, and no other client should be able to break its I/O.
    std::lock_guard lock(mutex_);
    auto it = links_.find(lid);
    if (it == links_.end() || it->second->conn->peer_address != conn->peer_address) return {VXI11_ERR_INVALID_LINK};
    it->second->abort.store(true);
    lock_changed_.notify_all();
    return {VXI11_ERR_NONE};
}

}  // namespace gw
