// The configuration read-back after a connection, and set_error's report of
// the driver's status.
#include "panel_fixture.h"

namespace paneltest {
namespace {

// A query the module does not answer (the read times out; the module then
// holds a 488.2 query error for the next exchange).
void silence(const char* query) { ASSERT_EQ(kxsim_force_reply(0, 24, query, "", 0, 1), VI_SUCCESS) << query; }

void read_back() { soft::read_back_configuration(false); }

struct FailingStep {
    const char* name;
    const char* query;
    const char* popup;
};

class ReadBackStepTest : public PanelTest, public ::testing::WithParamInterface<FailingStep> {};

// Each failing step shows its popup and the later steps still run: the
// module's reset configuration, with channel 5 at 100 V and inverted and
// both register switches on, shows up wherever the step did not fail.
TEST_P(ReadBackStepTest, OneFailingStepDoesNotStopTheOthers) {
    const FailingStep& c = GetParam();
    start();
    char reply[soft::kReplySize];
    ASSERT_EQ(kxcmp_direct_io(soft::state().instr_hndl, "INHOUSE:PSEUDO 1", reply), VI_SUCCESS);
    ASSERT_EQ(kxsim_power_cycle(0, 24), VI_SUCCESS);  // the register interface comes into force
    for (const char* command : {"INP:RANG 100, (@5)", "INP:POL INV, (@5)", "INP:DEB 0.001", "OUTP:POL:EXT:LATC INV",
                                "INHOUSE:REG_ENABLE 1"}) {
        ASSERT_EQ(kxcmp_direct_io(soft::state().instr_hndl, command, reply), VI_SUCCESS) << command;
    }
    clear_observations();
    ASSERT_TRUE(fail_write_of(c.query, read_back));
    read_back();

    const int main = main_panel();
    const std::string query = c.query;
    EXPECT_EQ(popups(), (std::vector<std::string>{std::string("ERROR / ") + c.popup}));
    const auto rows = kxui_test::list_labels(main, soft::MAIN_CHANNEL_TABLE);
    ASSERT_EQ(rows.size(), 16u);
    if (query != "INP:MASK? 1") {
        EXPECT_EQ(rows[4], row(5, "100", "INVERTED", "0.000"));
    }
    if (query != "INP:DEB?") {
        EXPECT_DOUBLE_EQ(value_double(main, soft::MAIN_DEBOUNCE), 0.0009984);
    }
    if (query != "OUTP:POL:EXT:LATC?") {
        EXPECT_EQ(value_int(main, soft::MAIN_LATCHED_POLARITY), 0);
    }
    if (query != "INHOUSE:PSEUDO?") {
        EXPECT_EQ(value_int(main, soft::MAIN_REG_INTERFACE), 1);
        EXPECT_EQ(value_int(main, soft::MAIN_REG_MASK), 1);
        EXPECT_FALSE(kxui_test::is_dimmed(main, soft::MAIN_IACK_RESPONSE));
    }
    // The step after a failure succeeds, and its success clears the LED.
    EXPECT_EQ(value_int(main, soft::MAIN_ERROR), query == "INHOUSE:PSEUDO?" ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Steps, ReadBackStepTest,
                         ::testing::Values(FailingStep{"channels", "INP:MASK? 1", "Error querying channel parameters"},
                                           FailingStep{"debounce", "INP:DEB?", "Error querying the debounce time"},
                                           FailingStep{"polarity", "OUTP:POL:EXT:LATC?",
                                                       "Error querying the interrupt polarity"},
                                           FailingStep{"register_interface", "INHOUSE:PSEUDO?",
                                                       "Error querying the register interface and associated "
                                                       "parameters"}),
                         [](const auto& p) { return std::string(p.param.name); });

using ReadBackTest = PanelTest;

TEST_F(ReadBackTest, AFailedFirstChannelQueryLeavesTheInitialRowsAndFields) {
    const unsigned nth = write_number("INP:MASK? 1", [this] { start(); });
    TearDown();
    SetUp();
    ASSERT_GT(nth, 0u);
    ASSERT_EQ(kxsim_fail_call(KXSIM_OP_viWrite, nth, VI_ERROR_IO), VI_SUCCESS);
    start();
    const int main = main_panel();
    EXPECT_EQ(popups(), std::vector<std::string>{"ERROR / Error querying channel parameters"});
    std::vector<std::string> initial;
    for (int ch = 1; ch <= 16; ++ch) initial.push_back(row(ch, "100", "NORMAL", "0.469"));
    EXPECT_EQ(kxui_test::list_labels(main, soft::MAIN_CHANNEL_TABLE), initial);
    // The fields keep the form's values.
    EXPECT_EQ(value_int(main, soft::MAIN_RANGE), 1);
    EXPECT_NEAR(value_double(main, soft::MAIN_THRESHOLD), 0.469, 1e-9);
}

TEST_F(ReadBackTest, AFailureAtALaterChannelKeepsTheChannelsReadSoFar) {
    start();
    char reply[soft::kReplySize];
    ASSERT_EQ(kxcmp_direct_io(soft::state().instr_hndl, "INP:RANG 100, (@2)", reply), VI_SUCCESS);
    clear_observations();
    ASSERT_TRUE(fail_write_of("INP:MASK? 8", soft::update_globals_to_reflect_instr));
    soft::update_globals_to_reflect_instr();
    EXPECT_EQ(soft::state().channels[1].range, 1) << "channel 2 was read";
    EXPECT_EQ(soft::state().channels[7].range, 0) << "channel 8 keeps its earlier value";
    EXPECT_EQ(value_int(main_panel(), soft::MAIN_CHANNEL), 1);
}

// ---- set_error ----------------------------------------------------------------

TEST_F(ReadBackTest, AModuleErrorShowsOneEntryOfItsErrorQueue) {
    start();
    char reply[soft::kReplySize];
    kxcmp_direct_io(soft::state().instr_hndl, "BOGUS:COMMAND", reply);
    clear_observations();
    soft::set_error(kxcmp_ERROR_INSTRUMENT_ERROR);
    EXPECT_EQ(value_int(main_panel(), soft::MAIN_ERROR), 1);
    EXPECT_EQ(popups(), std::vector<std::string>{"Error / Instrument Error : -113, \"Undefined header\"\n"});
    const auto writes = writes_to(kFirst);
    EXPECT_EQ(std::count(writes.begin(), writes.end(), "SYST:ERR?"), 1) << "one entry taken from the queue";
}

TEST_F(ReadBackTest, AnEmptyErrorQueueShowsNothing) {
    start();
    clear_observations();
    soft::set_error(kxcmp_ERROR_INSTRUMENT_ERROR);
    EXPECT_EQ(popups(), std::vector<std::string>{});
    EXPECT_EQ(value_int(main_panel(), soft::MAIN_ERROR), 1);
}

TEST_F(ReadBackTest, AFailingErrorQueryIsReported) {
    start();
    clear_observations();
    silence("SYST:ERR?");
    soft::set_error(kxcmp_ERROR_INSTRUMENT_ERROR);
    EXPECT_EQ(popups(), std::vector<std::string>{"Error / Error in querying System Error"});
}

TEST_F(ReadBackTest, ALongErrorTextIsCutToThePopupsBuffer) {
    start();
    const std::string text(300, 'x');
    const std::string reply = "-200,\"" + text + "\"\n";
    ASSERT_EQ(kxsim_force_reply(0, 24, "SYST:ERR?", reply.data(), reply.size(), 1), VI_SUCCESS);
    clear_observations();
    soft::set_error(kxcmp_ERROR_INSTRUMENT_ERROR);
    const auto shown = kxui_test::popups();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text.size(), 199u);
    EXPECT_EQ(shown[0].text, ("Instrument Error : -200, \"" + text).substr(0, 199));
}

TEST_F(ReadBackTest, OtherFailuresOnlyLightTheLedAndSuccessClearsIt) {
    start();
    clear_observations();
    soft::set_error(VI_ERROR_TMO);
    EXPECT_EQ(value_int(main_panel(), soft::MAIN_ERROR), 1);
    EXPECT_TRUE(all_writes().empty());
    soft::set_error(VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(value_int(main_panel(), soft::MAIN_ERROR), 0);
    EXPECT_EQ(popups(), std::vector<std::string>{});
}

}  // namespace
}  // namespace paneltest
