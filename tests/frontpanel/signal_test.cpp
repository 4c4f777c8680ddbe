// Termination signals end the program as Quit does, whatever is running.
// Each case runs in a child process of its own (the program exits there),
// bound to the auditing VISA library in front of the simulated chassis; the
// audit's report, written when the child exits, says what was left open.
#include <signal.h>

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "panel_fixture.h"

namespace paneltest {
namespace {

using namespace soft;

constexpr ViUInt16 kInterrupt = 0x7B18;

// The audit's two lines: "<left open>" and "sessions opened … left …; …".
struct Report {
    bool written = false;
    std::string left;
    std::string detail;
};

Report read_report(const std::string& path) {
    Report r;
    std::ifstream in(path);
    r.written = static_cast<bool>(std::getline(in, r.left));
    std::getline(in, r.detail);
    return r;
}

struct Situation {
    const char* name;
    // Brings the started program to the moment and raises the signal(s).
    std::function<void(int signal_number)> run;
};

void open_read_panel() {
    SetCtrlVal(state().main_panel_hndl, MAIN_REG_MASK, 1);
    kxui_test::click(state().main_panel_hndl, MAIN_READ_DATA);
    state().num_of_interrupts = 1000;
    for (int i = 0; i < 20; ++i) kxsim_signal(0, 24, kInterrupt, 0.6 + 0.01 * i);
}

const Situation kSituations[] = {
    // Handled after the first interrupt, between two events.
    {"wait",
     [](int signal_number) {
         open_read_panel();
         kxui_test::set_paint_pace(0);
         raise(signal_number);
         kxui_test::click(state().read_panel_hndl, READ_WAIT);
     }},
    // Handled while an event is held: the first interrupt's register read
    // fails, and its popup handles the events waiting.
    {"wait_popup",
     [](int signal_number) {
         open_read_panel();
         const int read = state().read_panel_hndl;
         // Writes of the wait: "FETC:LATC?" and its error check, then the
         // first interrupt's raw-register query.
         kxsim_calls_clear();
         kxsim_fail_call(KXSIM_OP_viWrite, 3, VI_ERROR_IO);
         AtFirstPaint at(kxui_test::window(read), [signal_number] { raise(signal_number); });
         kxui_test::click(read, READ_WAIT);
     }},
    {"poll",
     [](int signal_number) {
         kxui_test::click(state().main_panel_hndl, MAIN_STATUS);
         raise(signal_number);
         kxui_test::click(state().status_model_hndl, STATUS_CONTINUOUS);
     }},
};

struct Case {
    int signal_number;
    const Situation* situation;
};

std::string case_name(const Case& c) {
    const char* signal = c.signal_number == SIGTERM ? "sigterm" : c.signal_number == SIGINT ? "sigint" : "sighup";
    return std::string(signal) + "_during_" + c.situation->name;
}

class SignalTest : public PanelTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // The child exits from inside the program's callbacks, with the
        // toolkit's objects still in use, as the program does: the leak
        // checker (in the sanitizer build) is told the system libraries'
        // own allocations, which it must unwind fully to name.
        const char* lsan = std::getenv("LSAN_OPTIONS");
        had_lsan_ = lsan != nullptr;
        saved_lsan_ = lsan ? lsan : "";
        setenv("LSAN_OPTIONS", "suppressions=" KX_LSAN_SUPPRESSIONS ":print_suppressions=0:fast_unwind_on_malloc=0", 1);
        report_ = ::testing::TempDir() + "kx_audit_" + case_name(GetParam()) + ".txt";
        std::remove(report_.c_str());
    }
    void TearDown() override {
        if (had_lsan_)
            setenv("LSAN_OPTIONS", saved_lsan_.c_str(), 1);
        else
            unsetenv("LSAN_OPTIONS");
        std::remove(report_.c_str());
        PanelTest::TearDown();
    }
    // In the child: the program bound to the audit library, started with its
    // signal handling, as main starts it.
    void start_audited() {
        setenv("KXCMP_VISA_LIBRARY", KX_AUDIT_LIBRARY_PATH, 1);
        setenv("KX_AUDIT_VISA_TARGET", KXSIM_LIBRARY_PATH, 1);
        setenv("KX_AUDIT_VISA_REPORT", report_.c_str(), 1);
        HandleTerminationSignals(quit_on_signal);
        if (!start_up() || state().instr_hndl == 0) std::_Exit(90);
    }
    std::string report_;
    std::string saved_lsan_;
    bool had_lsan_ = false;
};

TEST_P(SignalTest, QuitsAsQuitDoesAndLeavesNothingOpen) {
    const Case& c = GetParam();
    EXPECT_EXIT(
        {
            start_audited();
            c.situation->run(c.signal_number);
            std::_Exit(91);  // the signal was never acted on
        },
        ::testing::ExitedWithCode(128 + c.signal_number), "");
    const Report r = read_report(report_);
    ASSERT_TRUE(r.written) << "the program did not exit through its exit handlers";
    EXPECT_EQ(r.left, "0") << r.detail;
    EXPECT_EQ(r.detail.rfind("sessions opened 0 ", 0), std::string::npos) << "no session through the audit";
    if (std::string(c.situation->name).rfind("wait", 0) == 0) {
        EXPECT_NE(r.detail.find("events opened 1 left 0"), std::string::npos) << "the first event: " << r.detail;
    }
}

INSTANTIATE_TEST_SUITE_P(EachSignal, SignalTest,
                         ::testing::Values(Case{SIGTERM, &kSituations[0]}, Case{SIGINT, &kSituations[0]},
                                           Case{SIGHUP, &kSituations[0]}, Case{SIGTERM, &kSituations[1]},
                                           Case{SIGTERM, &kSituations[2]}, Case{SIGINT, &kSituations[2]},
                                           Case{SIGHUP, &kSituations[2]}),
                         [](const auto& p) { return case_name(p.param); });

// A second signal before the first was acted on ends the program at once,
// with the second one's status and no clean-up.
TEST(SecondSignalTest, EndsTheProgramAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            HandleTerminationSignals(quit_on_signal);
            raise(SIGTERM);
            raise(SIGINT);
            std::_Exit(91);
        },
        ::testing::ExitedWithCode(128 + SIGINT), "");
}

}  // namespace
}  // namespace paneltest
