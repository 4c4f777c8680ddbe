// Client mode: events by queue and by handler. A handler is installed both
// here, where it runs, and on the server, which then tells this process's
// handler thread which session's handlers to call; the thread calls them,
// the newest first, with an event object of this library's own.
#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "remote_internal.h"

namespace kxsim::remote {

Handlers& handlers() {
    static Handlers* h = new Handlers();
    return *h;
}

bool local_event(ViObject h, LocalEvent* out) {
    std::lock_guard<std::mutex> guard(handlers().mutex);
    auto it = handlers().events.find(h);
    if (it == handlers().events.end()) return false;
    if (out) *out = it->second;
    return true;
}

namespace {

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
        if (!call(kx_notify_3, &wait_ms, res)) {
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

}  // namespace

void start_notifier() {
    std::lock_guard<std::mutex> guard(pool().mutex);
    if (pool().notifier) return;
    pool().notifier = true;
    std::thread(notifier).detach();
}

ViStatus wait_on_event(ViSession vi, ViEventType type, ViUInt32 timeout, ViPEventType out_type, ViPEvent out_event) {
    kx_wait_args args{vi, type, timeout, (out_type ? 1u : 0u) | (out_event ? 2u : 0u)};
    KX_RESULT(kx_wait_res, res);
    if (!call(kx_wait_3, &args, res)) return VI_ERROR_CONN_LOST;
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

}  // namespace kxsim::remote
