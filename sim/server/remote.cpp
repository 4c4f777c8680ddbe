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

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <vector>

#include <rpc/rpc.h>

#include "format_engine.h"
#include "string_io.h"
#include "kxsim_rpc.h"
#include "xdr_proc.h"
#include "socket_path.h"

extern char* program_invocation_short_name;

namespace kxsim::remote {

namespace {

// 0: not decided, 1: in-process, 2: client of a server.
std::atomic<int> g_mode{0};

struct Conn {
    CLIENT* clnt = nullptr;
    int fd = -1;
    uint64_t epoch = 0;
};

// The process's connections to the server.
struct Pool {
    std::mutex mutex;
    std::string path;
    uint64_t token = 0;
    uint64_t epoch = 1;  // connections of an earlier epoch belong to a server that has gone
    std::vector<Conn*> idle;
    bool reported = false;  // the last failure to connect has been reported
    bool notifier = false;  // the handler thread runs
};

Pool& pool() {
    static Pool* p = new Pool();  // never freed: calls may come while the process exits
    return *p;
}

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
    for (Conn* c : p.idle) close(c->fd);  // the CLIENT structures are left: their locks may be the parent's
    p.idle.clear();
    p.token = new_token();
    ++p.epoch;
    p.notifier = false;
}

// Says once per outage that the server cannot be reached.
void report_unreachable(const std::string& path, const char* why) {
    Pool& p = pool();
    std::lock_guard<std::mutex> guard(p.mutex);
    if (p.reported) return;
    p.reported = true;
    std::fprintf(stderr, "kxsim: no chassis server answers on %s (KXSIM_SERVER): %s\n", path.c_str(), why);
}

// The RPC client of a connection: libtirpc's record stream, call and reply
// messages, over a transport that looks for the reply a little while
// before it sleeps in poll (a reply comes within microseconds, and waking
// a sleeping thread costs more than the call itself). Otherwise it is what
// clnt_vc does: one call at a time, replies matched by transaction id.
constexpr int kSpinMicroseconds = 100;

struct Transport {
    int fd = -1;
    XDR xdrs{};
    uint32_t xid = 0;
    rpc_err err{};
};

int transport_read(void* handle, void* buf, int len) {
    auto* t = static_cast<Transport*>(handle);
    const auto spin_end = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinMicroseconds);
    for (;;) {
        ssize_t n = recv(t->fd, buf, static_cast<size_t>(len), MSG_DONTWAIT);
        if (n > 0) return static_cast<int>(n);
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return -1;
        if (std::chrono::steady_clock::now() >= spin_end) break;
    }
    // As long as the operation takes: an infinite wait is infinite, and the
    // server's end ends it at once.
    for (;;) {
        pollfd p{t->fd, POLLIN, 0};
        if (poll(&p, 1, -1) < 0 && errno != EINTR) return -1;
        ssize_t n = recv(t->fd, buf, static_cast<size_t>(len), MSG_DONTWAIT);
        if (n > 0) return static_cast<int>(n);
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return -1;
    }
}

int transport_write(void* handle, void* buf, int len) {
    auto* t = static_cast<Transport*>(handle);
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

Conn* connect_one(uint64_t epoch, uint64_t token, const std::string& path) {
    int fd = connect_socket(path);
    if (fd < 0) {
        report_unreachable(path, std::strerror(errno));
        return nullptr;
    }
    CLIENT* clnt = make_client(fd);
    auto* c = new Conn{clnt, fd, epoch};
    kx_hello hello{token, program_invocation_short_name ? program_invocation_short_name : const_cast<char*>("")};
    kx_status_res res{};
    enum clnt_stat st = kx_hello_1(&hello, &res, clnt);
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
    std::lock_guard<std::mutex> guard(pool().mutex);
    pool().reported = false;
    return c;
}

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

// A call's result, freed by XDR when it goes out of scope.
template <class T>
struct Result {
    T v{};
    xdrproc_t proc;
    explicit Result(xdrproc_t p) : proc(p) {}
    ~Result() { xdr_free(proc, reinterpret_cast<char*>(&v)); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
};
#define KX_RESULT(type, name) Result<type> name(xdr_proc(xdr_##type))

// One RPC; false (the server is out of reach) means VI_ERROR_CONN_LOST.
template <class Args, class Res>
bool call(enum clnt_stat (*stub)(Args*, Res*, CLIENT*), Args* args, Result<Res>& res) {
    Conn* c = acquire();
    if (!c) return false;
    enum clnt_stat st = stub(args, &res.v, c->clnt);
    give_back(c, st != RPC_SUCCESS);
    return st == RPC_SUCCESS;
}

std::string copy_text(const char* s, size_t max) { return s ? std::string(s, strnlen(s, max)) : std::string(); }

// A register value into the caller's variable of the access's width.
void store(void* value, unsigned width, uint64_t v) {
    switch (width) {
    case 1: *static_cast<uint8_t*>(value) = static_cast<uint8_t>(v); break;
    case 2: *static_cast<uint16_t*>(value) = static_cast<uint16_t>(v); break;
    case 4: *static_cast<uint32_t*>(value) = static_cast<uint32_t>(v); break;
    default: *static_cast<uint64_t*>(value) = v; break;
    }
}

void put_text(ViChar* out, const char* text, size_t capacity) {
    if (!out) return;
    std::snprintf(out, capacity, "%s", text ? text : "");
}

// ---- Handlers ---------------------------------------------------------------------

struct LocalHandler {
    ViHndlr function;
    ViAddr user;
};
struct LocalEvent {
    ViEventType type;
    ViUInt16 status_id;
};

struct Handlers {
    std::mutex mutex;
    std::map<std::pair<ViSession, ViEventType>, std::vector<LocalHandler>> installed;  // in installation order
    std::map<ViEvent, LocalEvent> events;  // the event objects of handler calls running now
    ViEvent next_event = 0xFFF00000u;      // far above the server's handles
};

Handlers& handlers() {
    static Handlers* h = new Handlers();
    return *h;
}

bool local_event(ViObject h, LocalEvent* out = nullptr) {
    std::lock_guard<std::mutex> guard(handlers().mutex);
    auto it = handlers().events.find(h);
    if (it == handlers().events.end()) return false;
    if (out) *out = it->second;
    return true;
}

void run_handlers(const kx_note& note) {
    Handlers& hs = handlers();
    std::vector<LocalHandler> chain;
    ViEvent event;
    {
        std::lock_guard<std::mutex> guard(hs.mutex);
        auto it = hs.installed.find({note.vi, note.type});
        if (it == hs.installed.end() || it->second.empty()) return;
        chain.assign(it->second.rbegin(), it->second.rend());  // the newest first
        event = hs.next_event++;
        if (hs.next_event == 0) hs.next_event = 0xFFF00000u;
        hs.events[event] = LocalEvent{note.type, static_cast<ViUInt16>(note.status_id)};
    }
    for (const LocalHandler& h : chain)
        if (h.function(note.vi, note.type, event, h.user) == VI_SUCCESS_NCHAIN) break;
    std::lock_guard<std::mutex> guard(hs.mutex);
    hs.events.erase(event);
}

// The handler thread: asks the server for handler calls (each request waits
// up to a second) as long as the process has handlers installed.
void notifier() {
    for (;;) {
        u_int wait_ms = 1000;
        KX_RESULT(kx_notes, res);
        if (!call(kx_notify_1, &wait_ms, res)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } else {
            for (u_int i = 0; i < res.v.notes.notes_len; ++i) run_handlers(res.v.notes.notes_val[i]);
        }
        std::lock_guard<std::mutex> guard(handlers().mutex);
        bool any = false;
        for (const auto& entry : handlers().installed) any = any || !entry.second.empty();
        if (!any) {
            std::lock_guard<std::mutex> pg(pool().mutex);
            pool().notifier = false;
            return;
        }
    }
}

void start_notifier() {
    std::lock_guard<std::mutex> guard(pool().mutex);
    if (pool().notifier) return;
    pool().notifier = true;
    std::thread(notifier).detach();
}

// ---- Formatted I/O ----------------------------------------------------------------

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
        if (!call(kx_print_1, &args, res)) return VI_ERROR_CONN_LOST;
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
        if (!call(kx_scan_1, &args, res)) return VI_ERROR_CONN_LOST;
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
        if (!call(kx_scan_1, &args, res)) return status_ = VI_ERROR_CONN_LOST;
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

// ---- Mode ---------------------------------------------------------------------------

bool active() {
    int mode = g_mode.load(std::memory_order_acquire);
    if (mode != 0) return mode == 2;
    static std::once_flag once;
    std::call_once(once, [] {
        if (g_mode.load() != 0) return;
        std::string path = server_from_environment();
        if (path.empty()) {
            g_mode = 1;
            return;
        }
        Pool& p = pool();
        p.path = path;
        p.token = new_token();
        pthread_atfork(nullptr, nullptr, after_fork_in_child);
        g_mode = 2;
    });
    return g_mode.load() == 2;
}

void serve_in_process() { g_mode = 1; }

void no_virtual_time(const char* function) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
        std::fprintf(stderr, "kxsim: %s: virtual time is not available with KXSIM_SERVER (the served chassis runs "
                             "in real time)\n", function);
}

// ---- Sessions, attributes, search ----------------------------------------------------

ViStatus open_default_rm(ViPSession vi) {
    bool_t null_vi = vi == nullptr;
    KX_RESULT(kx_handle_res, res);
    if (!call(kx_open_default_rm_1, &null_vi, res)) return VI_ERROR_CONN_LOST;
    if (vi && res.v.done) *vi = res.v.handle;
    return res.v.status;
}

// Names and expressions longer than the protocol carries are cut to a text
// the chassis refuses as it refuses the whole.
std::string bounded(const char* s) {
    if (!s) return {};
    const size_t n = strnlen(s, KXSIM_MAX_TEXT);
    if (n < KXSIM_MAX_TEXT) return std::string(s, n);
    return std::string(KXSIM_MAX_TEXT - 1, '\x01');
}

ViStatus open(ViSession rm, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout, ViPSession vi) {
    std::string text = bounded(name);
    kx_open_args args{rm, text.data(), name == nullptr, vi == nullptr, mode, timeout};
    KX_RESULT(kx_handle_res, res);
    if (!call(kx_open_1, &args, res)) return VI_ERROR_CONN_LOST;
    if (vi && res.v.done) *vi = res.v.handle;
    return res.v.status;
}

ViStatus close(ViObject vi) {
    if (local_event(vi)) {
        std::lock_guard<std::mutex> guard(handlers().mutex);
        handlers().events.erase(vi);
        return VI_SUCCESS;
    }
    ViStatus st = simple(KXSIM_OP_viClose, vi);
    if (st == VI_SUCCESS) {
        // A closed session's handlers go with it.
        std::lock_guard<std::mutex> guard(handlers().mutex);
        for (auto it = handlers().installed.begin(); it != handlers().installed.end();)
            it = it->first.first == vi ? handlers().installed.erase(it) : std::next(it);
    }
    return st;
}

ViStatus set_attribute(ViObject vi, ViAttr attr, ViAttrState value) {
    if (local_event(vi)) return VI_ERROR_ATTR_READONLY;
    return simple(KXSIM_OP_viSetAttribute, vi, attr, value);
}

ViStatus get_attribute(ViObject vi, ViAttr attr, void* value) {
    LocalEvent ev{};
    if (local_event(vi, &ev)) {
        if (!value) return VI_ERROR_INV_PARAMETER;
        if (attr == VI_ATTR_EVENT_TYPE) {
            std::memcpy(value, &ev.type, sizeof ev.type);
            return VI_SUCCESS;
        }
        if (attr == VI_ATTR_SIGP_STATUS_ID && ev.type == VI_EVENT_VXI_SIGP) {
            std::memcpy(value, &ev.status_id, sizeof ev.status_id);
            return VI_SUCCESS;
        }
        return VI_ERROR_NSUP_ATTR;
    }
    kx_simple_args args{KXSIM_OP_viGetAttribute, vi, value != nullptr, attr, 0};
    KX_RESULT(kx_attr_res, res);
    if (!call(kx_get_attr_1, &args, res)) return VI_ERROR_CONN_LOST;
    if (value && res.v.status >= VI_SUCCESS) std::memcpy(value, res.v.value.value_val, res.v.value.value_len);
    return res.v.status;
}

ViStatus find_rsrc(ViSession rm, ViConstString expr, ViPFindList list, ViPUInt32 count, ViChar desc[]) {
    std::string text = bounded(expr);
    kx_find_args args{rm, text.data(), expr == nullptr, (list ? 1u : 0u) | (count ? 2u : 0u) | (desc ? 4u : 0u)};
    KX_RESULT(kx_find_res, res);
    if (!call(kx_find_1, &args, res)) return VI_ERROR_CONN_LOST;
    if (!res.v.done) return res.v.status;
    if (list) *list = res.v.list;
    if (count) *count = res.v.count;
    if (desc) put_text(desc, res.v.desc, VI_FIND_BUFLEN);
    return res.v.status;
}

ViStatus find_next(ViFindList list, ViChar desc[]) {
    kx_simple_args args{KXSIM_OP_viFindNext, list, desc != nullptr, 0, 0};
    KX_RESULT(kx_find_res, res);
    if (!call(kx_find_next_1, &args, res)) return VI_ERROR_CONN_LOST;
    if (!res.v.done) return res.v.status;
    if (desc) put_text(desc, res.v.desc, VI_FIND_BUFLEN);
    return res.v.status;
}

ViStatus parse_rsrc(int op, ViSession rm, ViConstRsrc name, ViUInt16* type, ViUInt16* num, ViChar cls[],
                    ViChar expanded[], ViChar alias[]) {
    std::string text = bounded(name);
    kx_parse_args args{op, rm, text.data(), name == nullptr,
                       (type ? 1u : 0u) | (num ? 2u : 0u) | (cls ? 4u : 0u) | (expanded ? 8u : 0u) | (alias ? 16u : 0u)};
    KX_RESULT(kx_parse_res, res);
    if (!call(kx_parse_1, &args, res)) return VI_ERROR_CONN_LOST;
    if (res.v.done && res.v.status >= VI_SUCCESS) {
        if (type) *type = static_cast<ViUInt16>(res.v.intf_type);
        if (num) *num = static_cast<ViUInt16>(res.v.intf_num);
        put_text(cls, res.v.rsrc_class, VI_FIND_BUFLEN);
        put_text(expanded, res.v.expanded, VI_FIND_BUFLEN);
        put_text(alias, res.v.alias, VI_FIND_BUFLEN);
    }
    return res.v.status;
}

// ---- Messages -------------------------------------------------------------------------

// A message longer than one call carries goes in parts, END only on the last.
ViStatus write(int op, ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 written) {
    ViUInt32 total = 0;
    ViStatus st = VI_SUCCESS;
    ViUInt32 pos = 0;
    do {
        const ViUInt32 n = std::min<ViUInt32>(count - pos, KXSIM_MAX_DATA);
        kx_write_args args{};
        args.op = op;
        args.vi = vi;
        args.null_buf = buf == nullptr;
        args.count = count;
        if (buf) {
            args.data.kx_data_len = n;
            args.data.kx_data_val = const_cast<char*>(reinterpret_cast<const char*>(buf) + pos);
        }
        args.more = op == KXSIM_OP_viWrite && pos + n < count;
        KX_RESULT(kx_count_res, res);
        if (!call(kx_write_1, &args, res)) return VI_ERROR_CONN_LOST;
        if (!res.v.done) return res.v.status;
        st = res.v.status;
        total += res.v.count;
        if (st != VI_SUCCESS || res.v.count < n || !buf) break;
        pos += n;
    } while (pos < count);
    if (written) *written = total;
    return st;
}

// A read longer than one call carries goes on while each part fills.
ViStatus read(int op, ViSession vi, ViPBuf buf, ViUInt32 count, ViPUInt32 received) {
    ViUInt32 total = 0;
    ViStatus st = VI_SUCCESS;
    do {
        const ViUInt32 n = std::min<ViUInt32>(count - total, KXSIM_MAX_DATA);
        kx_read_args args{op, vi, n, buf == nullptr};
        KX_RESULT(kx_read_res, res);
        if (!call(kx_read_1, &args, res)) return VI_ERROR_CONN_LOST;
        if (!res.v.done) return res.v.status;
        st = res.v.status;
        if (buf && res.v.data.kx_data_len) std::memcpy(buf + total, res.v.data.kx_data_val, res.v.data.kx_data_len);
        total += res.v.data.kx_data_len;
        if (!(st == VI_SUCCESS_MAX_CNT && res.v.data.kx_data_len == n && total < count)) break;
    } while (true);
    if (received) *received = total;
    return st;
}

ViStatus simple(int op, ViObject vi, unsigned long long a, unsigned long long b, unsigned long long c) {
    kx_simple_args args{op, vi, a, b, c};
    KX_RESULT(kx_status_res, res);
    if (!call(kx_simple_1, &args, res)) return VI_ERROR_CONN_LOST;
    return res.v.status;
}

ViStatus read_stb(ViSession vi, ViPUInt16 status) {
    kx_simple_args args{KXSIM_OP_viReadSTB, vi, status != nullptr, 0, 0};
    KX_RESULT(kx_value_res, res);
    if (!call(kx_value_1, &args, res)) return VI_ERROR_CONN_LOST;
    if (status && res.v.done && res.v.status >= VI_SUCCESS) *status = static_cast<ViUInt16>(res.v.value);
    return res.v.status;
}

ViStatus lock(ViSession vi, ViAccessMode type, ViUInt32 timeout, ViConstKeyId key, ViChar access_key[]) {
    std::string text = copy_text(key, KXSIM_MAX_TEXT - 1);
    kx_lock_args args{vi, type, timeout, const_cast<char*>(text.c_str()), key == nullptr};
    KX_RESULT(kx_lock_res, res);
    if (!call(kx_lock_1, &args, res)) return VI_ERROR_CONN_LOST;
    if (access_key && res.v.status >= VI_SUCCESS && type == VI_SHARED_LOCK) put_text(access_key, res.v.key, 256);
    return res.v.status;
}

// ---- Registers --------------------------------------------------------------------------

ViStatus in(int op, ViSession vi, ViUInt16 space, ViBusAddress64 offset, unsigned width, void* value) {
    kx_simple_args args{op, vi, space, offset, value != nullptr};
    KX_RESULT(kx_value_res, res);
    if (!call(kx_value_1, &args, res)) return VI_ERROR_CONN_LOST;
    if (value && res.v.done && res.v.status >= VI_SUCCESS) store(value, width, res.v.value);
    return res.v.status;
}

ViStatus move(int op, ViSession vi, ViUInt16 space, ViBusAddress64 offset, unsigned width, ViBusSize length,
              void* buf, bool in) {
    kx_move_args args{};
    args.op = op;
    args.vi = vi;
    args.space = space;
    args.offset = offset;
    args.width = width;
    args.length = length;
    args.null_buf = buf == nullptr;
    const uint64_t bytes = length * width;
    if (!in && buf && length <= KXSIM_MAX_DATA && bytes <= KXSIM_MAX_DATA) {
        args.data.kx_data_len = static_cast<u_int>(bytes);
        args.data.kx_data_val = static_cast<char*>(buf);
    }
    KX_RESULT(kx_read_res, res);
    if (!call(kx_move_1, &args, res)) return VI_ERROR_CONN_LOST;
    if (in && buf && res.v.status >= VI_SUCCESS)
        std::memcpy(buf, res.v.data.kx_data_val, std::min<uint64_t>(res.v.data.kx_data_len, bytes));
    return res.v.status;
}

ViStatus map_address(ViSession vi, ViUInt16 space, ViBusAddress base, ViBusSize size, ViBoolean access,
                     ViPAddr address) {
    const unsigned long long packed = space | (static_cast<unsigned long long>(access) << 16) |
                                      (address ? 1ull << 24 : 0);
    kx_simple_args args{KXSIM_OP_viMapAddress, vi, packed, base, size};
    KX_RESULT(kx_value_res, res);
    if (!call(kx_value_1, &args, res)) return VI_ERROR_CONN_LOST;
    // The address names the window; it is only ever handed back to viPeek
    // and viPoke, which send it to the server.
    if (address && res.v.done && res.v.status >= VI_SUCCESS) *address = reinterpret_cast<ViAddr>(static_cast<uintptr_t>(res.v.value));
    return res.v.status;
}

void peek(int op, ViSession vi, ViAddr address, unsigned width, void* value) {
    kx_simple_args args{op, vi, reinterpret_cast<uintptr_t>(address), 0, 0};
    KX_RESULT(kx_value_res, res);
    if (call(kx_value_1, &args, res) && res.v.status == VI_SUCCESS && value) store(value, width, res.v.value);
}

// ---- Events ------------------------------------------------------------------------------

ViStatus wait_on_event(ViSession vi, ViEventType type, ViUInt32 timeout, ViPEventType out_type, ViPEvent out_event) {
    kx_wait_args args{vi, type, timeout, (out_type ? 1u : 0u) | (out_event ? 2u : 0u)};
    KX_RESULT(kx_wait_res, res);
    if (!call(kx_wait_1, &args, res)) return VI_ERROR_CONN_LOST;
    if (!res.v.done) return res.v.status;
    if (out_type) *out_type = res.v.type;
    if (out_event) *out_event = res.v.event;
    return res.v.status;
}

ViStatus install_handler(ViSession vi, ViEventType type, ViHndlr handler, ViAddr user) {
    ViStatus st = simple(KXSIM_OP_viInstallHandler, vi, type, handler != nullptr);
    if (st != VI_SUCCESS) return st;
    {
        std::lock_guard<std::mutex> guard(handlers().mutex);
        handlers().installed[{vi, type}].push_back({handler, user});
    }
    start_notifier();
    return st;
}

ViStatus uninstall_handler(ViSession vi, ViEventType type, ViHndlr handler, ViAddr user) {
    unsigned which = 0;
    {
        std::lock_guard<std::mutex> guard(handlers().mutex);
        if (handler == VI_ANY_HNDLR) {
            which = 1;
        } else {
            auto it = handlers().installed.find({vi, type});
            if (it != handlers().installed.end())
                for (const LocalHandler& h : it->second)
                    if (h.function == handler && h.user == user) which = 2;
        }
    }
    ViStatus st = simple(KXSIM_OP_viUninstallHandler, vi, type, which);
    if (st != VI_SUCCESS) return st;
    std::lock_guard<std::mutex> guard(handlers().mutex);
    auto it = handlers().installed.find({vi, type});
    if (it == handlers().installed.end()) return st;
    auto& list = it->second;
    if (which == 1) {
        list.clear();
    } else {
        auto found = std::find_if(list.rbegin(), list.rend(),
                                  [&](const LocalHandler& h) { return h.function == handler && h.user == user; });
        if (found != list.rend()) list.erase(std::next(found).base());
    }
    return st;
}

// ---- Formatted I/O ---------------------------------------------------------------------------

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

// ---- Control functions ------------------------------------------------------------------------

ControlResult control(ControlFn fn, int i1, int i2, int i3, int i4, double d1, double d2, double d3,
                      unsigned long long u1, const char* text, size_t text_length, const char* bytes,
                      size_t bytes_length, char* out, size_t out_capacity) {
    ControlResult r;
    if (text_length > KXSIM_MAX_DATA || bytes_length > KXSIM_MAX_DATA) {
        r.status = VI_ERROR_ALLOC;
        r.value = -1;
        return r;
    }
    kx_control_args args{};
    args.fn = fn;
    args.i1 = i1;
    args.i2 = i2;
    args.i3 = i3;
    args.i4 = i4;
    args.d1 = d1;
    args.d2 = d2;
    args.d3 = d3;
    args.u1 = u1;
    args.null_text = text == nullptr;
    args.text.kx_data_len = static_cast<u_int>(text ? text_length : 0);
    args.text.kx_data_val = const_cast<char*>(text);
    args.bytes.kx_data_len = static_cast<u_int>(bytes ? bytes_length : 0);
    args.bytes.kx_data_val = const_cast<char*>(bytes);
    KX_RESULT(kx_control_res, res);
    if (!call(kx_control_1, &args, res)) {
        r.status = VI_ERROR_CONN_LOST;
        r.value = -1;
        return r;
    }
    r.status = res.v.status;
    r.value = res.v.value;
    r.real = res.v.real;
    if (out && out_capacity > 0) {
        const size_t n = std::min<size_t>(res.v.data.kx_data_len, out_capacity);
        std::memcpy(out, res.v.data.kx_data_val, n);
    }
    return r;
}

}  // namespace kxsim::remote
