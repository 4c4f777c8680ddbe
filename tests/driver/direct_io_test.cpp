// Raw command pass-through.
#include "harness.h"

namespace drvt {
namespace {

using DirectIoTest = SessionTest;

TEST_F(DirectIoTest, CommandWithoutQuestionMarkReadsNothing) {
    Marked response;
    EXPECT_EQ(kxcmp_direct_io(session, "*RST", response.data()), VI_SUCCESS);
    EXPECT_EQ(response.text(), "");
    EXPECT_EQ((traffic()), (std::vector<std::string>{"*RST", "*ESR?"}));
    EXPECT_EQ(calls(KXSIM_OP_viRead), 1u) << "only the check's reply";
}

TEST_F(DirectIoTest, IdentificationComesBackWithoutItsLineEnd) {
    Marked response;
    ASSERT_EQ(kxcmp_direct_io(session, "*IDN?", response.data()), VI_SUCCESS);
    EXPECT_FALSE(response.text().empty());
    EXPECT_EQ(response.text().find('\n'), std::string::npos);
    EXPECT_EQ((traffic()), (std::vector<std::string>{"*IDN?", "*ESR?"}));
}

TEST_F(DirectIoTest, ReplyIsCutAtItsFirstLineFeed) {
    struct Case {
        std::string reply;
        std::string response;
    };
    const Case cases[] = {
        {"A,B,C,2.10\n", "A,B,C,2.10"},
        {"one\ntwo\n", "one"},
        {"\n", "\n"},                 // a leading line feed is skipped over, not cut at
        {"\nabc\ndef\n", "\nabc"},
        {"\n\n", "\n"},
        {"no line feed", "no line feed"},
        {std::string(1024, 'Z'), std::string(1024, 'Z')},
        {std::string("\x01\x7F\xFE\xFF\n", 5), std::string("\x01\x7F\xFE\xFF", 4)},
        {std::string("AB\0CD\n", 6), "AB"},
    };
    for (const Case& c : cases) {
        force_reply("SYST:ERR?", c.reply);
        Marked response(1100);
        EXPECT_EQ(kxcmp_direct_io(session, "SYST:ERR?", response.data()), VI_SUCCESS);
        EXPECT_EQ(response.text(), c.response);
    }
}

TEST_F(DirectIoTest, AnyQuestionMarkMakesAQuery) {
    // "?" inside a parameter: a reply is expected that never comes.
    Marked response;
    const double start = now();
    EXPECT_EQ(kxcmp_direct_io(session, "SYST:TEXT \"?\"", response.data()),
              by_build(kxcmp_ERROR_DEVICE_NOT_READY, VI_ERROR_TMO));
    EXPECT_EQ(response.text(), "");
    if (kFront) {
        EXPECT_NEAR(now() - start, 5.0, 0.1);
    } else {
        EXPECT_GT(now() - start, 19.0);
    }
    EXPECT_EQ(traffic(), std::vector<std::string>{"SYST:TEXT \"?\""}) << "no check after a failed read";
}

TEST_F(DirectIoTest, EsrThroughDirectIoThenTheCheckPasses) {
    ASSERT_EQ(kxcmp_check_instr_error(session), VI_SUCCESS);  // reads away Power On
    ASSERT_EQ(kxsim_raise_esr(kIntf, kLa, 0x20), VI_SUCCESS);
    kxsim_traffic_clear();
    Marked response;
    EXPECT_EQ(kxcmp_direct_io(session, "*ESR?", response.data()), VI_SUCCESS);
    EXPECT_EQ(response.text(), "32");
    EXPECT_EQ((traffic()), (std::vector<std::string>{"*ESR?", "*ESR?"}));
}

TEST_F(DirectIoTest, TwoQueriesJoinedBySemicolonGiveOneReply) {
    Marked response;
    ASSERT_EQ(kxcmp_direct_io(session, "*OPC?;*OPC?", response.data()), VI_SUCCESS);
    EXPECT_EQ(response.text(), "1;1");
    EXPECT_EQ((traffic()), (std::vector<std::string>{"*OPC?;*OPC?", "*ESR?"}));
}

TEST_F(DirectIoTest, FailureRows) {
    // Each row starts from empty module buffers and no pending fault.
    const auto fresh = [this] {
        kxsim_clear_faults();
        ASSERT_EQ(viClear(session), VI_SUCCESS);
    };
    {
        SCOPED_TRACE("write fails");
        kxsim_short_write(1, 1);
        Marked response;
        EXPECT_EQ(kxcmp_direct_io(session, "*OPC?", response.data()), kxcmp_ERROR_UNSUCCESSFUL_WRITE);
        EXPECT_EQ(response.text(), "");
    }
    {
        SCOPED_TRACE("read fails");
        fresh();
        kxsim_fail_call(KXSIM_OP_viRead, 1, VI_ERROR_IO);
        Marked response;
        EXPECT_EQ(kxcmp_direct_io(session, "*IDN?", response.data()), VI_ERROR_IO);
        EXPECT_EQ(response.text(), "");
    }
    {
        SCOPED_TRACE("the check finds an error: the reply is kept");
        fresh();
        force_reply("*OPC?", "1\n");
        force_reply("*ESR?", "32\n");
        Marked response;
        EXPECT_EQ(kxcmp_direct_io(session, "*OPC?", response.data()), kxcmp_ERROR_INSTRUMENT_ERROR);
        EXPECT_EQ(response.text(), "1");
    }
    {
        SCOPED_TRACE("a command whose check finds an error");
        fresh();
        force_reply("*ESR?", "36\n");
        Marked response;
        EXPECT_EQ(kxcmp_direct_io(session, "*CLS", response.data()), kxcmp_ERROR_INSTRUMENT_ERROR);
        EXPECT_EQ(response.text(), "");
    }
    {
        SCOPED_TRACE("logging fails after the write: the reply is read, not handed out");
        fresh();
        ASSERT_EQ(kxcmp_enable_disable_SCPILog(kxcmp_SCPI_LOG, "/nonexistent-drvt-dir/x.log"),
                  kxcmp_ERROR_OPENING_LOG);
        kxsim_traffic_clear();
        kxsim_calls_clear();
        Marked response;
        EXPECT_EQ(kxcmp_direct_io(session, "*OPC?", response.data()), kxcmp_ERROR_OPENING_LOG);
        EXPECT_EQ(response.text(), "");
        EXPECT_EQ(calls(KXSIM_OP_viRead), 1u);
        EXPECT_EQ(traffic(), std::vector<std::string>{"*OPC?"});
        ASSERT_EQ(kxcmp_enable_disable_SCPILog(kxcmp_NO_SCPI_LOG, ""), VI_SUCCESS);
        EXPECT_EQ(kxcmp_direct_io(session, "*OPC?", response.data()), VI_SUCCESS);
        EXPECT_EQ(response.text(), "1");
    }
}

TEST_F(DirectIoTest, RefusalsAndWhatTheyLeave) {
    const ViStatus command = by_build(VI_ERROR_PARAMETER2, kxcmp_ERROR_NO_WS_COMMAND);
    const ViStatus missing = by_build(VI_ERROR_PARAMETER3, kxcmp_ERROR_MISSING_RESPONSE);
    Marked response;
    EXPECT_EQ(kxcmp_direct_io(0, "*IDN?", response.data()), VI_ERROR_INV_OBJECT);
    EXPECT_TRUE(response.untouched());
    EXPECT_EQ(kxcmp_direct_io(0, nullptr, nullptr), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(kxcmp_direct_io(session, nullptr, response.data()), command);
    EXPECT_TRUE(response.untouched());
    EXPECT_EQ(kxcmp_direct_io(session, nullptr, nullptr), command);
    EXPECT_EQ(kxcmp_direct_io(session, "*IDN?", nullptr), missing);
    EXPECT_EQ(kxcmp_direct_io(session, "", response.data()), command);
    EXPECT_EQ(response.text(), "") << "emptied before the send refused it";
    EXPECT_TRUE(traffic().empty());
}

TEST_F(DirectIoTest, LogsTheCommandAndTheCheck) {
    const std::string log = temp_path("direct_io.log");
    ASSERT_EQ(kxcmp_enable_disable_SCPILog(kxcmp_SCPI_LOG, log.c_str()), VI_SUCCESS);
    Marked response;
    ASSERT_EQ(kxcmp_direct_io(session, "*IDN?", response.data()), VI_SUCCESS);
    ASSERT_EQ(kxcmp_direct_io(session, "*CLS", response.data()), VI_SUCCESS);
    EXPECT_EQ(file_content(log), "*IDN?\n*ESR?\n*CLS\n*ESR?\n");
    std::remove(log.c_str());
}

}  // namespace
}  // namespace drvt
