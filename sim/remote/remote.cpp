// Client mode: the library's calls as ONC RPC calls to the chassis server.
//
// A call takes a connection from the process's pool (opening one when all
// are busy, so that a thread waiting in viWaitOnEvent never holds up
// another) and gives it back afterwards. Every connection introduces itself
// with the process's token, so the server knows them for one process and
// closes its sessions when the last one goes. When a call fails on the
// connection (the server has ended), every connection of that server is
// dropped and the call returns VI_ERROR_CONN_LOST; the next call connects
// afresh. Handlers run in this process: the server tells a library thread
// which session's handlers to call, and that thread calls them in order.
#include "remote.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/random.h>
#include <sys/socket.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

#include "remote_internal.h"
#include "shared_channel.h"
#include "socket_path.h"
#include "spin_wait.h"

extern char* program_invocation_short_name;

namespace kxsim::remote {

Pool& pool() {
    static Pool* p = new Pool();  // never freed: calls may come while the process exits
    return *p;
}

namespace {

uint64_t new_token() {
    uint64_t t = 0;
    if (getrandom(&t, sizeof t, 0) != sizeof t) t = static_cast<uint64_t>(getpid()) << 32 ^ static_cast<uint64_t>(time(nullptr));
    return t;
}

void destroy(Conn* c) {
    if (c->clnt) clnt_destroy(c->clnt);  // closes the socket (CLSET_FD_CLOSE)
    delete c;
}

// A fork's child has the parent's sockets: it must not talk on them. Its
// library starts again with no connection (the parent's handles are not the
// child's), under a token of its own.
void after_fork_in_child() {
    Pool& p = pool();
    new (&p.mutex) std::mutex();
    // The system's close: kxsim::remote::close is viClose, which would send
    // a call on the parent's connection. The CLIENT structures are left:
    // their locks may be the parent's.
    for (Conn* c : p.idle) ::close(c->fd);
    p.idle.clear();
    p.token = new_token();
    ++p.epoch;
    p.notifier = false;
}

// Says once per outage why the server cannot be used (again when the
// reason changes: a socket refused after a server went is said too).
void report(const std::string& line) {
    Pool& p = pool();
    std::lock_guard<std::mutex> guard(p.mutex);
    if (p.reported == line) return;
    p.reported = line;
    std::fprintf(stderr, "%s\n", line.c_str());
}

void report_unreachable(const std::string& path, const char* why) {
    report("kxsim: no chassis server answers on " + path + " (KXSIM_SERVER): " + why);
}

// The RPC client of a connection: libtirpc's record stream, call and reply
// messages, over the connection's region of shared memory once the server
// has handed it over (SHARE), and until then over the socket. Either way a
// side looks for the other's bytes a little while before it sleeps (a reply
// comes within microseconds, and waking a sleeping thread costs more than
// the call itself), but only as long as the last replies took and only on
// a core nobody else wants (SpinWait). Otherwise it is what clnt_vc does:
// one call at a time, replies matched by transaction id.
struct Transport {
    int fd = -1;
    XDR xdrs{};
    uint32_t xid = 0;
    rpc_err err{};
    SpinWait spin;
    std::unique_ptr<SharedChannel> channel;
    int passed_fd = -1;  // a descriptor that came on the socket, not yet taken
};

// Asleep on the region, a call looks at the socket every slice: the server's
// end (it was stopped or killed) ends the call at once, with no reply to
// wait for.
constexpr auto kSlice = std::chrono::milliseconds(50);

bool server_there(void* context) {
    pollfd p{static_cast<Transport*>(context)->fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) == 0;
}

// A non-blocking recv that keeps the descriptor SHARE's reply brings.
ssize_t receive(Transport& t, void* buf, size_t len) {
    iovec iov{buf, len};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(t.fd, &m, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n <= 0) return n;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            if (t.passed_fd < 0) t.passed_fd = fd;
            else ::close(fd);
        }
    }
    return n;
}

bool nothing_yet(ssize_t n) { return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR); }

int transport_read(void* handle, void* buf, int len) {
    auto* t = static_cast<Transport*>(handle);
    if (t->channel) {
        const SharedChannel::Keep keep{server_there, t, kSlice};
        return static_cast<int>(t->channel->read(buf, static_cast<size_t>(len), keep));
    }
    ssize_t n = -1;
    if (t->spin.look_for([&] { return !nothing_yet(n = receive(*t, buf, static_cast<size_t>(len))); }))
        return n > 0 ? static_cast<int>(n) : -1;
    // As long as the operation takes: an infinite wait is infinite, and the
    // server's end ends it at once.
    for (;;) {
        pollfd p{t->fd, POLLIN, 0};
        if (poll(&p, 1, -1) < 0 && errno != EINTR) return -1;
        n = receive(*t, buf, static_cast<size_t>(len));
        if (n > 0) {
            t->spin.arrived();
            return static_cast<int>(n);
        }
        if (!nothing_yet(n)) return -1;
    }
}

int transport_write(void* handle, void* buf, int len) {
    auto* t = static_cast<Transport*>(handle);
    if (t->channel) {
        const SharedChannel::Keep keep{server_there, t, kSlice};
        return t->channel->write(buf, static_cast<size_t>(len), keep) ? len : -1;
    }
    const char* p = static_cast<const char*>(buf);
    for (int left = len; left > 0;) {
        ssize_t n = send(t->fd, p, static_cast<size_t>(left), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        p += n;
        left -= static_cast<int>(n);
    }
    return len;
}

enum clnt_stat transport_call(CLIENT* cl, rpcproc_t proc, xdrproc_t xargs, void* args, xdrproc_t xres, void* res,
                              timeval) {
    auto* t = static_cast<Transport*>(cl->cl_private);
    XDR& x = t->xdrs;
    rpc_msg call{};
    call.rm_xid = ++t->xid;
    call.rm_direction = CALL;
    call.rm_call.cb_rpcvers = RPC_MSG_VERSION;
    call.rm_call.cb_prog = KXSIM_PROG;
    call.rm_call.cb_vers = KXSIM_VERS;
    call.rm_call.cb_proc = proc;
    call.rm_call.cb_cred = _null_auth;
    call.rm_call.cb_verf = _null_auth;
    x.x_op = XDR_ENCODE;
    if (!xdr_callmsg(&x, &call) || !xargs(&x, args) || !xdrrec_endofrecord(&x, TRUE))
        return t->err.re_status = RPC_CANTSEND;
    x.x_op = XDR_DECODE;
    for (;;) {
        rpc_msg reply{};
        reply.acpted_rply.ar_verf = _null_auth;
        reply.acpted_rply.ar_results.where = nullptr;
        reply.acpted_rply.ar_results.proc = xdr_proc(xdr_void);
        if (!xdrrec_skiprecord(&x) || !xdr_replymsg(&x, &reply)) return t->err.re_status = RPC_CANTRECV;
        if (reply.rm_xid != t->xid) continue;
        _seterr_reply(&reply, &t->err);
        if (t->err.re_status == RPC_SUCCESS && !xres(&x, res)) t->err.re_status = RPC_CANTDECODERES;
        return t->err.re_status;
    }
}

void transport_abort(CLIENT*) {}
void transport_geterr(CLIENT* cl, rpc_err* e) { *e = static_cast<Transport*>(cl->cl_private)->err; }
bool_t transport_freeres(CLIENT*, xdrproc_t proc, void* res) {
    xdr_free(proc, static_cast<char*>(res));
    return TRUE;
}
void transport_destroy(CLIENT* cl) {
    auto* t = static_cast<Transport*>(cl->cl_private);
    xdr_destroy(&t->xdrs);
    ::close(t->fd);
    if (t->passed_fd >= 0) ::close(t->passed_fd);
    delete t;
    delete cl;
}
bool_t transport_control(CLIENT*, u_int, void*) { return FALSE; }

std::remove_pointer_t<decltype(CLIENT::cl_ops)> g_transport_ops = {transport_call, transport_abort, transport_geterr, transport_freeres, transport_destroy,
                            transport_control};

// A client on a connected socket, which it then owns.
CLIENT* make_client(int fd) {
    auto* t = new Transport();
    t->fd = fd;
    uint32_t seed = 0;
    if (getrandom(&seed, sizeof seed, 0) == sizeof seed) t->xid = seed;
    xdrrec_create(&t->xdrs, 0, 0, reinterpret_cast<char*>(t), transport_read, transport_write);
    auto* cl = new CLIENT{};
    cl->cl_ops = &g_transport_ops;
    cl->cl_private = t;
    return cl;
}

// A new connection, introduced with the process's token and name. These go
// only to a server that passed connect_to_server's checks: a socket planted
// by another user learns nothing.
Conn* connect_one(uint64_t epoch, uint64_t token, const std::string& path) {
    std::string refusal;
    int fd = connect_to_server(path, refusal);
    if (fd < 0) {
        if (refusal.empty()) report_unreachable(path, std::strerror(errno));
        else report("kxsim: refused the chassis server socket " + path + " (KXSIM_SERVER): " + refusal);
        return nullptr;
    }
    CLIENT* clnt = make_client(fd);
    auto* c = new Conn{clnt, fd, epoch};
    kx_hello hello{token, program_invocation_short_name ? program_invocation_short_name : const_cast<char*>("")};
    kx_status_res res{};
    enum clnt_stat st = kx_hello_3(&hello, &res, clnt);
    if (st == RPC_PROGVERSMISMATCH) {
        rpc_err e{};
        clnt_geterr(clnt, &e);
        std::fprintf(stderr,
                     "kxsim: the chassis server on %s speaks protocol version %lu, this library version %d: use "
                     "kxsim and libkxsim_visa.so of the same release\n",
                     path.c_str(), static_cast<unsigned long>(e.re_vers.low), KXSIM_VERS);
        destroy(c);
        return nullptr;
    }
    if (st != RPC_SUCCESS || res.status != VI_SUCCESS) {
        report_unreachable(path, st != RPC_SUCCESS ? clnt_sperrno(st) : "the server refused this process");
        destroy(c);
        return nullptr;
    }
    // The connection's calls go through shared memory from here on, when the
    // server can share some; a server that cannot keeps it on the socket.
    kx_share_res shared{};
    st = kx_share_3(nullptr, &shared, clnt);
    auto* t = static_cast<Transport*>(clnt->cl_private);
    if (st == RPC_SUCCESS && shared.status == VI_SUCCESS) {
        if (t->passed_fd >= 0 && shared.ring_bytes == SharedChannel::kRingBytes)
            t->channel = SharedChannel::attach(t->passed_fd);
        if (!t->channel) st = RPC_CANTDECODERES;  // the server has moved on; this side cannot follow
    }
    if (t->passed_fd >= 0) ::close(t->passed_fd);
    t->passed_fd = -1;
    if (st != RPC_SUCCESS) {
        report_unreachable(path, "the connection's shared memory could not be used");
        destroy(c);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(pool().mutex);
    pool().reported.clear();
    return c;
}

}  // namespace

Conn* acquire() {
    Pool& p = pool();
    uint64_t epoch, token;
    std::string path;
    {
        std::lock_guard<std::mutex> guard(p.mutex);
        if (!p.idle.empty()) {
            Conn* c = p.idle.back();
            p.idle.pop_back();
            return c;
        }
        epoch = p.epoch;
        token = p.token;
        path = p.path;
    }
    return connect_one(epoch, token, path);
}

// A connection goes back to the pool; a broken one ends its whole epoch.
void give_back(Conn* c, bool broken) {
    Pool& p = pool();
    std::vector<Conn*> dead;
    {
        std::lock_guard<std::mutex> guard(p.mutex);
        if (broken && c->epoch == p.epoch) {
            ++p.epoch;
            dead.swap(p.idle);
            p.token = new_token();  // a restarted server sees a new process
        }
        if (broken || c->epoch != p.epoch) dead.push_back(c);
        else p.idle.push_back(c);
    }
    for (Conn* d : dead) destroy(d);
}

// ---- Start ------------------------------------------------------------------------

void start(const std::string& path) {
    Pool& p = pool();
    p.path = path;
    p.token = new_token();
    pthread_atfork(nullptr, nullptr, after_fork_in_child);
}

}  // namespace kxsim::remote
