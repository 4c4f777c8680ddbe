// One connection of the chassis server: libtirpc's XDR record stream on the
// socket, with the time and size limits of a request and of its reply, and
// the loop that decodes each ONC RPC call, runs it for the connection's
// process and encodes the reply.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "server_internal.h"
#include "xdr_proc.h"

namespace kxsim::server {

namespace {

constexpr int kHelloTimeoutMs = 5000;
constexpr int kMessageTimeoutMs = 5000;
constexpr int kSendTimeoutMs = 5000;
constexpr size_t kMaxRequest = KXSIM_MAX_DATA + 65536;
constexpr int kSpinMicroseconds = 100;

int read_part(void* handle, void* buf, int len) {
    auto* conn = static_cast<Connection*>(handle);
    const bool between = conn->request_bytes == 0;
    const int limit = between ? (conn->introduced ? -1 : kHelloTimeoutMs) : kMessageTimeoutMs;
    // A client in a loop of calls sends its next request within
    // microseconds: looking for it a little while before sleeping in poll
    // saves the wake-up, which costs more than the call itself.
    const auto spin_end = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinMicroseconds);
    do {
        ssize_t n = recv(conn->fd, buf, static_cast<size_t>(len), MSG_DONTWAIT);
        if (n > 0) {
            conn->request_bytes += static_cast<size_t>(n);
            return conn->request_bytes > kMaxRequest ? -1 : static_cast<int>(n);
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return -1;
    } while (std::chrono::steady_clock::now() < spin_end);
    int waited = 0;
    for (;;) {
        if (g_server->stopping || conn->evicted) return -1;
        pollfd p{conn->fd, POLLIN, 0};
        int step = limit < 0 ? 250 : std::min(250, limit - waited);
        int r = poll(&p, 1, step);
        if (r > 0) break;
        if (r < 0 && errno != EINTR) return -1;
        waited += step;
        if (limit >= 0 && waited >= limit) return -1;
    }
    ssize_t n = recv(conn->fd, buf, static_cast<size_t>(len), 0);
    if (n <= 0) return -1;
    conn->request_bytes += static_cast<size_t>(n);
    if (conn->request_bytes > kMaxRequest) return -1;
    return static_cast<int>(n);
}

int write_part(void* handle, void* buf, int len) {
    auto* conn = static_cast<Connection*>(handle);
    const char* p = static_cast<const char*>(buf);
    int left = len;
    while (left > 0) {
        ssize_t n = send(conn->fd, p, static_cast<size_t>(left), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            left -= static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd w{conn->fd, POLLOUT, 0};
            if (poll(&w, 1, kSendTimeoutMs) <= 0) return -1;  // the client does not read its replies
            continue;
        }
        return -1;
    }
    return len;
}

// Sends one accepted reply, or an RPC error reply.
bool reply(XDR& xdrs, uint32_t xid, accept_stat stat, xdrproc_t proc, void* result) {
    rpc_msg r{};
    r.rm_xid = xid;
    r.rm_direction = REPLY;
    r.rm_reply.rp_stat = MSG_ACCEPTED;
    r.acpted_rply.ar_verf = _null_auth;
    r.acpted_rply.ar_stat = stat;
    if (stat == SUCCESS) {
        r.acpted_rply.ar_results.where = static_cast<caddr_t>(result);
        r.acpted_rply.ar_results.proc = proc;
    } else if (stat == PROG_MISMATCH) {
        r.acpted_rply.ar_vers.low = KXSIM_VERS;
        r.acpted_rply.ar_vers.high = KXSIM_VERS;
    }
    xdrs.x_op = XDR_ENCODE;
    return xdr_replymsg(&xdrs, &r) && xdrrec_endofrecord(&xdrs, TRUE);
}

template <class Args>
bool decode(XDR& xdrs, xdrproc_t proc, Args& args) {
    std::memset(&args, 0, sizeof args);
    return proc(&xdrs, &args);
}

template <class Args>
void release_args(xdrproc_t proc, Args& args) {
    xdr_free(proc, reinterpret_cast<char*>(&args));
}

// One call: false ends the connection.
bool serve_call(std::shared_ptr<Connection> conn_ptr, XDR& xdrs) {
    Connection& conn = *conn_ptr;
    char cred[MAX_AUTH_BYTES], verf[MAX_AUTH_BYTES];
    rpc_msg msg{};
    msg.rm_call.cb_cred.oa_base = cred;
    msg.rm_call.cb_verf.oa_base = verf;
    xdrs.x_op = XDR_DECODE;
    conn.request_bytes = 0;
    if (!xdrrec_skiprecord(&xdrs)) return false;
    if (!xdr_callmsg(&xdrs, &msg) || msg.rm_direction != CALL) return false;
    if (msg.rm_call.cb_rpcvers != RPC_MSG_VERSION || msg.rm_call.cb_prog != KXSIM_PROG) {
        reply(xdrs, msg.rm_xid, PROG_UNAVAIL, nullptr, nullptr);
        return false;
    }
    if (msg.rm_call.cb_vers != KXSIM_VERS) {
        log_line("refused a client (pid %d) of protocol version %lu: this server speaks version %d", conn.pid,
                 static_cast<unsigned long>(msg.rm_call.cb_vers), KXSIM_VERS);
        reply(xdrs, msg.rm_xid, PROG_MISMATCH, nullptr, nullptr);
        return false;
    }
    const rpcproc_t proc = msg.rm_call.cb_proc;
    const uint32_t xid = msg.rm_xid;
    if (!conn.introduced && proc != KX_HELLO && proc != KX_STATUS && proc != KX_STOP && proc != NULLPROC) {
        reply(xdrs, xid, SYSTEM_ERR, nullptr, nullptr);
        return false;
    }
    Calls calls(conn);

#define KX_SERVE(args_type, xdr_args, res_type, xdr_res, expr)                                   \
    {                                                                                            \
        args_type args;                                                                          \
        if (!decode(xdrs, xdr_proc(xdr_args), args)) {                        \
            release_args(xdr_proc(xdr_args), args);                           \
            reply(xdrs, xid, GARBAGE_ARGS, nullptr, nullptr);                                    \
            return false;                                                                        \
        }                                                                                        \
        res_type res = expr;                                                                     \
        bool ok = reply(xdrs, xid, SUCCESS, xdr_proc(xdr_res), &res);         \
        release_args(xdr_proc(xdr_args), args);                               \
        return ok;                                                                               \
    }

    switch (proc) {
    case NULLPROC:
        return reply(xdrs, xid, SUCCESS, xdr_proc(xdr_void), nullptr);
    case KX_HELLO:
        KX_SERVE(kx_hello, xdr_kx_hello, kx_status_res, xdr_kx_status_res,
                 (kx_status_res{introduce(conn, args) ? VI_SUCCESS : VI_ERROR_INV_SETUP}))
    case KX_OPEN_DEFAULT_RM:
        KX_SERVE(bool_t, xdr_bool, kx_handle_res, xdr_kx_handle_res, ([&] {
                     kx_handle_res r{};
                     ViSession rm = VI_NULL;
                     r.status = run(KXSIM_OP_viOpenDefaultRM, [&](Chassis& c, auto&) {
                         r.done = true;
                         ViStatus st = c.open_default_rm(args ? nullptr : &rm);
                         if (st >= VI_SUCCESS) calls.add_rm(rm);
                         return st;
                     });
                     r.handle = rm;
                     return r;
                 }()))
    case KX_OPEN:
        KX_SERVE(kx_open_args, xdr_kx_open_args, kx_handle_res, xdr_kx_handle_res, ([&] {
                     kx_handle_res r{};
                     ViSession vi = VI_NULL;
                     r.status = run(KXSIM_OP_viOpen, [&](Chassis& c, auto& lock) -> ViStatus {
                         KX_CHECK(c, args.rm);
                         r.done = true;
                         return c.open(lock, args.rm, args.null_name ? nullptr : args.name, args.mode, args.timeout,
                                       args.null_vi ? nullptr : &vi);
                     });
                     r.handle = vi;
                     return r;
                 }()))
    case KX_SIMPLE:
        KX_SERVE(kx_simple_args, xdr_kx_simple_args, kx_status_res, xdr_kx_status_res,
                 (kx_status_res{do_simple(calls, args)}))
    case KX_VALUE:
        KX_SERVE(kx_simple_args, xdr_kx_simple_args, kx_value_res, xdr_kx_value_res, do_value(calls, args))
    case KX_GET_ATTR: {
        std::vector<char> storage;
        KX_SERVE(kx_simple_args, xdr_kx_simple_args, kx_attr_res, xdr_kx_attr_res, do_get_attr(calls, args, storage))
    }
    case KX_FIND: {
        ViChar desc[VI_FIND_BUFLEN] = "";
        KX_SERVE(kx_find_args, xdr_kx_find_args, kx_find_res, xdr_kx_find_res, ([&] {
                     kx_find_res r{};
                     ViFindList list = VI_NULL;
                     ViUInt32 count = 0;
                     r.status = run(KXSIM_OP_viFindRsrc, [&](Chassis& c, auto&) -> ViStatus {
                         KX_CHECK(c, args.rm);
                         r.done = true;
                         return c.find_rsrc(args.rm, args.null_expr ? nullptr : args.expr, (args.wants & 1) ? &list : nullptr,
                                            (args.wants & 2) ? &count : nullptr, (args.wants & 4) ? desc : nullptr);
                     });
                     r.list = list;
                     r.count = count;
                     r.desc = desc;
                     return r;
                 }()))
    }
    case KX_FIND_NEXT: {
        ViChar desc[VI_FIND_BUFLEN] = "";
        KX_SERVE(kx_simple_args, xdr_kx_simple_args, kx_find_res, xdr_kx_find_res, ([&] {
                     kx_find_res r{};
                     r.status = run(KXSIM_OP_viFindNext, [&](Chassis& c, auto&) -> ViStatus {
                         KX_CHECK(c, args.vi);
                         r.done = true;
                         return c.find_next(args.vi, args.a ? desc : nullptr);
                     });
                     r.desc = desc;
                     return r;
                 }()))
    }
    case KX_PARSE: {
        ViChar cls[VI_FIND_BUFLEN] = "", expanded[VI_FIND_BUFLEN] = "", alias[VI_FIND_BUFLEN] = "";
        KX_SERVE(kx_parse_args, xdr_kx_parse_args, kx_parse_res, xdr_kx_parse_res, ([&] {
                     kx_parse_res r{};
                     ViUInt16 type = 0, num = 0;
                     const int op = args.op == KXSIM_OP_viParseRsrc ? KXSIM_OP_viParseRsrc : KXSIM_OP_viParseRsrcEx;
                     r.status = run(op, [&](Chassis& c, auto&) -> ViStatus {
                         KX_CHECK(c, args.rm);
                         r.done = true;
                         return c.parse_rsrc(args.rm, args.null_name ? nullptr : args.name, (args.wants & 1) ? &type : nullptr,
                                             (args.wants & 2) ? &num : nullptr, (args.wants & 4) ? cls : nullptr,
                                             (args.wants & 8) ? expanded : nullptr, (args.wants & 16) ? alias : nullptr);
                     });
                     r.intf_type = type;
                     r.intf_num = num;
                     r.rsrc_class = cls;
                     r.expanded = expanded;
                     r.alias = alias;
                     return r;
                 }()))
    }
    case KX_WRITE:
        KX_SERVE(kx_write_args, xdr_kx_write_args, kx_count_res, xdr_kx_count_res, ([&] {
                     kx_count_res r{};
                     ViUInt32 written = 0;
                     const bool buffered = args.op == KXSIM_OP_viBufWrite;
                     r.status = run(buffered ? int{KXSIM_OP_viBufWrite} : int{KXSIM_OP_viWrite}, [&](Chassis& c, auto&) -> ViStatus {
                         KX_CHECK(c, args.vi);
                         r.done = true;
                         ViConstBuf buf = args.null_buf ? nullptr : reinterpret_cast<ViConstBuf>(args.data.kx_data_val);
                         const ViUInt32 count = args.null_buf ? args.count : args.data.kx_data_len;
                         if (buffered) return c.buf_write(args.vi, buf, count, &written);
                         if (!args.more) return c.write(args.vi, buf, count, &written);
                         // A part of a longer message: without END.
                         ViBoolean end = VI_TRUE;
                         c.get_attribute(args.vi, VI_ATTR_SEND_END_EN, &end);
                         c.set_attribute(args.vi, VI_ATTR_SEND_END_EN, VI_FALSE);
                         ViStatus st = c.write(args.vi, buf, count, &written);
                         c.set_attribute(args.vi, VI_ATTR_SEND_END_EN, end);
                         return st;
                     });
                     r.count = written;
                     return r;
                 }()))
    case KX_READ: {
        std::string storage;
        KX_SERVE(kx_read_args, xdr_kx_read_args, kx_read_res, xdr_kx_read_res, ([&] {
                     kx_read_res r{};
                     const ViUInt32 count = std::min<ViUInt32>(args.count, KXSIM_MAX_DATA);
                     storage.assign(count, '\0');
                     ViUInt32 got = 0;
                     const bool buffered = args.op == KXSIM_OP_viBufRead;
                     r.status = run(buffered ? int{KXSIM_OP_viBufRead} : int{KXSIM_OP_viRead}, [&](Chassis& c, auto& lock) -> ViStatus {
                         KX_CHECK(c, args.vi);
                         r.done = true;
                         ViPBuf buf = args.null_buf ? nullptr : reinterpret_cast<ViPBuf>(storage.data());
                         return buffered ? c.buf_read(lock, args.vi, buf, count, &got)
                                         : c.read(lock, args.vi, buf, count, &got);
                     });
                     storage.resize(std::min<size_t>(got, count));
                     r.data.kx_data_len = static_cast<u_int>(storage.size());
                     r.data.kx_data_val = storage.data();
                     return r;
                 }()))
    }
    case KX_LOCK: {
        ViChar key[VI_FIND_BUFLEN] = "";
        KX_SERVE(kx_lock_args, xdr_kx_lock_args, kx_lock_res, xdr_kx_lock_res, ([&] {
                     kx_lock_res r{};
                     r.status = run(KXSIM_OP_viLock, [&](Chassis& c, auto& lock) -> ViStatus {
                         KX_CHECK(c, args.vi);
                         return c.lock(lock, args.vi, args.type, args.timeout, args.null_key ? nullptr : args.key, key);
                     });
                     r.key = key;
                     return r;
                 }()))
    }
    case KX_MOVE: {
        std::string storage;
        KX_SERVE(kx_move_args, xdr_kx_move_args, kx_read_res, xdr_kx_read_res, ([&] {
                     kx_read_res r{};
                     const unsigned w = width_of(args.op);
                     const bool in = (args.op >= KXSIM_OP_viMoveIn8 && args.op <= KXSIM_OP_viMoveIn64) ||
                                     (args.op >= KXSIM_OP_viMoveIn8Ex && args.op <= KXSIM_OP_viMoveIn64Ex);
                     if (w == 0) {
                         r.status = VI_ERROR_INV_PARAMETER;
                         return r;
                     }
                     // The client splits a move into parts that fit a message.
                     const uint64_t bytes = args.length * w;
                     if (args.length > KXSIM_MAX_DATA || bytes > KXSIM_MAX_DATA ||
                         (!in && !args.null_buf && args.data.kx_data_len != bytes)) {
                         r.status = in || args.length <= KXSIM_MAX_DATA ? VI_ERROR_INV_LENGTH : VI_ERROR_INV_LENGTH;
                         if (args.length > (16u << 20)) r.status = VI_ERROR_INV_LENGTH;
                         return r;
                     }
                     storage.assign(in ? bytes : 0, '\0');
                     r.status = run(args.op, [&](Chassis& c, auto&) -> ViStatus {
                         KX_CHECK(c, args.vi);
                         r.done = true;
                         if (in)
                             return c.move_in(args.vi, static_cast<ViUInt16>(args.space), args.offset, w, args.length,
                                              args.null_buf ? nullptr : storage.data());
                         return c.move_out(args.vi, static_cast<ViUInt16>(args.space), args.offset, w, args.length,
                                           args.null_buf ? nullptr : args.data.kx_data_val);
                     });
                     r.data.kx_data_len = static_cast<u_int>(storage.size());
                     r.data.kx_data_val = storage.data();
                     return r;
                 }()))
    }
    case KX_WAIT:
        KX_SERVE(kx_wait_args, xdr_kx_wait_args, kx_wait_res, xdr_kx_wait_res, ([&] {
                     kx_wait_res r{};
                     ViEventType type = 0;
                     ViEvent event = VI_NULL;
                     r.status = run(KXSIM_OP_viWaitOnEvent, [&](Chassis& c, auto& lock) -> ViStatus {
                         KX_CHECK(c, args.vi);
                         r.done = true;
                         return c.wait_on_event(lock, args.vi, args.type, args.timeout,
                                                (args.wants & 1) ? &type : nullptr, (args.wants & 2) ? &event : nullptr);
                     });
                     r.type = type;
                     r.event = event;
                     return r;
                 }()))
    case KX_PRINT:
        KX_SERVE(kx_print_args, xdr_kx_print_args, kx_status_res, xdr_kx_status_res,
                 (kx_status_res{do_print(calls, args)}))
    case KX_SCAN: {
        std::string storage;
        KX_SERVE(kx_scan_args, xdr_kx_scan_args, kx_scan_res, xdr_kx_scan_res, do_scan(calls, args, storage))
    }
    case KX_CONTROL: {
        std::string storage;
        KX_SERVE(kx_control_args, xdr_kx_control_args, kx_control_res, xdr_kx_control_res, do_control(args, storage))
    }
    case KX_NOTIFY: {
        std::vector<kx_note> storage;
        KX_SERVE(u_int, xdr_u_int, kx_notes, xdr_kx_notes, do_notify(conn, args, storage))
    }
    case KX_STATUS: {
        std::string storage;
        kx_report rep = do_status(storage);
        return reply(xdrs, xid, SUCCESS, xdr_proc(xdr_kx_report), &rep);
    }
    case KX_STOP: {
        kx_status_res res{VI_SUCCESS};
        bool ok = reply(xdrs, xid, SUCCESS, xdr_proc(xdr_kx_status_res), &res);
        log_line("stopping (asked by pid %d)", conn.pid);
        g_server->stopping = true;
        (void)!write(g_server->wake[1], "s", 1);
        return ok;
    }
    default:
        reply(xdrs, xid, PROC_UNAVAIL, nullptr, nullptr);
        return false;
    }
#undef KX_SERVE
}

}  // namespace

void serve_connection(std::shared_ptr<Connection> conn) {
    XDR xdrs;
    xdrrec_create(&xdrs, 0, 0, reinterpret_cast<char*>(conn.get()), read_part, write_part);
    try {
        while (!g_server->stopping && serve_call(conn, xdrs)) {
        }
    } catch (...) {
    }
    xdr_destroy(&xdrs);
    shutdown(conn->fd, SHUT_RDWR);
    connection_ended(conn);
    std::lock_guard<std::mutex> guard(g_server->mutex);
    auto& list = g_server->connections;
    list.erase(std::remove(list.begin(), list.end(), conn), list.end());
}

}  // namespace kxsim::server
