// Renders the soft front panel's panels to PNG files, as the program draws
// them on the simulated default chassis: the main panel connected, the
// instrument selection and about panels, the status, direct I/O and channel
// selection panels in use, the read-data panel during an interrupt wait, and
// the History window after a wait.
//
//   panel_screenshots OUTPUT_DIR
#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "clock.h"
#include "kxsim.h"
#include "soft.h"
#include "ui_testing.h"

namespace {

using namespace soft;

std::string g_dir;
int g_failures = 0;

int64_t virtual_calendar(void*) { return 1'700'000'000 + static_cast<int64_t>(std::floor(kxsim_now())); }
void virtual_sleep(double seconds, void*) { kxsim_advance(seconds); }
double virtual_now(void*) { return kxsim_now(); }

void save(int panel, const char* name) {
    const std::string path = g_dir + "/" + name + ".png";
    if (!kxui_test::render_png(panel, path)) {
        std::fprintf(stderr, "panel_screenshots: cannot write %s\n", path.c_str());
        ++g_failures;
    } else {
        std::printf("%s\n", path.c_str());
    }
}

void send(const char* command) {
    char reply[kReplySize];
    kxcmp_direct_io(state().instr_hndl, command, reply);
}

// Photographs the read-data panel in the middle of a wait: just before the
// panel is repainted after its fourth interrupt.
class MidWait : public QObject {
public:
    explicit MidWait(int panel) : panel_(panel) { kxui_test::window(panel)->installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (!taken_ && event->type() == QEvent::UpdateRequest) {
            char text[128] = {};
            GetCtrlVal(panel_, READ_PROGRESS, text);
            if (std::string(text).rfind("Waiting: 4 of", 0) == 0) {
                taken_ = true;
                save(panel_, "read-data-panel");
            }
        }
        return false;
    }

private:
    int panel_;
    bool taken_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: panel_screenshots OUTPUT_DIR\n");
        return 2;
    }
    g_dir = argv[1];
    setenv("KXCMP_VISA_LIBRARY", KXSIM_LIBRARY_PATH, 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    kxsim_use_virtual_time(1);
    const kxclock::Hooks hooks{virtual_calendar, virtual_sleep, nullptr};
    kxclock::set_hooks(&hooks);
    kxclock::set_monotonic_clock(virtual_now, nullptr);
    QApplication app(argc, argv);
    kxui_test::record_popups();

    // Some life on the inputs: channels above and below their thresholds.
    for (int ch : {1, 3, 4, 8, 12}) kxsim_set_input(0, 24, static_cast<ViInt16>(ch), KXSIM_CONSTANT, 5.0, 0, 1);
    if (!start_up()) return 1;
    const int main = state().main_panel_hndl;
    send("INP:OFFS 2.5, (@2:4);RANG 100, (@9:12);POL INV, (@5,6)");
    send("INP:DEB 0.0005");
    read_back_configuration(true);
    save(main, "main-panel");

    kxui_test::click(main, MAIN_SELECT_INSTR);
    kxui_test::choose(state().init_hndl, INIT_MODULES, 0);
    save(state().init_hndl, "selection-panel");
    kxui_test::click(state().init_hndl, INIT_CANCEL);

    kxui_test::click(main, MAIN_ABOUT);
    save(state().about_hndl, "about-panel");
    kxui_test::click_panel(state().about_hndl);

    kxui_test::click(main, MAIN_STATUS);
    send("BOGUS");
    kxui_test::click(state().status_model_hndl, STATUS_POLL);
    kxui_test::click(state().status_model_hndl, STATUS_ERROR_QUERY);
    save(state().status_model_hndl, "status-panel");
    kxui_test::click(state().status_model_hndl, STATUS_DONE);

    kxui_test::click(main, MAIN_DIRECT_IO);
    // Two errors wait in the module's queue; each send finds the next one.
    send("INP:LEVEL 3");
    send("SYST:BEEP");
    for (const char* command : {"INP:DEB?", "INP:DEB 99", "*OPC", "*IDN?"}) kxui_test::type_into(state().direct_hndl, DIRECT_COMMAND, command);
    save(state().direct_hndl, "direct-io-panel");
    kxui_test::click(state().direct_hndl, DIRECT_DONE);

    send("INP:MASK 1, (@1,3,4,8,12)");
    kxui_test::click(main, MAIN_SELECT_CHANNELS);
    save(state().select_channel_hndl, "channel-selection-panel");
    kxui_test::click(state().select_channel_hndl, SELECT_CANCEL);

    SetCtrlVal(main, MAIN_REG_MASK, 1);
    kxui_test::click(main, MAIN_READ_DATA);
    const int read = state().read_panel_hndl;
    kxsim_force_reply(0, 24, "FETCH:LATC?", "2189\n", 5, 0);
    for (int i = 0; i < 10; ++i) kxsim_signal(0, 24, 0x7B18, 0.6 + 0.05 * i);
    MidWait photographer(read);
    // Virtual time takes no real time: paint after every interrupt, so that
    // the fourth is seen.
    kxui_test::set_paint_pace(0);
    kxui_test::click(read, READ_WAIT);

    // The interrupt history of a wait with every channel enabled and the
    // inputs swinging: square waves of different periods, sines on every
    // fourth channel.
    for (int ch = 1; ch <= 16; ++ch)
        kxsim_set_input(0, 24, static_cast<ViInt16>(ch), ch % 4 == 0 ? KXSIM_SINE : KXSIM_SQUARE, 0.5, 5.0,
                        0.35 + 0.17 * ch);
    send("INP:MASK 1, (@1:16)");
    kxui_test::click(read, READ_HISTORY);
    const int history = state().history_hndl;
    kxui_test::click(history, HISTORY_CLEAR);
    state().num_of_interrupts = 150;
    for (int i = 0; i < 150; ++i)
        kxsim_signal(0, 24, i % 9 == 4 ? 0x7D18 : 0x7B18, 0.6 + 0.04 * i + 0.013 * (i * 7 % 5));
    kxui_test::click(read, READ_WAIT);
    if (QWidget* window = kxui_test::window(history)) window->resize(1000, 780);
    kxui_test::flush();
    save(history, "interrupt-timeline");
    kxui_test::click(history, HISTORY_CLOSE);
    kxui_test::click(read, READ_DONE);

    kxui_test::click(main, MAIN_QUIT);
    return g_failures == 0 ? 0 : 1;
}
