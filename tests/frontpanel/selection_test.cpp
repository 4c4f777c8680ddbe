// The instrument selection panel and MAIN_CLOSE.
#include "panel_fixture.h"
#include "visa_api.h"

namespace paneltest {
namespace {

using namespace soft;

constexpr const char* kThreeModules =
    "interface VXI 0\n"
    "kx720 la 24 slot 3\n"
    "kx720 la 40 slot 6\n"
    "kx720 la 56 slot 8\n";

class SelectionTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        load_chassis(kThreeModules);
        start();
        clear_observations();
    }
    void open_selection() {
        kxui_test::click(main_panel(), MAIN_SELECT_INSTR);
        ASSERT_GT(state().init_hndl, 0);
        ASSERT_TRUE(kxui_test::is_visible(state().init_hndl));
    }
};

TEST_F(SelectionTest, ListsEveryModuleInScanOrderWithNothingHighlighted) {
    open_selection();
    EXPECT_EQ(kxui_test::list_labels(state().init_hndl, INIT_MODULES),
              (std::vector<std::string>{"\033p25lSlot 3\033p125lLA 24", "\033p25lSlot 6\033p125lLA 40",
                                        "\033p25lSlot 8\033p125lLA 56"}));
    EXPECT_EQ(kxui_test::highlighted_row(state().init_hndl, INIT_MODULES), -1);
    EXPECT_TRUE(kxui_test::panel_dimmed(main_panel()));
    EXPECT_EQ(state().instr_hndl != 0, true) << "opening the panel leaves the session alone";
    // A second click cannot reach the dimmed main panel.
    kxui_test::click(main_panel(), MAIN_SELECT_INSTR);
    EXPECT_EQ(kxui_test::open_panels(), 2);
}

struct Connection {
    const char* name;
    bool reset;
};

class ConnectTest : public SelectionTest, public ::testing::WithParamInterface<Connection> {};

TEST_P(ConnectTest, ConnectsToTheHighlightedModuleAndEndsTheOldSession) {
    const bool reset = GetParam().reset;
    // Not shown by the read-back while the register interface is off, so it
    // tells whether the panel went back to its defaults.
    SetCtrlVal(main_panel(), MAIN_IACK_RESPONSE, 1);
    open_selection();
    const int panel = state().init_hndl;
    kxui_test::choose(panel, INIT_MODULES, 1);
    if (reset) kxui_test::click(panel, INIT_RESET);
    kxui_test::click(panel, INIT_CONNECT);

    EXPECT_EQ(popups(), std::vector<std::string>{});
    EXPECT_EQ(state().init_hndl, 0);
    kxui_test::flush();
    EXPECT_EQ(kxui_test::open_panels(), 1);
    EXPECT_FALSE(kxui_test::panel_dimmed(main_panel()));
    EXPECT_EQ(sent("VXI0::40::INSTR", "*RST"), reset);
    EXPECT_TRUE(sent("VXI0::40::INSTR", "INP:MASK? 16")) << "the read-back ran";
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_INSTR), 1) << "the first session was closed";
    EXPECT_EQ(value_int(main_panel(), MAIN_SLOT), 6);
    EXPECT_EQ(value_int(main_panel(), MAIN_CONNECTED), 1);
    EXPECT_EQ(value_int(main_panel(), MAIN_IACK_RESPONSE), reset ? 0 : 1);
    EXPECT_EQ(kxui_test::highlighted_row(main_panel(), MAIN_CHANNEL_TABLE), 0);
    EXPECT_NE(kxui_test::title(main_panel()).find("VXI0::40::INSTR"), std::string::npos);

    // The new session queues the module's signals for the read-data panel.
    ViUInt32 length = 0;
    viGetAttribute(state().instr_hndl, VI_ATTR_MAX_QUEUE_LENGTH, &length);
    EXPECT_EQ(length, 1000u);
    ASSERT_EQ(kxsim_signal(0, 40, 0x7B28, 0.0), VI_SUCCESS);
    ViEventType type = 0;
    ViEvent event = 0;
    ASSERT_EQ(viWaitOnEvent(state().instr_hndl, VI_EVENT_VXI_SIGP, 0, &type, &event), VI_SUCCESS);
    viClose(event);
}

INSTANTIATE_TEST_SUITE_P(Resets, ConnectTest,
                         ::testing::Values(Connection{"with_reset", true}, Connection{"without_reset", false}),
                         [](const auto& p) { return std::string(p.param.name); });

// Errors an earlier client left in the module's event status register: the
// reset's check sees them, and the connection stands with the oldest entry
// of the queue shown.
TEST_F(SelectionTest, ConnectsWithAResetToAModuleAnEarlierClientLeftWithErrors) {
    ViSession rm = 0, earlier = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, "VXI0::40::INSTR", VI_NULL, 0, &earlier), VI_SUCCESS);
    ViUInt32 written = 0;
    for (const char* text : {"BOGUS:ONE", "BOGUS:TWO"})
        ASSERT_EQ(viWrite(earlier, reinterpret_cast<ViConstBuf>(text), 9, &written), VI_SUCCESS);
    viClose(rm);
    open_selection();
    kxui_test::choose(state().init_hndl, INIT_MODULES, 1);
    kxui_test::click(state().init_hndl, INIT_RESET);
    kxui_test::click(state().init_hndl, INIT_CONNECT);
    EXPECT_EQ(popups(), std::vector<std::string>{"Error / Instrument Error : -113, \"Undefined header\"\n"});
    EXPECT_EQ(state().init_hndl, 0);
    EXPECT_TRUE(sent("VXI0::40::INSTR", "*RST"));
    EXPECT_EQ(value_int(main_panel(), MAIN_CONNECTED), 1);
    EXPECT_EQ(value_int(main_panel(), MAIN_SLOT), 6);
    EXPECT_NE(kxui_test::title(main_panel()).find("VXI0::40::INSTR"), std::string::npos);
}

TEST_F(SelectionTest, ConnectingWithNothingHighlightedLeavesTheProgramDisconnected) {
    open_selection();
    kxui_test::click(state().init_hndl, INIT_CONNECT);
    EXPECT_EQ(popups(), std::vector<std::string>{"ERROR / Model 720 not found"});
    EXPECT_TRUE(kxui_test::is_visible(state().init_hndl)) << "the panel stays open";
    EXPECT_TRUE(kxui_test::panel_dimmed(main_panel()));
    EXPECT_EQ(state().connected, 0);
    EXPECT_EQ(value_int(main_panel(), MAIN_CONNECTED), 0);
    EXPECT_EQ(state().instr_hndl, 0u);
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_INSTR), 0);
    // The user can still pick a module.
    kxui_test::choose(state().init_hndl, INIT_MODULES, 2);
    kxui_test::click(state().init_hndl, INIT_CONNECT);
    EXPECT_EQ(state().connected, 1);
    EXPECT_EQ(value_int(main_panel(), MAIN_SLOT), 8);
}

TEST_F(SelectionTest, AFailedConnectionKeepsThePanelOpen) {
    open_selection();
    kxui_test::choose(state().init_hndl, INIT_MODULES, 0);
    ASSERT_EQ(kxsim_fail_call(KXSIM_OP_viClear, 1, VI_ERROR_IO), VI_SUCCESS);
    kxui_test::click(state().init_hndl, INIT_CONNECT);
    EXPECT_EQ(popups(), std::vector<std::string>{"ERROR / Error initializing the instrument."});
    EXPECT_TRUE(kxui_test::is_visible(state().init_hndl));
    EXPECT_EQ(state().connected, 0);
    EXPECT_EQ(value_int(main_panel(), MAIN_ERROR), 1);
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_INSTR), 0);
    EXPECT_NE(kxui_test::title(main_panel()).find("not connected"), std::string::npos);
    kxui_test::click(state().init_hndl, INIT_CANCEL);
    EXPECT_EQ(usable_main_controls(), (std::vector<int>{MAIN_SELECT_INSTR, MAIN_QUIT}));
}

TEST_F(SelectionTest, CancelLeavesTheSessionAndThePanelAsTheyWere) {
    const ViSession before = state().instr_hndl;
    const auto rows = kxui_test::list_labels(main_panel(), MAIN_CHANNEL_TABLE);
    open_selection();
    kxui_test::click(state().init_hndl, INIT_CANCEL);
    EXPECT_EQ(state().init_hndl, 0);
    EXPECT_EQ(state().instr_hndl, before);
    EXPECT_FALSE(kxui_test::panel_dimmed(main_panel()));
    EXPECT_EQ(kxui_test::list_labels(main_panel(), MAIN_CHANNEL_TABLE), rows);
    EXPECT_EQ(writes_to(kFirst), std::vector<std::string>{});
}

TEST_F(SelectionTest, AFailedScanShowsNoPanel) {
    ASSERT_EQ(kxsim_fail_call(KXSIM_OP_viFindRsrc, 1, VI_ERROR_IO), VI_SUCCESS);
    kxui_test::click(main_panel(), MAIN_SELECT_INSTR);
    EXPECT_EQ(popups(), std::vector<std::string>{"ERROR / Error scanning chassis"});
    EXPECT_EQ(state().init_hndl, 0);
    kxui_test::flush();
    EXPECT_EQ(kxui_test::open_panels(), 1);
    EXPECT_FALSE(kxui_test::panel_dimmed(main_panel()));
}

TEST_F(SelectionTest, AScanWithoutModulesShowsNoPanel) {
    load_chassis("interface VXI 0\ndevice la 0 slot 0 manf 0xF0A model 0x001\n");
    state().instr_hndl = 0;  // the chassis reload closed it
    kxui_test::click(main_panel(), MAIN_SELECT_INSTR);
    EXPECT_EQ(popups(), std::vector<std::string>{"ERROR / No KX720 modules found"});
    EXPECT_EQ(state().init_hndl, 0);
}

TEST_F(SelectionTest, CloseThenQuitEndsAtOnce) {
    kxui_test::click(main_panel(), MAIN_CLOSE);
    EXPECT_EQ(popups(), std::vector<std::string>{});
    EXPECT_EQ(state().instr_hndl, 0u);
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_INSTR), 0);
    EXPECT_EQ(value_int(main_panel(), MAIN_CONNECTED), 0);
    EXPECT_EQ(usable_main_controls(), (std::vector<int>{MAIN_SELECT_INSTR, MAIN_QUIT}));
    EXPECT_NE(kxui_test::title(main_panel()).find("not connected"), std::string::npos);
    clear_observations();
    kxui_test::click(main_panel(), MAIN_QUIT);
    EXPECT_TRUE(kxui_test::quit_requested());
    EXPECT_EQ(kxsim_calls(KXSIM_OP_viDisableEvent), 0u);
}

TEST_F(SelectionTest, AFailedCloseChangesNothing) {
    const ViSession before = state().instr_hndl;
    ASSERT_EQ(kxsim_fail_call(KXSIM_OP_viClose, 1, VI_ERROR_IO), VI_SUCCESS);
    kxui_test::click(main_panel(), MAIN_CLOSE);
    EXPECT_EQ(popups(), std::vector<std::string>{"Error / Error closing the instrument"});
    EXPECT_EQ(state().instr_hndl, before);
    EXPECT_EQ(value_int(main_panel(), MAIN_CONNECTED), 1);
    EXPECT_EQ(value_int(main_panel(), MAIN_ERROR), 1);
}

}  // namespace
}  // namespace paneltest
