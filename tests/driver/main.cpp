// The driver reaches VISA through KXCMP_VISA_LIBRARY; pointing it at the
// simulator this executable links makes dlopen hand back the same instance,
// so the control API and the driver see one chassis. The driver's clock runs
// on the simulator's virtual time, so its long waits cost no real time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "clock.h"
#include "harness.h"

namespace drvt {
namespace {

constexpr int64_t kCalendarBase = 1'700'000'000;
// A readiness poll pauses 1 ms; anything longer is one of the driver's own
// deliberate waits.
constexpr double kPollPause = 0.001;

LongSleeps recorded;

int64_t virtual_calendar(void*) { return kCalendarBase + static_cast<int64_t>(std::floor(kxsim_now())); }

void virtual_sleep(double seconds, void*) {
    if (seconds > 2 * kPollPause) {
        ++recorded.count;
        recorded.total += seconds;
    }
    kxsim_advance(seconds);
}

}  // namespace

LongSleeps long_sleeps() { return recorded; }
void clear_long_sleeps() { recorded = {}; }

}  // namespace drvt

int main(int argc, char** argv) {
    setenv("KXCMP_VISA_LIBRARY", KXSIM_LIBRARY_PATH, 1);
    kxsim_use_virtual_time(1);
    const kxclock::Hooks hooks{drvt::virtual_calendar, drvt::virtual_sleep, nullptr};
    kxclock::set_hooks(&hooks);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
