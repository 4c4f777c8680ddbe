#include "clock.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <ctime>

namespace kxclock {
namespace {

int64_t real_calendar_seconds(void*) { return static_cast<int64_t>(std::time(nullptr)); }

void real_sleep(double seconds, void*) {
    if (!(seconds > 0.0)) return;
    timespec left{};
    left.tv_sec = static_cast<time_t>(seconds);
    left.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

constexpr Hooks kReal{real_calendar_seconds, real_sleep, nullptr};

Hooks installed = kReal;

}  // namespace

int64_t calendar_seconds() { return installed.calendar_seconds(installed.context); }

void sleep(double seconds) { installed.sleep(seconds, installed.context); }

void set_hooks(const Hooks* hooks) { installed = hooks ? *hooks : kReal; }

}  // namespace kxclock
