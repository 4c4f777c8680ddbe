// The calendar clock and the blocking sleep the driver waits with, behind a
// seam: tests install hooks that run them on the simulator's virtual time, so
// that the 20-second readiness limit and the self-test's pause cost nothing.
#pragma once

#include <cstdint>

namespace kxclock {

struct Hooks {
    int64_t (*calendar_seconds)(void* context);  // whole seconds, like time()
    void (*sleep)(double seconds, void* context);
    void* context;
};

int64_t calendar_seconds();
void sleep(double seconds);

// Installs hooks (copied); nullptr restores the real clock. Not meant to be
// changed while another thread is inside the driver.
void set_hooks(const Hooks* hooks);

// Seconds on a steady clock that never goes back, for time stamps and
// intervals (the origin is arbitrary).
double monotonic_seconds();
// Installs the clock monotonic_seconds reads; nullptr restores the real one.
void set_monotonic_clock(double (*now)(void* context), void* context);

}  // namespace kxclock
