// VXI signals: delivery to the sessions' queues and the event operations.
#include "chassis.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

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

}  // namespace

// ---- Events -------------------------------------------------------------------

void Chassis::deliver(Instrument& inst, uint16_t status_id) {
    for (ViSession h : inst.sessions) {
        Object* o = lookup(h);
        if (!o || !o->queue_enabled) continue;
        // A full queue drops the new event, as VISA does; the next event
        // handed out reports VI_WARN_QUEUE_OVERFLOW.
        if (o->queue.size() >= std::min<size_t>(o->max_queue, kQueueStorageLimit))
            o->overflowed = true;
        else
            o->queue.push_back(status_id);
    }
}

ViStatus Chassis::enable_event(ViSession vi, ViEventType type, ViUInt16 mechanism, ViEventFilter context) {
    Object* o = nullptr;
    if (ViStatus st = session_of(vi, o); st != VI_SUCCESS) return st;
    if (type != VI_EVENT_VXI_SIGP) return VI_ERROR_INV_EVENT;
    if (!valid_enable_mechanism(mechanism)) return VI_ERROR_INV_MECH;
    if (context != VI_NULL) return VI_ERROR_INV_CONTEXT;
    // No handler can be installed through this library, so the handler
    // mechanisms can never be enabled.
    if (mechanism & (VI_HNDLR | VI_SUSPEND_HNDLR)) return VI_ERROR_HNDLR_NINSTALLED;
    o->ever_enabled = true;
    if (o->queue_enabled) return VI_SUCCESS_EVENT_EN;
    o->queue_enabled = true;
    return VI_SUCCESS;
}

ViStatus Chassis::disable_event(ViSession vi, ViEventType type, ViUInt16 mechanism) {
    Object* o = nullptr;
    if (ViStatus st = session_of(vi, o); st != VI_SUCCESS) return st;
    if (type != VI_EVENT_VXI_SIGP && type != VI_ALL_ENABLED_EVENTS) return VI_ERROR_INV_EVENT;
    if (!valid_disable_mechanism(mechanism)) return VI_ERROR_INV_MECH;
    if (!(mechanism & VI_QUEUE) || !o->queue_enabled) return VI_SUCCESS_EVENT_DIS;
    o->queue_enabled = false;  // events already queued stay until discarded
    return VI_SUCCESS;
}

ViStatus Chassis::discard_events(ViSession vi, ViEventType type, ViUInt16 mechanism) {
    Object* o = nullptr;
    if (ViStatus st = session_of(vi, o); st != VI_SUCCESS) return st;
    if (type != VI_EVENT_VXI_SIGP && type != VI_ALL_ENABLED_EVENTS) return VI_ERROR_INV_EVENT;
    if (!valid_disable_mechanism(mechanism)) return VI_ERROR_INV_MECH;
    if (!(mechanism & VI_QUEUE) || o->queue.empty()) return VI_SUCCESS_QUEUE_EMPTY;
    o->queue.clear();
    o->overflowed = false;
    return VI_SUCCESS;
}

ViStatus Chassis::wait_on_event(std::unique_lock<std::mutex>& lock, ViSession vi, ViEventType type, ViUInt32 timeout,
                                ViPEventType out_type, ViPEvent out_event) {
    Object* o = nullptr;
    if (ViStatus st = session_of(vi, o); st != VI_SUCCESS) return st;
    if (type != VI_EVENT_VXI_SIGP && type != VI_ALL_ENABLED_EVENTS) return VI_ERROR_INV_EVENT;
    if (out_event) *out_event = VI_NULL;
    if (!o->queue_enabled) return VI_ERROR_NENABLED;

    const double deadline = timeout == VI_TMO_INFINITE ? kInfinity : now() + timeout / 1000.0;
    for (int jumps = 0;; ++jumps) {
        if (!o->queue.empty()) {
            uint16_t id = o->queue.front();
            o->queue.pop_front();
            ViStatus status = o->overflowed ? VI_WARN_QUEUE_OVERFLOW
                              : o->queue.empty() ? VI_SUCCESS
                                                 : VI_SUCCESS_QUEUE_NEMPTY;
            o->overflowed = false;
            if (out_type) *out_type = VI_EVENT_VXI_SIGP;
            if (out_event) {
                Object e;
                e.kind = Kind::event;
                e.parent = vi;
                e.status_id = id;
                *out_event = add_object(std::move(e));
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
                if (!o->queue.empty()) continue;
                return VI_ERROR_TMO;
            }
        } else {
            if (now() >= deadline) return VI_ERROR_TMO;
            sleep_until(lock, std::min(deadline, next));
        }
        sync();
        if (session_of(vi, o) != VI_SUCCESS) return VI_ERROR_INV_OBJECT;  // closed meanwhile
        if (!o->queue_enabled) return VI_ERROR_NENABLED;
    }
}


double Chassis::next_signal_time(const Instrument& inst) const {
    double next = inst.device->next_interrupt_time(now());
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
    sync();
    changed_.notify_all();
    return VI_SUCCESS;
}

}  // namespace kxsim
