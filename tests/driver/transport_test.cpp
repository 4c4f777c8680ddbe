// The word-serial transport: the "*ESR?" check, readiness polling (library
// build), short writes, reply termination, the front-panel build's timeout.
#include <cstdio>
#include <cstring>

#include "harness.h"

namespace drvt {
namespace {

using TransportTest = SessionTest;

TEST_F(TransportTest, EsrCheckUsesMask0x34) {
    struct Case {
        const char* reply;
        ViStatus expected;
    };
    // 0x34 is 4 + 16 + 32, and one of these bits is enough: 36 is 4 + 32 and fails, 64 has none
    // and passes. Parsing accepts leading blanks and a sign and stops at the first character that
    // is no digit, so "8x32" counts as 8, which lies outside the mask; -1 has every bit set.
    const Case cases[] = {
        {"0\n", VI_SUCCESS},
        {"4\n", kxcmp_ERROR_INSTRUMENT_ERROR},
        {"16\n", kxcmp_ERROR_INSTRUMENT_ERROR},
        {"32\n", kxcmp_ERROR_INSTRUMENT_ERROR},
        {"36\n", kxcmp_ERROR_INSTRUMENT_ERROR},
        {"255\n", kxcmp_ERROR_INSTRUMENT_ERROR},
        {"308\n", kxcmp_ERROR_INSTRUMENT_ERROR},  // low byte 0x34
        {"8\n", VI_SUCCESS},                      // device-dependent error does not count
        {"1\n", VI_SUCCESS},
        {"64\n", VI_SUCCESS},
        {"128\n", VI_SUCCESS},
        {"256\n", VI_SUCCESS},
        {"-1\n", kxcmp_ERROR_INSTRUMENT_ERROR},
        {"  +32\n", kxcmp_ERROR_INSTRUMENT_ERROR},
        {"32", kxcmp_ERROR_INSTRUMENT_ERROR},
        {"abc\n", VI_SUCCESS},  // not a number counts as 0
        {"\n", VI_SUCCESS},
        {"8x32\n", VI_SUCCESS},
    };
    for (const Case& c : cases) {
        // Forcing the same query again replaces the reply of the case before, so no clearing is
        // needed in this loop.
        force_reply("*ESR?", c.reply);
        kxsim_traffic_clear();
        EXPECT_EQ(kxcmp_check_instr_error(session), c.expected) << c.reply;
        EXPECT_EQ(traffic(), std::vector<std::string>{"*ESR?"});
    }
}

TEST_F(TransportTest, EsrCheckConsumesTheModulesErrorBits) {
    // The bit is set in the simulated module, not forced as a reply. Reading the register clears
    // it, so the second check succeeds; an error is reported once, and whoever checks first
    // consumes it.
    ASSERT_EQ(kxsim_raise_esr(kIntf, kLa, 0x20), VI_SUCCESS);
    EXPECT_EQ(kxcmp_check_instr_error(session), kxcmp_ERROR_INSTRUMENT_ERROR);
    EXPECT_EQ(kxcmp_check_instr_error(session), VI_SUCCESS);
}

TEST_F(TransportTest, SendWritesExactlyTheGivenBytes) {
    // The length is 4, without the string's terminator, and no line end is added to what goes out.
    ASSERT_EQ(kxcmp_send_ws_cmd(session, "*CLS", 4), VI_SUCCESS);
    EXPECT_EQ(traffic(), std::vector<std::string>{"*CLS"});
}

TEST_F(TransportTest, ShortWriteFailsAndLogsNothing) {
    const std::string log = temp_path("short_write.log");
    ASSERT_EQ(kxcmp_enable_disable_SCPILog(kxcmp_SCPI_LOG, log.c_str()), VI_SUCCESS);
    ASSERT_EQ(kxsim_short_write(1, 2), VI_SUCCESS);
    EXPECT_EQ(kxcmp_send_ws_cmd(session, "*CLS", 4), kxcmp_ERROR_UNSUCCESSFUL_WRITE);
    EXPECT_EQ(file_content(log), "") << "a short write must not be logged";
    std::remove(log.c_str());
}

TEST_F(TransportTest, ReplyOfExactly1024BytesIsTerminatedAtByte1025) {
    // The reply fills the capacity completely, the case in which the terminator has to go behind
    // the last reply byte.
    const std::string reply(1024, 'R');
    force_reply("*IDN?", reply);
    ASSERT_EQ(kxcmp_send_ws_cmd(session, "*IDN?", 5), VI_SUCCESS);
    // A caller must provide one byte more than the capacity it passes, because the terminator may
    // land at index 1024. The 1100 bytes leave room to see that nothing is written past it.
    Marked buffer(1100);
    ASSERT_EQ(kxcmp_read_instr_buff(session, buffer.data(), 1024), VI_SUCCESS);
    EXPECT_EQ(std::memcmp(buffer.data(), reply.data(), 1024), 0);
    EXPECT_EQ(buffer.bytes[1024], '\0');
    EXPECT_EQ(buffer.bytes[1025], '#') << "nothing beyond the terminator";
}

TEST_F(TransportTest, LongerReplyIsCutAtCapacity) {
    force_reply("*IDN?", std::string(1500, 'L') + "\n");
    ASSERT_EQ(kxcmp_send_ws_cmd(session, "*IDN?", 5), VI_SUCCESS);
    Marked buffer(1100);
    // A cut reply still returns VI_SUCCESS. The 1501 bytes become 1024 without any sign of the
    // loss, so a caller can only suspect it from the length.
    ASSERT_EQ(kxcmp_read_instr_buff(session, buffer.data(), 1024), VI_SUCCESS);
    EXPECT_EQ(buffer.text(), std::string(1024, 'L'));
    EXPECT_EQ(buffer.bytes[1025], '#');
}

TEST_F(TransportTest, ReplyKeepsItsLineEnd) {
    force_reply("*OPC?", "1\n");
    ASSERT_EQ(kxcmp_send_ws_cmd(session, "*OPC?", 5), VI_SUCCESS);
    Marked buffer;
    ASSERT_EQ(kxcmp_read_instr_buff(session, buffer.data(), 1024), VI_SUCCESS);
    EXPECT_EQ(buffer.text(), "1\n");
}

TEST_F(TransportTest, FailedReadReturnsVisaStatusUnchanged) {
    // The query has to succeed first, so that the armed failure meets the read and not the write.
    ASSERT_EQ(kxcmp_send_ws_cmd(session, "*IDN?", 5), VI_SUCCESS);
    ASSERT_EQ(kxsim_fail_call(KXSIM_OP_viRead, 1, VI_ERROR_IO), VI_SUCCESS);
    Marked buffer;
    EXPECT_EQ(kxcmp_read_instr_buff(session, buffer.data(), 1024), VI_ERROR_IO);
}

TEST_F(TransportTest, FailedWriteReturnsVisaStatusUnchanged) {
    ASSERT_EQ(kxsim_fail_call(KXSIM_OP_viWrite, 1, VI_ERROR_IO), VI_SUCCESS);
    EXPECT_EQ(kxcmp_send_ws_cmd(session, "*CLS", 4), VI_ERROR_IO);
}

TEST_F(TransportTest, EmptyCommandAndZeroLengthAreRefusedBeforeAnyWait) {
    // The checks run in the order session, command, length. An empty command with length 0 gets
    // the command's error, and session 0 with both faults below gets VI_ERROR_INV_OBJECT.
    EXPECT_EQ(kxcmp_send_ws_cmd(session, "", 0), by_build(VI_ERROR_PARAMETER2, kxcmp_ERROR_NO_WS_COMMAND));
    EXPECT_EQ(kxcmp_send_ws_cmd(session, "", 4), by_build(VI_ERROR_PARAMETER2, kxcmp_ERROR_NO_WS_COMMAND));
    EXPECT_EQ(kxcmp_send_ws_cmd(session, "*CLS", 0), by_build(VI_ERROR_PARAMETER3, kxcmp_ERROR_WS_LENGTH));
    EXPECT_EQ(kxcmp_send_ws_cmd(0, "", 0), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(kxcmp_check_instr_error(0), VI_ERROR_INV_OBJECT);
    Marked buffer;
    EXPECT_EQ(kxcmp_read_instr_buff(0, buffer.data(), 1024), VI_ERROR_INV_OBJECT);
    EXPECT_TRUE(buffer.untouched());
    // Neither a poll nor a write took place, so a refused call costs no waiting and leaves the
    // module alone.
    EXPECT_EQ(calls(KXSIM_OP_viIn16), 0u);
    EXPECT_EQ(calls(KXSIM_OP_viWrite), 0u);
    EXPECT_TRUE(traffic().empty());
}

// A session VISA does not know fails at once with VISA's status in both
// builds; the library build does not poll it as "not ready" for 20 s.
TEST_F(TransportTest, ClosedOrMadeUpSessionFailsAtOnce) {
    ASSERT_EQ(kxcmp_close(session), VI_SUCCESS);
    closed = true;
    // One handle that was valid until just now and one that was never opened must behave alike.
    for (const ViSession s : {session, ViSession{0x7FFF1234}}) {
        kxsim_calls_clear();
        const double start = now();
        ViInt16 result = 0;
        ViChar message[16];
        EXPECT_EQ(kxcmp_reset(s), VI_ERROR_INV_OBJECT);
        EXPECT_EQ(kxcmp_self_test(s, &result, message), VI_ERROR_INV_OBJECT);
        EXPECT_LT(now() - start, 1.0);
        // Two driver calls were made, so this allows at most one register read for each before
        // giving up.
        EXPECT_LE(calls(KXSIM_OP_viIn16), 2u);
    }
}

// ---- Library build: readiness polling of the Response register ----------

class ReadinessTest : public SessionTest {
protected:
    // The skip comes before the base class's SetUp, so the front-panel build opens no session for
    // tests it will not run.
    void SetUp() override {
        if (kFront) GTEST_SKIP() << "the front-panel build does not poll";
        SessionTest::SetUp();
    }
    // A failing ASSERT here leaves only this helper; the test that called it goes on.
    void stick(int value) { ASSERT_EQ(kxsim_stick_response(kIntf, kLa, value), VI_SUCCESS); }
};

TEST_F(ReadinessTest, IdleValueBeforeReadTimesOutAfter20Seconds) {
    ASSERT_EQ(kxcmp_send_ws_cmd(session, "*IDN?", 5), VI_SUCCESS);
    // 0x5B80 lacks DOR, bit 0x2000, so as far as the register tells no reply is waiting. It is set
    // after the query has gone out, so only the read has to wait.
    stick(0x5B80);
    kxsim_calls_clear();
    const double start = now();
    Marked buffer;
    EXPECT_EQ(kxcmp_read_instr_buff(session, buffer.data(), 1024), kxcmp_ERROR_DEVICE_NOT_READY);
    const double waited = now() - start;
    // Whole-second clock: the limit is reached between 19 and 20+ seconds.
    EXPECT_GT(waited, 19.0);
    EXPECT_LT(waited, 21.5);
    // One register read per 1 ms pause.
    EXPECT_GT(calls(KXSIM_OP_viIn16), 18'500u);
    EXPECT_LT(calls(KXSIM_OP_viIn16), 21'500u);
    // viRead is not tried after the time is up, which matters because VISA's own timeout is
    // infinite in this build.
    EXPECT_EQ(calls(KXSIM_OP_viRead), 0u);
    EXPECT_TRUE(buffer.untouched());
}

TEST_F(ReadinessTest, OnePollBeforeEveryWriteAndEveryReadOfAReadyModule) {
    ASSERT_EQ(kxcmp_reset(session), VI_SUCCESS);  // write, write, read
    EXPECT_EQ(calls(KXSIM_OP_viIn16), 3u);
    kxsim_calls_clear();
    ViInt16 opc = 0;
    ASSERT_EQ(kxcmp_get_oper_complete(session, &opc), VI_SUCCESS);  // write, read, write, read
    EXPECT_EQ(calls(KXSIM_OP_viIn16), 4u);
    // A module that is ready at the first poll costs no long pause.
    EXPECT_EQ(long_sleeps().count, 0);
}

TEST_F(ReadinessTest, IdleValueBeforeWriteCountsAsReady) {
    // A write waits for the bits 0x1200, and 0x5B80 has both: 0x5B80 & 0x1200 is 0x1200. The same
    // value makes a read time out, since that needs 0x2000.
    stick(0x5B80);
    const double start = now();
    EXPECT_EQ(kxcmp_send_ws_cmd(session, "*CLS", 4), VI_SUCCESS);
    EXPECT_LT(now() - start, 0.01);
    EXPECT_EQ(calls(KXSIM_OP_viIn16), 1u);
    EXPECT_EQ(traffic(), std::vector<std::string>{"*CLS"});
}

TEST_F(ReadinessTest, CommandWhoseCheckNeverGetsItsReply) {
    // Both writes find the idle value ready and go out; only the read of the "*ESR?" reply runs
    // into the limit. The command has therefore reached the module although the call reports that
    // it is not ready.
    stick(0x5B80);
    EXPECT_EQ(kxcmp_reset(session), kxcmp_ERROR_DEVICE_NOT_READY);
    EXPECT_EQ((traffic()), (std::vector<std::string>{"*RST", "*ESR?"}));
}

TEST_F(ReadinessTest, ErrStarClearIsNeverReady) {
    // ERR* is bit 0x0800. 0xF7FF has all the other bits, and 0x5380 is the idle value 0x5B80
    // without it.
    for (int value : {0xF7FF, 0x3200, 0x5380}) {  // every mask bit set, but ERR* clear
        stick(value);
        kxsim_calls_clear();
        // Times the send alone; the read further down waits for its own limit, so each value takes
        // two full waits.
        const double start = now();
        EXPECT_EQ(kxcmp_send_ws_cmd(session, "*CLS", 4), kxcmp_ERROR_DEVICE_NOT_READY) << value;
        EXPECT_GT(now() - start, 19.0);
        EXPECT_LT(now() - start, 21.5);
        EXPECT_EQ(calls(KXSIM_OP_viWrite), 0u) << "nothing written";
        Marked buffer;
        EXPECT_EQ(kxcmp_read_instr_buff(session, buffer.data(), 1024), kxcmp_ERROR_DEVICE_NOT_READY) << value;
        EXPECT_EQ(calls(KXSIM_OP_viRead), 0u);
    }
    EXPECT_TRUE(traffic().empty());
}

TEST_F(ReadinessTest, RegisterReadErrorsAreAbsorbed) {
    // Five register reads in a row fail with a bus error. Each counts as "not ready yet" and is
    // followed by another poll, so the sixth read lets the command go out once and the errors stay
    // hidden from the caller.
    for (unsigned n = 1; n <= 5; ++n) ASSERT_EQ(kxsim_fail_call(KXSIM_OP_viIn16, n, VI_ERROR_BERR), VI_SUCCESS);
    EXPECT_EQ(kxcmp_send_ws_cmd(session, "*CLS", 4), VI_SUCCESS);
    EXPECT_EQ(calls(KXSIM_OP_viIn16), 6u);
    EXPECT_EQ(traffic(), std::vector<std::string>{"*CLS"});
}

TEST_F(ReadinessTest, IsWsReadyReportsByMask) {
    if constexpr (kxcmp::kLibraryBuild) {
        ViInt16 ready = 7;
        stick(0x5B80);
        // Ready means that the bits of the mask are set in the register: 0x5B80 contains 0x1200
        // but not 0x2000.
        EXPECT_EQ(kxcmp_is_ws_ready(session, 0x1200, &ready), VI_SUCCESS);
        EXPECT_EQ(ready, 1);
        ready = 7;
        const double start = now();
        // "Not ready" is reported through the out-parameter with status VI_SUCCESS, so a caller
        // has to look at both.
        EXPECT_EQ(kxcmp_is_ws_ready(session, 0x2000, &ready), VI_SUCCESS);
        EXPECT_EQ(ready, 0);
        EXPECT_LT(now() - start, 0.01) << "the idle value ends the poll at once";
        stick(0x7B80);  // idle plus DOR: a reply waits
        EXPECT_EQ(kxcmp_is_ws_ready(session, 0x2000, &ready), VI_SUCCESS);
        EXPECT_EQ(ready, 1);
    }
}

TEST_F(ReadinessTest, VisaRunsWithoutTimeout) {
    ViUInt32 timeout = 0;
    ASSERT_EQ(viGetAttribute(session, VI_ATTR_TMO_VALUE, &timeout), VI_SUCCESS);
    // VISA sets no limit of its own here; the 20 seconds come from the driver's polling ahead of
    // each transfer.
    EXPECT_EQ(timeout, VI_TMO_INFINITE);
}

// ---- Front-panel build: no polling, VISA's timeout --------------------------

class FrontPanelTransportTest : public SessionTest {
protected:
    void SetUp() override {
        if (!kFront) GTEST_SKIP() << "front-panel build only";
        SessionTest::SetUp();
    }
};

TEST_F(FrontPanelTransportTest, NeverReadsTheResponseRegister) {
    ASSERT_EQ(kxsim_stick_response(kIntf, kLa, 0xF7FF), VI_SUCCESS);  // would never be ready
    // The variable receives the status byte register, and its value is not checked; only the
    // success of a query, with its write and read, matters here.
    ViInt32 esr = -1;
    EXPECT_EQ(kxcmp_query_device_status_reg(session, kxcmp_STB_REG, &esr), VI_SUCCESS);
    EXPECT_EQ(kxcmp_reset(session), VI_SUCCESS);
    EXPECT_EQ(calls(KXSIM_OP_viIn16), 0u);
}

TEST_F(FrontPanelTransportTest, SessionTimeoutIs5000ms) {
    ViUInt32 timeout = 0;
    ASSERT_EQ(viGetAttribute(session, VI_ATTR_TMO_VALUE, &timeout), VI_SUCCESS);
    EXPECT_EQ(timeout, 5000u);
}

TEST_F(FrontPanelTransportTest, MissingReplyGivesVisaTimeoutAfter5Seconds) {
    // "*CLS" produces no reply, so the read has nothing to fetch and waits until VISA's 5000 ms
    // are over. VISA's status then comes back as it is, not as kxcmp_ERROR_DEVICE_NOT_READY.
    ASSERT_EQ(kxcmp_send_ws_cmd(session, "*CLS", 4), VI_SUCCESS);
    const double start = now();
    Marked buffer;
    EXPECT_EQ(kxcmp_read_instr_buff(session, buffer.data(), 1024), VI_ERROR_TMO);
    EXPECT_NEAR(now() - start, 5.0, 0.1);
}

}  // namespace
}  // namespace drvt
