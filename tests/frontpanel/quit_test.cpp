// Leaving the program: with and without a session, by the button and by the
// window's close button, and when the session cannot be ended.
#include "panel_fixture.h"

namespace paneltest {
namespace {

using namespace soft;

class QuitTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        start();
        clear_observations();
    }
};

TEST_F(QuitTest, DisablesTheEventsAndClosesTheSessionFirst) {
    kxui_test::click(main_panel(), MAIN_QUIT);
    EXPECT_TRUE(kxui_test::quit_requested());
    EXPECT_EQ(kxsim_calls(KXSIM_OP_viDisableEvent), 1u);
    EXPECT_EQ(state().instr_hndl, 0u);
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_INSTR), 0);
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_EVENT), 0);
    EXPECT_EQ(popups(), std::vector<std::string>{});
}

TEST_F(QuitTest, ClosingTheWindowIsTheQuitButton) {
    kxui_test::close_window(main_panel());
    EXPECT_TRUE(kxui_test::quit_requested());
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_INSTR), 0);
}

TEST_F(QuitTest, ClosingTheWindowDoesNothingWhileASubPanelIsOpen) {
    kxui_test::click(main_panel(), MAIN_ABOUT);
    kxui_test::close_window(main_panel());
    EXPECT_FALSE(kxui_test::quit_requested());
    EXPECT_NE(state().instr_hndl, 0u);
    kxui_test::click_panel(state().about_hndl);
    kxui_test::close_window(main_panel());
    EXPECT_TRUE(kxui_test::quit_requested());
}

struct Refusal {
    const char* name;
    int op;
    const char* popup;
};

class QuitRefusedTest : public QuitTest, public ::testing::WithParamInterface<Refusal> {};

// The module is gone: the user is told and stays; a second attempt leaves
// whether or not the session can be ended then.
TEST_P(QuitRefusedTest, TheFirstFailureKeepsTheProgramTheSecondAttemptLeaves) {
    const Refusal& c = GetParam();
    ASSERT_EQ(kxsim_fail_call(c.op, 1, VI_ERROR_IO), VI_SUCCESS);
    ASSERT_EQ(kxsim_fail_call(c.op, 2, VI_ERROR_IO), VI_SUCCESS);
    kxui_test::click(main_panel(), MAIN_QUIT);
    EXPECT_FALSE(kxui_test::quit_requested());
    EXPECT_EQ(popups(), std::vector<std::string>{c.popup});
    EXPECT_TRUE(state().quit_refused);
    clear_observations();
    kxui_test::click(main_panel(), MAIN_QUIT);
    EXPECT_TRUE(kxui_test::quit_requested());
    EXPECT_EQ(popups(), std::vector<std::string>{c.popup});
}

INSTANTIATE_TEST_SUITE_P(
    Failures, QuitRefusedTest,
    ::testing::Values(Refusal{"disable", KXSIM_OP_viDisableEvent, "ERROR / Error disabling the application for queues"},
                      Refusal{"close", KXSIM_OP_viClose, "Error / Error closing the instrument"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(QuitTest, ARefusedQuitThatSucceedsLaterClosesTheSession) {
    ASSERT_EQ(kxsim_fail_call(KXSIM_OP_viDisableEvent, 1, VI_ERROR_IO), VI_SUCCESS);
    kxui_test::click(main_panel(), MAIN_QUIT);
    EXPECT_FALSE(kxui_test::quit_requested());
    kxui_test::click(main_panel(), MAIN_QUIT);
    EXPECT_TRUE(kxui_test::quit_requested());
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_INSTR), 0);
}

}  // namespace
}  // namespace paneltest
