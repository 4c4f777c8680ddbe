// Functions made of several steps: where each build stores its results, the
// step codes, the self-test's pause, and what a failure in the middle leaves.
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace drvt {
namespace {

using StepTest = SessionTest;

// A transfer that fails with VI_ERROR_IO: the nth (from 1) call of op.
struct Failing {
    // A default Failing has nth 0, so run() arms no transfer failure and the case relies on its
    // forced replies alone.
    int op = KXSIM_OP_viRead;
    unsigned nth = 0;  // 0: none
};

// What a query's out-parameters hold when a step after its reply fails:
// forced replies (and a failing read), the call, which describes its
// out-parameters in a line, and that line in each build.
struct StoreCase {
    const char* what;
    // Query and reply pairs. A forced "*ESR?" reply answers the check that follows the query, so
    // "32" there makes that check fail after the query's own reply has arrived.
    std::vector<std::pair<const char*, const char*>> replies;
    Failing failing;
    // Each call starts its out-parameters at values the forced replies cannot produce, such as 7
    // against a reply of 513. A value left alone can then be told from a stored one.
    std::function<ViStatus(std::string&)> call;
    // The status is the same in both builds; only what was stored may differ between the two lines
    // below.
    ViStatus expected;
    const char* library;
    const char* front_panel;
};

// Joins the items with single spaces and puts none in front, because the separator depends on
// whether the line is still empty: {"7", "7", "last *ESR?"} becomes "7 7 last *ESR?".
std::string words(std::initializer_list<std::string> items) {
    std::string line;
    for (const std::string& item : items) line += (line.empty() ? "" : " ") + item;
    return line;
}

// Taking the array by reference lets N be deduced and the range-for work, so a case table must be
// passed as an array, not as a pointer.
template <size_t N>
void run(const StoreCase (&cases)[N]) {
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Forced replies outlive a case unless cleared. The second register-interface case needs
        // its first "*ESR?" check to pass, although the case before it forced that reply to 32.
        kxsim_clear_faults();
        for (const auto& [query, reply] : c.replies) force_reply(query, reply);
        // Armed just before the call, so nth counts the transfers the call itself makes.
        if (c.failing.nth != 0) kxsim_fail_call(c.failing.op, c.failing.nth, VI_ERROR_IO);
        std::string out;
        // This must come before the comparison of out, which c.call fills in as it runs.
        EXPECT_EQ(c.call(out), c.expected);
        EXPECT_EQ(out, kFront ? c.front_panel : c.library);
    }
    // A failure armed by the last case may not have been used up, and tests go on using the
    // session after run() returns.
    kxsim_clear_faults();
}

// The error check after the query fails; the front-panel build has stored
// the result already where it stores before the check, the library build
// never has.
TEST_F(StepTest, StoreBeforeCheckOnlyInTheFrontPanelBuild) {
    const StoreCase cases[] = {
        {"self-test", {{"*TST?", "3\n"}, {"*ESR?", "32\n"}}, {},
         [&](std::string& out) {
             // The reply "3" can produce neither -5 nor the marked buffer's content. The
             // front-panel build shows both out-parameters stored, the nonzero result coming with
             // the text "FAILED".
             ViInt16 result = -5;
             Marked message;
             const ViStatus status = kxcmp_self_test(session, &result, message.data());
             out = words({std::to_string(result), message.untouched() ? "untouched" : message.text()});
             return status;
         },
         kxcmp_ERROR_INSTRUMENT_ERROR, "-5 untouched", "3 FAILED"},
        {"read_data", {{"FETC:COND?", "513\n"}, {"*ESR?", "16\n"}}, {},
         [&](std::string& out) {
             // 513 is 0x201 and needs more than one byte, so a value cut to eight bits would show
             // up as 1.
             ViUInt16 value = 7;
             const ViStatus status = kxcmp_read_data(session, 1, &value);
             out = std::to_string(value);
             return status;
         },
         kxcmp_ERROR_INSTRUMENT_ERROR, "7", "513"},
        {"latched register: stored after the check in both builds", {{"FETCH:LATC?", "513\n"}, {"*ESR?", "16\n"}},
         {},
         [&](std::string& out) {
             ViUInt16 value = 7;
             const ViStatus status = kxcmp_query_latched_reg(session, &value);
             out = std::to_string(value);
             return status;
         },
         kxcmp_ERROR_INSTRUMENT_ERROR, "7", "7"},
        {"get_oper_complete", {{"*OPC?", "1\n"}, {"*ESR?", "4\n"}}, {},
         [&](std::string& out) {
             ViInt16 value = 7;
             const ViStatus status = kxcmp_get_oper_complete(session, &value);
             out = std::to_string(value);
             return status;
         },
         kxcmp_ERROR_INSTRUMENT_ERROR, "7", "1"},
        {"query_device_status_reg", {{"*STB?", "96\n"}, {"*ESR?", "32\n"}}, {},
         [&](std::string& out) {
             ViInt32 value = 7;
             const ViStatus status = kxcmp_query_device_status_reg(session, kxcmp_STB_REG, &value);
             out = std::to_string(value);
             return status;
         },
         kxcmp_ERROR_INSTRUMENT_ERROR, "7", "96"},
        {"register interface: the PSEUDO query only", {{"INHOUSE:PSEUDO?", "1\n"}, {"*ESR?", "32\n"}}, {},
         [&](std::string& out) {
             // Only reg takes the reply "1". The last traffic entry being "*ESR?" shows that the
             // failed check ended the function before it sent the next switch's query.
             ViUInt16 reg = 7, mask = 7, iack = 7, latch = 7;
             const ViStatus status = kxcmp_query_reg_interface(session, &reg, &mask, &iack, &latch);
             out = words({std::to_string(reg), std::to_string(mask), "last " + traffic().back()});
             return status;
         },
         kxcmp_ERROR_INSTRUMENT_ERROR, "7 7 last *ESR?", "1 7 last *ESR?"},
        {"register interface: later switches are stored after their check in both builds",
         {{"INHOUSE:PSEUDO?", "1\n"}, {"INHOUSE:REG_ENABLE?", "1\n"}},
         {KXSIM_OP_viRead, 4},  // the check after REG_ENABLE?
         [&](std::string& out) {
             // Reads run in pairs: PSEUDO reply, its check, REG_ENABLE reply, its check. The
             // fourth read fails when the REG_ENABLE reply is already in, yet mask stays 7 in the
             // front-panel build too.
             ViUInt16 reg = 7, mask = 7, iack = 7, latch = 7;
             const ViStatus status = kxcmp_query_reg_interface(session, &reg, &mask, &iack, &latch);
             out = words({std::to_string(reg), std::to_string(mask), std::to_string(iack), std::to_string(latch)});
             return status;
         },
         VI_ERROR_IO, "1 7 7 7", "1 7 7 7"},
    };
    run(cases);
}

TEST_F(StepTest, ErrorQueryStoresBeforeItsFinalCheckOnlyInTheFrontPanelBuild) {
    // The entry is split at the comma: -113 becomes the code and the rest becomes the message.
    force_reply("SYST:ERR?", "-113,\"Undefined header\"\n");
    // Reads: the discarded check's reply, the entry, the final check's reply.
    kxsim_fail_call(KXSIM_OP_viRead, 3, VI_ERROR_IO);
    ViInt32 code = 5;
    Marked message;
    EXPECT_EQ(kxcmp_error_query(session, &code, message.data()), VI_ERROR_IO);
    if (kFront) {
        EXPECT_EQ(code, -113);
        // The quotes and the line end stay in the message, so a caller that shows it has to strip
        // them itself.
        EXPECT_EQ(message.text(), "\"Undefined header\"\n");
    } else {
        EXPECT_EQ(code, 5);
        EXPECT_TRUE(message.untouched());
    }
}

TEST_F(StepTest, ErrorQueryIgnoresAFailingFirstCheck) {
    // The first write is the "*ESR?" of the check whose result is thrown away. Its failure must
    // not keep the queue entry from being fetched.
    kxsim_fail_call(KXSIM_OP_viWrite, 1, VI_ERROR_IO);
    force_reply("SYST:ERR?", "-350,\"Queue overflow\"\n");
    ViInt32 code = 5;
    Marked message;
    // The status tells whether the exchange worked, not what the entry says: code -350 still comes
    // with VI_SUCCESS.
    EXPECT_EQ(kxcmp_error_query(session, &code, message.data()), VI_SUCCESS);
    EXPECT_EQ(code, -350);
}

TEST_F(StepTest, SelfTestPausesFiveSecondsInTheLibraryBuildOnly) {
    ViInt16 result = -1;
    Marked message;
    const double start = now();
    ASSERT_EQ(kxcmp_self_test(session, &result, message.data()), VI_SUCCESS);
    const LongSleeps sleeps = long_sleeps();
    if (kFront) {
        EXPECT_EQ(sleeps.count, 0);
    } else {
        EXPECT_EQ(sleeps.count, 1);
        EXPECT_DOUBLE_EQ(sleeps.total, 5.0);
        // Only a lower bound, as the transfers may take time as well; the exact length of the
        // pause is checked through sleeps.total.
        EXPECT_GE(now() - start, 5.0);
    }
}

// The function writes the polarity command, "*ESR?", the debounce command, "*ESR?". Whatever goes
// wrong in a step, a refused argument, a failed write or a failed check, comes back as that step's
// code, so the VI_ERROR_IO underneath is not visible to the caller.
TEST_F(StepTest, SetBoardParametersStepCodes) {
    struct Case {
        const char* what;
        ViUInt16 irq, latched;
        double debounce;
        unsigned failing_write;  // 0: none
        ViStatus expected;
        // Commands that reached the traffic record. A failing write is not recorded, so failing
        // write 4 leaves 3 entries.
        size_t writes;
    };
    // Arguments are checked step by step, not up front: polarity 2 is refused with nothing
    // written, while debounce 1.0 is refused only after the polarity command and its check, hence
    // 2 writes.
    const Case cases[] = {
        {"all valid", 1, 0, 0.002, 0, VI_SUCCESS, 4},
        {"polarity refused", 2, 0, 0.002, 0, kxcmp_ERROR_SET_INTERRUPT_POLARITY, 0},
        {"debounce refused", 1, 0, 1.0, 0, kxcmp_ERROR_SET_DEBOUNCE, 2},
        {"polarity write fails", 1, 0, 0.002, 1, kxcmp_ERROR_SET_INTERRUPT_POLARITY, 0},
        {"polarity check fails", 1, 0, 0.002, 2, kxcmp_ERROR_SET_INTERRUPT_POLARITY, 1},
        {"debounce write fails", 1, 0, 0.002, 3, kxcmp_ERROR_SET_DEBOUNCE, 2},
        {"debounce check fails", 1, 0, 0.002, 4, kxcmp_ERROR_SET_DEBOUNCE, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kxsim_clear_faults();
        // Without this the count would include the writes of the cases before.
        kxsim_traffic_clear();
        if (c.failing_write) kxsim_fail_call(KXSIM_OP_viWrite, c.failing_write, VI_ERROR_IO);
        EXPECT_EQ(kxcmp_set_board_parameters(session, c.irq, c.latched, c.debounce), c.expected);
        EXPECT_EQ(traffic().size(), c.writes);
    }
}

TEST_F(StepTest, SetBoardParametersKeepsThePolaritiesWhenTheDebounceFails) {
    ASSERT_EQ(kxcmp_config_debounce(session, 0.004), VI_SUCCESS);
    ViReal64 stored = 0;
    // The value read back, not 0.004, is what the end of the test compares with, so the test makes
    // no assumption about how the module rounds it.
    ASSERT_EQ(kxcmp_query_debounce(session, &stored), VI_SUCCESS);
    // The polarities 1 and 0 are valid and go out first; the debounce 1.0 is then refused. Nothing
    // is rolled back, so the module is left with new polarities and its old debounce.
    EXPECT_EQ(kxcmp_set_board_parameters(session, 1, 0, 1.0), kxcmp_ERROR_SET_DEBOUNCE);
    // 9 is not a polarity the query can report here, so the two checks below cannot pass on
    // leftover values.
    ViUInt16 irq = 9, latched = 9;
    ASSERT_EQ(kxcmp_query_interrupt_polarity(session, &irq, &latched), VI_SUCCESS);
    EXPECT_EQ(irq, 1);
    EXPECT_EQ(latched, 0);
    ViReal64 debounce = 0;
    ASSERT_EQ(kxcmp_query_debounce(session, &debounce), VI_SUCCESS);
    EXPECT_DOUBLE_EQ(debounce, stored);
}

// kxcmp_setup_and_read_data with one channel writes, in order: *RST, check,
// INP:MASK, check, INP:OFFS..., check, FETCH:LATC?, check, FETC:RAW?, check,
// FETC:COND?, check.
TEST_F(StepTest, SetupAndReadDataStepCodes) {
    struct Case {
        unsigned failing_write;
        // A failure in the reset step comes back as VISA's own status, while the later steps
        // replace it with their step code.
        ViStatus expected;
        int latched_written, raw_written, cond_written;  // 1 written, 0 untouched
    };
    const int fp = kFront ? 1 : 0;
    // Odd numbers hit a step's command and even ones its check. Write 8, for example, is the check
    // after FETCH:LATC?: the reply 11 has arrived but is not stored in either build, unlike the
    // raw and conditioned values in rows 10 and 12.
    const Case cases[] = {
        {1, VI_ERROR_IO, 0, 0, 0},
        {2, VI_ERROR_IO, 0, 0, 0},
        {3, kxcmp_ERROR_MASK_CHANNELS, 0, 0, 0},
        {4, kxcmp_ERROR_MASK_CHANNELS, 0, 0, 0},
        {5, kxcmp_ERROR_SET_CHANNELS, 0, 0, 0},
        {6, kxcmp_ERROR_SET_CHANNELS, 0, 0, 0},
        {7, kxcmp_ERROR_QUERY_LATCHED, 0, 0, 0},
        {8, kxcmp_ERROR_QUERY_LATCHED, 0, 0, 0},
        {9, kxcmp_ERROR_READ_RAW, 1, 0, 0},
        {10, kxcmp_ERROR_READ_RAW, 1, fp, 0},  // the front-panel build stores before the check
        {11, kxcmp_ERROR_READ_CONDITIONED, 1, 1, 0},
        {12, kxcmp_ERROR_READ_CONDITIONED, 1, 1, fp},
        {0, VI_SUCCESS, 1, 1, 1},
    };
    const ViInt16 channel = 3;
    const ViReal32 threshold = 1.0f;
    const ViInt16 polarity = 1, range = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "failing write " << c.failing_write);
        kxsim_clear_faults();
        // Forced again for each case because the clearing above removes them. The three replies
        // differ, so a value landing in the wrong out-parameter would be noticed.
        force_reply("FETCH:LATC?", "11\n");
        force_reply("FETC:RAW?", "22\n");
        force_reply("FETC:COND?", "33\n");
        if (c.failing_write) kxsim_fail_call(KXSIM_OP_viWrite, c.failing_write, VI_ERROR_IO);
        // 9999 matches none of the forced replies and so marks a value that was not written.
        ViUInt16 latched = 9999, raw = 9999, cond = 9999;
        EXPECT_EQ(kxcmp_setup_and_read_data(session, &channel, 1, &threshold, &polarity, &range, &latched, &raw, &cond),
                  c.expected);
        EXPECT_EQ(latched, c.latched_written ? 11 : 9999);
        EXPECT_EQ(raw, c.raw_written ? 22 : 9999);
        EXPECT_EQ(cond, c.cond_written ? 33 : 9999);
    }
}

TEST_F(StepTest, SetupAndReadDataValidatesThroughItsSteps) {
    const ViInt16 channels[] = {1, 2};
    const ViReal32 thresholds[] = {1.0f, 2.0f};
    const ViInt16 polarities[] = {1, 0};
    const ViInt16 ranges[] = {0, 1};
    // Only the second entry is invalid, which shows whether the whole list is checked before the
    // first channel is configured.
    const ViInt16 bad_range[] = {0, 7};
    ViUInt16 latched = 9999, raw = 9999, cond = 9999;
    // A count of 0 is refused by the masking step, not on entry, so the module has already been
    // reset when the call fails.
    EXPECT_EQ(kxcmp_setup_and_read_data(session, channels, 0, thresholds, polarities, ranges, &latched, &raw, &cond),
              kxcmp_ERROR_MASK_CHANNELS);
    EXPECT_EQ((traffic()), (std::vector<std::string>{"*RST", "*ESR?"}));

    kxsim_traffic_clear();
    EXPECT_EQ(kxcmp_setup_and_read_data(session, channels, 2, thresholds, polarities, bad_range, &latched, &raw, &cond),
              kxcmp_ERROR_SET_CHANNELS);
    // No INP:OFFS command appears, not even for channel 1 with its valid range: the channel step
    // checks all its ranges before it writes.
    EXPECT_EQ((traffic()), (std::vector<std::string>{"*RST", "*ESR?", "INP:MASK 1, (@1,2)", "*ESR?"}));

    // Missing lists end at the step that reads them.
    kxsim_traffic_clear();
    EXPECT_EQ(kxcmp_setup_and_read_data(session, nullptr, 2, thresholds, polarities, ranges, &latched, &raw, &cond),
              kxcmp_ERROR_MASK_CHANNELS);
    EXPECT_EQ((traffic()), (std::vector<std::string>{"*RST", "*ESR?"}));
    // Each list is left out in turn. The four writes are the reset and the mask command, each with
    // its check; the channel step itself sends nothing.
    for (int missing = 0; missing < 3; ++missing) {
        kxsim_traffic_clear();
        EXPECT_EQ(kxcmp_setup_and_read_data(session, channels, 2, missing == 0 ? nullptr : thresholds,
                                            missing == 1 ? nullptr : polarities, missing == 2 ? nullptr : ranges,
                                            &latched, &raw, &cond),
                  kxcmp_ERROR_SET_CHANNELS);
        EXPECT_EQ(traffic().size(), 4u) << missing;
    }

    kxsim_traffic_clear();
    EXPECT_EQ(kxcmp_setup_and_read_data(session, channels, 2, thresholds, polarities, ranges, nullptr, &raw, &cond),
              kxcmp_ERROR_QUERY_LATCHED);
    // Two writes for the reset, two for the mask and two for each of the two channels make 8. The
    // missing pointer is noticed only when the latched register is due to be read, by which time
    // the module is fully set up.
    EXPECT_EQ(traffic().size(), 8u) << "configured completely first";
    EXPECT_EQ(raw, 9999);
    EXPECT_EQ(cond, 9999);

    kxsim_traffic_clear();
    EXPECT_EQ(kxcmp_setup_and_read_data(session, channels, 2, thresholds, polarities, ranges, &latched, nullptr, &cond),
              kxcmp_ERROR_READ_RAW);
    // The conditioned read comes after the raw one, so a missing raw pointer keeps cond from being
    // written.
    EXPECT_EQ(cond, 9999);
    EXPECT_EQ(kxcmp_setup_and_read_data(session, channels, 2, thresholds, polarities, ranges, &latched, &raw, nullptr),
              kxcmp_ERROR_READ_CONDITIONED);

    kxsim_traffic_clear();
    // The reset is the first step to use the session, and its status is passed on unwrapped, so an
    // invalid session gives VISA's code and not a step code.
    EXPECT_EQ(kxcmp_setup_and_read_data(0, channels, 2, thresholds, polarities, ranges, &latched, &raw, &cond),
              VI_ERROR_INV_OBJECT);
    EXPECT_TRUE(traffic().empty());
}

TEST_F(StepTest, ConfigChannelsFailingAtTheSecondOfThree) {
    const ViInt16 channels[] = {1, 2, 3};
    const ViReal32 thresholds[] = {2.5f, 3.5f, 4.5f};
    const ViInt16 polarities[] = {0, 0, 0};
    const ViInt16 ranges[] = {1, 1, 1};
    ViUInt16 mask0;
    ViReal32 before1, before3;
    ViInt16 pol0, range0;
    ASSERT_EQ(kxcmp_query_channel_params(session, 1, &mask0, &before1, &pol0, &range0), VI_SUCCESS);
    // This query overwrites mask0, pol0 and range0, so from here on they describe channel 3. Only
    // the thresholds are kept for both channels; the comparisons at the end depend on this order.
    ASSERT_EQ(kxcmp_query_channel_params(session, 3, &mask0, &before3, &pol0, &range0), VI_SUCCESS);
    kxsim_traffic_clear();
    kxsim_fail_call(KXSIM_OP_viWrite, 3, VI_ERROR_IO);  // the second channel's command
    EXPECT_EQ(kxcmp_config_channels(session, channels, 3, thresholds, polarities, ranges), VI_ERROR_IO);
    // Channel 1's command and its check; the failed write is not recorded.
    EXPECT_EQ(traffic().size(), 2u);

    ViUInt16 mask;
    ViReal32 threshold;
    ViInt16 polarity, range;
    ASSERT_EQ(kxcmp_query_channel_params(session, 1, &mask, &threshold, &polarity, &range), VI_SUCCESS);
    // Makes sure the threshold really moved, since the next check alone would also pass if channel
    // 1 had been near 2.5 from the start.
    EXPECT_NE(threshold, before1);
    EXPECT_NEAR(threshold, 2.5f, 0.04f);
    EXPECT_EQ(polarity, 0);
    EXPECT_EQ(range, 1);
    ASSERT_EQ(kxcmp_query_channel_params(session, 3, &mask, &threshold, &polarity, &range), VI_SUCCESS);
    // Channel 3 comes after the failure, so no command reached it and all its settings must be as
    // before, while channel 1 keeps its new ones.
    EXPECT_FLOAT_EQ(threshold, before3);
    EXPECT_EQ(polarity, pol0);
    EXPECT_EQ(range, range0);
}

TEST_F(StepTest, ConfigChannelsStopsAtAnInstrumentError) {
    const ViInt16 channels[] = {1, 2};
    const ViReal32 thresholds[] = {0.5f, 0.5f};
    const ViInt16 polarities[] = {1, 1};
    const ViInt16 ranges[] = {0, 0};
    // 16 is one of the bits the check counts as an error. Channel 1's command goes out, its check
    // fails, and channel 2 gets no command.
    force_reply("*ESR?", "16\n");
    EXPECT_EQ(kxcmp_config_channels(session, channels, 2, thresholds, polarities, ranges),
              kxcmp_ERROR_INSTRUMENT_ERROR);
    EXPECT_EQ(traffic().size(), 2u);
}

TEST_F(StepTest, QueriesStopAtTheFirstFailureKeepingEarlierValues) {
    const StoreCase cases[] = {
        {"channel parameters: the threshold's reply fails", {{"INP:MASK? 2", "1\n"}}, {KXSIM_OP_viWrite, 3},
         [&](std::string& out) {
             // Write 1 is the mask query, write 2 its check and write 3 the threshold query. The
             // mask is already stored when the third write fails, and later parameters keep their
             // 9.
             ViUInt16 mask = 9;
             ViReal32 threshold = 9.0f;
             ViInt16 polarity = 9, range = 9;
             const ViStatus status = kxcmp_query_channel_params(session, 2, &mask, &threshold, &polarity, &range);
             // std::to_string on a float would give "9.000000", so an untouched threshold is
             // spelled "9" to keep the expected line short.
             out = words({std::to_string(mask), threshold == 9.0f ? "9" : std::to_string(threshold),
                          std::to_string(polarity), std::to_string(range)});
             return status;
         },
         VI_ERROR_IO, "1 9 9 9", "1 9 9 9"},
        {"channel parameters: the range's check finds an error", {{"INP:POL? 2", "NORM\n"}, {"INP:RANG? 2", "100\n"}},
         {KXSIM_OP_viWrite, 8},
         [&](std::string& out) {
             // Four queries with a check each make eight writes, and the eighth is the check after
             // the range. "NORM" is stored as polarity 1, but the range stays 9 although its reply
             // came.
             ViUInt16 mask = 9;
             ViReal32 threshold = 9.0f;
             ViInt16 polarity = 9, range = 9;
             const ViStatus status = kxcmp_query_channel_params(session, 2, &mask, &threshold, &polarity, &range);
             out = words({std::to_string(polarity), std::to_string(range)});
             return status;
         },
         VI_ERROR_IO, "1 9", "1 9"},
        {"interrupt polarity: the second query fails", {{"OUTP:POL:EXT:LATC?", "NORM\n"}}, {KXSIM_OP_viWrite, 3},
         [&](std::string& out) {
             // The latched polarity is queried first, although irq comes first in the parameter
             // list, so latched is stored when the third write, the query for irq, fails.
             ViUInt16 irq = 9, latched = 9;
             const ViStatus status = kxcmp_query_interrupt_polarity(session, &irq, &latched);
             out = words({std::to_string(latched), std::to_string(irq)});
             return status;
         },
         VI_ERROR_IO, "1 9", "1 9"},
    };
    run(cases);
    {
        SCOPED_TRACE("status masks: the second command fails, the first stays set");
        kxsim_traffic_clear();
        // Writes 1 and 2 are "*SRE 48" and its check; the third would carry the second mask.
        kxsim_fail_call(KXSIM_OP_viWrite, 3, VI_ERROR_IO);
        EXPECT_EQ(kxcmp_set_status_mask(session, 48, 60, 2), VI_ERROR_IO);
        EXPECT_EQ((traffic()), (std::vector<std::string>{"*SRE 48", "*ESR?"}));
        kxsim_clear_faults();
        // Each start value differs from the value expected below, so a query that stored nothing
        // could not pass.
        ViInt32 sre = 0, ese = -1;
        ASSERT_EQ(kxcmp_query_device_status_reg(session, kxcmp_SRE_REG, &sre), VI_SUCCESS);
        ASSERT_EQ(kxcmp_query_device_status_reg(session, kxcmp_ESE_REG, &ese), VI_SUCCESS);
        EXPECT_EQ(sre, 48);
        EXPECT_EQ(ese, 0);
    }
}

TEST_F(StepTest, TransportFailuresLeaveOutParametersUntouched) {
    // The first read is the self-test's reply. As nothing arrives, even the front-panel build has
    // nothing to store before its check.
    kxsim_fail_call(KXSIM_OP_viRead, 1, VI_ERROR_IO);
    ViInt16 result = -5;
    Marked message;
    EXPECT_EQ(kxcmp_self_test(session, &result, message.data()), VI_ERROR_IO);
    EXPECT_EQ(result, -5);
    EXPECT_TRUE(message.untouched());

    kxsim_short_write(1, 3);
    ViReal64 debounce = 7.0;
    // VISA reports no error for an incomplete write, so the driver answers with a status of its
    // own.
    EXPECT_EQ(kxcmp_query_debounce(session, &debounce), kxcmp_ERROR_UNSUCCESSFUL_WRITE);
    EXPECT_EQ(debounce, 7.0);
}

}  // namespace
}  // namespace drvt
