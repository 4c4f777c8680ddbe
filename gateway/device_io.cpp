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
    const auto deadline = Clock::now() + milliseconds(forever ? 0 : p.io_timeout);
    const auto* data = reinterpret_cast<ViConstBuf>(p.data.data_val);
    std::size_t done = 0;
    ViStatus st = VI_SUCCESS;
    for (;;) {
        set_tmo(*link, slice_until(forever, deadline));
        ViUInt32 written = 0;
        st = VI_ERROR_TMO;  // also when another client's exchange held the device for the whole slice
        auto io = lock_slice(*link->device, forever, deadline);
        const bool tried = io.owns_lock();
        if (tried) st = visa::viWrite(link->vi, data + done, static_cast<ViUInt32>(p.data.data_len - done), &written);
        io = {};
        done += written;
        if (st != VI_ERROR_TMO || (tried && done == p.data.data_len)) break;
        if (link->abort.load() || stopping.load() || peer_hung_up(conn->fd)) {
            st = VI_ERROR_ABORT;
            break;
        }
        if (!forever && Clock::now() >= deadline) break;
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
    const auto start = Clock::now();
    const bool forever = p.io_timeout == VI_TMO_INFINITE;
    const auto deadline = start + milliseconds(forever ? 0 : p.io_timeout);
    std::size_t got = 0;
    for (;;) {
        set_tmo(*link, slice_until(forever, deadline));
        ViUInt32 n = 0;
        ViStatus st = VI_ERROR_TMO;  // also when another client's exchange held the device for the whole slice
        auto io = lock_slice(*link->device, forever, deadline);
        if (io.owns_lock())
            st = visa::viRead(link->vi, reinterpret_cast<ViPBuf>(buffer->data() + got),
                              static_cast<ViUInt32>(want - got), &n);
        io = {};
        got += n;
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
    r.error = vxi_error(io.owns_lock() ? visa::viReadSTB(link->vi, &stb) : VI_ERROR_TMO);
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
        if (proc == device_trigger) return {vxi_error(visa::viAssertTrigger(link->vi, VI_TRIG_PROT_DEFAULT))};
        return {vxi_error(visa::viClear(link->vi))};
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
