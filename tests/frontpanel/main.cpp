// The panel tests run the program's own code in this process, on a headless
// Qt, against the simulated chassis linked here: KXCMP_VISA_LIBRARY makes
// the driver's dlopen hand back this very simulator, so the control API and
// the program see one chassis (PANEL_VISA_LIBRARY; the program without a
// VISA library names a file that does not exist instead). Time is the simulator's virtual time, for the
// driver's waits and the panel's pauses alike.
#include <gtest/gtest.h>

#include <QApplication>

#include <cmath>
#include <cstdlib>

#include "clock.h"
#include "kxsim.h"
#include "ui_testing.h"

namespace {

int64_t virtual_calendar(void*) { return 1'700'000'000 + static_cast<int64_t>(std::floor(kxsim_now())); }
void virtual_sleep(double seconds, void*) { kxsim_advance(seconds); }
double virtual_now(void*) { return kxsim_now(); }

// The headless platform says so whenever a window is raised or a popup grabs
// the keyboard; nothing else is dropped.
QtMessageHandler g_default_handler = nullptr;
void quiet_offscreen(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(QLatin1String("This plugin does not support"))) return;
    g_default_handler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("KXCMP_VISA_LIBRARY", PANEL_VISA_LIBRARY, 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    kxsim_use_virtual_time(1);
    const kxclock::Hooks hooks{virtual_calendar, virtual_sleep, nullptr};
    kxclock::set_hooks(&hooks);
    kxclock::set_monotonic_clock(virtual_now, nullptr);
    g_default_handler = qInstallMessageHandler(quiet_offscreen);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    kxui_test::record_popups();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
