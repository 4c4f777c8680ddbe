// The chassis server's client processes: each is known by the token its
// connections introduce themselves with and owns the resource managers it
// opened, closed when its last connection goes; the handler calls the
// chassis makes for it wait here until its library asks for them.
#include <algorithm>
#include <cstdio>
#include <string>

#include "server_internal.h"

namespace kxsim::server {

namespace {

constexpr size_t kMaxNotes = 4096;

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

}  // namespace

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

namespace {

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

}  // namespace

void handle_hello(Request& rq, const kx_hello& h, kx_status_res& res) {
    res.status = introduce(rq.conn, h) ? VI_SUCCESS : VI_ERROR_INV_SETUP;
}

void handle_notify(Request& rq, const u_int& wait_ms, kx_notes& res) {
    Connection& conn = rq.conn;
    std::vector<kx_note>& storage = rq.notes;
    std::shared_ptr<Process> p = conn.process;
    if (!p) {
        res.status = VI_ERROR_INV_SETUP;
        return;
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
}

void handle_status(Request& rq, const None&, kx_report& rep) {
    std::string& storage = rq.bytes;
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
}

// The reply goes first; the request loop then stops the server.
void handle_stop(Request& rq, const None&, kx_status_res& res) {
    res.status = VI_SUCCESS;
    rq.stop = true;
}

}  // namespace kxsim::server
