#include "clock.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <ctime>

#include <sys/prctl.h>

namespace kxclock {
namespace {

int64_t real_calendar_seconds(void*) { return static_cast<int64_t>(std::time(nullptr)); }

// The readiness poll pauses 1 ms at a time; with the default 50 us timer slack
// (plus wake-up latency) each pause overshoots by a tenth or more. The thread's
// slack is made as small as it goes for the pause and then put back, so the
// host program's own timers are left as they were.
void real_sleep(double seconds, void*) {
    if (!(seconds > 0.0)) return;
    const int previous_slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    if (previous_slack > 1) prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    timespec left{};
    left.tv_sec = static_cast<time_t>(seconds);
    left.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    if (previous_slack > 1) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(previous_slack), 0, 0, 0);
}

constexpr Hooks kReal{real_calendar_seconds, real_sleep, nullptr};

Hooks installed = kReal;

double real_monotonic_seconds(void*) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double (*monotonic_now)(void*) = real_monotonic_seconds;
void* monotonic_context = nullptr;

}  // namespace

int64_t calendar_seconds() { return installed.calendar_seconds(installed.context); }

void sleep(double seconds) { installed.sleep(seconds, installed.context); }

void set_hooks(const Hooks* hooks) { installed = hooks ? *hooks : kReal; }

double monotonic_seconds() { return monotonic_now(monotonic_context); }

void set_monotonic_clock(double (*now)(void* context), void* context) {
    monotonic_now = now ? now : real_monotonic_seconds;
    monotonic_context = now ? context : nullptr;
}

}  // namespace kxclock
