// What the parts of the chassis server share: server.cpp (the listening
// socket, admission and the server's life), server_connection.cpp (the
// record stream and the request loop of each connection),
// server_requests.cpp (the chassis operations behind the procedures) and
// server_processes.cpp (the client processes, their handler calls and the
// status report).
//
// One thread accepts connections on the local socket,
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
#include "kxsim_rpc.h"

namespace kxsim::server {

// One line on the server's stderr.
void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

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

// ---- Processes (server_processes.cpp) ------------------------------------------------

// A connection is done: hung up, dropped or finished.
void connection_ended(const std::shared_ptr<Connection>& conn);
// The one chassis handler behind every handler a client installs.
ViStatus forward_handler(ViSession vi, ViEventType type, ViEvent event, ViAddr user);
// KX_HELLO: the connection joins the process its token names, a new one for
// a new token; false when the token is another process's.
bool introduce(Connection& conn, const kx_hello& h);
// KX_NOTIFY: the handler calls waiting for the connection's process.
kx_notes do_notify(Connection& conn, unsigned wait_ms, std::vector<kx_note>& storage);
// KX_STATUS: the report `kxsim status` prints.
kx_report do_status(std::string& storage);

// ---- Requests (server_requests.cpp) ----------------------------------------------------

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

// The width in bytes of a register access, 0 for any other operation.
unsigned width_of(int op);

ViStatus do_simple(Calls& calls, const kx_simple_args& a);
kx_value_res do_value(Calls& calls, const kx_simple_args& a);
kx_attr_res do_get_attr(Calls& calls, const kx_simple_args& a, std::vector<char>& storage);
ViStatus do_print(Calls& calls, const kx_print_args& a);
kx_scan_res do_scan(Calls& calls, const kx_scan_args& a, std::string& storage);
kx_control_res do_control(const kx_control_args& a, std::string& storage);

// ---- The connection (server_connection.cpp) --------------------------------------------

// The thread of one admitted connection: its calls until it ends.
void serve_connection(std::shared_ptr<Connection> conn);

}  // namespace kxsim::server
