// What the interrupt history costs the read-data panel's wait: waits of 1000
// interrupts (the queue's length) into a full record (100,000), with the
// History window closed and open (its chart showing the whole record), in
// alternation, as interrupts per second (target: with the window open, the
// display rate the wait keeps without it, 20,000 per second) and the ratio
// of the medians; and, alone, the cost of one entry into the record and of
// one sample into the open window's chart. A wait of 1000 takes about one
// frame, so the ratio mostly weighs the chart's paint at the end of the wait
// (a whole record) against the wait itself.
//
// Runs the program's own panel code in this process, in real time, as
// bench_interrupts does. Set QT_QPA_PLATFORM (e.g. xcb under Xvfb) to paint
// on a real display.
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
constexpr double kTarget = 20000;
// The signals fall due this long after the wait is started, once it has
// emptied the queue; the rate counts from then.
constexpr double kDelay = 0.05;

int64_t real_calendar(void*) { return 0; }
void skip_pause(double, void*) {}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Lets the display map and paint what was just shown.
void settle() {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 100) kxui_test::flush();
}

// One wait; its interrupts per second, or 0 when it did not show them all.
double wait_rate(int read) {
    for (unsigned i = 0; i < kInterrupts; ++i) kxsim_signal(0, 24, 0x7B18, kDelay);
    QElapsedTimer clock;
    clock.start();
    kxui_test::click(read, READ_WAIT);
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9 - kDelay;
    char progress[128] = {};
    GetCtrlVal(read, READ_PROGRESS, progress);
    const std::string expected = "Done: " + std::to_string(kInterrupts) + " of " + std::to_string(kInterrupts);
    if (!kxui_test::popups().empty() || std::string(progress).rfind(expected, 0) != 0) return 0.0;
    return kInterrupts / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("KXCMP_VISA_LIBRARY", KXSIM_LIBRARY_PATH, 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    kxui_test::record_popups();
    if (!start_up()) return 1;
    const kxclock::Hooks hooks{real_calendar, skip_pause, nullptr};
    kxclock::set_hooks(&hooks);
    const int main_panel = state().main_panel_hndl;
    SetCtrlVal(main_panel, MAIN_REG_MASK, 1);
    kxui_test::click(main_panel, MAIN_READ_DATA);
    const int read = state().read_panel_hndl;
    state().num_of_interrupts = kInterrupts;

    // A full record: the open window's chart shows 100,000 interrupts whole,
    // each of its columns holding many, as after a long session.
    for (std::size_t k = 0; k < InterruptHistory::kCapacity; ++k)
        state().history.add(0x7B18, static_cast<ViUInt16>(k * 40503u), static_cast<ViUInt16>(k), 0, k * 1e-4);
    std::vector<double> closed;
    std::vector<double> open;
    for (int round = 0; round < kRounds; ++round) {
        for (bool with_window : {false, true}) {
            // The window's first paint, the whole record, is the window's
            // cost, not the wait's: the window is shown and painted (the
            // display answers in its own time) before the wait starts.
            if (with_window) {
                kxui_test::click(read, READ_HISTORY);
                settle();
            }
            const double rate = wait_rate(read);
            if (with_window) kxui_test::click(state().history_hndl, HISTORY_CLOSE);
            settle();
            if (rate == 0.0) {
                std::fprintf(stderr, "bench_history: a wait did not show every interrupt\n");
                return 1;
            }
            (with_window ? open : closed).push_back(rate);
        }
        std::printf("round %d: %.0f per second with the History window closed, %.0f open\n", round + 1,
                    closed.back(), open.back());
    }

    // The record alone, and the chart alone (the window open, a full record).
    constexpr int kAdds = 2000000;
    state().history.clear();
    QElapsedTimer clock;
    clock.start();
    for (int k = 0; k < kAdds; ++k) state().history.add(0x7B18, static_cast<ViUInt16>(k), 0, 0, k * 1e-4);
    const double add_ns = static_cast<double>(clock.nsecsElapsed()) / kAdds;
    kxui_test::click(read, READ_HISTORY);
    const int history = state().history_hndl;
    clock.restart();
    for (int k = 0; k < kAdds; ++k) {
        const DigitalSample sample{static_cast<unsigned long long>(k), 1000.0 + k * 1e-4, static_cast<unsigned long long>(k)};
        PlotDigitalSamples(history, HISTORY_CHART, &sample, 1);
    }
    const double plot_ns = static_cast<double>(clock.nsecsElapsed()) / kAdds;
    kxui_test::click(history, HISTORY_CLOSE);

    const double ratio = median(open) / median(closed);
    std::printf("history: one entry into the record %.0f ns, one sample into the open chart %.0f ns\n", add_ns,
                plot_ns);
    std::printf("history: waits with the History window open: median %.0f per second (target >= %.0f: %s), %.3f of "
                "the %.0f with it closed, over %d waits of %u\n",
                median(open), kTarget, median(open) >= kTarget ? "met" : "NOT met", ratio, median(closed), kRounds,
                kInterrupts);
    kxui_test::click(read, READ_DONE);
    kxui_test::click(main_panel, MAIN_QUIT);
    return 0;
}
