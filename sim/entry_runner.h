// How the exported C entry points run: under the chassis lock, counted and
// open to injected faults, with no exception leaving them. Included only by
// entry_points.cpp (the VISA operations) and control_api.cpp (the kxsim_
// functions), after the exported declarations.
#pragma once

#include <cstdarg>
#include <mutex>
#include <new>
#include <utility>

#include "chassis.h"

namespace kxsim {

// Runs one VISA operation under the chassis lock. The call is counted and
// may be failed by an injected fault before `body` runs; in virtual time it
// returns once the handlers of the events it raised have run.
template <class Body>
ViStatus run(int op, Body&& body) noexcept {
    try {
        Chassis& chassis = Chassis::instance();
        std::unique_lock<std::mutex> lock(chassis.mutex);
        ViStatus status = VI_SUCCESS;
        if (chassis.enter(op, status)) return status;
        status = body(chassis, lock);
        chassis.settle(lock);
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
        std::unique_lock<std::mutex> lock(chassis.mutex);
        ViStatus status = VI_SUCCESS;
        if (chassis.enter(op, status)) return;
        body(chassis);
        chassis.settle(lock);
    } catch (...) {
    }
}

// Runs one control function under the chassis lock.
template <class Body>
auto control(Body&& body, decltype(body(std::declval<Chassis&>())) on_failure) noexcept {
    try {
        Chassis& chassis = Chassis::instance();
        std::unique_lock<std::mutex> lock(chassis.mutex);
        auto result = body(chassis);
        chassis.settle(lock);
        return result;
    } catch (const std::bad_alloc&) {
        return on_failure;
    } catch (...) {
        return on_failure;
    }
}

// The variadic operations hand their arguments on as a pointer to one
// va_list, which viQueryf's two formats share.
struct Args {
    va_list list;
};

}  // namespace kxsim
