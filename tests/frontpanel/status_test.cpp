// The status panel: its LEDs, the single and the continuous poll, the error
// queue and the enable masks.
#include <QTimer>

#include <functional>

#include "panel_fixture.h"
#include "visa_api.h"
#include "visa_extra_api.h"

namespace paneltest {
namespace {

using namespace soft;

class StatusTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        start();
        kxui_test::click(main_panel(), MAIN_STATUS);
        ASSERT_GT(state().status_model_hndl, 0);
        clear_observations();
    }
    int status() const { return state().status_model_hndl; }
    bool green(int led) { return kxui_test::led_color(status(), led) == VAL_GREEN; }
};

// Runs `step(n)` for n = 1, 2, ... each time the event loop is given a pass
// (the continuous poll gives one between its polls), until it returns false.
class EveryPass {
public:
    explicit EveryPass(std::function<bool(int)> step) : step_(std::move(step)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (!step_(++n_)) timer_.stop();
        });
        timer_.start(0);
    }
    int passes() const { return n_; }

private:
    QTimer timer_;
    std::function<bool(int)> step_;
    int n_ = 0;
};

TEST_F(StatusTest, OpensBesideAUsableMainPanelWithOnlyTheErrorLedDimmed) {
    EXPECT_TRUE(kxui_test::is_visible(status()));
    EXPECT_FALSE(kxui_test::panel_dimmed(main_panel()));
    EXPECT_TRUE(kxui_test::is_dimmed(main_panel(), MAIN_ERROR));
    EXPECT_TRUE(all_writes().empty()) << "opening reads nothing";
    kxui_test::click(status(), STATUS_DONE);
    EXPECT_EQ(state().status_model_hndl, 0);
    EXPECT_FALSE(kxui_test::is_dimmed(main_panel(), MAIN_ERROR));
}

// Another program's session on the module (here a second session of this
// process, which VISA keeps apart all the same) holds its lock: a poll pass
// sends nothing and shows no popup, the error indicator says the module is
// taken; once the lock is gone the next pass reads as ever and clears it.
TEST_F(StatusTest, APollWhileAnotherProgramHoldsTheModuleWaitsWithoutAPopup) {
    ViSession rm = VI_NULL, other = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, "VXI0::24::INSTR", VI_NO_LOCK, 0, &other), VI_SUCCESS);
    ASSERT_EQ(viLock(other, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
    ASSERT_EQ(kxsim_force_reply(0, 24, "*STB?", "68\n", 3, 0), VI_SUCCESS);
    kxui_test::click(status(), STATUS_POLL);
    EXPECT_EQ(popups(), std::vector<std::string>{});
    EXPECT_TRUE(all_writes().empty());
    EXPECT_EQ(value_int(main_panel(), MAIN_ERROR), 1);
    EXPECT_EQ(value_int(status(), STATUS_STB_VALUE), 0);
    ASSERT_EQ(viUnlock(other), VI_SUCCESS);
    kxui_test::click(status(), STATUS_POLL);
    EXPECT_EQ(popups(), std::vector<std::string>{});
    EXPECT_EQ(value_int(status(), STATUS_STB_VALUE), 68);
    EXPECT_EQ(value_int(main_panel(), MAIN_ERROR), 0);
    viClose(rm);
}

TEST_F(StatusTest, EachLedShowsItsBitInGreenOrRed) {
    ASSERT_EQ(kxsim_force_reply(0, 24, "*STB?", "68\n", 3, 1), VI_SUCCESS);
    kxui_test::click(status(), STATUS_POLL);
    EXPECT_EQ(popups(), std::vector<std::string>{});
    EXPECT_EQ(value_int(status(), STATUS_STB_VALUE), 68);
    EXPECT_TRUE(green(STATUS_STB_EAV));
    EXPECT_TRUE(green(STATUS_STB_RQS));
    for (int led : {STATUS_STB_MAV, STATUS_STB_ESB, STATUS_STB_OPER}) EXPECT_EQ(kxui_test::led_color(status(), led), VAL_RED);
    // The event status register as it stands after the status byte's own
    // error check: only what was set since.
    const int esr = value_int(status(), STATUS_ESR_VALUE);
    const int leds[] = {STATUS_ESR_OPC, STATUS_ESR_RQC, STATUS_ESR_QYE, STATUS_ESR_DDE,
                        STATUS_ESR_EXE, STATUS_ESR_CME, STATUS_ESR_URQ, STATUS_ESR_PON};
    for (int bit = 0; bit < 8; ++bit) EXPECT_EQ(green(leds[bit]), ((esr >> bit) & 1) == 1) << "bit " << bit;
    EXPECT_EQ(writes_to(kFirst), (std::vector<std::string>{"*STB?", "*ESR?", "*ESR?", "*ESR?"}));
    // A register of 0 turns every one of its LEDs red.
    kxui_test::click(status(), STATUS_POLL);
    EXPECT_EQ(value_int(status(), STATUS_ESR_VALUE), 0);
    for (int led : leds) EXPECT_EQ(kxui_test::led_color(status(), led), VAL_RED);
    // The LEDs stay lit: the poll sets their colour only.
    EXPECT_EQ(value_int(status(), STATUS_STB_MAV), 1);
}

TEST_F(StatusTest, TheContinuousPollRunsUntilSwitchedOffAndTheOtherPanelsStayUsable) {
    EveryPass user([this](int n) {
        if (n == 3) {
            EXPECT_TRUE(kxui_test::is_dimmed(status(), STATUS_POLL));
            EXPECT_TRUE(kxui_test::is_dimmed(status(), STATUS_DONE));
            kxui_test::choose(main_panel(), MAIN_CHANNEL, 6);  // the main panel answers meanwhile
        }
        if (n == 6) kxui_test::click(status(), STATUS_CONTINUOUS);
        return n < 6;
    });
    kxui_test::click(status(), STATUS_CONTINUOUS);
    EXPECT_EQ(popups(), std::vector<std::string>{});
    EXPECT_GE(user.passes(), 6);
    const auto writes = writes_to(kFirst);
    EXPECT_GE(std::count(writes.begin(), writes.end(), "*STB?"), 5);
    EXPECT_EQ(kxui_test::highlighted_row(main_panel(), MAIN_CHANNEL_TABLE), 6);
    EXPECT_EQ(value_int(status(), STATUS_CONTINUOUS), 0);
    for (int c : {STATUS_POLL, STATUS_ERROR_QUERY, STATUS_MASK_CLEAR, STATUS_MASK_UPDATE, STATUS_DONE})
        EXPECT_FALSE(kxui_test::is_dimmed(status(), c)) << c;
}

TEST_F(StatusTest, AModuleThatStopsAnsweringEndsThePollWithOnePopup) {
    EveryPass user([](int n) {
        if (n == 2) kxsim_force_reply(0, 24, "*STB?", "", 0, 0);  // silent from now on
        return n < 2;
    });
    kxui_test::click(status(), STATUS_CONTINUOUS);
    kxsim_clear_faults();
    EXPECT_EQ(popups(), std::vector<std::string>{"ERROR / Error querying device status register"});
    EXPECT_FALSE(kxui_test::is_dimmed(status(), STATUS_POLL));
    EXPECT_EQ(value_int(status(), STATUS_CONTINUOUS), 1) << "the toggle stays on";
    clear_observations();
    kxui_test::click(status(), STATUS_CONTINUOUS);  // off: starts nothing
    EXPECT_TRUE(all_writes().empty());
}

TEST_F(StatusTest, QuittingDuringThePollClosesEverything) {
    EveryPass user([this](int n) {
        if (n == 2) kxui_test::click(main_panel(), MAIN_QUIT);
        return n < 2;
    });
    kxui_test::click(status(), STATUS_CONTINUOUS);
    EXPECT_TRUE(kxui_test::quit_requested());
    EXPECT_EQ(popups(), std::vector<std::string>{});
    EXPECT_EQ(state().status_model_hndl, 0);
    EXPECT_EQ(state().instr_hndl, 0u);
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_INSTR), 0);
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_EVENT), 0);
}

TEST_F(StatusTest, ReadsOneErrorQueueEntryPerPress) {
    char reply[kReplySize];
    kxcmp_direct_io(state().instr_hndl, "BOGUS", reply);
    kxui_test::click(status(), STATUS_ERROR_QUERY);
    EXPECT_EQ(value_text(status(), STATUS_ERROR_TEXT), "-113, \"Undefined header\"");
    kxui_test::click(status(), STATUS_ERROR_QUERY);
    EXPECT_EQ(value_text(status(), STATUS_ERROR_TEXT), "0, \"No error\"");
}

TEST_F(StatusTest, TheMasksGoToTheModuleWithinTheirRange) {
    kxui_test::type_into(status(), STATUS_SRE_MASK, "256");  // the field holds 0 to 255
    kxui_test::type_into(status(), STATUS_ESE_MASK, "36");
    kxui_test::type_into(status(), STATUS_OPER_MASK, "-4");
    kxui_test::click(status(), STATUS_MASK_UPDATE);
    EXPECT_EQ(popups(), std::vector<std::string>{});
    EXPECT_EQ(writes_to(kFirst), (std::vector<std::string>{"*SRE 255", "*ESR?", "*ESE 36", "*ESR?",
                                                           "STAT:OPER:ENAB 0", "*ESR?"}));
    clear_observations();
    kxui_test::click(status(), STATUS_MASK_CLEAR);
    EXPECT_EQ(writes_to(kFirst), (std::vector<std::string>{"*SRE 0", "*ESR?", "*ESE 0", "*ESR?",
                                                           "STAT:OPER:ENAB 0", "*ESR?"}));
    for (int c : {STATUS_SRE_MASK, STATUS_ESE_MASK, STATUS_OPER_MASK}) EXPECT_EQ(value_int(status(), c), 0);
}

}  // namespace
}  // namespace paneltest
