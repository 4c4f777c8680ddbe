// The channel selection panel: ticks read from the module, each change sent
// as it is made.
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

TEST_F(ChannelSelectTest, EnableAllReachesTheModule) {
    kxui_test::click(main_panel(), MAIN_SELECT_CHANNELS);
    clear_observations();
    kxui_test::click(state().select_channel_hndl, SELECT_ALL);
    EXPECT_EQ(writes_to(kFirst).at(0), "INP:MASK 1, (@1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16)");
    EXPECT_EQ(ticked().size(), 16u);
    EXPECT_EQ(module_mask(7), "1");
    kxui_test::click(state().select_channel_hndl, SELECT_ALL);
    EXPECT_TRUE(ticked().empty());
    EXPECT_EQ(module_mask(1), "0");
}

TEST_F(ChannelSelectTest, AFailedEnableAllKeepsTheTicksTheModuleHas) {
    kxui_test::click(main_panel(), MAIN_SELECT_CHANNELS);
    ASSERT_EQ(kxsim_fail_call(KXSIM_OP_viWrite, 1, VI_ERROR_IO), VI_SUCCESS);
    kxui_test::click(state().select_channel_hndl, SELECT_ALL);
    EXPECT_EQ(popups(), std::vector<std::string>{"ERROR / Error enabling/disabling channels"});
    EXPECT_EQ(ticked(), (std::vector<int>{0, 15}));
    EXPECT_EQ(value_int(state().select_channel_hndl, SELECT_ALL), 0);
    kxui_test::click(state().select_channel_hndl, SELECT_CANCEL);
    EXPECT_EQ(state().select_channel_hndl, 0);
    EXPECT_FALSE(kxui_test::panel_dimmed(main_panel()));
}

}  // namespace
}  // namespace paneltest
