// What the parts of the client mode share: remote.cpp (the mode, the pool
// of connections and their transport), remote_operations.cpp (the VISA
// operations), remote_formatted_io.cpp (formatted I/O, formatted and scanned
// in this process), remote_events.cpp (events and the handler thread) and
// remote_control.cpp (the kxsim_ control functions).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <rpc/rpc.h>

#include "kxsim_rpc.h"
#include "remote.h"
#include "xdr_proc.h"

namespace kxsim::remote {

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
    std::string reported;  // the line that reported the last failure to connect
    bool notifier = false;  // the handler thread runs
};

Pool& pool();

// A connection to the server for one call: an idle one, or a new one that
// has introduced itself (nullptr, reported, when none can be made).
Conn* acquire();
// A connection goes back to the pool; a broken one ends its whole epoch.
void give_back(Conn* c, bool broken);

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

// ---- Handlers (remote_events.cpp) ---------------------------------------------------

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

Handlers& handlers();
// h is the event object of a handler call running now (with its type and
// status ID in out).
bool local_event(ViObject h, LocalEvent* out = nullptr);
// Starts the handler thread unless it runs.
void start_notifier();

}  // namespace kxsim::remote
