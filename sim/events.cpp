// Events: VXI signals and service requests, delivered to the sessions'
// queues and to their handlers, and the event operations. Every signal a
// module sends is a VI_EVENT_VXI_SIGP event; a Request True signal is also a
// VI_EVENT_SERVICE_REQ event.
//
// Handlers run on one library thread, without any of the chassis' locks, so
// that they may call any VISA operation (closing their own session included). In
// virtual time every entry point waits before it returns until the handlers
// of the events it raised have run, so that tests see the same order on
// every run.
#include "chassis.h"

#include <algorithm>
#include <cmath>

#include "chassis_util.h"

namespace kxsim {

namespace {

bool valid_enable_mechanism(ViUInt16 m) {
    return m == VI_QUEUE || m == VI_HNDLR || m == VI_SUSPEND_HNDLR || m == (VI_QUEUE | VI_HNDLR) ||
           m == (VI_QUEUE | VI_SUSPEND_HNDLR);
}

bool valid_disable_mechanism(ViUInt16 m) {
    return m == VI_ALL_MECH || (m != 0 && (m & ~(VI_QUEUE | VI_HNDLR | VI_SUSPEND_HNDLR)) == 0);
}

EventMechanisms* mechanisms(Object& o, ViEventType type) {
    if (type == VI_EVENT_VXI_SIGP) return &o.sigp;
    if (type == VI_EVENT_SERVICE_REQ) return &o.srq;
    return nullptr;
}

// The types an operation addresses: one, or both for VI_ALL_ENABLED_EVENTS.
bool select_types(ViEventType type, bool& sigp, bool& srq) {
    sigp = type == VI_EVENT_VXI_SIGP || type == VI_ALL_ENABLED_EVENTS;
    srq = type == VI_EVENT_SERVICE_REQ || type == VI_ALL_ENABLED_EVENTS;
    return sigp || srq;
}

}  // namespace

void Chassis::deliver(Instrument& inst, uint16_t status_id) {
    const bool request_true = ((status_id >> 8) & 0x7F) == kRequestTrueCode;
    for (ViSession h : inst.sessions) {
        Object* o = find_object(h);
        if (!o) continue;
        deliver_one(*o, o->sigp, VI_EVENT_VXI_SIGP, status_id);
        if (request_true) deliver_one(*o, o->srq, VI_EVENT_SERVICE_REQ, status_id);
    }
}

void Chassis::deliver_one(Object& o, EventMechanisms& m, ViEventType type, uint16_t status_id) {
    if (m.queue) {
        // A full queue drops the new event, as VISA does; the next event
        // handed out reports VI_WARN_QUEUE_OVERFLOW.
        if (o.queue.size() >= std::min<size_t>(o.max_queue, kQueueStorageLimit))
            o.overflowed = true;
        else
            o.queue.push_back({type, status_id});
    }
    if (m.callback == VI_HNDLR)
        queue_handler_call(o.self, type, status_id);
    else if (m.callback == VI_SUSPEND_HNDLR && m.suspended.size() < std::min<size_t>(o.max_queue, kQueueStorageLimit))
        m.suspended.push_back(status_id);
}

ViStatus Chassis::enable_event(ViSession vi, ViEventType type, ViUInt16 mechanism, ViEventFilter context) {
    Object* o = nullptr;
    if (ViStatus st = session_of(vi, o); st != VI_SUCCESS) return st;
    EventMechanisms* m = mechanisms(*o, type);
    if (!m) return VI_ERROR_INV_EVENT;
    if (!valid_enable_mechanism(mechanism)) return VI_ERROR_INV_MECH;
    if (context != VI_NULL) return VI_ERROR_INV_CONTEXT;
    const ViUInt16 callback = mechanism & (VI_HNDLR | VI_SUSPEND_HNDLR);
    if (callback && m->handlers.empty()) return VI_ERROR_HNDLR_NINSTALLED;
    o->ever_enabled = true;
    bool changed = false;
    if ((mechanism & VI_QUEUE) && !m->queue) {
        m->queue = true;
        changed = true;
    }
    if (callback && m->callback != callback) {
        m->callback = callback;
        changed = true;
        start_handler_thread();  // in real time it watches for events from now on
        // Events kept while the handler was suspended are handled now.
        if (callback == VI_HNDLR) {
            for (uint16_t id : m->suspended) queue_handler_call(vi, type, id);
            m->suspended.clear();
        }
    }
    rewatch(*o->inst);
    return changed ? VI_SUCCESS : VI_SUCCESS_EVENT_EN;
}

ViStatus Chassis::disable_event(ViSession vi, ViEventType type, ViUInt16 mechanism) {
    Object* o = nullptr;
    if (ViStatus st = session_of(vi, o); st != VI_SUCCESS) return st;
    bool sigp = false, srq = false;
    if (!select_types(type, sigp, srq)) return VI_ERROR_INV_EVENT;
    if (!valid_disable_mechanism(mechanism)) return VI_ERROR_INV_MECH;
    bool changed = false;
    for (EventMechanisms* m : {sigp ? &o->sigp : nullptr, srq ? &o->srq : nullptr}) {
        if (!m) continue;
        if ((mechanism & VI_QUEUE) && m->queue) {
            m->queue = false;  // events already queued stay until discarded
            changed = true;
            wake(*o->inst);  // a wait on the type ends at once with VI_ERROR_NENABLED
        }
        if ((mechanism & (VI_HNDLR | VI_SUSPEND_HNDLR)) && m->callback) {
            m->callback = 0;  // events kept for a suspended handler stay until discarded
            changed = true;
        }
    }
    rewatch(*o->inst);
    return changed ? VI_SUCCESS : VI_SUCCESS_EVENT_DIS;
}

ViStatus Chassis::discard_events(ViSession vi, ViEventType type, ViUInt16 mechanism) {
    Object* o = nullptr;
    if (ViStatus st = session_of(vi, o); st != VI_SUCCESS) return st;
    bool sigp = false, srq = false;
    if (!select_types(type, sigp, srq)) return VI_ERROR_INV_EVENT;
    if (!valid_disable_mechanism(mechanism)) return VI_ERROR_INV_MECH;
    bool dropped = false;
    if (mechanism & VI_QUEUE) {
        auto kept = std::remove_if(o->queue.begin(), o->queue.end(), [&](const QueuedEvent& e) {
            return (sigp && e.type == VI_EVENT_VXI_SIGP) || (srq && e.type == VI_EVENT_SERVICE_REQ);
        });
        dropped = kept != o->queue.end();
        o->queue.erase(kept, o->queue.end());
        if (o->queue.empty()) o->overflowed = false;
    }
    if (mechanism & VI_SUSPEND_HNDLR) {
        for (EventMechanisms* m : {sigp ? &o->sigp : nullptr, srq ? &o->srq : nullptr}) {
            if (!m || m->suspended.empty()) continue;
            m->suspended.clear();
            dropped = true;
        }
    }
    return dropped ? VI_SUCCESS : VI_SUCCESS_QUEUE_EMPTY;
}

ViStatus Chassis::wait_on_event(std::unique_lock<std::mutex>& lock, ViSession vi, ViEventType type, ViUInt32 timeout,
                                ViPEventType out_type, ViPEvent out_event) {
    Object* o = nullptr;
    if (ViStatus st = session_of(vi, o); st != VI_SUCCESS) return st;
    bool sigp = false, srq = false;
    if (!select_types(type, sigp, srq)) return VI_ERROR_INV_EVENT;
    if (out_event) *out_event = VI_NULL;
    auto enabled = [&](const Object& s) { return (sigp && s.sigp.queue) || (srq && s.srq.queue); };
    if (!enabled(*o)) return VI_ERROR_NENABLED;
    // With VI_ALL_ENABLED_EVENTS, only the types whose queueing is enabled count.
    auto wanted = [&](const Object& s, const QueuedEvent& e) {
        return e.type == VI_EVENT_VXI_SIGP ? sigp && s.sigp.queue : srq && s.srq.queue;
    };

    const double deadline = timeout == VI_TMO_INFINITE ? kInfinity : now() + timeout / 1000.0;
    for (int jumps = 0;; ++jumps) {
        auto it = std::find_if(o->queue.begin(), o->queue.end(), [&](const QueuedEvent& e) { return wanted(*o, e); });
        if (it != o->queue.end()) {
            QueuedEvent e = *it;
            o->queue.erase(it);
            bool more = std::any_of(o->queue.begin(), o->queue.end(), [&](const QueuedEvent& q) { return wanted(*o, q); });
            ViStatus status = o->overflowed ? VI_WARN_QUEUE_OVERFLOW : more ? VI_SUCCESS_QUEUE_NEMPTY : VI_SUCCESS;
            o->overflowed = false;
            if (out_type) *out_type = e.type;
            if (out_event) {
                Object event;
                event.kind = Kind::event;
                event.parent = vi;
                event.event_type = e.type;
                event.status_id = e.status_id;
                *out_event = add_object(std::move(event));
            }
            return status;
        }
        if (timeout == VI_TMO_IMMEDIATE) return VI_ERROR_TMO;
        double next = next_signal_time(*o->inst);
        if (virtual_time_) {
            // Jump straight to the module's next interrupt when it falls within
            // the timeout; otherwise to the deadline (at once when infinite).
            if (std::isfinite(next) && next <= deadline && next > virtual_now_ && jumps < 100000) {
                virtual_now_ = next;
            } else {
                if (deadline != kInfinity) virtual_now_ = std::max(virtual_now_, deadline);
                sync();
                if (std::any_of(o->queue.begin(), o->queue.end(), [&](const QueuedEvent& q) { return wanted(*o, q); }))
                    continue;
                return VI_ERROR_TMO;
            }
        } else {
            if (now() >= deadline) return VI_ERROR_TMO;
            sleep_until(lock, std::min(deadline, next));
        }
        sync();
        if (session_of(vi, o) != VI_SUCCESS) return VI_ERROR_INV_OBJECT;  // closed meanwhile
        if (!enabled(*o)) return VI_ERROR_NENABLED;
    }
}

ViStatus Chassis::install_handler(ViSession vi, ViEventType type, ViHndlr handler, ViAddr user) {
    Object* o = nullptr;
    if (ViStatus st = session_of(vi, o); st != VI_SUCCESS) return st;
    EventMechanisms* m = mechanisms(*o, type);
    if (!m) return VI_ERROR_INV_EVENT;
    if (!handler) return VI_ERROR_INV_HNDLR_REF;
    if (m->handlers.size() >= 1024) return VI_ERROR_ALLOC;
    m->handlers.push_back({handler, user});
    return VI_SUCCESS;
}

// VI_ANY_HNDLR removes every handler of the type; otherwise the pair must
// match one installed.
ViStatus Chassis::uninstall_handler(ViSession vi, ViEventType type, ViHndlr handler, ViAddr user) {
    Object* o = nullptr;
    if (ViStatus st = session_of(vi, o); st != VI_SUCCESS) return st;
    EventMechanisms* m = mechanisms(*o, type);
    if (!m) return VI_ERROR_INV_EVENT;
    if (handler == VI_ANY_HNDLR) {
        if (m->handlers.empty()) return VI_ERROR_INV_HNDLR_REF;
        m->handlers.clear();
    } else {
        auto it = std::find_if(m->handlers.rbegin(), m->handlers.rend(),
                               [&](const Handler& h) { return h.function == handler && h.user == user; });
        if (it == m->handlers.rend()) return VI_ERROR_INV_HNDLR_REF;
        m->handlers.erase(std::next(it).base());
    }
    // Without a handler the callback mechanism cannot stay enabled.
    if (m->handlers.empty()) m->callback = 0;
    rewatch(*o->inst);
    return VI_SUCCESS;
}

// ---- The handler thread ------------------------------------------------------

void Chassis::start_handler_thread() {
    std::lock_guard<std::mutex> g(hm_);
    if (!handler_thread_started_) {
        std::thread([this] { run_handlers(); }).detach();  // lives as long as the (never freed) chassis
        handler_thread_started_ = true;
    }
    ++handler_gen_;
    handlers_changed_.notify_all();
}

void Chassis::poke_handlers() {
    std::lock_guard<std::mutex> g(hm_);
    ++handler_gen_;
    handlers_changed_.notify_all();
}

void Chassis::queue_handler_call(ViSession vi, ViEventType type, uint16_t status_id) {
    {
        std::lock_guard<std::mutex> g(hm_);
        if (handler_calls_.size() >= kQueueStorageLimit) return;
        handler_calls_.push_back({vi, type, status_id});
        ++handlers_queued_;
    }
    start_handler_thread();
}

// An exclusive call in virtual time: the chassis is released while the
// handler thread runs the handlers queued so far.
void Chassis::wait_for_handlers() {
    Call* call = current();
    std::unique_lock<std::mutex> hl(hm_);
    if (!call || !call->exclusive || std::this_thread::get_id() == handler_thread_) return;
    const uint64_t target = handlers_queued_;
    if (handlers_done_ >= target) return;
    frame.unlock();
    handlers_changed_.wait(hl, [&] { return handlers_done_ >= target; });
    hl.unlock();
    frame.lock();
}

// In real time the handler thread also brings the instruments with handlers
// enabled up to the present while it waits, so that handlers run when their
// event happens rather than at the next call on the instrument.
void Chassis::watch_handled(bool& waiting, double& span, bool& virtual_time) {
    CallScope scope(*this, false);
    virtual_time = virtual_time_.load(std::memory_order_relaxed);
    std::vector<Instrument*> list;
    {
        std::lock_guard<std::mutex> g(watch_mutex_);
        list = handled_;
    }
    waiting = !list.empty();
    span = 0.05;
    if (virtual_time) return;
    double next = kInfinity;
    for (Instrument* inst : list) {
        scope.lock() = std::unique_lock<std::mutex>(inst->mutex);
        bring_up_to_date(*inst);
        next = std::min(next, next_signal_time(*inst));
        scope.lock().unlock();
    }
    span = std::clamp(next - now(), 0.001, 0.05);
}

void Chassis::run_handler_call(const HandlerCall& call) {
    ViEvent context = VI_NULL;
    std::vector<Handler> chain;
    {
        CallScope scope(*this, false);
        Object* o = find_object(call.vi);
        if (!o || o->kind != Kind::instr) return;
        if (!scope.lock().owns_lock() && !current()->exclusive) scope.lock() = std::unique_lock<std::mutex>(o->inst->mutex);
        EventMechanisms* m = mechanisms(*o, call.type);
        if (!m || m->callback != VI_HNDLR || m->handlers.empty()) return;
        Object event;
        event.kind = Kind::event;
        event.parent = call.vi;
        event.event_type = call.type;
        event.status_id = call.status_id;
        context = add_object(std::move(event));
        chain.assign(m->handlers.rbegin(), m->handlers.rend());  // the newest first
    }
    for (const Handler& h : chain) {
        ViStatus st = h.function(call.vi, call.type, context, h.user);
        if (st == VI_SUCCESS_NCHAIN) break;
        CallScope scope(*this, false);
        if (!find_object(call.vi)) break;  // the session may have been closed
    }
    CallScope scope(*this, true);
    if (Object* e = find_object(context); e && e->kind == Kind::event) erase_object(context);
}

void Chassis::run_handlers() {
    std::unique_lock<std::mutex> hl(hm_);
    handler_thread_ = std::this_thread::get_id();
    for (;;) {
        if (handler_calls_.empty()) {
            const uint64_t gen = handler_gen_;
            hl.unlock();
            bool waiting = false, virtual_time = false;
            double span = 0.05;
            watch_handled(waiting, span, virtual_time);
            hl.lock();
            if (!handler_calls_.empty() || handler_gen_ != gen) continue;
            if (waiting && !virtual_time) {
                handlers_changed_.wait_for(hl, std::chrono::duration<double>(span));
            } else {
                handlers_changed_.wait(hl);
            }
            continue;
        }
        HandlerCall call = handler_calls_.front();
        handler_calls_.pop_front();
        hl.unlock();
        run_handler_call(call);
        hl.lock();
        ++handlers_done_;
        handlers_changed_.notify_all();
    }
}

double Chassis::next_signal_time(const Instrument& inst) const {
    double next = std::min(inst.device->next_interrupt_time(now()), next_replay_time(inst));
    return inst.scheduled.empty() ? next : std::min(next, inst.scheduled.front().time);
}

ViStatus Chassis::signal(ViInt16 intf, ViInt16 la, ViUInt16 status_id, double delay) {
    Instrument* inst = instrument_at(intf, la);
    if (!inst) return VI_ERROR_RSRC_NFOUND;
    if (!std::isfinite(delay) || delay < 0) return VI_ERROR_INV_PARAMETER;
    if (inst->scheduled.size() >= kQueueStorageLimit) return VI_ERROR_ALLOC;
    Interrupt irq{now() + delay, status_id};
    auto at = std::upper_bound(inst->scheduled.begin(), inst->scheduled.end(), irq,
                               [](const Interrupt& a, const Interrupt& b) { return a.time < b.time; });
    inst->scheduled.insert(at, irq);
    bring_up_to_date(*inst);
    wake(*inst);
    return VI_SUCCESS;
}

}  // namespace kxsim
