// How replies become out-parameters: leading-number conversion, low 8 or 16
// bits, keyword comparison after the cut at the first line feed, fields.
#include <cmath>
#include <cstring>

#include "harness.h"

namespace drvt {
namespace {

using ReplyTest = SessionTest;

// Feeds the same replies through the three register queries, since all of them must convert alike.
// A reply without a leading number is not an error: the call succeeds and stores 0.
TEST_F(ReplyTest, RegisterValuesKeepTheLow16Bits) {
    struct Case {
        const char* reply;
        ViUInt16 value;
    };
    // The number is read first and then cut to 16 bits: 70000 - 65536 = 4464, and -1 becomes
    // 0xFFFF. Leading blanks are skipped, and reading stops at the first character that does not
    // fit, so "3.9" gives 3 and "42,17" gives 42.
    const Case cases[] = {
        {"65535\n", 0xFFFF}, {"0\n", 0},       {"abc\n", 0},   {"65536\n", 0},   {"70000\n", 4464},
        {"-1\n", 0xFFFF},    {"  12x\n", 12},  {"+7", 7},      {"\n", 0},        {"\x01\xFF", 0},
        {"42,17\n", 42},     {"3.9\n", 3},
    };
    for (const char* query : {"FETC:RAW?", "FETC:COND?", "FETCH:LATC?"}) {
        for (const Case& c : cases) {
            force_reply(query, c.reply);
            // None of the expected values, so a call that succeeds without storing anything fails
            // the test.
            ViUInt16 value = 0x5555;
            // The latched register has a function of its own. The other two queries differ first
            // at index 5, where 'R' selects type 0 (raw) and 'C' type 1 (condition).
            const ViStatus status = std::strcmp(query, "FETCH:LATC?") == 0
                                        ? kxcmp_query_latched_reg(session, &value)
                                        : kxcmp_read_data(session, query[5] == 'R' ? 0 : 1, &value);
            EXPECT_EQ(status, VI_SUCCESS) << query << " " << c.reply;
            EXPECT_EQ(value, c.value) << query << " " << c.reply;
        }
    }
}

TEST_F(ReplyTest, StatusRegistersKeepTheLow8Bits) {
    struct Case {
        const char* reply;
        ViInt32 value;
    };
    // The result is cut to one byte: 300 - 256 = 44, and 256 becomes 0. A negative reply wraps as
    // well, so -1 reads as 255.
    const Case cases[] = {{"255\n", 255}, {"256\n", 0}, {"-1\n", 255}, {"x\n", 0}, {"  64\n", 64}, {"300", 44}};
    // The position in this list is the selector passed to the driver, so the order matters and the
    // loop below must cover exactly these entries.
    const char* queries[] = {"*STB?", "*ESR?", "*SRE?", "*ESE?", "STAT:OPER:ENAB?", "STAT:OPER:COND?"};
    for (ViInt16 selector = 0; selector <= 5; ++selector) {
        for (const Case& c : cases) {
            force_reply(queries[selector], c.reply);
            // A value cut to 8 bits is never negative, so -7 can only mean that nothing was
            // stored.
            ViInt32 value = -7;
            EXPECT_EQ(kxcmp_query_device_status_reg(session, selector, &value), VI_SUCCESS) << selector;
            EXPECT_EQ(value, c.value) << queries[selector] << " " << c.reply;
        }
    }
}

TEST_F(ReplyTest, OperationCompleteKeeps16Bits) {
    struct Case {
        const char* reply;
        ViInt16 value;
    };
    // Cut to 16 bits but kept signed: 65537 becomes 1, while -2 stays -2 instead of turning into a
    // large positive number.
    for (const Case& c : {Case{"1\n", 1}, Case{"0\n", 0}, Case{"65537\n", 1}, Case{"-2\n", -2}, Case{"no\n", 0}}) {
        force_reply("*OPC?", c.reply);
        ViInt16 value = 99;
        EXPECT_EQ(kxcmp_get_oper_complete(session, &value), VI_SUCCESS);
        EXPECT_EQ(value, c.value) << c.reply;
    }
}

TEST_F(ReplyTest, ChannelParameters) {
    struct Case {
        const char* mask;
        const char* offset;
        const char* polarity;
        const char* range;
        ViUInt16 want_mask;
        ViReal32 want_threshold;
        // 1 only if the text up to the line feed is exactly "NORM". "NORMAL" and "norm" give 0,
        // and so does "NORM\r\n", because the carriage return stays in the compared text.
        ViInt16 want_polarity;
        // 0 only for the exact text "10"; anything else gives 1. The comparison is of text, not of
        // numbers, so "+10", "10.0" and "010" all count as the other range.
        ViInt16 want_range;
    };
    const Case cases[] = {
        {"1\n", "-2.5\n", "NORM\n", "100\n", 1, -2.5f, 1, 1},
        {"0\n", "1e-1\n", "INV\n", "10\n", 0, 0.1f, 0, 0},
        {"65537\n", "9.96\n", "NORMAL\n", "+10\n", 1, 9.96f, 0, 1},
        {"x\n", "abc\n", "NORM", "10", 0, 0.0f, 1, 0},
        {"1\n", " +3.25E0,\n", "NORM\r\n", "10.0\n", 1, 3.25f, 0, 1},
        {"1\n", "0.1000000000000000055511151231257827\n", "norm\n", "010\n", 1, 0.1f, 0, 1},
    };
    for (const Case& c : cases) {
        // The replies are set for channel 4, the one queried below; change both together.
        force_reply("INP:MASK? 4", c.mask);
        force_reply("INP:OFFS? 4", c.offset);
        force_reply("INP:POL? 4", c.polarity);
        force_reply("INP:RANG? 4", c.range);
        ViUInt16 mask = 77;
        ViReal32 threshold = 77.0f;
        ViInt16 polarity = 77, range = 77;
        ASSERT_EQ(kxcmp_query_channel_params(session, 4, &mask, &threshold, &polarity, &range), VI_SUCCESS);
        EXPECT_EQ(mask, c.want_mask) << c.mask;
        // An exact comparison on purpose: the reply must become the nearest float, even when it
        // has far more digits than a float can hold.
        EXPECT_EQ(threshold, c.want_threshold) << c.offset;
        EXPECT_EQ(polarity, c.want_polarity) << c.polarity;
        EXPECT_EQ(range, c.want_range) << c.range;
    }
}

TEST_F(ReplyTest, InterruptPolarityAndDebounce) {
    struct Case {
        const char* latched;
        const char* irq;
        ViUInt16 want_latched;
        ViUInt16 want_irq;
    };
    // The keyword rule is the same as for channels: only "NORM" gives 1, and an empty or shortened
    // word gives 0 without an error. The first two cases use opposite settings, so swapped outputs
    // would be noticed.
    for (const Case& c : {Case{"NORM\n", "INV\n", 1, 0}, Case{"INV\n", "NORM\n", 0, 1}, Case{"NORMAL\n", "NORM", 0, 1},
                          Case{"\n", "NOR\n", 0, 0}}) {
        force_reply("OUTP:POL:EXT:LATC?", c.latched);
        force_reply("OUTP:POL:EXT:INT?", c.irq);
        // The driver takes irq before latched, the reverse of the order in Case.
        ViUInt16 irq = 9, latched = 9;
        ASSERT_EQ(kxcmp_query_interrupt_polarity(session, &irq, &latched), VI_SUCCESS);
        EXPECT_EQ(latched, c.want_latched) << c.latched;
        EXPECT_EQ(irq, c.want_irq) << c.irq;
    }
    struct Debounce {
        const char* reply;
        double value;
    };
    // The query passes on whatever number it reads. Even -5 is returned, although
    // kxcmp_config_debounce would refuse it, and text without a number gives 0.
    for (const Debounce& d : {Debounce{"0.001000\n", 0.001}, Debounce{"1E-3\n", 0.001}, Debounce{"abc\n", 0.0},
                              Debounce{"  6.291456e-01;\n", 0.6291456}, Debounce{"-5\n", -5.0}}) {
        force_reply("INP:DEB?", d.reply);
        ViReal64 value = 123.0;
        ASSERT_EQ(kxcmp_query_debounce(session, &value), VI_SUCCESS);
        EXPECT_DOUBLE_EQ(value, d.value) << d.reply;
    }
}

TEST_F(ReplyTest, RegisterInterfaceSwitches) {
    struct Case {
        const char* regint;
        // The sense is reversed: a reply of "1" gives 0, and the other replies tried here give 1,
        // even "x" and "2".
        ViUInt16 want_iack;
    };
    for (const Case& c : {Case{"1\n", 0}, Case{"0\n", 1}, Case{"x\n", 1}, Case{"2\n", 1}}) {
        force_reply("INHOUSE:PSEUDO?", "1\n");
        force_reply("INHOUSE:REG_ENABLE?", "1\n");
        force_reply("INHOUSE:REGINT?", c.regint);
        force_reply("INHOUSE:CLEAR_LATCH?", "65537\n");
        ViUInt16 reg = 9, mask = 9, iack = 9, latch = 9;
        ASSERT_EQ(kxcmp_query_reg_interface(session, &reg, &mask, &iack, &latch), VI_SUCCESS);
        EXPECT_EQ(reg, 1);
        EXPECT_EQ(mask, 1);
        EXPECT_EQ(iack, c.want_iack) << c.regint;
        EXPECT_EQ(latch, 1) << "kept to 16 bits";
    }
}

TEST_F(ReplyTest, RegisterInterfaceOffNeedsNoOtherOutParameters) {
    force_reply("INHOUSE:PSEUDO?", "0\n");
    ViUInt16 reg = 9;
    // With the interface off the query ends after its first answer, so the other three pointers
    // are not needed and may be null.
    EXPECT_EQ(kxcmp_query_reg_interface(session, &reg, nullptr, nullptr, nullptr), VI_SUCCESS);
    EXPECT_EQ(reg, 0);
    // The one query and the status check that follows it.
    EXPECT_EQ(traffic().size(), 2u);

    // The mask off: the interrupt-acknowledge response is neither asked nor written.
    force_reply("INHOUSE:PSEUDO?", "1\n");
    force_reply("INHOUSE:REG_ENABLE?", "0\n");
    force_reply("INHOUSE:CLEAR_LATCH?", "1\n");
    ViUInt16 mask = 9, latch = 9;
    // The null pointer in fourth place is accepted only because the mask is off; with the mask on,
    // the same call is refused, as the next test shows.
    EXPECT_EQ(kxcmp_query_reg_interface(session, &reg, &mask, nullptr, &latch), VI_SUCCESS);
    EXPECT_EQ(reg, 1);
    EXPECT_EQ(mask, 0);
    EXPECT_EQ(latch, 1);
}

TEST_F(ReplyTest, RegisterInterfaceNullsAreCheckedAsTheSwitchesAreRead) {
    struct Case {
        const char* reg_enable;
        bool mask_null, iack_null, latch_null;
        ViStatus expected;
        size_t writes;  // exchanges made before the refusal, each with its check
        // 9 means the mask was not stored before the call returned.
        ViUInt16 want_mask;
    };
    // The clear-latch pointer is checked together with the mask pointer, before the second query,
    // so the third case ends after 2 writes with P5 although the acknowledge pointer is null too.
    // That pointer matters only once the mask is known to be on: the fourth case ends after 4
    // writes with the mask stored. In the last case the mask is off, and three exchanges make 6
    // writes.
    const Case cases[] = {
        {"1\n", true, false, false, by_build(VI_ERROR_PARAMETER3, kxcmp_ERROR_NULL_REG_MASK_QUERY), 2, 9},
        {"1\n", true, true, true, by_build(VI_ERROR_PARAMETER3, kxcmp_ERROR_NULL_REG_MASK_QUERY), 2, 9},
        {"1\n", false, true, true, by_build(VI_ERROR_PARAMETER5, kxcmp_ERROR_NULL_CLEAR_LATCH_QUERY), 2, 9},
        {"1\n", false, true, false, by_build(VI_ERROR_PARAMETER4, kxcmp_ERROR_NULL_REG_INTERFACE_TYPE_QUERY), 4, 1},
        {"0\n", false, true, false, VI_SUCCESS, 6, 0},
    };
    for (const Case& c : cases) {
        force_reply("INHOUSE:PSEUDO?", "1\n");
        force_reply("INHOUSE:REG_ENABLE?", c.reg_enable);
        // Cleared for each case so that the count below covers this call alone.
        kxsim_traffic_clear();
        ViUInt16 reg = 9, mask = 9, iack = 9, latch = 9;
        EXPECT_EQ(kxcmp_query_reg_interface(session, &reg, c.mask_null ? nullptr : &mask, c.iack_null ? nullptr : &iack,
                                            c.latch_null ? nullptr : &latch),
                  c.expected);
        EXPECT_EQ(reg, 1) << "stored before the refusal";
        EXPECT_EQ(mask, c.want_mask);
        EXPECT_EQ(traffic().size(), c.writes);
        kxsim_clear_faults();
    }
}

// A result that does not fit one byte is a failure, never cut to a pass; a
// reply without a number is not a result at all and leaves both untouched.
TEST_F(ReplyTest, SelfTest) {
    struct Case {
        const char* reply;
        ViStatus status;
        // -5 means left untouched, since stored results lie between 0 and 255.
        ViInt16 result;
        const char* message;  // nullptr: left untouched
    };
    constexpr ViStatus kInvalid = kxcmp_ERROR_INVALID_RESPONSE;
    // Results from -1 to -255 keep their low byte, so -255 becomes 1. Larger ones become 255:
    // cutting 256, 512 or -256 to a byte would give 0 and read as a pass. 0.5 becomes 255 for the
    // same reason, as dropping its fraction would also leave 0.
    const Case cases[] = {
        {"0\n", VI_SUCCESS, 0, "PASSED"},       {"+0\n", VI_SUCCESS, 0, "PASSED"},
        {"1\n", VI_SUCCESS, 1, "FAILED"},       {"255\n", VI_SUCCESS, 255, "FAILED"},
        {"-1\n", VI_SUCCESS, 255, "FAILED"},    {"-255\n", VI_SUCCESS, 1, "FAILED"},
        {"256\n", VI_SUCCESS, 255, "FAILED"},   {"512\n", VI_SUCCESS, 255, "FAILED"},
        {"-256\n", VI_SUCCESS, 255, "FAILED"},  {"1e6\n", VI_SUCCESS, 255, "FAILED"},
        {"0.5\n", VI_SUCCESS, 255, "FAILED"},   {"99999999999999999999\n", VI_SUCCESS, 255, "FAILED"},
        {"257", VI_SUCCESS, 255, "FAILED"},      {"abc\n", kInvalid, -5, nullptr},
        {"\n", kInvalid, -5, nullptr},          {"-\n", kInvalid, -5, nullptr},
        {"PASSED\n", kInvalid, -5, nullptr},
    };
    for (const Case& c : cases) {
        force_reply("*TST?", c.reply);
        ViInt16 result = -5;
        Marked message;
        EXPECT_EQ(kxcmp_self_test(session, &result, message.data()), c.status) << c.reply;
        EXPECT_EQ(result, c.result) << c.reply;
        if (c.message != nullptr) {
            EXPECT_EQ(message.text(), c.message) << c.reply;
        } else {
            EXPECT_TRUE(message.untouched()) << c.reply;
        }
        kxsim_clear_faults();
    }
}

// The check comes first: a failing "*ESR?" wins over a reply without a
// number, and each build stores a readable result in its own order.
TEST_F(ReplyTest, SelfTestCheckAndStoreOrder) {
    force_reply("*TST?", "300\n");
    force_reply("*ESR?", "32\n");
    ViInt16 result = -5;
    Marked message;
    EXPECT_EQ(kxcmp_self_test(session, &result, message.data()), kxcmp_ERROR_INSTRUMENT_ERROR);
    // The front-panel build stores the result, 300 turned into 255, before it looks at the check.
    // The library build checks first and stores nothing.
    EXPECT_EQ(result, kFront ? 255 : -5);
    if (kFront) {
        EXPECT_EQ(message.text(), "FAILED");
    } else {
        EXPECT_TRUE(message.untouched());
    }
    kxsim_clear_faults();

    force_reply("*TST?", "none\n");
    force_reply("*ESR?", "32\n");
    result = -5;
    // Both things are wrong now. The failed check decides the status, not the unreadable reply,
    // and neither build has a result to store.
    EXPECT_EQ(kxcmp_self_test(session, &result, message.data()), kxcmp_ERROR_INSTRUMENT_ERROR);
    EXPECT_EQ(result, -5);
}

// No reply is forced here, so the simulated module answers by itself, first healthy and then with
// a fault switched on.
TEST_F(ReplyTest, SelfTestOfTheModule) {
    ViInt16 result = -5;
    Marked message;
    ASSERT_EQ(kxcmp_self_test(session, &result, message.data()), VI_SUCCESS);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(message.text(), "PASSED");
    ASSERT_EQ(kxsim_fail_self_test(kIntf, kLa, 1), VI_SUCCESS);
    ASSERT_EQ(kxcmp_self_test(session, &result, message.data()), VI_SUCCESS);
    EXPECT_NE(result, 0);
    EXPECT_EQ(message.text(), "FAILED");
}

TEST_F(ReplyTest, ErrorQueueEntry) {
    struct Case {
        std::string reply;
        ViInt32 code;
        std::string message;
    };
    // The reply is split at commas and empty fields are skipped, so ",,5,,\"x\"" gives 5 and "x".
    // A comma inside the quotes also splits, which cuts "Data out of range, too big" short. A line
    // feed at the end of the message is kept. Cutting 4294967296 to 32 bits would give 0, which
    // looks like no error, hence the saturation.
    const Case cases[] = {
        {"-113,\"Undefined header\"\n", -113, "\"Undefined header\"\n"},
        {"0,\"No error\"\n", 0, "\"No error\"\n"},
        {"-222,\"Data out of range, too big\"\n", -222, "\"Data out of range"},
        {",,5,,\"x\"", 5, "\"x\""},
        {"  -350,\"Queue overflow\"", -350, "\"Queue overflow\""},
        {"-100,\"" + std::string(1015, 'e') + "\"", -100, "\"" + std::string(1015, 'e') + "\""},
        // Entries missing a field: the message comes back empty, the code 0.
        {"-410\n", -410, ""},
        {"-410,", -410, ""},
        {",,,", 0, ""},
        {"\n", 0, ""},
        // Codes beyond 32 bits saturate: no error reads as 0 or changes sign.
        {"4294967296,\"x\"", 2147483647, "\"x\""},
        {"2147483648,\"x\"", 2147483647, "\"x\""},
        {"-4294967296,\"x\"", -2147483647 - 1, "\"x\""},
        {"99999999999999999999999,\"x\"", 2147483647, "\"x\""},
        {"-2147483648,\"x\"", -2147483647 - 1, "\"x\""},
    };
    for (const Case& c : cases) {
        force_reply("SYST:ERR?", c.reply);
        ViInt32 code = 12345;
        Marked message;
        ASSERT_EQ(kxcmp_error_query(session, &code, message.data()), VI_SUCCESS);
        EXPECT_EQ(code, c.code) << c.reply;
        EXPECT_EQ(message.text(), c.message) << c.reply;
    }
}

TEST_F(ReplyTest, ErrorQueryOfTheModuleAndItsDiscardedFirstCheck) {
    // A pending event-status error is read away by the first check.
    ASSERT_EQ(kxsim_raise_esr(kIntf, kLa, 0x20), VI_SUCCESS);
    ViInt32 code = 12345;
    Marked message;
    // Succeeds despite the pending error; in the self test a failing check ends in
    // kxcmp_ERROR_INSTRUMENT_ERROR.
    ASSERT_EQ(kxcmp_error_query(session, &code, message.data()), VI_SUCCESS);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(message.text(), "\"No error\"\n");
}

TEST_F(ReplyTest, Revision) {
    struct Case {
        std::string reply;
        std::string instrument;
    };
    // The instrument revision is the last field that is not empty, whatever the number of fields,
    // so trailing commas do no harm and a reply without commas counts as a whole. The longest
    // reply here has 4 + 1018 = 1022 characters and must come back uncut.
    const Case cases[] = {
        {"Maker,KX720,123456,2.10\n", "2.10"},
        {"2.10\n", "2.10"},
        {"A,B,C,2.10,,,", "2.10"},
        {"a,b,\n2.10\n", "\n2.10"},  // a leading line feed is skipped over
        {"a,b,c", "c"},
        {"a,b," + std::string(1018, 'v'), std::string(1018, 'v')},
    };
    for (const Case& c : cases) {
        force_reply("*IDN?", c.reply);
        Marked driver, instrument;
        ASSERT_EQ(kxcmp_revision_query(session, driver.data(), instrument.data()), VI_SUCCESS) << c.reply;
        // Depends only on the build and not on the reply.
        EXPECT_EQ(driver.text(), kFront ? "1.4" : "1.3");
        EXPECT_EQ(instrument.text(), c.instrument);
    }
}

TEST_F(ReplyTest, RevisionOfCommasOnlyIsAnInvalidResponse) {
    // With no field at all there is nothing to return, so the call fails. kxcmp_error_query treats
    // ",,," differently: it succeeds with code 0 and an empty message.
    for (const char* reply : {",,,", ","}) {
        force_reply("*IDN?", reply);
        Marked driver, instrument;
        EXPECT_EQ(kxcmp_revision_query(session, driver.data(), instrument.data()), kxcmp_ERROR_INVALID_RESPONSE)
            << reply;
        // The driver's own revision does not depend on the reply, yet it must not be written
        // either.
        EXPECT_TRUE(driver.untouched());
        EXPECT_TRUE(instrument.untouched());
    }
}

TEST_F(ReplyTest, RevisionIsWrittenOnlyWhenTheWholeQuerySucceeded) {
    force_reply("*ESR?", "32\n");
    Marked driver, instrument;
    // The identification reply itself is the module's own; only the check after it fails. Both
    // builds leave the buffers alone here, unlike the self test, where the front-panel build
    // stores first.
    EXPECT_EQ(kxcmp_revision_query(session, driver.data(), instrument.data()), kxcmp_ERROR_INSTRUMENT_ERROR);
    EXPECT_TRUE(driver.untouched());
    EXPECT_TRUE(instrument.untouched());
}

}  // namespace
}  // namespace drvt
