// The channel selection panel: ticks read from the module, each change sent
// as it is made.
#include <QWidget>

#include "panel_fixture.h"

namespace paneltest {
namespace {

using namespace soft;

class ChannelSelectTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        start();
        char reply[kReplySize];
        ASSERT_EQ(kxcmp_direct_io(state().instr_hndl, "INP:MASK 1, (@1,16)", reply), VI_SUCCESS);
        clear_observations();
    }
    std::vector<int> ticked() {
        std::vector<int> out;
        for (int i = 0; i < kChannels; ++i) {
            int checked = 0;
            EXPECT_EQ(IsListItemChecked(state().select_channel_hndl, SELECT_CHANNELS, i, &checked), 0);
            if (checked) out.push_back(i);
        }
        return out;
    }
    std::string module_mask(int channel) {
        char reply[kReplySize] = {};
        kxcmp_direct_io(state().instr_hndl, ("INP:MASK? " + std::to_string(channel)).c_str(), reply);
        return one_line(reply);
    }
};

TEST_F(ChannelSelectTest, OpensWithTheEnabledChannelsTicked) {
    kxui_test::click(main_panel(), MAIN_SELECT_CHANNELS);
    ASSERT_GT(state().select_channel_hndl, 0);
    EXPECT_EQ(ticked(), (std::vector<int>{0, 15}));
    EXPECT_TRUE(kxui_test::panel_dimmed(main_panel()));
    const auto writes = writes_to(kFirst);
    EXPECT_EQ(writes.front(), "INP:MASK? 1");
    EXPECT_EQ(writes[writes.size() - 2], "INP:MASK? 16");
}

TEST_F(ChannelSelectTest, EachCheckMarkIsSentAsItChanges) {
    kxui_test::click(main_panel(), MAIN_SELECT_CHANNELS);
    clear_observations();
    kxui_test::toggle_check(state().select_channel_hndl, SELECT_CHANNELS, 4);
    EXPECT_EQ(writes_to(kFirst), (std::vector<std::string>{"INP:MASK 1, (@5)", "*ESR?"}));
    clear_observations();
    kxui_test::toggle_check(state().select_channel_hndl, SELECT_CHANNELS, 4);
    EXPECT_EQ(writes_to(kFirst), (std::vector<std::string>{"INP:MASK 0, (@5)", "*ESR?"}));
    EXPECT_EQ(popups(), std::vector<std::string>{});
}

TEST_F(ChannelSelectTest, AFailedQueryShowsOnePopupAndNoPanel) {
    ASSERT_TRUE(fail_write_of("INP:MASK? 7", [this] {
        kxui_test::click(main_panel(), MAIN_SELECT_CHANNELS);
        kxui_test::click(state().select_channel_hndl, SELECT_CANCEL);
    }));
    kxui_test::click(main_panel(), MAIN_SELECT_CHANNELS);
    EXPECT_EQ(popups(), std::vector<std::string>{"ERROR / Error querying the channel masks"});
    EXPECT_EQ(state().select_channel_hndl, 0);
    EXPECT_FALSE(kxui_test::panel_dimmed(main_panel()));
    const auto writes = writes_to(kFirst);
    EXPECT_EQ(std::count(writes.begin(), writes.end(), "INP:MASK? 8"), 0) << "the queries stop";
    kxui_test::flush();
    EXPECT_EQ(kxui_test::open_panels(), 1);
}

// Enable All and Disable All: one driver call for the 16 channels, the
// ticks follow the module; a failed call leaves both the ticks and the module.
struct AllButton {
    const char* name;
    int control;
    const char* command;
    std::vector<int> ticked_after;
    const char* mask_after;  // INP:MASK? 7 afterwards
};

class AllButtonTest : public ChannelSelectTest, public ::testing::WithParamInterface<AllButton> {};

TEST_P(AllButtonTest, OneCallAndTheTicksFollow) {
    const AllButton& b = GetParam();
    kxui_test::click(main_panel(), MAIN_SELECT_CHANNELS);
    clear_observations();
    kxui_test::click(state().select_channel_hndl, b.control);
    EXPECT_EQ(writes_to(kFirst), (std::vector<std::string>{b.command, "*ESR?"})) << "one driver call";
    EXPECT_EQ(ticked(), b.ticked_after);
    EXPECT_EQ(popups(), std::vector<std::string>{});
    EXPECT_EQ(module_mask(7), b.mask_after);
    // Pressed again: the same again, nothing toggles back.
    kxui_test::click(state().select_channel_hndl, b.control);
    EXPECT_EQ(ticked(), b.ticked_after);
}

TEST_P(AllButtonTest, AFailedCallLeavesTheTicksAndTheModule) {
    const AllButton& b = GetParam();
    kxui_test::click(main_panel(), MAIN_SELECT_CHANNELS);
    ASSERT_EQ(kxsim_fail_call(KXSIM_OP_viWrite, 1, VI_ERROR_IO), VI_SUCCESS);
    kxui_test::click(state().select_channel_hndl, b.control);
    EXPECT_EQ(popups(), std::vector<std::string>{"ERROR / Error enabling/disabling channels"});
    EXPECT_EQ(ticked(), (std::vector<int>{0, 15}));
    EXPECT_EQ(module_mask(1), "1");
    EXPECT_EQ(module_mask(7), "0");
    EXPECT_EQ(value_int(main_panel(), MAIN_ERROR), 1);
    kxui_test::click(state().select_channel_hndl, SELECT_CANCEL);
    EXPECT_EQ(state().select_channel_hndl, 0);
    EXPECT_FALSE(kxui_test::panel_dimmed(main_panel()));
}

std::vector<int> every_channel() {
    std::vector<int> all(kChannels);
    for (int i = 0; i < kChannels; ++i) all[i] = i;
    return all;
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, AllButtonTest,
    ::testing::Values(AllButton{"enable_all", SELECT_ALL, "INP:MASK 1, (@1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16)",
                                every_channel(), "1"},
                      AllButton{"disable_all", SELECT_NONE, "INP:MASK 0, (@1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16)",
                                {}, "0"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ChannelSelectTest, DisableAllStandsBesideEnableAll) {
    kxui_test::click(main_panel(), MAIN_SELECT_CHANNELS);
    const QWidget* enable = kxui_test::widget(state().select_channel_hndl, SELECT_ALL);
    const QWidget* disable = kxui_test::widget(state().select_channel_hndl, SELECT_NONE);
    ASSERT_TRUE(enable && disable);
    EXPECT_EQ(enable->y(), disable->y());
    EXPECT_GT(disable->x(), enable->x());
}

}  // namespace
}  // namespace paneltest
