// A core or abort connection's thread: records read with their time limits,
// calls decoded and dispatched to the procedures, replies sent; idle links
// and connections closed.
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "gateway_internal.h"

namespace gw {
namespace {

// A connection that holds no link and sends nothing for this long is closed.
constexpr std::chrono::seconds kLinklessTimeout{30};
// A record must arrive whole within this time of its first byte.
constexpr std::chrono::seconds kRecordTimeout{10};
// Fragments one record may have (beyond: a stream that never ends a record).
constexpr std::size_t kMaxFragments = 4096;

}  // namespace

// -------------------------------------------------------------- connections

void Gateway::close_connection(Connection* conn, const char* reason) {
    std::vector<std::shared_ptr<Link>> links;
    {
        std::lock_guard lock(mutex_);
        links = conn->links;
    }
    for (auto& link : links) destroy(conn, link, reason);
    close_intr(conn);
    std::lock_guard lock(mutex_);
    close(conn->fd);
    conn->fd = -1;
    conn->done.store(true);
}

void Gateway::housekeeping(Connection* conn) {
    if (options_.idle_timeout_s <= 0) return;
    const auto limit = Clock::now() - std::chrono::seconds(options_.idle_timeout_s);
    std::vector<std::shared_ptr<Link>> idle;
    {
        std::lock_guard lock(mutex_);
        for (auto& link : conn->links) {
            if (link->last_used < limit) idle.push_back(link);
        }
    }
    for (auto& link : idle) destroy(conn, link, "idle");
}

void Gateway::serve(Connection* conn) {
    const timeval receive_tick{1, 0};
    setsockopt(conn->fd, SOL_SOCKET, SO_RCVTIMEO, &receive_tick, sizeof receive_tick);
    RecordReader reader(max_record_, kMaxFragments);
    std::vector<std::uint8_t> reply;
    Clock::time_point record_start{};
    Clock::time_point last_housekeeping = Clock::now();
    const char* reason = "connection closed";
    while (!stopping.load()) {
        // A blocking receive with a one-second timeout (SO_RCVTIMEO, set
        // above): one system call per request, and a tick when idle. The
        // bytes go straight into the record being read.
        const bool was_in_record = reader.in_record();
        const auto room = reader.space();
        const ssize_t n = recv(conn->fd, room.data(), room.size(), 0);
        const bool tick = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        const auto now = Clock::now();
        // Idle links are looked for once a second, busy connection or not
        // (another link of the connection may be the busy one).
        if (now - last_housekeeping >= std::chrono::seconds(1)) {
            last_housekeeping = now;
            housekeeping(conn);
        }
        if (tick) {
            bool linkless = false;
            Clock::time_point last;
            {
                std::lock_guard lock(mutex_);
                linkless = conn->links.empty();
                last = conn->last_activity;
            }
            if (reader.in_record() && now - record_start > kRecordTimeout) {
                reason = "incomplete record";
                break;
            }
            if (linkless && now - last > kLinklessTimeout) {
                reason = "idle connection";
                break;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (!was_in_record) record_start = now;
        bool broken = false;
        // One receive may end a record and start the next (or hold several
        // small ones): each is answered before more is received.
        auto result = reader.received(static_cast<std::size_t>(n));
        while (result == RecordReader::Result::record) {
            {
                std::lock_guard lock(mutex_);
                conn->last_activity = Clock::now();
            }
            reply.clear();
            ReplyTail tail;
            if (!handle_record(conn, reader.record(), &reply, &tail)) {
                reason = "not an RPC call";
                broken = true;
                break;
            }
            if (!reply.empty() && !send_record(conn->fd, reply, tail, Clock::now() + std::chrono::seconds(30))) {
                reason = "reply not accepted";
                broken = true;
                break;
            }
            // What is left of this receive starts the next record's time.
            record_start = Clock::now();
            result = reader.received(0);
        }
        if (result == RecordReader::Result::broken) {
            reason = "record too long";
            broken = true;
        }
        if (broken) break;
        if (reader.in_record() && Clock::now() - record_start > kRecordTimeout) {
            reason = "incomplete record";
            break;
        }
    }
    if (conn->evicted.load()) reason = "silent longest while connections ran out (--max-connections)";
    if (stopping.load()) reason = "shutdown";
    if (std::strcmp(reason, "connection closed") != 0 && std::strcmp(reason, "shutdown") != 0) {
        log_line("connection from %s dropped: %s", conn->peer.c_str(), reason);
    }
    close_connection(conn, reason);
}

bool Gateway::handle_record(Connection* conn, std::span<const std::uint8_t> record,
                            std::vector<std::uint8_t>* reply, ReplyTail* tail) {
    Call call;
    switch (decode_call(record, &call)) {
    case HeaderStatus::not_a_call: return false;
    case HeaderStatus::rpc_mismatch: *reply = encode_rpc_mismatch(call.xid); return true;
    case HeaderStatus::ok: break;
    }
    const bool abort_channel = conn->channel == Channel::abort;
    const std::uint32_t prog = abort_channel ? DEVICE_ASYNC : DEVICE_CORE;
    if (call.prog != prog) {
        *reply = encode_reply(call.xid, Accept::prog_unavail, nullptr, nullptr);
        return true;
    }
    if (call.vers != 1) {
        *reply = encode_reply(call.xid, Accept::prog_mismatch, nullptr, nullptr);
        return true;
    }
    if (!(abort_channel ? known_abort_proc(call.proc) : known_core_proc(call.proc))) {
        *reply = encode_reply(call.xid, Accept::proc_unavail, nullptr, nullptr);
        return true;
    }
    Args args;
    if (!decode_args(abort_channel, call.proc, record, call.args_offset, &args)) {
        *reply = encode_reply(call.xid, Accept::garbage_args, nullptr, nullptr);
        return true;
    }
    auto answer = [&](xdrproc_t encode, const void* result) {
        *reply = encode_reply(call.xid, Accept::success, encode, result);
    };
    // Answers with a procedure's result and the XDR routine that encodes it.
    auto send = [&](auto encode, const auto& result) { answer(reinterpret_cast<xdrproc_t>(encode), &result); };
    if (call.proc == kProcNull) {
        answer(nullptr, nullptr);  // a void result
        return true;
    }
    if (abort_channel) {
        send(xdr_Device_Error, do_abort(conn, args.u.lid));
        return true;
    }
    auto& u = args.u;
    switch (call.proc) {
    case create_link: send(xdr_Create_LinkResp, do_create_link(conn, u.link_parms)); break;
    case device_write: send(xdr_Device_WriteResp, do_write(conn, u.write_parms)); break;
    case device_read:
        // The data is sent from the connection's read buffer, where viRead
        // put it: encoding it would copy (and first zero) up to a megabyte.
        *reply = encode_read_reply(call.xid, do_read(conn, u.read_parms, &conn->read_buffer), tail);
        break;
    case device_readstb: send(xdr_Device_ReadStbResp, do_readstb(conn, u.generic_parms)); break;
    case device_trigger:
    case device_clear:
    case device_remote:
    case device_local: send(xdr_Device_Error, do_generic(conn, call.proc, u.generic_parms)); break;
    case device_lock: send(xdr_Device_Error, do_lock(conn, u.lock_parms)); break;
    case device_unlock: send(xdr_Device_Error, do_unlock(conn, u.lid)); break;
    case device_enable_srq: send(xdr_Device_Error, do_enable_srq(conn, u.srq_parms)); break;
    case device_docmd: {
        // No command of the docmd family has a meaning for a VISA resource.
        Device_DocmdResp r{};
        r.error = own_link(conn, u.docmd_parms.lid) ? VXI11_ERR_NOT_SUPPORTED : VXI11_ERR_INVALID_LINK;
        send(xdr_Device_DocmdResp, r);
        break;
    }
    case destroy_link: send(xdr_Device_Error, do_destroy_link(conn, u.lid)); break;
    case create_intr_chan: send(xdr_Device_Error, do_create_intr_chan(conn, u.remote_parms)); break;
    case destroy_intr_chan: send(xdr_Device_Error, do_destroy_intr_chan(conn)); break;
    default: *reply = encode_reply(call.xid, Accept::proc_unavail, nullptr, nullptr);
    }
    if (reply->empty()) {
        *tail = {};
        *reply = encode_reply(call.xid, Accept::system_err, nullptr, nullptr);
    }
    return true;
}

}  // namespace gw
