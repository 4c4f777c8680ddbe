// The register-interface switches, reset and the about panel.
#include "panel_fixture.h"

namespace paneltest {
namespace {

using namespace soft;

void send(const char* command) {
    char reply[kReplySize];
    ASSERT_EQ(kxcmp_direct_io(state().instr_hndl, command, reply), VI_SUCCESS) << command;
}

class ModuleTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        start();
        clear_observations();
    }
    // The module with its register interface in force, read back into the panel.
    void register_interface_in_force(const char* more = nullptr) {
        send("INHOUSE:PSEUDO 1");
        ASSERT_EQ(kxsim_power_cycle(0, 24), VI_SUCCESS);
        if (more) send(more);
        read_back_configuration(false);
        clear_observations();
    }
    bool dimmed(int control) { return kxui_test::is_dimmed(main_panel(), control); }
};

constexpr const char* kPowerMessage = "Message / The unit must be powered down for the change to take effect";

TEST_F(ModuleTest, TheRegisterInterfaceSwitchAsksTheModuleWhatIsInForce) {
    // Off in the module: switching it on tells the user to power-cycle, stores
    // the new setting and keeps the sub-controls dimmed until it is in force.
    kxui_test::click(main_panel(), MAIN_REG_INTERFACE);
    EXPECT_EQ(popups(), std::vector<std::string>{kPowerMessage});
    EXPECT_EQ(writes_to(kFirst).at(0), "INHOUSE:PSEUDO?");
    EXPECT_TRUE(sent(kFirst, "INHOUSE:PSEUDO 1"));
    EXPECT_TRUE(dimmed(MAIN_REG_MASK));
    EXPECT_TRUE(dimmed(MAIN_CLEAR_LATCH));
    EXPECT_TRUE(dimmed(MAIN_IACK_RESPONSE));
}

TEST_F(ModuleTest, SwitchingTheRegisterInterfaceOffKeepsItsControlsWhileItIsInForce) {
    register_interface_in_force();
    kxui_test::click(main_panel(), MAIN_REG_INTERFACE);
    EXPECT_TRUE(sent(kFirst, "INHOUSE:PSEUDO 0"));
    EXPECT_FALSE(dimmed(MAIN_REG_MASK));
    EXPECT_FALSE(dimmed(MAIN_CLEAR_LATCH));
    EXPECT_TRUE(dimmed(MAIN_IACK_RESPONSE)) << "the register mask is off";
}

TEST_F(ModuleTest, AReplyThatIsNoNumberCountsAsOff) {
    register_interface_in_force();
    ASSERT_EQ(kxsim_force_reply(0, 24, "INHOUSE:PSEUDO?", "on\n", 3, 1), VI_SUCCESS);
    kxui_test::click(main_panel(), MAIN_REG_INTERFACE);
    EXPECT_TRUE(dimmed(MAIN_REG_MASK));
    EXPECT_TRUE(dimmed(MAIN_CLEAR_LATCH));
    EXPECT_TRUE(dimmed(MAIN_IACK_RESPONSE));
}

TEST_F(ModuleTest, TheRegisterMaskEnablesTheAcknowledgeResponse) {
    register_interface_in_force();
    kxui_test::click(main_panel(), MAIN_REG_MASK);
    EXPECT_EQ(popups(), std::vector<std::string>{});
    EXPECT_FALSE(dimmed(MAIN_IACK_RESPONSE));
    EXPECT_TRUE(sent(kFirst, "INHOUSE:REG_ENABLE 1"));
    kxui_test::click(main_panel(), MAIN_REG_MASK);
    EXPECT_TRUE(dimmed(MAIN_IACK_RESPONSE));
}

TEST_F(ModuleTest, AnAcknowledgeResponseOfOneFirstSetsTheLatchBit) {
    register_interface_in_force("INHOUSE:REG_ENABLE 1");
    send("*SRE 4");
    clear_observations();
    ASSERT_FALSE(dimmed(MAIN_IACK_RESPONSE));
    kxui_test::click(main_panel(), MAIN_IACK_RESPONSE);
    const auto writes = writes_to(kFirst);
    ASSERT_GE(writes.size(), 4u);
    EXPECT_EQ(writes[0], "*SRE?");
    EXPECT_EQ(writes[2], "*SRE 5") << "bit 0 added, the other bits kept";
    // The driver turns the parameter into the module's opposite sense.
    EXPECT_TRUE(sent(kFirst, "INHOUSE:REGINT 0"));
    // The switch shows what the driver reads back: the same sense both ways.
    read_back_configuration(false);
    EXPECT_EQ(value_int(main_panel(), MAIN_IACK_RESPONSE), 1);

    // Already set: the same value again. Off: the register is not touched.
    clear_observations();
    kxui_test::click(main_panel(), MAIN_IACK_RESPONSE);
    EXPECT_FALSE(sent(kFirst, "*SRE"));
    EXPECT_TRUE(sent(kFirst, "INHOUSE:REGINT 1"));
    clear_observations();
    kxui_test::click(main_panel(), MAIN_IACK_RESPONSE);
    EXPECT_TRUE(sent(kFirst, "*SRE 5"));
}

TEST_F(ModuleTest, ResetReadsTheModulesResetConfigurationBack) {
    send("INP:RANG 100, (@3)");
    send("INP:DEB 0.01");
    read_back_configuration(false);
    kxui_test::choose(main_panel(), MAIN_CHANNEL_TABLE, 5);
    clear_observations();
    kxui_test::click(main_panel(), MAIN_RESET);
    EXPECT_EQ(popups(), std::vector<std::string>{});
    EXPECT_EQ(writes_to(kFirst).at(0), "*RST");
    EXPECT_EQ(kxui_test::list_labels(main_panel(), MAIN_CHANNEL_TABLE)[2], row(3, "10", "NORMAL", "0.000"));
    EXPECT_DOUBLE_EQ(value_double(main_panel(), MAIN_DEBOUNCE), 9.6e-06);
    EXPECT_EQ(kxui_test::highlighted_row(main_panel(), MAIN_CHANNEL_TABLE), 0);
    EXPECT_EQ(value_int(main_panel(), MAIN_SLOT), 3);
    EXPECT_EQ(value_int(main_panel(), MAIN_CONNECTED), 1);
}

TEST_F(ModuleTest, ResetWithoutAConnectionSendsNothing) {
    state().connected = 0;
    kxui_test::click(main_panel(), MAIN_RESET);
    EXPECT_EQ(popups(), std::vector<std::string>{"ERROR / Device not open"});
    EXPECT_TRUE(all_writes().empty());
}

TEST_F(ModuleTest, TheAboutPanelShowsBothRevisionsAndClosesOnAClick) {
    kxui_test::click(main_panel(), MAIN_ABOUT);
    ASSERT_GT(state().about_hndl, 0);
    const int about = state().about_hndl;
    EXPECT_TRUE(kxui_test::is_visible(about));
    EXPECT_TRUE(kxui_test::panel_dimmed(main_panel()));
    EXPECT_EQ(value_text(about, ABOUT_DRIVER_REV), "1.4");
    EXPECT_EQ(value_text(about, ABOUT_OTHER_REV), "Not Available");
    EXPECT_EQ(value_text(about, ABOUT_INSTR_REV), "2.10");
    kxui_test::click_panel(about);
    EXPECT_EQ(state().about_hndl, 0);
    EXPECT_FALSE(kxui_test::panel_dimmed(main_panel()));
    kxui_test::flush();
    EXPECT_EQ(kxui_test::open_panels(), 1);
}

TEST_F(ModuleTest, AFailedRevisionQueryLeavesTheFormsTexts) {
    ASSERT_TRUE(fail_write_of("*IDN?", [this] {
        kxui_test::click(main_panel(), MAIN_ABOUT);
        kxui_test::click_panel(state().about_hndl);
    }));
    kxui_test::click(main_panel(), MAIN_ABOUT);
    EXPECT_EQ(popups(), std::vector<std::string>{"ERROR / Error querying revision information"});
    EXPECT_EQ(value_text(state().about_hndl, ABOUT_DRIVER_REV), "Unknown");
    EXPECT_EQ(value_text(state().about_hndl, ABOUT_INSTR_REV), "Unknown");
    EXPECT_TRUE(kxui_test::is_visible(state().about_hndl)) << "open until clicked";
    kxui_test::click_panel(state().about_hndl);
    EXPECT_EQ(state().about_hndl, 0);
}

TEST_F(ModuleTest, ALongFirmwareRevisionIsCutToItsField) {
    const std::string idn = "KX Instruments,KX720,0720024,REV-ABCDEFGHIJKLMNOPQRSTUVWXYZ-0123456789\n";
    ASSERT_EQ(kxsim_force_reply(0, 24, "*IDN?", idn.data(), idn.size(), 1), VI_SUCCESS);
    kxui_test::click(main_panel(), MAIN_ABOUT);
    EXPECT_EQ(value_text(state().about_hndl, ABOUT_INSTR_REV), "REV-ABCDEFGHIJKLMNO");
    kxui_test::click_panel(state().about_hndl);
}

}  // namespace
}  // namespace paneltest
