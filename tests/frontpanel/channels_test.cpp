// Channel settings, debounce time and output polarities on the main panel.
#include "panel_fixture.h"

namespace paneltest {
namespace {

using namespace soft;

class ChannelsTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        start();
        clear_observations();
    }
};

TEST_F(ChannelsTest, ChoosingAChannelShowsItsStoredSettingsWithoutTalkingToTheModule) {
    state().channels[4].range = 1;
    state().channels[4].polarity = 0;
    state().channels[4].threshold = 2.5f;
    kxui_test::choose(main_panel(), MAIN_CHANNEL, 4);
    EXPECT_EQ(kxui_test::highlighted_row(main_panel(), MAIN_CHANNEL_TABLE), 4);
    EXPECT_EQ(value_int(main_panel(), MAIN_RANGE), 1);
    EXPECT_EQ(value_int(main_panel(), MAIN_POLARITY), 0);
    EXPECT_DOUBLE_EQ(value_double(main_panel(), MAIN_THRESHOLD), 2.5);
    EXPECT_TRUE(all_writes().empty());
}

TEST_F(ChannelsTest, HighlightingARowSelectsItsChannel) {
    state().channels[8].range = 1;
    state().channels[8].threshold = -3.25f;
    kxui_test::choose(main_panel(), MAIN_CHANNEL_TABLE, 8);
    EXPECT_EQ(value_int(main_panel(), MAIN_CHANNEL), 9);
    EXPECT_EQ(value_int(main_panel(), MAIN_RANGE), 1);
    EXPECT_DOUBLE_EQ(value_double(main_panel(), MAIN_THRESHOLD), -3.25);
    EXPECT_TRUE(all_writes().empty());
}

struct Update {
    const char* typed;
    const char* command;  // what the module receives
    const char* row;      // the row after the read-back
};

class UpdateTest : public ChannelsTest, public ::testing::WithParamInterface<Update> {};

TEST_P(UpdateTest, SendsTheChannelWithinTheLimitsAndShowsWhatTheModuleReports) {
    const Update& c = GetParam();
    const int main = main_panel();
    kxui_test::choose(main, MAIN_CHANNEL, 4);
    kxui_test::click(main, MAIN_RANGE);  // 10 V -> 100 V
    kxui_test::type_into(main, MAIN_THRESHOLD, c.typed);
    kxui_test::click(main, MAIN_UPDATE);
    EXPECT_EQ(popups(), std::vector<std::string>{});
    const auto writes = writes_to(kFirst);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes[0], c.command);
    EXPECT_EQ(kxui_test::list_labels(main, MAIN_CHANNEL_TABLE)[4], c.row);
    EXPECT_EQ(kxui_test::highlighted_row(main, MAIN_CHANNEL_TABLE), 4);
    EXPECT_EQ(value_int(main, MAIN_CHANNEL), 5);
    EXPECT_EQ(state().channels[4].range, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Thresholds, UpdateTest,
    ::testing::Values(Update{"2.5", "INP:OFFS 2.500000, (@5);POL NORM, (@5);RANG 100, (@5)",
                             "\033p20l5\033p90l100\033p160lNORMAL\033p240l2.520"},
                      Update{"12", "INP:OFFS 9.960000, (@5);POL NORM, (@5);RANG 100, (@5)",
                             "\033p20l5\033p90l100\033p160lNORMAL\033p240l9.960"},
                      Update{"-15", "INP:OFFS -10.000000, (@5);POL NORM, (@5);RANG 100, (@5)",
                             "\033p20l5\033p90l100\033p160lNORMAL\033p240l-10.000"},
                      // Typed past the field's own limits: clamped there first.
                      Update{"1e9", "INP:OFFS 9.960000, (@5);POL NORM, (@5);RANG 100, (@5)",
                             "\033p20l5\033p90l100\033p160lNORMAL\033p240l9.960"}));

TEST_F(ChannelsTest, AFailedSendKeepsTheEnteredValuesInTheTable) {
    const int main = main_panel();
    kxui_test::choose(main, MAIN_CHANNEL, 0);
    kxui_test::type_into(main, MAIN_THRESHOLD, "12");
    ASSERT_TRUE(fail_write_of("INP:OFFS 9.960000, (@1);POL NORM, (@1);RANG 10, (@1)",
                              [main] { kxui_test::click(main, MAIN_UPDATE); }));
    kxui_test::type_into(main, MAIN_THRESHOLD, "12");
    kxui_test::click(main, MAIN_UPDATE);
    EXPECT_EQ(popups(), std::vector<std::string>{"ERROR / Error configuring Channels"});
    EXPECT_EQ(kxui_test::list_labels(main, MAIN_CHANNEL_TABLE)[0], row(1, "10", "NORMAL", "12.000"));
    EXPECT_FLOAT_EQ(state().channels[0].threshold, 12.0f);
    EXPECT_EQ(value_int(main, MAIN_ERROR), 1);
}

TEST_F(ChannelsTest, TheDebounceTimeShowsAsTheModuleRoundsIt) {
    kxui_test::type_into(main_panel(), MAIN_DEBOUNCE, "0.001");
    EXPECT_EQ(writes_to(kFirst), (std::vector<std::string>{"INP:DEB 0.001000", "*ESR?", "INP:DEB?", "*ESR?"}));
    EXPECT_DOUBLE_EQ(value_double(main_panel(), MAIN_DEBOUNCE), 0.0009984);
    clear_observations();
    // Beyond the longest time the field holds, the longest is sent.
    kxui_test::type_into(main_panel(), MAIN_DEBOUNCE, "5");
    EXPECT_EQ(writes_to(kFirst).at(0), "INP:DEB 0.629146");
    EXPECT_DOUBLE_EQ(value_double(main_panel(), MAIN_DEBOUNCE), 0.6291456);
    EXPECT_EQ(popups(), std::vector<std::string>{});
}

TEST_F(ChannelsTest, LeavingTheDebounceFieldAfterAnEditSendsIt) {
    kxui_test::type_into(main_panel(), MAIN_DEBOUNCE, "0.002", false);
    EXPECT_EQ(writes_to(kFirst).at(0), "INP:DEB 0.002000");
}

TEST_F(ChannelsTest, EitherOutputSwitchSendsBothPolarities) {
    kxui_test::click(main_panel(), MAIN_LATCHED_POLARITY);
    EXPECT_EQ(writes_to(kFirst), (std::vector<std::string>{"OUTP:POL:EXT:LATC INV;:OUTP:POL:EXT:INT NORM", "*ESR?"}));
    clear_observations();
    kxui_test::click(main_panel(), MAIN_IRQ_POLARITY);
    EXPECT_EQ(writes_to(kFirst), (std::vector<std::string>{"OUTP:POL:EXT:LATC INV;:OUTP:POL:EXT:INT INV", "*ESR?"}));
    EXPECT_EQ(popups(), std::vector<std::string>{});
}

}  // namespace
}  // namespace paneltest
