// The direct I/O panel: commands and queries, the reply box, the error
// history.
#include "panel_fixture.h"

namespace paneltest {
namespace {

using namespace soft;

class DirectIoTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        start();
        kxui_test::click(main_panel(), MAIN_DIRECT_IO);
        ASSERT_GT(state().direct_hndl, 0);
        clear_observations();
    }
    int direct() const { return state().direct_hndl; }
    void send(const std::string& command) {
        kxui_test::type_into(direct(), DIRECT_COMMAND, command, false);
        kxui_test::click(direct(), DIRECT_SEND);
    }
    int lines(int box) {
        int n = -1;
        EXPECT_EQ(GetNumTextBoxLines(direct(), box, &n), 0);
        return n;
    }
};

TEST_F(DirectIoTest, AQueryShowsItsReplyACommandDimsTheReplyBox) {
    EXPECT_TRUE(kxui_test::panel_dimmed(main_panel()));
    send("*IDN?");
    EXPECT_FALSE(kxui_test::is_dimmed(direct(), DIRECT_RESPONSE));
    EXPECT_EQ(value_text(direct(), DIRECT_RESPONSE), "KX Instruments,KX720,0720024,2.10");
    const auto writes = writes_to(kFirst);
    EXPECT_EQ(writes.front(), "*IDN?");
    EXPECT_EQ(std::count(writes.begin(), writes.end(), "SYST:ERR?"), 1);
    send("*RST");
    EXPECT_TRUE(kxui_test::is_dimmed(direct(), DIRECT_RESPONSE));
    EXPECT_EQ(lines(DIRECT_RESPONSE), 0);
    EXPECT_EQ(lines(DIRECT_ERRORS), 0);
    EXPECT_EQ(value_text(direct(), DIRECT_COMMAND), "*RST") << "the command stays for another send";
    EXPECT_EQ(popups(), std::vector<std::string>{});
}

TEST_F(DirectIoTest, EnterInTheCommandFieldSendsToo) {
    kxui_test::type_into(direct(), DIRECT_COMMAND, "INP:MASK? 3");
    EXPECT_EQ(writes_to(kFirst).at(0), "INP:MASK? 3");
    EXPECT_EQ(value_text(direct(), DIRECT_RESPONSE), "0");
}

TEST_F(DirectIoTest, AnEmptyCommandSendsNothing) {
    send("");
    EXPECT_TRUE(all_writes().empty());
    EXPECT_EQ(popups(), std::vector<std::string>{});
}

TEST_F(DirectIoTest, AFlaggedErrorIsShownByItsPopupAndListedInTheHistory) {
    // The driver flags the command error: set_error's popup takes the entry
    // from the module's queue, and the history lists it all the same.
    send("BOGUS:CMD 3");
    EXPECT_EQ(popups(), std::vector<std::string>{"Error / Instrument Error : -113, \"Undefined header\"\n"});
    EXPECT_EQ(lines(DIRECT_ERRORS), 1);
    EXPECT_EQ(value_text(direct(), DIRECT_ERRORS), "-113, \"Undefined header\"");
    EXPECT_EQ(state().error_line_count, 1);
    EXPECT_EQ(value_int(main_panel(), MAIN_ERROR), 0) << "the error query itself succeeded";
    const auto writes = writes_to(kFirst);
    EXPECT_EQ(std::count(writes.begin(), writes.end(), "SYST:ERR?"), 2) << "the popup's entry and the next one";

    // An error the driver's check does not flag is found by the history's
    // own query, after the earlier lines.
    clear_observations();
    const char entry[] = "-310,\"System error\"\n";
    ASSERT_EQ(kxsim_force_reply(0, 24, "SYST:ERR?", entry, sizeof entry - 1, 1), VI_SUCCESS);
    send("*OPC");
    EXPECT_EQ(popups(), std::vector<std::string>{});
    EXPECT_EQ(value_text(direct(), DIRECT_ERRORS), "-113, \"Undefined header\"\n-310, \"System error\"");
}

TEST_F(DirectIoTest, TwoErrorsOfOneSendAreListedOldestFirst) {
    // An execution error, then a command error that ends the message.
    send("INP:DEB 99;BOGUS:CMD 3");
    EXPECT_EQ(popups(), std::vector<std::string>{"Error / Instrument Error : -222, \"Data out of range\"\n"});
    EXPECT_EQ(value_text(direct(), DIRECT_ERRORS), "-222, \"Data out of range\"\n-113, \"Undefined header\"");
    EXPECT_EQ(state().error_line_count, 2);
}

TEST_F(DirectIoTest, TheCommandFieldHoldsNinetyNineCharacters) {
    const std::string long_query = "*IDN?" + std::string(95, ' ');  // 100 characters typed
    kxui_test::type_into(direct(), DIRECT_COMMAND, long_query, false);
    EXPECT_EQ(value_text(direct(), DIRECT_COMMAND).size(), 99u);
    kxui_test::click(direct(), DIRECT_SEND);
    EXPECT_EQ(writes_to(kFirst).at(0), long_query.substr(0, 99));
}

TEST_F(DirectIoTest, TheHistoryKeepsTheNewestHundredLines) {
    for (int i = 1; i <= 101; ++i) {
        const std::string entry = "-310,\"entry " + std::to_string(i) + "\"\n";
        ASSERT_EQ(kxsim_force_reply(0, 24, "SYST:ERR?", entry.data(), entry.size(), 1), VI_SUCCESS);
        send("*OPC");
    }
    EXPECT_EQ(lines(DIRECT_ERRORS), 100);
    EXPECT_EQ(state().error_line_count, 100);
    const std::string text = value_text(direct(), DIRECT_ERRORS);
    EXPECT_EQ(text.substr(0, text.find('\n')), "-310, \"entry 2\"") << "the oldest went";
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), "-310, \"entry 101\"");
}

TEST_F(DirectIoTest, ReopeningStartsWithAnEmptyHistory) {
    const char entry[] = "-310,\"System error\"\n";
    ASSERT_EQ(kxsim_force_reply(0, 24, "SYST:ERR?", entry, sizeof entry - 1, 1), VI_SUCCESS);
    send("*OPC");
    kxui_test::click(direct(), DIRECT_DONE);
    EXPECT_EQ(state().direct_hndl, 0);
    EXPECT_FALSE(kxui_test::panel_dimmed(main_panel()));
    kxui_test::click(main_panel(), MAIN_DIRECT_IO);
    EXPECT_EQ(lines(DIRECT_ERRORS), 0);
    EXPECT_EQ(state().error_line_count, 0);
}

TEST_F(DirectIoTest, AFailedErrorQueryHidesTheReply) {
    ASSERT_TRUE(fail_write_of("SYST:ERR?", [this] { send("*IDN?"); }));
    send("*IDN?");
    EXPECT_EQ(popups(), std::vector<std::string>{"Error / Error querying the System Error Queue"});
    EXPECT_EQ(lines(DIRECT_RESPONSE), 0);
}

}  // namespace
}  // namespace paneltest
