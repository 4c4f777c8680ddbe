// What the parts of the chassis server share: server.cpp (the listening
// socket, admission and the server's life), server_connection.cpp (the
// record stream, the table of procedures and the request loop of each
// connection), server_requests.cpp (the handlers of the VISA operations),
// server_control.cpp (those of the control functions, through the
// in-process backend) and
// server_processes.cpp (the client processes, their handler calls and the
// status report).
//
// One thread accepts connections on the local socket,
// one thread per connection decodes ONC RPC calls (libtirpc's XDR record
// streams and call and reply messages, through the connection's region of
// shared memory once SHARE has handed it over), runs each on the in-process chassis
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
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

#include <rpc/rpc.h>

#include "entry_runner.h"
#include "program_log.h"
#include "shared_channel.h"
#include "spin_wait.h"
#include "kxsim_rpc.h"

namespace kxsim::server {

using kxlog::log_line;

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
    // The request being received (its first byte has come): its size so
    // far and the time it must be whole by. Only the connection's thread
    // uses these.
    bool request_begun = false;
    size_t request_bytes = 0;
    std::chrono::steady_clock::time_point request_deadline{};
    std::chrono::steady_clock::time_point last_receive{};
    SpinWait spin;  // how long the connection's thread looks for the next bytes
    // Once SHARE's reply has gone, the record stream goes through `channel`.
    // Until then the region offered and its descriptor, which goes with the
    // next bytes sent on the socket (the reply's).
    std::unique_ptr<SharedChannel> channel;
    std::unique_ptr<SharedChannel> offered;
    int pass_fd = -1;
    ~Connection() {
        if (fd >= 0) close(fd);
        if (pass_fd >= 0) close(pass_fd);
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

extern Server* g_server;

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

// ---- Requests -------------------------------------------------------------------------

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

// One call being served: the connection, its process's calls, and the
// storage its result points into until the reply is sent.
struct Request {
    explicit Request(Connection& c) : conn(c), calls(c) {}
    Connection& conn;
    Calls calls;
    std::string bytes;                     // data read, traffic, the status report
    std::vector<char> value;               // an attribute's value
    std::vector<kx_note> notes;            // handler calls handed out
    ViChar text[3][VI_FIND_BUFLEN] = {};   // descriptions, names, keys
    bool stop = false;                     // the server stops once the reply is sent
};

// The arguments or the result of a procedure that has none.
struct None {};

// The width in bytes of a register access, 0 for any other operation.
unsigned width_of(int op);

// The handlers, one per procedure of kxsim_rpc.x: each runs the call for
// the connection's process, on its own objects only, and fills the result.

// server_processes.cpp: a connection joins the process its token names (a
// new one for a new token; refused when the token is another process's);
// the handler calls waiting for the process; the report `kxsim status`
// prints; the end of the server.
void handle_hello(Request& rq, const kx_hello& h, kx_status_res& res);
void handle_notify(Request& rq, const u_int& wait_ms, kx_notes& res);
void handle_status(Request& rq, const None&, kx_report& res);
void handle_stop(Request& rq, const None&, kx_status_res& res);

// server_requests.cpp: the VISA operations.
void handle_open_default_rm(Request& rq, const bool_t& no_place, kx_handle_res& res);
void handle_open(Request& rq, const kx_open_args& a, kx_handle_res& res);
void handle_simple(Request& rq, const kx_simple_args& a, kx_status_res& res);
void handle_value(Request& rq, const kx_simple_args& a, kx_value_res& res);
void handle_get_attr(Request& rq, const kx_simple_args& a, kx_attr_res& res);
void handle_find(Request& rq, const kx_find_args& a, kx_find_res& res);
void handle_find_next(Request& rq, const kx_simple_args& a, kx_find_res& res);
void handle_parse(Request& rq, const kx_parse_args& a, kx_parse_res& res);
void handle_write(Request& rq, const kx_write_args& a, kx_count_res& res);
void handle_read(Request& rq, const kx_read_args& a, kx_read_res& res);
void handle_lock(Request& rq, const kx_lock_args& a, kx_lock_res& res);
void handle_move(Request& rq, const kx_move_args& a, kx_read_res& res);
void handle_wait(Request& rq, const kx_wait_args& a, kx_wait_res& res);
void handle_print(Request& rq, const kx_print_args& a, kx_status_res& res);
void handle_scan(Request& rq, const kx_scan_args& a, kx_scan_res& res);

// server_control.cpp: the control functions of kxsim.h.
void handle_load_chassis(Request& rq, const kx_load_args& a, kx_status_res& res);
void handle_power_cycle(Request& rq, const kx_module& a, kx_status_res& res);
void handle_set_input(Request& rq, const kx_input_args& a, kx_status_res& res);
void handle_signal(Request& rq, const kx_signal_args& a, kx_status_res& res);
void handle_replay(Request& rq, const kx_replay_args& a, kx_replay_res& res);
void handle_fail_call(Request& rq, const kx_fail_call_args& a, kx_status_res& res);
void handle_fail_attribute(Request& rq, const kx_fail_attribute_args& a, kx_status_res& res);
void handle_short_write(Request& rq, const kx_short_write_args& a, kx_status_res& res);
void handle_stick_response(Request& rq, const kx_module_flag& a, kx_status_res& res);
void handle_force_reply(Request& rq, const kx_force_reply_args& a, kx_status_res& res);
void handle_raise_esr(Request& rq, const kx_esr_args& a, kx_status_res& res);
void handle_fail_self_test(Request& rq, const kx_module_flag& a, kx_status_res& res);
void handle_clear_faults(Request& rq, const None&, kx_status_res& res);
void handle_traffic_count(Request& rq, const None&, kx_number_res& res);
void handle_traffic_get(Request& rq, const kx_traffic_args& a, kx_traffic_res& res);
void handle_traffic_resource(Request& rq, const kx_traffic_args& a, kx_traffic_res& res);
void handle_traffic_clear(Request& rq, const None&, kx_status_res& res);
void handle_trigger_count(Request& rq, const kx_module& a, kx_number_res& res);
void handle_traffic_record(Request& rq, const bool_t& on, kx_status_res& res);
void handle_calls(Request& rq, const int& op, kx_number_res& res);
void handle_calls_clear(Request& rq, const None&, kx_status_res& res);
void handle_open_handles(Request& rq, const int& kind, kx_number_res& res);
void handle_now(Request& rq, const None&, kx_now_res& res);

// ---- Processes (server_processes.cpp) ------------------------------------------------

// A connection is done: hung up, dropped or finished.
void connection_ended(const std::shared_ptr<Connection>& conn);
// The one chassis handler behind every handler a client installs.
ViStatus forward_handler(ViSession vi, ViEventType type, ViEvent event, ViAddr user);

// ---- The connection (server_connection.cpp) --------------------------------------------

// The thread of one admitted connection: its calls until it ends.
void serve_connection(std::shared_ptr<Connection> conn);

}  // namespace kxsim::server
