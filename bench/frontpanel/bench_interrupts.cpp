// The read-data panel's interrupt wait against the simulated module: how
// many interrupts per second it takes from the queue, reads (three registers,
// six exchanges), sets into its 48 LEDs and counts, painting at the
// display's pace. The module queues 1000 signals (the queue's length) at one
// moment, after the wait has emptied the queue; the wait must show every
// one. Target: at least 20,000 per second.
//
// Runs the program's own panel code in this process, in real time; the
// panel's 0.5 s pause before it waits is left out of the figure. Set
// QT_QPA_PLATFORM (e.g. xcb under Xvfb) to paint on a real display.
#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "clock.h"
#include "kxsim.h"
#include "soft.h"
#include "ui_testing.h"

namespace {

using namespace soft;

constexpr int kRounds = 7;
constexpr unsigned kInterrupts = 1000;
constexpr double kTarget = 20000.0;

int64_t real_calendar(void*) { return 0; }
// The wait's one pause falls after it has emptied the queue and before it
// takes from it: the round's signals are queued then, all due at once.
void queue_signals_instead_of_pausing(double, void*) {
    for (unsigned i = 0; i < kInterrupts; ++i) kxsim_signal(0, 24, 0x7B18, 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("KXCMP_VISA_LIBRARY", KXSIM_LIBRARY_PATH, 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    kxui_test::record_popups();
    if (!start_up()) return 1;
    // The wait's one pause goes through the clock seam; the simulator stays
    // in real time.
    const kxclock::Hooks hooks{real_calendar, queue_signals_instead_of_pausing, nullptr};
    kxclock::set_hooks(&hooks);
    SetCtrlVal(state().main_panel_hndl, MAIN_REG_MASK, 1);
    kxui_test::click(state().main_panel_hndl, MAIN_READ_DATA);
    const int read = state().read_panel_hndl;
    state().num_of_interrupts = kInterrupts;

    std::vector<double> rates;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        kxui_test::click(read, READ_WAIT);
        const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        char progress[128] = {};
        GetCtrlVal(read, READ_PROGRESS, progress);
        const std::string expected = "Done: " + std::to_string(kInterrupts) + " of " + std::to_string(kInterrupts);
        if (!kxui_test::popups().empty() || std::string(progress).rfind(expected, 0) != 0) {
            std::fprintf(stderr, "bench_interrupts: the wait did not show every interrupt (%s)\n", progress);
            return 1;
        }
        rates.push_back(kInterrupts / seconds);
        std::printf("round %d: %u interrupts in %.1f ms, %.0f per second\n", round + 1, kInterrupts, seconds * 1e3,
                    rates.back());
    }
    std::sort(rates.begin(), rates.end());
    std::printf("interrupts: median %.0f per second, min %.0f, max %.0f over %d waits of %u, none lost, "
                "painted at the display's pace (target >= %.0f)\n",
                rates[rates.size() / 2], rates.front(), rates.back(), kRounds, kInterrupts, kTarget);
    kxui_test::click(read, READ_DONE);
    kxui_test::click(state().main_panel_hndl, MAIN_QUIT);
    return 0;
}
