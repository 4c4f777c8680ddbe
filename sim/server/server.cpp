// The chassis server: one thread accepts connections on the local socket,
// one thread per connection decodes ONC RPC calls (libtirpc's XDR record
// streams and call and reply messages), runs each on the in-process chassis
// through the same runner as the exported entry points, and encodes the
// reply. A monitor thread watches every connection for its peer's hang-up,
// so that a process that ends while one of its threads waits in the chassis
// loses its sessions, find lists, events and locks at once.
//
// Limits (each drops or refuses only the offender):
// - 256 connections at once; at the limit a new connection pushes out the
//   oldest one that has not yet introduced itself, and is refused when all
//   have;
// - a connection must introduce itself (or ask for the status or a stop)
//   within 5 s of connecting;
// - a request must arrive whole within 5 s of its first byte, and be at most
//   KXSIM_MAX_DATA plus 64 KiB long; every item in it has the bound the
//   protocol gives;
// - a reply must be taken by the client within 5 s;
// - anything that is not a well-formed call of this program and version
//   ends the connection after the RPC error reply, when one can be given;
// - 4096 handler calls wait for a client process at most (older ones are
//   dropped first).
#include "server.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <rpc/rpc.h>

#include "entry_runner.h"
#include "kxsim_rpc.h"
#include "xdr_proc.h"
#include "remote.h"
#include "socket_path.h"
#include "status_text.h"

namespace kxsim::server {

namespace {

constexpr size_t kMaxConnections = 256;
constexpr int kHelloTimeoutMs = 5000;
constexpr int kMessageTimeoutMs = 5000;
constexpr int kSendTimeoutMs = 5000;
constexpr size_t kMaxRequest = KXSIM_MAX_DATA + 65536;
constexpr size_t kMaxNotes = 4096;
constexpr int kSpinMicroseconds = 100;

void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "kxsim: %s\n", text);
}

// One client process: every connection that introduced itself with its
// token. Its resource managers (and so everything opened through them) are
// closed when its last connection goes.
struct Process {
    uint64_t id = 0;
    uint64_t token = 0;
    pid_t pid = 0;
    std::string name;
    unsigned connections = 0;
    std::mutex rms_mutex;  // below it only: every call looks at rms
    std::set<ViSession> rms;
    std::deque<kx_note> notes;
    bool gone = false;
};

struct Connection {
    int fd = -1;
    pid_t pid = 0;
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
    std::atomic<bool> introduced{false};
    std::atomic<bool> hung_up{false};  // ended: seen by the monitor, or the connection's thread is done
    std::atomic<bool> evicted{false};
    std::shared_ptr<Process> process;
    size_t request_bytes = 0;
    ~Connection() {
        if (fd >= 0) close(fd);
    }
};

struct Server {
    std::string path;
    int listen_fd = -1;
    int wake[2] = {-1, -1};  // the accept loop's and the monitor's wake-up pipe
    std::atomic<bool> stopping{false};

    std::mutex mutex;  // below; never held while the chassis lock is taken
    std::condition_variable notes_changed;
    std::vector<std::shared_ptr<Connection>> connections;
    std::map<uint64_t, std::shared_ptr<Process>> processes;  // by token
    std::map<uint64_t, std::weak_ptr<Process>> by_id;
    uint64_t next_process = 1;
};

Server* g_server = nullptr;

// ---- Processes ------------------------------------------------------------------

// Closes what a process opened. The chassis wakes every wait on its sessions.
void release(const std::shared_ptr<Process>& p) {
    std::set<ViSession> rms;
    {
        std::lock_guard<std::mutex> guard(g_server->mutex);
        if (p->gone) return;
        p->gone = true;
        std::lock_guard<std::mutex> own(p->rms_mutex);
        rms.swap(p->rms);
        p->notes.clear();
        g_server->processes.erase(p->token);
        g_server->by_id.erase(p->id);
    }
    g_server->notes_changed.notify_all();
    for (ViSession rm : rms) control([&](Chassis& c) { return c.close(rm); }, VI_SUCCESS);
}

// A part of an operation that has been counted already (or an attribute
// read the server makes for itself): a call on one object, uncounted.
template <class Body>
ViStatus shared_call(Body&& body) noexcept {
    try {
        Chassis& chassis = Chassis::instance();
        CallScope scope(chassis, false);
        return body(chassis, scope.lock());
    } catch (const std::bad_alloc&) {
        return VI_ERROR_ALLOC;
    } catch (...) {
        return VI_ERROR_SYSTEM_ERROR;
    }
}

// A connection is done: hung up, dropped or finished.
void connection_ended(const std::shared_ptr<Connection>& conn) {
    std::shared_ptr<Process> last;
    {
        std::lock_guard<std::mutex> guard(g_server->mutex);
        if (conn->process && !conn->hung_up.exchange(true)) {
            if (--conn->process->connections == 0) last = conn->process;
        } else {
            conn->hung_up = true;
        }
    }
    if (last) release(last);
}

// The one handler the server installs for each handler of a client: it hands
// the call to the client process, whose library runs the client's handlers,
// and stops the chain here so that the client's chain runs once.
ViStatus forward_handler(ViSession vi, ViEventType type, ViEvent event, ViAddr user) {
    ViUInt16 id = 0;
    shared_call([&](Chassis& c, auto&) { return c.get_attribute(event, VI_ATTR_SIGP_STATUS_ID, &id); });
    {
        std::lock_guard<std::mutex> guard(g_server->mutex);
        auto it = g_server->by_id.find(reinterpret_cast<uintptr_t>(user));
        if (it == g_server->by_id.end()) return VI_SUCCESS_NCHAIN;
        std::shared_ptr<Process> p = it->second.lock();
        if (!p || p->gone) return VI_SUCCESS_NCHAIN;
        if (p->notes.size() >= kMaxNotes) p->notes.pop_front();
        p->notes.push_back(kx_note{vi, type, id});
    }
    g_server->notes_changed.notify_all();
    return VI_SUCCESS_NCHAIN;
}

// ---- Requests -------------------------------------------------------------------

// The calls of one connection, with its process.
class Calls {
public:
    explicit Calls(Connection& conn) : conn_(conn) {}

    // The object is the caller's own, or does not exist (which the chassis
    // then reports), or VI_NULL. Called under the chassis lock.
    bool mine(Chassis& c, ViObject h) {
        if (h == VI_NULL) return true;
        ViObject root = c.root_of(h);
        if (root == VI_NULL) return true;
        Process* p = conn_.process.get();
        if (!p) return false;
        std::lock_guard<std::mutex> guard(p->rms_mutex);
        return p->rms.count(root) > 0;
    }
    void add_rm(ViSession rm) {
        if (Process* p = conn_.process.get()) {
            std::lock_guard<std::mutex> guard(p->rms_mutex);
            p->rms.insert(rm);
        }
    }
    void drop_rm(ViSession rm) {
        if (Process* p = conn_.process.get()) {
            std::lock_guard<std::mutex> guard(p->rms_mutex);
            p->rms.erase(rm);
        }
    }
    ViAddr handler_user() const { return reinterpret_cast<ViAddr>(static_cast<uintptr_t>(conn_.process->id)); }

    Connection& conn_;
};

#define KX_CHECK(c, h) \
    if (!calls.mine(c, h)) return VI_ERROR_INV_OBJECT

unsigned width_of(int op) {
    switch (op) {
    case KXSIM_OP_viIn8: case KXSIM_OP_viIn8Ex: case KXSIM_OP_viOut8: case KXSIM_OP_viOut8Ex:
    case KXSIM_OP_viMoveIn8: case KXSIM_OP_viMoveIn8Ex: case KXSIM_OP_viMoveOut8: case KXSIM_OP_viMoveOut8Ex:
    case KXSIM_OP_viPeek8: case KXSIM_OP_viPoke8:
        return 1;
    case KXSIM_OP_viIn16: case KXSIM_OP_viIn16Ex: case KXSIM_OP_viOut16: case KXSIM_OP_viOut16Ex:
    case KXSIM_OP_viMoveIn16: case KXSIM_OP_viMoveIn16Ex: case KXSIM_OP_viMoveOut16: case KXSIM_OP_viMoveOut16Ex:
    case KXSIM_OP_viPeek16: case KXSIM_OP_viPoke16:
        return 2;
    case KXSIM_OP_viIn32: case KXSIM_OP_viIn32Ex: case KXSIM_OP_viOut32: case KXSIM_OP_viOut32Ex:
    case KXSIM_OP_viMoveIn32: case KXSIM_OP_viMoveIn32Ex: case KXSIM_OP_viMoveOut32: case KXSIM_OP_viMoveOut32Ex:
    case KXSIM_OP_viPeek32: case KXSIM_OP_viPoke32:
        return 4;
    case KXSIM_OP_viIn64: case KXSIM_OP_viIn64Ex: case KXSIM_OP_viOut64: case KXSIM_OP_viOut64Ex:
    case KXSIM_OP_viMoveIn64: case KXSIM_OP_viMoveIn64Ex: case KXSIM_OP_viMoveOut64: case KXSIM_OP_viMoveOut64Ex:
    case KXSIM_OP_viPeek64: case KXSIM_OP_viPoke64:
        return 8;
    default:
        return 0;
    }
}

bool valid_op(int op) { return op_slot(op) >= 0; }

// The value of an access of `width` bytes that the chassis wrote into a
// 64-bit variable (in host order, so only its low bytes when narrower).
uint64_t narrow(uint64_t v, unsigned width) {
    uint8_t b1;
    uint16_t b2;
    uint32_t b4;
    switch (width) {
    case 1: std::memcpy(&b1, &v, 1); return b1;
    case 2: std::memcpy(&b2, &v, 2); return b2;
    case 4: std::memcpy(&b4, &v, 4); return b4;
    default: return v;
    }
}

ViStatus do_simple(Calls& calls, const kx_simple_args& a) {
    const ViSession vi = a.vi;
    if (!valid_op(a.op)) return VI_ERROR_INV_PARAMETER;
    return run(a.op, [&](Chassis& c, auto& lock) -> ViStatus {
        KX_CHECK(c, vi);
        switch (a.op) {
        case KXSIM_OP_viClose: {
            const bool rm = c.root_of(vi) == vi;
            ViStatus st = c.close(vi);
            if (rm && st == VI_SUCCESS) calls.drop_rm(vi);
            return st;
        }
        case KXSIM_OP_viSetAttribute: return c.set_attribute(vi, static_cast<ViAttr>(a.a), a.b);
        case KXSIM_OP_viClear: return c.clear(vi);
        case KXSIM_OP_viUnlock: return c.unlock(vi);
        case KXSIM_OP_viAssertTrigger: return c.assert_trigger(vi, static_cast<ViUInt16>(a.a));
        case KXSIM_OP_viFlush: return c.flush(lock, vi, static_cast<ViUInt16>(a.a));
        case KXSIM_OP_viSetBuf: return c.set_buf(vi, static_cast<ViUInt16>(a.a), static_cast<ViUInt32>(a.b));
        case KXSIM_OP_viEnableEvent:
            return c.enable_event(vi, static_cast<ViEventType>(a.a), static_cast<ViUInt16>(a.b),
                                  static_cast<ViEventFilter>(a.c));
        case KXSIM_OP_viDisableEvent:
            return c.disable_event(vi, static_cast<ViEventType>(a.a), static_cast<ViUInt16>(a.b));
        case KXSIM_OP_viDiscardEvents:
            return c.discard_events(vi, static_cast<ViEventType>(a.a), static_cast<ViUInt16>(a.b));
        case KXSIM_OP_viUnmapAddress: return c.unmap_address(vi);
        case KXSIM_OP_viStatusDesc: return VI_SUCCESS;  // the text is the client library's
        case KXSIM_OP_viSPrintf: case KXSIM_OP_viVSPrintf: {
            // The session is checked here; the client formats.
            ViChar sink[1];
            return c.sprintf(vi, reinterpret_cast<ViPBuf>(sink), "", nullptr);
        }
        case KXSIM_OP_viSScanf: case KXSIM_OP_viVSScanf:
            return c.sscanf(vi, reinterpret_cast<ViConstBuf>(""), "", nullptr);
        case KXSIM_OP_viInstallHandler:
            // a: the event type; b: the client's handler is not null.
            return c.install_handler(vi, static_cast<ViEventType>(a.a), a.b ? forward_handler : nullptr,
                                     calls.handler_user());
        case KXSIM_OP_viUninstallHandler:
            // b: 1 every handler, 2 one of the client's (found), 0 none that exists.
            if (a.b == 1) return c.uninstall_handler(vi, static_cast<ViEventType>(a.a), VI_ANY_HNDLR, VI_NULL);
            return c.uninstall_handler(vi, static_cast<ViEventType>(a.a), forward_handler,
                                       a.b == 2 ? calls.handler_user() : reinterpret_cast<ViAddr>(~uintptr_t{0}));
        case KXSIM_OP_viOut8: case KXSIM_OP_viOut16: case KXSIM_OP_viOut32: case KXSIM_OP_viOut64:
        case KXSIM_OP_viOut8Ex: case KXSIM_OP_viOut16Ex: case KXSIM_OP_viOut32Ex: case KXSIM_OP_viOut64Ex:
            return c.out(vi, static_cast<ViUInt16>(a.a), a.b, width_of(a.op), a.c);
        case KXSIM_OP_viPoke8: case KXSIM_OP_viPoke16: case KXSIM_OP_viPoke32: case KXSIM_OP_viPoke64:
            c.poke(vi, reinterpret_cast<ViAddr>(static_cast<uintptr_t>(a.a)), width_of(a.op), a.b);
            return VI_SUCCESS;
        default:
            return VI_ERROR_NSUP_OPER;
        }
    });
}

// Reads and peeks. For viPeek the status says whether the value was read
// (an injected failure leaves the caller's value alone).
kx_value_res do_value(Calls& calls, const kx_simple_args& a) {
    kx_value_res res{};
    if (!valid_op(a.op)) {
        res.status = VI_ERROR_INV_PARAMETER;
        return res;
    }
    res.status = VI_ERROR_SYSTEM_ERROR;
    auto body = [&](Chassis& c, auto&) -> ViStatus {
        KX_CHECK(c, a.vi);
        res.done = true;
        const unsigned w = width_of(a.op);
        switch (a.op) {
        case KXSIM_OP_viReadSTB: {
            ViUInt16 v = 0;
            ViStatus st = c.read_stb(a.vi, a.a ? &v : nullptr);
            res.value = v;
            return st;
        }
        case KXSIM_OP_viMapAddress: {
            ViAddr address = nullptr;
            ViStatus st = c.map_address(a.vi, static_cast<ViUInt16>(a.a & 0xFFFF), a.b, a.c,
                                        static_cast<ViBoolean>((a.a >> 16) & 0xFF), (a.a >> 24) ? &address : nullptr);
            res.value = reinterpret_cast<uintptr_t>(address);
            return st;
        }
        default:
            if (w == 0) return VI_ERROR_NSUP_OPER;
            uint64_t v = 0;
            ViStatus st = c.in(a.vi, static_cast<ViUInt16>(a.a), a.b, w, a.c ? &v : nullptr);
            res.value = narrow(v, w);
            return st;
        }
    };
    if (a.op >= KXSIM_OP_viPeek8 && a.op <= KXSIM_OP_viPeek64) {
        // run_void semantics: a failed call does nothing.
        bool done = false;
        run_void(a.op, [&](Chassis& c) {
            std::unique_lock<std::mutex>* none = nullptr;
            (void)none;
            if (!calls.mine(c, a.vi)) return;
            uint64_t v = 0;
            const unsigned w = width_of(a.op);
            c.peek(a.vi, reinterpret_cast<ViAddr>(static_cast<uintptr_t>(a.a)), w, &v);
            res.value = narrow(v, w);
            done = true;
        });
        res.done = done;
        res.status = done ? VI_SUCCESS : VI_ERROR_SYSTEM_ERROR;
        return res;
    }
    res.status = run(a.op, body);
    return res;
}

// A zeroed value buffer filled twice with different patterns tells how many
// bytes the attribute has: those the chassis wrote are the same both times.
kx_attr_res do_get_attr(Calls& calls, const kx_simple_args& a, std::vector<char>& storage) {
    kx_attr_res res{};
    unsigned char first[KXSIM_MAX_ATTR], second[KXSIM_MAX_ATTR];
    std::memset(first, 0x00, sizeof first);
    std::memset(second, 0xFF, sizeof second);
    res.status = run(KXSIM_OP_viGetAttribute, [&](Chassis& c, auto&) -> ViStatus {
        KX_CHECK(c, a.vi);
        if (!a.a) return c.get_attribute(a.vi, static_cast<ViAttr>(a.b), nullptr);
        ViStatus st = c.get_attribute(a.vi, static_cast<ViAttr>(a.b), first);
        if (st >= VI_SUCCESS) c.get_attribute(a.vi, static_cast<ViAttr>(a.b), second);
        return st;
    });
    size_t n = 0;
    for (size_t i = 0; i < sizeof first; ++i)
        if (first[i] == second[i]) n = i + 1;
    storage.assign(first, first + n);
    res.value.value_len = static_cast<u_int>(n);
    res.value.value_val = storage.data();
    return res;
}

kx_report do_status(std::string& storage) {
    kx_report rep{};
    storage = "chassis server on " + g_server->path + ", protocol version " + std::to_string(KXSIM_VERS) + "\n";
    storage += control([&](Chassis& c) { return c.describe_sessions(); }, std::string());
    std::lock_guard<std::mutex> guard(g_server->mutex);
    for (const auto& [token, p] : g_server->processes) {
        std::string rms;
        std::lock_guard<std::mutex> own(p->rms_mutex);
        for (ViSession rm : p->rms) {
            char h[16];
            std::snprintf(h, sizeof h, " 0x%08X", static_cast<unsigned>(rm));
            rms += h;
        }
        storage += "client pid " + std::to_string(p->pid) + " " + p->name + ", " + std::to_string(p->connections) +
                   (p->connections == 1 ? " connection" : " connections") +
                   (rms.empty() ? std::string() : ", resource managers" + rms) + "\n";
    }
    if (storage.size() > KXSIM_MAX_REPORT) storage.resize(KXSIM_MAX_REPORT);
    rep.text = storage.data();
    return rep;
}

// ---- Formatted I/O --------------------------------------------------------------

// op -1: the continuation of an output longer than one call.
ViStatus do_print(Calls& calls, const kx_print_args& a) {
    if (a.op != -1 && !valid_op(a.op)) return VI_ERROR_INV_PARAMETER;
    auto body = [&](Chassis& c, std::unique_lock<std::mutex>& lock) -> ViStatus {
        KX_CHECK(c, a.vi);
        // The session and its lock first, as viPrintf checks them before formatting.
        if (ViStatus st = c.buf_write(a.vi, nullptr, 0, nullptr); st != VI_SUCCESS) return st;
        for (u_int i = 0; i < a.segments.segments_len; ++i) {
            const kx_segment& s = a.segments.segments_val[i];
            if (s.bytes.kx_data_len > 0) {
                ViStatus st = c.buf_write(a.vi, reinterpret_cast<ViConstBuf>(s.bytes.kx_data_val),
                                          s.bytes.kx_data_len, nullptr);
                if (st != VI_SUCCESS) return st;
            }
            if (s.flush)
                if (ViStatus st = c.flush(lock, a.vi, VI_WRITE_BUF); st != VI_SUCCESS) return st;
        }
        if (a.status != VI_SUCCESS) return a.status;
        if (a.query) {
            if (ViStatus st = c.flush(lock, a.vi, VI_WRITE_BUF); st != VI_SUCCESS) return st;
            return c.flush(lock, a.vi, VI_READ_BUF_DISCARD);
        }
        return VI_SUCCESS;
    };
    return a.op == -1 ? shared_call(body) : run(a.op, body);
}

}  // namespace

// Formatted input: the chassis hands out the read buffer's unread bytes.
// Its own scan loop (formatted_io.cpp) does the same in-process.
}  // namespace kxsim::server

namespace kxsim::server {
namespace {

kx_scan_res do_scan(Calls& calls, const kx_scan_args& a, std::string& storage) {
    kx_scan_res res{};
    auto body = [&](Chassis& c, std::unique_lock<std::mutex>& lock) -> ViStatus {
        KX_CHECK(c, a.vi);
        bool end = false;
        ViStatus st = c.scan_step(lock, a.vi, a.first, a.used, a.finish, storage, end);
        res.end = end;
        return st;
    };
    if (a.op >= 0 && !valid_op(a.op)) {
        res.status = VI_ERROR_INV_PARAMETER;
        return res;
    }
    // The first step of viScanf counts as its call; viQueryf's was counted
    // with its formatted write (op -1).
    if (a.first && a.op >= 0) {
        res.status = run(a.op, body);
    } else {
        res.status = shared_call(body);
    }
    if (storage.size() > KXSIM_MAX_DATA) storage.resize(KXSIM_MAX_DATA);
    res.data.kx_data_len = static_cast<u_int>(storage.size());
    res.data.kx_data_val = storage.data();
    return res;
}

// ---- Control functions ------------------------------------------------------------

kx_control_res do_control(const kx_control_args& a, std::string& storage) {
    kx_control_res res{};
    const std::string text(a.text.kx_data_val, a.text.kx_data_len);
    auto st = [&](ViStatus s) { res.status = s; };
    switch (a.fn) {
    case remote::kLoadChassis: {
        // bytes: the file the client read the description from.
        const std::string source = a.bytes.kx_data_len ? std::string(a.bytes.kx_data_val, a.bytes.kx_data_len)
                                                       : std::string("chassis description");
        st(control([&](Chassis& c) { return c.load(a.null_text ? nullptr : text.data(), text.size(), source); },
                   VI_ERROR_ALLOC));
        break;
    }
    case remote::kPowerCycle: st(control([&](Chassis& c) { return c.power_cycle(a.i1, a.i2); }, VI_ERROR_SYSTEM_ERROR)); break;
    case remote::kSetInput:
        st(control([&](Chassis& c) { return c.set_input(a.i1, a.i2, a.i3, a.i4, a.d1, a.d2, a.d3); },
                   VI_ERROR_SYSTEM_ERROR));
        break;
    case remote::kSignal:
        st(control([&](Chassis& c) { return c.signal(a.i1, a.i2, static_cast<ViUInt16>(a.i3), a.d1); }, VI_ERROR_ALLOC));
        break;
    case remote::kFailCall:
        st(control([&](Chassis& c) { return c.fail_call(a.i1, static_cast<unsigned>(a.u1), a.i2); }, VI_ERROR_ALLOC));
        break;
    case remote::kFailAttribute:
        st(control([&](Chassis& c) { return c.fail_attribute(a.i1, a.i2, static_cast<ViAttr>(a.u1), a.i3); },
                   VI_ERROR_ALLOC));
        break;
    case remote::kShortWrite:
        st(control([&](Chassis& c) { return c.short_write(static_cast<unsigned>(a.u1), static_cast<ViUInt32>(a.i1)); },
                   VI_ERROR_ALLOC));
        break;
    case remote::kStickResponse:
        st(control([&](Chassis& c) { return c.stick_response(a.i1, a.i2, a.i3); }, VI_ERROR_SYSTEM_ERROR));
        break;
    case remote::kForceReply: {
        // i3: 1 no reply text, 2 a reply longer than the protocol carries
        // (which the chassis refuses as too long).
        const std::string reply(a.bytes.kx_data_val, a.bytes.kx_data_len);
        st(control([&](Chassis& c) {
                       return c.force_reply(a.i1, a.i2, a.null_text ? nullptr : text.c_str(),
                                            (a.i3 & 1) ? nullptr : reply.data(),
                                            (a.i3 & 2) ? SIZE_MAX : reply.size(), static_cast<unsigned>(a.u1));
                   },
                   VI_ERROR_ALLOC));
        break;
    }
    case remote::kRaiseEsr:
        st(control([&](Chassis& c) { return c.raise_esr(a.i1, a.i2, static_cast<unsigned>(a.u1)); }, VI_ERROR_SYSTEM_ERROR));
        break;
    case remote::kFailSelfTest:
        st(control([&](Chassis& c) { return c.fail_self_test(a.i1, a.i2, a.i3); }, VI_ERROR_SYSTEM_ERROR));
        break;
    case remote::kClearFaults: control([&](Chassis& c) { c.clear_faults(); return 0; }, 0); break;
    case remote::kTrafficCount:
        res.value = static_cast<int64_t>(control([&](Chassis& c) { return c.traffic_count(); }, size_t{0}));
        break;
    case remote::kTrafficGet:
    case remote::kTrafficResource: {
        const size_t capacity = std::min<uint64_t>(a.u1, KXSIM_MAX_DATA);
        storage.assign(capacity, '\0');
        res.value = control(
            [&](Chassis& c) {
                char* buf = capacity ? storage.data() : nullptr;
                return a.fn == remote::kTrafficGet ? c.traffic_bytes(static_cast<size_t>(a.i1), buf, capacity)
                                                   : c.traffic_resource(static_cast<size_t>(a.i1), buf, capacity);
            },
            -1L);
        res.data.kx_data_len = static_cast<u_int>(storage.size());
        res.data.kx_data_val = storage.data();
        break;
    }
    case remote::kTrafficClear: control([&](Chassis& c) { c.traffic_clear(); return 0; }, 0); break;
    case remote::kTriggerCount: res.value = control([&](Chassis& c) { return c.trigger_count(a.i1, a.i2); }, -1L); break;
    case remote::kTrafficRecord: control([&](Chassis& c) { c.traffic_record(a.i1 != 0); return 0; }, 0); break;
    case remote::kCalls: res.value = static_cast<int64_t>(control([&](Chassis& c) { return c.calls(a.i1); }, 0UL)); break;
    case remote::kCallsClear: control([&](Chassis& c) { c.calls_clear(); return 0; }, 0); break;
    case remote::kOpenHandles: res.value = control([&](Chassis& c) { return c.open_handles(a.i1); }, -1); break;
    case remote::kNow: res.real = control([&](Chassis& c) { return c.now(); }, 0.0); break;
    default: res.status = VI_ERROR_NSUP_OPER; break;
    }
    return res;
}

kx_notes do_notify(Connection& conn, unsigned wait_ms, std::vector<kx_note>& storage) {
    kx_notes res{};
    std::shared_ptr<Process> p = conn.process;
    if (!p) {
        res.status = VI_ERROR_INV_SETUP;
        return res;
    }
    std::unique_lock<std::mutex> guard(g_server->mutex);
    g_server->notes_changed.wait_for(guard, std::chrono::milliseconds(std::min(wait_ms, 1000u)), [&] {
        return !p->notes.empty() || p->gone || g_server->stopping || conn.hung_up;
    });
    while (!p->notes.empty() && storage.size() < KXSIM_MAX_NOTES) {
        storage.push_back(p->notes.front());
        p->notes.pop_front();
    }
    res.notes.notes_len = static_cast<u_int>(storage.size());
    res.notes.notes_val = storage.data();
    return res;
}

// ---- The connection --------------------------------------------------------------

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

bool introduce(Connection& conn, const kx_hello& h) {
    std::lock_guard<std::mutex> guard(g_server->mutex);
    if (conn.process) return false;
    auto it = g_server->processes.find(h.token);
    std::shared_ptr<Process> p;
    if (it != g_server->processes.end()) {
        p = it->second;
        if (p->pid != conn.pid) return false;  // a token belongs to one process
    } else {
        p = std::make_shared<Process>();
        p->id = g_server->next_process++;
        p->token = h.token;
        p->pid = conn.pid;
        p->name = h.name ? h.name : "";
        g_server->processes.emplace(h.token, p);
        g_server->by_id.emplace(p->id, p);
    }
    ++p->connections;
    conn.process = p;
    conn.introduced = true;
    return true;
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

// Watches the peers of every connection: a process that ends loses what it
// opened at once, even while one of its calls waits inside the chassis.
void monitor() {
    for (;;) {
        std::vector<std::shared_ptr<Connection>> watched;
        {
            std::lock_guard<std::mutex> guard(g_server->mutex);
            for (const auto& c : g_server->connections)
                if (!c->hung_up) watched.push_back(c);
        }
        std::vector<pollfd> fds;
        fds.push_back({g_server->wake[0], POLLIN, 0});
        for (const auto& c : watched) fds.push_back({c->fd, POLLRDHUP, 0});
        int r = poll(fds.data(), fds.size(), 100);
        if (g_server->stopping) return;
        if (r <= 0) continue;
        for (size_t i = 1; i < fds.size(); ++i)
            if (fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) connection_ended(watched[i - 1]);
    }
}

void admit(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        close(fd);
        return;
    }
    if (cred.uid != getuid() && cred.uid != 0) {
        log_line("refused a connection from uid %u (pid %d): only uid %u and root may use this chassis",
                 static_cast<unsigned>(cred.uid), static_cast<int>(cred.pid), static_cast<unsigned>(getuid()));
        close(fd);
        return;
    }
    auto conn = std::make_shared<Connection>();
    conn->fd = fd;
    conn->pid = cred.pid;
    {
        std::lock_guard<std::mutex> guard(g_server->mutex);
        auto& list = g_server->connections;
        if (list.size() >= kMaxConnections) {
            auto oldest = std::find_if(list.begin(), list.end(), [](const auto& c) { return !c->introduced && !c->evicted; });
            if (oldest == list.end()) {
                log_line("refused a connection from pid %d: %zu connections already", static_cast<int>(cred.pid),
                         kMaxConnections);
                return;  // conn's destructor closes the socket
            }
            (*oldest)->evicted = true;
            shutdown((*oldest)->fd, SHUT_RDWR);
        }
        list.push_back(conn);
    }
    try {
        std::thread(serve_connection, conn).detach();
    } catch (...) {
        std::lock_guard<std::mutex> guard(g_server->mutex);
        auto& list = g_server->connections;
        list.erase(std::remove(list.begin(), list.end(), conn), list.end());
    }
}

void on_signal(int) {
    if (g_server) {
        g_server->stopping = true;
        (void)!write(g_server->wake[1], "s", 1);
    }
}

}  // namespace

// ---- The program ------------------------------------------------------------------

int serve(const Options& options) {
    remote::serve_in_process();
    const bool is_default = options.socket_path.empty();
    const std::string path = is_default ? default_socket_path() : options.socket_path;
    std::string error;
    if (!prepare_socket_directory(path, is_default, error)) {
        log_line("%s", error.c_str());
        return 1;
    }
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) {
        log_line("socket path too long (at most %zu bytes): %s", sizeof addr.sun_path - 1, path.c_str());
        return 1;
    }
    // One server per path: the lock file beside the socket is held for the
    // server's life, so that two servers starting at once cannot both
    // replace a stale socket.
    const std::string lock_path = path + ".lock";
    int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) {
        log_line("cannot open %s: %s", lock_path.c_str(), std::strerror(errno));
        return 1;
    }
    if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        std::fprintf(stderr, "kxsim: a chassis server already answers on %s\n", path.c_str());
        return 1;
    }
    struct stat st{};
    if (lstat(path.c_str(), &st) == 0) {
        int probe = connect_socket(path);
        if (probe >= 0) {
            close(probe);
            std::fprintf(stderr, "kxsim: a chassis server already answers on %s\n", path.c_str());
            return 1;
        }
        if (!S_ISSOCK(st.st_mode)) {
            log_line("%s exists and is not a socket", path.c_str());
            return 1;
        }
        unlink(path.c_str());  // stale: its server is gone
    }
    if (!options.chassis_file.empty()) {
        if (kxsim_load_chassis_file(options.chassis_file.c_str()) != VI_SUCCESS) return 1;
    } else {
        control([](Chassis& c) { return c.open_handles(KXSIM_HANDLE_ALL); }, 0);  // the chassis is up
    }

    static Server server;
    g_server = &server;
    server.path = path;
    if (pipe2(server.wake, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    server.listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const mode_t old_mask = umask(077);
    const int bound = bind(server.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    umask(old_mask);
    if (bound != 0 || listen(server.listen_fd, 1024) != 0) {
        log_line("cannot listen on %s: %s", path.c_str(), std::strerror(errno));
        return 1;
    }
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    std::thread watcher(monitor);
    std::fprintf(stderr, "kxsim: serving the chassis on %s\n", path.c_str());

    while (!server.stopping) {
        pollfd fds[2] = {{server.listen_fd, POLLIN, 0}, {server.wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (server.stopping) break;
        if (fds[0].revents & POLLIN) {
            int fd = accept4(server.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                admit(fd);
            } else if (errno == EMFILE || errno == ENFILE) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }
    // Every client sees its connection end (VI_ERROR_CONN_LOST), then the
    // socket goes. Threads still inside the chassis end with the process.
    unlink(path.c_str());
    close(server.listen_fd);
    {
        std::lock_guard<std::mutex> guard(server.mutex);
        for (const auto& c : server.connections) shutdown(c->fd, SHUT_RDWR);
    }
    server.notes_changed.notify_all();
    watcher.join();
    std::fflush(stderr);
    _exit(0);
}

namespace {

// A client of the `kxsim status` and `kxsim stop` commands.
CLIENT* tool_client(const std::string& path) {
    int fd = connect_socket(path);
    if (fd < 0) {
        std::fprintf(stderr, "kxsim: no chassis server answers on %s: %s\n", path.c_str(), std::strerror(errno));
        return nullptr;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), std::min(path.size() + 1, sizeof addr.sun_path - 1));
    netbuf nb{sizeof addr, sizeof addr, &addr};
    CLIENT* clnt = clnt_vc_create(fd, &nb, KXSIM_PROG, KXSIM_VERS, 0, 0);
    if (!clnt) {
        close(fd);
        std::fprintf(stderr, "kxsim: cannot talk to the chassis server on %s\n", path.c_str());
        return nullptr;
    }
    clnt_control(clnt, CLSET_FD_CLOSE, nullptr);
    timeval tv{10, 0};
    clnt_control(clnt, CLSET_TIMEOUT, reinterpret_cast<char*>(&tv));
    return clnt;
}

}  // namespace

int status(const std::string& path_option) {
    const std::string path = path_option.empty() ? default_socket_path() : path_option;
    CLIENT* clnt = tool_client(path);
    if (!clnt) return 1;
    kx_report rep{};
    enum clnt_stat st = kx_status_1(nullptr, &rep, clnt);
    if (st != RPC_SUCCESS) {
        std::fprintf(stderr, "kxsim: the chassis server on %s did not answer: %s\n", path.c_str(), clnt_sperrno(st));
        clnt_destroy(clnt);
        return 1;
    }
    std::fputs(rep.text ? rep.text : "", stdout);
    xdr_free(xdr_proc(xdr_kx_report), reinterpret_cast<char*>(&rep));
    clnt_destroy(clnt);
    return 0;
}

int stop(const std::string& path_option) {
    const std::string path = path_option.empty() ? default_socket_path() : path_option;
    CLIENT* clnt = tool_client(path);
    if (!clnt) return 1;
    kx_status_res res{};
    enum clnt_stat st = kx_stop_1(nullptr, &res, clnt);
    clnt_destroy(clnt);
    if (st != RPC_SUCCESS) {
        std::fprintf(stderr, "kxsim: the chassis server on %s did not answer: %s\n", path.c_str(), clnt_sperrno(st));
        return 1;
    }
    // The server removes its socket as it ends.
    for (int i = 0; i < 100; ++i) {
        struct stat s{};
        if (lstat(path.c_str(), &s) != 0) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

}  // namespace kxsim::server

namespace {

void usage(FILE* out) {
    std::fputs("usage: kxsim serve [CHASSIS-FILE] [--socket PATH]\n"
               "       kxsim status [--socket PATH]\n"
               "       kxsim stop [--socket PATH]\n",
               out);
}

}  // namespace

extern "C" int kxsim_program_main(int argc, char** argv) {
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        usage(stdout);
        return 0;
    }
    kxsim::server::Options options;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--socket" && i + 1 < argc) {
            options.socket_path = argv[++i];
        } else if (arg.rfind("--socket=", 0) == 0) {
            options.socket_path = arg.substr(9);
        } else if (command == "serve" && arg[0] != '-' && options.chassis_file.empty()) {
            options.chassis_file = arg;
        } else {
            std::fprintf(stderr, "kxsim: unexpected argument '%s'\n", arg.c_str());
            usage(stderr);
            return 2;
        }
    }
    if (command == "serve") return kxsim::server::serve(options);
    if (command == "status") return kxsim::server::status(options.socket_path);
    if (command == "stop") return kxsim::server::stop(options.socket_path);
    std::fprintf(stderr, "kxsim: unknown command '%s'\n", command.c_str());
    usage(stderr);
    return 2;
}
