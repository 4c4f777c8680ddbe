// Start-up: the scan, the connection to the first KX720, the read-back and
// the event queue; and what the user sees when any of it fails.
#include "panel_fixture.h"
#include "visa_api.h"

namespace paneltest {
namespace {

using soft::MAIN_QUIT;
using soft::MAIN_SELECT_INSTR;

using StartupTest = PanelTest;

TEST_F(StartupTest, ConnectsToTheFirstKx720AndShowsItsWholeConfiguration) {
    start();
    const int main = main_panel();
    EXPECT_EQ(popups(), std::vector<std::string>{});
    EXPECT_TRUE(sent(kFirst, "*RST"));
    EXPECT_TRUE(writes_to("VXI0::40::INSTR").empty()) << "only the first module is touched";

    std::vector<std::string> expected;
    for (int ch = 1; ch <= 16; ++ch) expected.push_back(row(ch, "10", "NORMAL", "0.000"));
    EXPECT_EQ(kxui_test::list_labels(main, soft::MAIN_CHANNEL_TABLE), expected);
    EXPECT_EQ(kxui_test::highlighted_row(main, soft::MAIN_CHANNEL_TABLE), 0);
    EXPECT_EQ(value_int(main, soft::MAIN_SLOT), 3);
    EXPECT_EQ(value_int(main, soft::MAIN_CONNECTED), 1);
    EXPECT_EQ(value_int(main, soft::MAIN_ERROR), 0);
    EXPECT_EQ(value_int(main, soft::MAIN_CHANNEL), 1);
    EXPECT_DOUBLE_EQ(value_double(main, soft::MAIN_DEBOUNCE), 9.6e-06);
    EXPECT_EQ(soft::state().connected, 1);
    EXPECT_FALSE(kxui_test::panel_dimmed(main));

    // The window says what the panel talks to, and through which VISA.
    const std::string title = kxui_test::title(main);
    EXPECT_NE(title.find(kFirst), std::string::npos) << title;
    EXPECT_NE(title.find("libkxsim_visa.so"), std::string::npos) << title;
    EXPECT_NE(title.find("simulated"), std::string::npos) << title;

    // With the register interface off, its three sub-controls stay dimmed.
    std::vector<int> usable = usable_main_controls();
    for (int c : {soft::MAIN_REG_MASK, soft::MAIN_IACK_RESPONSE, soft::MAIN_CLEAR_LATCH})
        EXPECT_EQ(std::count(usable.begin(), usable.end(), c), 0) << c;
    EXPECT_EQ(usable.size(), 22u);
}

TEST_F(StartupTest, QueuesTheModulesSignalsOnItsSession) {
    start();
    ViUInt32 length = 0;
    ASSERT_EQ(viGetAttribute(soft::state().instr_hndl, VI_ATTR_MAX_QUEUE_LENGTH, &length), VI_SUCCESS);
    EXPECT_EQ(length, 1000u);
    ASSERT_EQ(kxsim_signal(0, 24, 0x7B18, 0.0), VI_SUCCESS);
    ViEventType type = 0;
    ViEvent event = 0;
    ASSERT_EQ(viWaitOnEvent(soft::state().instr_hndl, VI_EVENT_VXI_SIGP, 0, &type, &event), VI_SUCCESS);
    EXPECT_EQ(type, VI_EVENT_VXI_SIGP);
    viClose(event);
}

TEST_F(StartupTest, ReachesModulesBehindAGpibVxiInterface) {
    load_chassis(
        "interface GPIB-VXI 0\n"
        "device la 0 slot 0 manf 0xF0D model 0x002 idn Simulated Systems,GPIB-VXI Interface,0,1.0\n"
        "kx720 la 24 slot 3\n");
    start();
    EXPECT_EQ(popups(), std::vector<std::string>{});
    EXPECT_TRUE(sent("GPIB-VXI0::24::INSTR", "*RST"));
    EXPECT_NE(kxui_test::title(main_panel()).find("GPIB-VXI0::24::INSTR"), std::string::npos);
}

TEST_F(StartupTest, ShowsTheSlotAsOneWhenItCannotBeRead) {
    // The scan reads the slot too: fail only the attribute read that follows
    // the scan and the connection.
    ViSession probe = 0;
    kxsim_calls_clear();
    ASSERT_EQ(soft::auto_connect_to_first(&probe), VI_SUCCESS);
    const unsigned long before_slot = kxsim_calls(KXSIM_OP_viGetAttribute);
    kxcmp_close(probe);
    clear_observations();
    ASSERT_EQ(kxsim_fail_call(KXSIM_OP_viGetAttribute, before_slot + 1, VI_ERROR_NSUP_ATTR), VI_SUCCESS);
    start();
    EXPECT_EQ(popups(), std::vector<std::string>{"Error / Error reading instrument"});
    EXPECT_EQ(value_int(main_panel(), soft::MAIN_SLOT), 1);
    EXPECT_EQ(value_int(main_panel(), soft::MAIN_CONNECTED), 1);
}

struct FailedStart {
    const char* name;
    const char* chassis;  // nullptr: the default one
    int failing_op;       // -1: none
    std::vector<std::string> popups;
};

class FailedStartTest : public PanelTest, public ::testing::WithParamInterface<FailedStart> {};

TEST_P(FailedStartTest, LeavesOnlySelectionAndQuitUsable) {
    const FailedStart& c = GetParam();
    if (c.chassis) load_chassis(c.chassis);
    if (c.failing_op >= 0) {
        ASSERT_EQ(kxsim_fail_call(c.failing_op, 1, VI_ERROR_IO), VI_SUCCESS);
    }
    start();
    EXPECT_EQ(popups(), c.popups);
    EXPECT_EQ(soft::state().connected, 0);
    EXPECT_EQ(usable_main_controls(), (std::vector<int>{MAIN_SELECT_INSTR, MAIN_QUIT}));
    EXPECT_TRUE(kxui_test::list_labels(main_panel(), soft::MAIN_CHANNEL_TABLE).empty());
    EXPECT_EQ(value_int(main_panel(), soft::MAIN_CONNECTED), 0);
    EXPECT_NE(kxui_test::title(main_panel()).find("not connected"), std::string::npos);
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_INSTR), 0);
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_FIND), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedStartTest,
    ::testing::Values(
        FailedStart{"no_vxi_resource", "", -1,
                    {"ERROR / Error scanning the chassis", "ERROR / Autoconnect to first failed"}},
        FailedStart{"instruments_but_no_kx720",
                    "interface VXI 0\n"
                    "device la 0 slot 0 manf 0xF0A model 0x001 idn Simulated Systems,VXI Embedded Controller,0,1.0\n"
                    "device la 32 slot 4 manf 0xF0B model 0x120 idn Simulated Systems,Digital Multimeter,32,1.0\n",
                    -1, {"ERROR / No KX720 modules found", "ERROR / Autoconnect to first failed"}},
        FailedStart{"init_fails", nullptr, KXSIM_OP_viClear, {"ERROR / Autoconnect to first failed"}}),
    [](const auto& p) { return std::string(p.param.name); });

// What an earlier client can leave behind: a refused query, queries whose
// replies it never read, and more errors than the queue holds. The module's
// event status register still has the error bits of all of it.
TEST_F(StartupTest, ConnectsToAModuleWhoseErrorQueueOverflowedAndShowsItsOldestEntry) {
    ViSession rm = 0, earlier = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, kFirst, VI_NULL, 0, &earlier), VI_SUCCESS);
    ViUInt32 written = 0;
    ASSERT_EQ(viWrite(earlier, reinterpret_cast<ViConstBuf>("BOGUS?"), 6, &written), VI_SUCCESS);
    for (int k = 0; k < 40; ++k)
        ASSERT_EQ(viWrite(earlier, reinterpret_cast<ViConstBuf>("*IDN?"), 5, &written), VI_SUCCESS);
    viClose(rm);
    clear_observations();

    start();
    EXPECT_EQ(popups(), std::vector<std::string>{"Error / Instrument Error : -113, \"Undefined header\"\n"});
    const int main = main_panel();
    EXPECT_EQ(soft::state().connected, 1);
    EXPECT_EQ(value_int(main, soft::MAIN_CONNECTED), 1);
    EXPECT_EQ(value_int(main, soft::MAIN_ERROR), 0) << "the read-back after it succeeded";
    EXPECT_EQ(kxui_test::title(main).find("not connected"), std::string::npos) << kxui_test::title(main);
    EXPECT_TRUE(sent(kFirst, "*RST"));
    EXPECT_EQ(kxui_test::list_labels(main, soft::MAIN_CHANNEL_TABLE).size(), 16u);
    EXPECT_EQ(usable_main_controls().size(), 22u);
}

TEST_F(StartupTest, AFailedConnectionLightsTheErrorLed) {
    ASSERT_EQ(kxsim_fail_call(KXSIM_OP_viClear, 1, VI_ERROR_IO), VI_SUCCESS);
    start();
    EXPECT_EQ(value_int(main_panel(), soft::MAIN_ERROR), 1);
}

TEST_F(StartupTest, WithoutItsResourceFileTheProgramEndsWithAPopup) {
    kxui_test::set_resource_dir(::testing::TempDir() + "no-such-dir");
    EXPECT_FALSE(soft::start_up());
    EXPECT_EQ(popups(), std::vector<std::string>{"ERROR / Error displaying Main Panel"});
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_ALL), 0) << "nothing was opened";
    soft::state().main_panel_hndl = 0;
}

}  // namespace
}  // namespace paneltest
