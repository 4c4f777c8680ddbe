// Locks: viLock and viUnlock, exclusive and shared (with access keys),
// nested, and the access check every I/O operation makes. A resource that is
// locked exclusively serves only the session holding the lock; one locked
// shared serves only the sessions holding the shared lock.
#include "chassis.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "chassis_util.h"

namespace kxsim {

namespace {
constexpr size_t kKeyLength = 256;  // access keys are ViChar[256] buffers
}  // namespace

// An instrument session that may do I/O on its resource now.
ViStatus Chassis::io_session(ViSession vi, Object*& o) {
    if (ViStatus st = session_of(vi, o); st != VI_SUCCESS) return st;
    const Instrument& inst = *o->inst;
    if (inst.exclusive_owner == VI_NULL && inst.shared_sessions == 0) return VI_SUCCESS;
    if (inst.exclusive_owner == vi) return VI_SUCCESS;
    if (inst.exclusive_owner != VI_NULL || o->shared_depth == 0) return VI_ERROR_RSRC_LOCKED;
    return VI_SUCCESS;
}

void Chassis::release_locks(Object& o) {
    if (o.kind != Kind::instr) return;
    Instrument& inst = *o.inst;
    if (o.exclusive_depth > 0 && inst.exclusive_owner == o.self) inst.exclusive_owner = VI_NULL;
    if (o.shared_depth > 0 && inst.shared_sessions > 0 && --inst.shared_sessions == 0) inst.shared_key.clear();
    if (o.exclusive_depth > 0 || o.shared_depth > 0) wake(inst);
    o.exclusive_depth = o.shared_depth = 0;
}

ViStatus Chassis::lock(std::unique_lock<std::mutex>& guard, ViSession vi, ViAccessMode type, ViUInt32 timeout,
                       ViConstKeyId requested_key, ViChar* access_key) {
    Object* o = nullptr;
    if (ViStatus st = session_of(vi, o); st != VI_SUCCESS) return st;
    if (type != VI_EXCLUSIVE_LOCK && type != VI_SHARED_LOCK) return VI_ERROR_INV_LOCK_TYPE;
    std::string key;
    if (type == VI_SHARED_LOCK) {
        if (requested_key && *requested_key) {
            size_t n = strnlen(requested_key, kKeyLength);
            if (n >= kKeyLength) return VI_ERROR_INV_ACCESS_KEY;
            key.assign(requested_key, n);
        }
        // A session already holding the shared lock nests it under the same key.
        if (o->shared_depth > 0) {
            if (!key.empty() && key != o->inst->shared_key) return VI_ERROR_INV_ACCESS_KEY;
            ++o->shared_depth;
            if (access_key) put_text(access_key, o->inst->shared_key, kKeyLength);
            return VI_SUCCESS_NESTED_SHARED;
        }
    } else if (o->exclusive_depth > 0) {
        ++o->exclusive_depth;
        return VI_SUCCESS_NESTED_EXCLUSIVE;
    }

    const double deadline = timeout == VI_TMO_INFINITE ? kInfinity : now() + timeout / 1000.0;
    Instrument* queued = nullptr;  // where this request waits in line, once it waits
    uint64_t ticket = 0;
    // Out of the line, granted or not; the next in line may go now.
    auto leave_line = [&] {
        if (queued == nullptr) return;
        auto& line = queued->lock_queue;
        line.erase(std::find_if(line.begin(), line.end(), [&](const auto& w) { return w.ticket == ticket; }));
        if (!line.empty()) wake(*queued);
        queued = nullptr;
    };
    for (;;) {
        Instrument& inst = *o->inst;
        bool others_shared = inst.shared_sessions > (o->shared_depth > 0 ? 1u : 0u);
        bool free = type == VI_EXCLUSIVE_LOCK
                        ? inst.exclusive_owner == VI_NULL && !others_shared
                        : (inst.exclusive_owner == VI_NULL || inst.exclusive_owner == vi) &&
                              (inst.shared_sessions == 0 || (!key.empty() && key == inst.shared_key));
        // Locks are granted in the order they were asked for; joining a
        // shared lock already held waits for no one.
        bool joins = type == VI_SHARED_LOCK && inst.shared_sessions > 0;
        bool turn = joins || (queued ? inst.lock_queue.front().ticket == ticket : inst.lock_queue.empty());
        if (free && turn) {
            leave_line();
            if (type == VI_EXCLUSIVE_LOCK) {
                inst.exclusive_owner = vi;
                o->exclusive_depth = 1;
            } else {
                if (inst.shared_sessions == 0) inst.shared_key = key.empty() ? "kxsim-" + std::to_string(next_key_++) : key;
                ++inst.shared_sessions;
                o->shared_depth = 1;
                if (access_key) put_text(access_key, inst.shared_key, kKeyLength);
            }
            return VI_SUCCESS;
        }
        if (timeout == VI_TMO_IMMEDIATE) return VI_ERROR_RSRC_LOCKED;
        if (virtual_time_) {
            // No other session can unlock while this thread holds the chassis.
            if (timeout != VI_TMO_INFINITE) virtual_now_ = std::max(virtual_now_, deadline);
            sync();
            return VI_ERROR_TMO;
        }
        if (queued == nullptr) {
            queued = &inst;
            ticket = inst.next_lock_ticket++;
            inst.lock_queue.push_back({ticket, vi});
        }
        if (now() >= deadline) {
            leave_line();
            return VI_ERROR_TMO;
        }
        sleep_until(guard, deadline);
        sync();
        if (session_of(vi, o) != VI_SUCCESS) {  // closed meanwhile
            leave_line();
            return VI_ERROR_INV_OBJECT;
        }
    }
}

// The innermost lock goes first: the exclusive lock, then the shared one.
ViStatus Chassis::unlock(ViSession vi) {
    Object* o = nullptr;
    if (ViStatus st = session_of(vi, o); st != VI_SUCCESS) return st;
    Instrument& inst = *o->inst;
    if (o->exclusive_depth > 0) {
        if (--o->exclusive_depth > 0) return VI_SUCCESS_NESTED_EXCLUSIVE;
        inst.exclusive_owner = VI_NULL;
        wake(inst);
        return o->shared_depth > 0 ? VI_SUCCESS_NESTED_SHARED : VI_SUCCESS;
    }
    if (o->shared_depth > 0) {
        if (--o->shared_depth > 0) return VI_SUCCESS_NESTED_SHARED;
        if (--inst.shared_sessions == 0) inst.shared_key.clear();
        wake(inst);
        return VI_SUCCESS;
    }
    return VI_ERROR_SESN_NLOCKED;
}

}  // namespace kxsim
