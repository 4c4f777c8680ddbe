// One connection of the chassis server: libtirpc's XDR record stream on the
// socket, with the time and size limits of a request and of its reply, and
// the loop that decodes each ONC RPC call, picks its procedure from the
// table (its XDR routines and its handler), runs it for the connection's
// process and encodes the reply.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <string>
#include <type_traits>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "server_internal.h"
#include "xdr_proc.h"

namespace kxsim::server {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kHelloTimeout = std::chrono::milliseconds(5000);
constexpr auto kMessageTimeout = std::chrono::milliseconds(5000);
constexpr int kSendTimeoutMs = 5000;
constexpr size_t kMaxRequest = KXSIM_MAX_DATA + 65536;

// Bytes of the connection's current request have come: the first of them
// starts its time.
int received(Connection& conn, ssize_t n) {
    conn.last_receive = Clock::now();
    if (!conn.request_begun) {
        conn.request_begun = true;
        conn.request_deadline = conn.last_receive + kMessageTimeout;
    }
    conn.request_bytes += static_cast<size_t>(n);
    return conn.request_bytes > kMaxRequest ? -1 : static_cast<int>(n);
}

// A connection on shared memory waits for its client's next bytes as long
// as the server runs and the client is there (the monitor sees it end), and
// a begun request has time left.
bool request_may_come(void* context) {
    auto* conn = static_cast<Connection*>(context);
    if (g_server->stopping || conn->evicted || conn->hung_up) return false;
    return !conn->request_begun || Clock::now() < conn->request_deadline;
}

// And for room for its reply, for as long as the socket's send would.
struct ReplyWait {
    Connection* conn;
    Clock::time_point deadline;
};
bool reply_may_go(void* context) {
    auto* w = static_cast<ReplyWait*>(context);
    return !g_server->stopping && !w->conn->hung_up && Clock::now() < w->deadline;
}

// How often a connection asleep on its ring asks whether to go on.
constexpr auto kSlice = std::chrono::milliseconds(100);

// The limits are deadlines, not waits: a client that trickles its request
// (or its hello) a byte at a time gets no more time than one that sends
// nothing. A connection that has not introduced itself must do so within
// kHelloTimeout of connecting; a request must be whole within
// kMessageTimeout of its first byte; between requests an introduced
// connection may wait as long as it likes.
int read_part(void* handle, void* buf, int len) {
    auto* conn = static_cast<Connection*>(handle);
    if (conn->channel) {
        const SharedChannel::Keep keep{request_may_come, conn, kSlice};
        const ssize_t n = conn->channel->read(buf, static_cast<size_t>(len), keep);
        return n > 0 ? received(*conn, n) : -1;
    }
    // A client in a loop of calls sends its next request within
    // microseconds: looking for it a little while before sleeping in poll
    // saves the wake-up, which costs more than the call itself (SpinWait:
    // as long as the last requests took to come, on a core nobody else wants).
    ssize_t got = conn->spin.look(conn->fd, buf, static_cast<size_t>(len));
    if (got > 0) return received(*conn, got);
    if (got != SpinWait::kNothing) return -1;
    for (;;) {
        if (g_server->stopping || conn->evicted) return -1;
        int step = 250;
        if (!conn->introduced || conn->request_begun) {
            // The hello's deadline comes before that of any request on the connection.
            const auto deadline = conn->introduced ? conn->request_deadline : conn->since + kHelloTimeout;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return -1;
            step = static_cast<int>(std::min<long long>(step, left));
        }
        pollfd p{conn->fd, POLLIN, 0};
        int r = poll(&p, 1, step);
        if (r > 0) break;
        if (r < 0 && errno != EINTR) return -1;
    }
    ssize_t n = recv(conn->fd, buf, static_cast<size_t>(len), 0);
    if (n <= 0) return -1;
    conn->spin.arrived();
    return received(*conn, n);
}

// send, with the descriptor to hand over (if any) on the first bytes.
ssize_t send_part(Connection& conn, const char* p, size_t len) {
    if (conn.pass_fd < 0) return send(conn.fd, p, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    iovec iov{const_cast<char*>(p), len};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &conn.pass_fd, sizeof(int));
    const ssize_t n = sendmsg(conn.fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
        close(conn.pass_fd);  // the client has its own now
        conn.pass_fd = -1;
    }
    return n;
}

int write_part(void* handle, void* buf, int len) {
    auto* conn = static_cast<Connection*>(handle);
    const char* p = static_cast<const char*>(buf);
    if (conn->channel) {
        ReplyWait wait{conn, Clock::now() + std::chrono::milliseconds(kSendTimeoutMs)};
        const SharedChannel::Keep keep{reply_may_go, &wait, kSlice};
        return conn->channel->write(p, static_cast<size_t>(len), keep) ? len : -1;
    }
    int left = len;
    while (left > 0) {
        ssize_t n = send_part(*conn, p, static_cast<size_t>(left));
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

// One procedure of the program: the XDR routines of its arguments and of
// its result, and the handler (server_requests.cpp, server_control.cpp,
// server_processes.cpp) that `serve` runs between them.
struct Procedure {
    rpcproc_t number;
    xdrproc_t args;
    xdrproc_t result;
    bool (*serve)(Request& rq, XDR& xdrs, uint32_t xid, const Procedure& p);
    bool before_hello;  // may come before the connection has introduced itself
};

template <class Handler>
struct HandlerTypes;
template <class A, class R>
struct HandlerTypes<void (*)(Request&, const A&, R&)> {
    using Args = A;
    using Result = R;
};

// Decodes the arguments, runs the handler and sends its result; false ends
// the connection.
template <auto Handler>
bool serve_with(Request& rq, XDR& xdrs, uint32_t xid, const Procedure& p) {
    using Types = HandlerTypes<decltype(Handler)>;
    typename Types::Args args;
    std::memset(&args, 0, sizeof args);
    if (!p.args(&xdrs, &args)) {
        xdr_free(p.args, reinterpret_cast<char*>(&args));
        reply(xdrs, xid, GARBAGE_ARGS, nullptr, nullptr);
        return false;
    }
    typename Types::Result res{};
    Handler(rq, args, res);
    const bool ok = reply(xdrs, xid, SUCCESS, p.result, &res);
    xdr_free(p.args, reinterpret_cast<char*>(&args));
    return ok;
}

// An entry of the table, whose XDR routines must be those of the handler's types.
template <auto Handler, class A, class R>
constexpr Procedure procedure(rpcproc_t number, bool_t (*args)(XDR*, A*), bool_t (*result)(XDR*, R*),
                              bool before_hello = false) {
    static_assert(std::is_same_v<decltype(Handler), void (*)(Request&, const A&, R&)>,
                  "a procedure's XDR routines are those of its handler's arguments and result");
    return {number, xdr_proc(args), xdr_proc(result), serve_with<Handler>, before_hello};
}

bool_t xdr_none(XDR*, None*) { return TRUE; }

void handle_null(Request&, const None&, None&) {}

// The connection's calls move to a region of shared memory once this reply
// (which carries the region's descriptor) has gone.
void handle_share(Request& rq, const None&, kx_share_res& res) {
    Connection& conn = rq.conn;
    if (conn.channel || conn.offered) {
        res.status = VI_ERROR_NSUP_OPER;
        return;
    }
    int fd = -1;
    conn.offered = SharedChannel::create(fd);
    if (!conn.offered) {
        res.status = VI_ERROR_ALLOC;  // the connection goes on on the socket
        return;
    }
    conn.pass_fd = fd;
    res.status = VI_SUCCESS;
    res.ring_bytes = SharedChannel::kRingBytes;
}

const Procedure kProcedures[] = {
    procedure<handle_null>(NULLPROC, xdr_none, xdr_none, true),
    procedure<handle_hello>(KX_HELLO, xdr_kx_hello, xdr_kx_status_res, true),
    procedure<handle_open_default_rm>(KX_OPEN_DEFAULT_RM, xdr_bool, xdr_kx_handle_res),
    procedure<handle_open>(KX_OPEN, xdr_kx_open_args, xdr_kx_handle_res),
    procedure<handle_simple>(KX_SIMPLE, xdr_kx_simple_args, xdr_kx_status_res),
    procedure<handle_get_attr>(KX_GET_ATTR, xdr_kx_simple_args, xdr_kx_attr_res),
    procedure<handle_find>(KX_FIND, xdr_kx_find_args, xdr_kx_find_res),
    procedure<handle_find_next>(KX_FIND_NEXT, xdr_kx_simple_args, xdr_kx_find_res),
    procedure<handle_parse>(KX_PARSE, xdr_kx_parse_args, xdr_kx_parse_res),
    procedure<handle_write>(KX_WRITE, xdr_kx_write_args, xdr_kx_count_res),
    procedure<handle_read>(KX_READ, xdr_kx_read_args, xdr_kx_read_res),
    procedure<handle_lock>(KX_LOCK, xdr_kx_lock_args, xdr_kx_lock_res),
    procedure<handle_value>(KX_VALUE, xdr_kx_simple_args, xdr_kx_value_res),
    procedure<handle_move>(KX_MOVE, xdr_kx_move_args, xdr_kx_read_res),
    procedure<handle_wait>(KX_WAIT, xdr_kx_wait_args, xdr_kx_wait_res),
    procedure<handle_print>(KX_PRINT, xdr_kx_print_args, xdr_kx_status_res),
    procedure<handle_scan>(KX_SCAN, xdr_kx_scan_args, xdr_kx_scan_res),
    procedure<handle_notify>(KX_NOTIFY, xdr_u_int, xdr_kx_notes),
    procedure<handle_status>(KX_STATUS, xdr_none, xdr_kx_report, true),
    procedure<handle_stop>(KX_STOP, xdr_none, xdr_kx_status_res, true),
    procedure<handle_load_chassis>(KX_LOAD_CHASSIS, xdr_kx_load_args, xdr_kx_status_res),
    procedure<handle_power_cycle>(KX_POWER_CYCLE, xdr_kx_module, xdr_kx_status_res),
    procedure<handle_set_input>(KX_SET_INPUT, xdr_kx_input_args, xdr_kx_status_res),
    procedure<handle_signal>(KX_SIGNAL, xdr_kx_signal_args, xdr_kx_status_res),
    procedure<handle_replay>(KX_REPLAY, xdr_kx_replay_args, xdr_kx_replay_res),
    procedure<handle_fail_call>(KX_FAIL_CALL, xdr_kx_fail_call_args, xdr_kx_status_res),
    procedure<handle_fail_attribute>(KX_FAIL_ATTRIBUTE, xdr_kx_fail_attribute_args, xdr_kx_status_res),
    procedure<handle_short_write>(KX_SHORT_WRITE, xdr_kx_short_write_args, xdr_kx_status_res),
    procedure<handle_stick_response>(KX_STICK_RESPONSE, xdr_kx_module_flag, xdr_kx_status_res),
    procedure<handle_force_reply>(KX_FORCE_REPLY, xdr_kx_force_reply_args, xdr_kx_status_res),
    procedure<handle_raise_esr>(KX_RAISE_ESR, xdr_kx_esr_args, xdr_kx_status_res),
    procedure<handle_fail_self_test>(KX_FAIL_SELF_TEST, xdr_kx_module_flag, xdr_kx_status_res),
    procedure<handle_clear_faults>(KX_CLEAR_FAULTS, xdr_none, xdr_kx_status_res),
    procedure<handle_traffic_count>(KX_TRAFFIC_COUNT, xdr_none, xdr_kx_number_res),
    procedure<handle_traffic_get>(KX_TRAFFIC_GET, xdr_kx_traffic_args, xdr_kx_traffic_res),
    procedure<handle_traffic_resource>(KX_TRAFFIC_RESOURCE, xdr_kx_traffic_args, xdr_kx_traffic_res),
    procedure<handle_traffic_clear>(KX_TRAFFIC_CLEAR, xdr_none, xdr_kx_status_res),
    procedure<handle_trigger_count>(KX_TRIGGER_COUNT, xdr_kx_module, xdr_kx_number_res),
    procedure<handle_traffic_record>(KX_TRAFFIC_RECORD, xdr_bool, xdr_kx_status_res),
    procedure<handle_calls>(KX_CALLS, xdr_int, xdr_kx_number_res),
    procedure<handle_calls_clear>(KX_CALLS_CLEAR, xdr_none, xdr_kx_status_res),
    procedure<handle_open_handles>(KX_OPEN_HANDLES, xdr_int, xdr_kx_number_res),
    procedure<handle_now>(KX_NOW, xdr_none, xdr_kx_now_res),
    procedure<handle_share>(KX_SHARE, xdr_none, xdr_kx_share_res),
};

const Procedure* find_procedure(rpcproc_t number) {
    for (const Procedure& p : kProcedures)
        if (p.number == number) return &p;
    return nullptr;
}

// One call: false ends the connection.
bool serve_call(Connection& conn, XDR& xdrs) {
    char cred[MAX_AUTH_BYTES], verf[MAX_AUTH_BYTES];
    rpc_msg msg{};
    msg.rm_call.cb_cred.oa_base = cred;
    msg.rm_call.cb_verf.oa_base = verf;
    xdrs.x_op = XDR_DECODE;
    // The record stream reads ahead: the next request may have begun in the
    // bytes that came with the last one, and then its time runs from those.
    conn.request_begun = !xdrrec_eof(&xdrs);
    conn.request_bytes = 0;
    if (conn.request_begun) conn.request_deadline = conn.last_receive + kMessageTimeout;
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
    const Procedure* p = find_procedure(msg.rm_call.cb_proc);
    if (!conn.introduced && !(p && p->before_hello)) {
        reply(xdrs, msg.rm_xid, SYSTEM_ERR, nullptr, nullptr);
        return false;
    }
    if (!p) {
        reply(xdrs, msg.rm_xid, PROC_UNAVAIL, nullptr, nullptr);
        return false;
    }
    Request rq(conn);
    bool ok = p->serve(rq, xdrs, msg.rm_xid, *p);
    if (conn.offered) {
        // The reply took the descriptor with it: the client's next call comes
        // through the region. A reply that did not go ends the connection.
        ok = ok && conn.pass_fd < 0;
        if (ok) conn.channel = std::move(conn.offered);
        conn.offered.reset();
    }
    if (rq.stop) {
        log_line("stopping (asked by pid %d)", conn.pid);
        g_server->stopping = true;
        (void)!write(g_server->wake[1], "s", 1);
    }
    return ok;
}

}  // namespace

void serve_connection(std::shared_ptr<Connection> conn) {
    XDR xdrs;
    xdrrec_create(&xdrs, 0, 0, reinterpret_cast<char*>(conn.get()), read_part, write_part);
    try {
        while (!g_server->stopping && serve_call(*conn, xdrs)) {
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
