// How a call runs on the in-process chassis: as one call of the chassis (its
// locks taken as chassis.h describes), counted and open to injected faults,
// with no exception leaving it. Used by the in-process backend
// (in_process.cpp) and by the chassis server, which runs its clients' calls
// the same way.
#pragma once

#include <mutex>
#include <new>
#include <utility>

#include "chassis.h"

namespace kxsim {

// The operations that change what the chassis holds, and so hold it
// exclusively; every other operation works on one instrument (or one
// resource manager, find list or event) beside calls on others.
constexpr bool chassis_wide(int op) {
    return op == KXSIM_OP_viOpenDefaultRM || op == KXSIM_OP_viOpen || op == KXSIM_OP_viClose ||
           op == KXSIM_OP_viFindRsrc;
}

// Runs one VISA operation. The call is counted and may be failed by an
// injected fault before `body` runs; in virtual time it returns once the
// handlers of the events it raised have run. `body` gets the call's object
// lock, which the waiting operations release while they sleep.
template <class Body>
ViStatus run(int op, Body&& body) noexcept {
    try {
        Chassis& chassis = Chassis::instance();
        CallScope scope(chassis, chassis_wide(op));
        ViStatus status = VI_SUCCESS;
        if (chassis.enter(op, status)) return status;
        status = body(chassis, scope.lock());
        chassis.settle();
        return status;
    } catch (const std::bad_alloc&) {
        return VI_ERROR_ALLOC;
    } catch (...) {
        return VI_ERROR_SYSTEM_ERROR;
    }
}

// viPeek and viPoke: the same, with nothing to return.
template <class Body>
void run_void(int op, Body&& body) noexcept {
    try {
        Chassis& chassis = Chassis::instance();
        CallScope scope(chassis, false);
        ViStatus status = VI_SUCCESS;
        if (chassis.enter(op, status)) return;
        body(chassis);
        chassis.settle();
    } catch (...) {
    }
}

// Runs one control function, holding the chassis exclusively.
template <class Body>
auto control(Body&& body, decltype(body(std::declval<Chassis&>())) on_failure) noexcept {
    try {
        Chassis& chassis = Chassis::instance();
        CallScope scope(chassis, true);
        auto result = body(chassis);
        chassis.settle();
        return result;
    } catch (const std::bad_alloc&) {
        return on_failure;
    } catch (...) {
        return on_failure;
    }
}

}  // namespace kxsim
