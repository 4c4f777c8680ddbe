// The termination character and END in viRead, the status byte, triggers,
// viFlush and viSetBuf on the message path.
#include "sim_fixture.h"

namespace {

class Termination : public SimTest {
public:
    void SetUp() override {
        SimTest::SetUp();
        vi = open(kKx720);
        ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    }
    void TearDown() override {
        EXPECT_EQ(viClose(vi), VI_SUCCESS);
        SimTest::TearDown();
    }
    void force(const std::string& command, const std::string& reply) {
        ASSERT_EQ(kxsim_force_reply(0, 24, command.c_str(), reply.data(), reply.size(), 1), VI_SUCCESS);
    }
    ViSession vi = VI_NULL;
};

TEST_F(Termination, StopsAfterTheCharacterAndKeepsTheRest) {
    // A module reply and a forced one: each read stops after its line feed.
    force("TWO?", "first\nsecond\nthird");
    ASSERT_EQ(send(vi, "TWO?"), VI_SUCCESS);
    ViStatus st = VI_SUCCESS;
    EXPECT_EQ(receive(vi, &st), "first\n");
    EXPECT_EQ(st, VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(response(vi) & 0x2400, 0x2400);  // the rest still waits
    EXPECT_EQ(receive(vi, &st), "second\n");
    EXPECT_EQ(st, VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(receive(vi, &st), "third");
    EXPECT_EQ(st, VI_SUCCESS);  // END
    EXPECT_EQ(response(vi), 0x5B80);

    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, ','), VI_SUCCESS);
    ASSERT_EQ(send(vi, "*IDN?"), VI_SUCCESS);
    EXPECT_EQ(receive(vi, &st), "KX Instruments,");
    EXPECT_EQ(st, VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(receive(vi, &st, 3), "KX7");  // the count still counts
    EXPECT_EQ(st, VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(receive(vi, &st), "20,");
    ViUInt16 stb = 0;
    ASSERT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
    EXPECT_EQ(stb & 0x10, 0x10);  // MAV while the chassis holds the rest
    // A new message drops what is left of the old reply.
    ASSERT_EQ(send(vi, "*IDN?"), VI_SUCCESS);
    EXPECT_EQ(receive(vi, &st), "KX Instruments,");
    ASSERT_EQ(send(vi, "*CLS"), VI_SUCCESS);
    EXPECT_EQ(receive(vi, &st), "");
    EXPECT_EQ(st, VI_ERROR_TMO);
}

TEST_F(Termination, DisabledCharacterAndSuppressedEnd) {
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_FALSE), VI_SUCCESS);
    force("TWO?", "a\nb\n");
    ASSERT_EQ(send(vi, "TWO?"), VI_SUCCESS);
    ViStatus st = VI_SUCCESS;
    EXPECT_EQ(receive(vi, &st), "a\nb\n");
    EXPECT_EQ(st, VI_SUCCESS);

    // With END suppressed only the character (or the count) ends a read.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_SUPPRESS_END_EN, VI_TRUE), VI_SUCCESS);
    force("X?", "no line feed");
    ASSERT_EQ(send(vi, "X?"), VI_SUCCESS);
    EXPECT_EQ(receive(vi, &st), "no line feed");
    EXPECT_EQ(st, VI_ERROR_TMO);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    ASSERT_EQ(send(vi, "*IDN?"), VI_SUCCESS);
    EXPECT_EQ(receive(vi, &st), "KX Instruments,KX720,0720024,2.10\n");
    EXPECT_EQ(st, VI_SUCCESS_TERM_CHAR);
}

TEST_F(Termination, AttributeValues) {
    ViUInt8 term = 0;
    ViBoolean on = 9;
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_TERMCHAR, &term), VI_SUCCESS);
    EXPECT_EQ(term, '\n');
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_SUPPRESS_END_EN, &on), VI_SUCCESS);
    EXPECT_EQ(on, VI_FALSE);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, 0x100), VI_ERROR_NSUP_ATTR_STATE);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, 2), VI_ERROR_NSUP_ATTR_STATE);
}

TEST_F(Termination, StatusByteLeavesAWaitingReply) {
    ViUInt16 stb = 0xFFFF;
    ASSERT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
    EXPECT_EQ(stb, 0);
    ASSERT_EQ(send(vi, "*ESE 32;*IDN?"), VI_SUCCESS);
    ASSERT_EQ(send(vi, "BOGUS"), VI_SUCCESS);  // Command Error, and the reply is lost
    ASSERT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
    EXPECT_EQ(stb & 0x24, 0x24);  // ESB and the error queue
    ASSERT_EQ(send(vi, "*IDN?"), VI_SUCCESS);
    ASSERT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
    EXPECT_EQ(stb & 0x10, 0x10);
    ViStatus st = VI_SUCCESS;
    EXPECT_EQ(receive(vi, &st), "KX Instruments,KX720,0720024,2.10\n");
    EXPECT_EQ(viReadSTB(vi, nullptr), VI_ERROR_INV_PARAMETER);
    EXPECT_EQ(viReadSTB(rm, &stb), VI_ERROR_NSUP_OPER);

    // Another maker's instrument: MAV, ESB, and MSS once *SRE asks for it.
    ViSession other = open(kOther);
    ASSERT_EQ(send(other, "*SRE 16;*IDN?"), VI_SUCCESS);
    ASSERT_EQ(viReadSTB(other, &stb), VI_SUCCESS);
    EXPECT_EQ(stb, 0x50);
    EXPECT_EQ(query(other, "*STB?"), "0\n");  // the new message dropped the unread reply
    ASSERT_EQ(viReadSTB(other, &stb), VI_SUCCESS);
    EXPECT_EQ(stb, 0);
    EXPECT_EQ(viClose(other), VI_SUCCESS);
}

TEST_F(Termination, Triggers) {
    EXPECT_EQ(kxsim_trigger_count(0, 24), 0);
    EXPECT_EQ(viAssertTrigger(vi, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
    EXPECT_EQ(kxsim_trigger_count(0, 24), 1);
    for (ViUInt16 protocol : {VI_TRIG_PROT_ON, VI_TRIG_PROT_OFF, VI_TRIG_PROT_SYNC, ViUInt16{77}})
        EXPECT_EQ(viAssertTrigger(vi, protocol), VI_ERROR_INV_PROT) << protocol;
    EXPECT_EQ(kxsim_trigger_count(0, 24), 1);
    EXPECT_EQ(kxsim_trigger_count(0, 99), -1);
    ViInt16 id = 0;
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_TRIG_ID, &id), VI_SUCCESS);
    EXPECT_EQ(id, VI_TRIG_SW);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TRIG_ID, 0), VI_ERROR_NSUP_ATTR_STATE);  // TTL0: no trigger lines
}

TEST_F(Termination, FlushMasksAndBufferSizes) {
    const ViUInt16 bad[] = {0, 0x100, VI_READ_BUF | VI_READ_BUF_DISCARD, VI_WRITE_BUF | VI_WRITE_BUF_DISCARD,
                            VI_IO_OUT_BUF | VI_IO_OUT_BUF_DISCARD};
    for (ViUInt16 mask : bad) EXPECT_EQ(viFlush(vi, mask), VI_ERROR_INV_MASK) << mask;
    for (ViUInt16 mask : {VI_READ_BUF, VI_WRITE_BUF, VI_READ_BUF_DISCARD, VI_WRITE_BUF_DISCARD, VI_IO_IN_BUF,
                          VI_IO_OUT_BUF, VI_IO_IN_BUF_DISCARD, VI_IO_OUT_BUF_DISCARD,
                          ViUInt16(VI_READ_BUF | VI_WRITE_BUF | VI_IO_IN_BUF)})
        EXPECT_EQ(viFlush(vi, mask), VI_SUCCESS) << mask;

    EXPECT_EQ(viSetBuf(vi, VI_READ_BUF | VI_WRITE_BUF, 64), VI_SUCCESS);
    ViUInt32 size = 0;
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_RD_BUF_SIZE, &size), VI_SUCCESS);
    EXPECT_EQ(size, 64u);
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_WR_BUF_SIZE, &size), VI_SUCCESS);
    EXPECT_EQ(size, 64u);
    EXPECT_EQ(viSetBuf(vi, VI_IO_IN_BUF, 64), VI_WARN_NSUP_BUF);  // this interface keeps no such buffer
    EXPECT_EQ(viSetBuf(vi, VI_READ_BUF_DISCARD, 64), VI_ERROR_INV_MASK);
    EXPECT_EQ(viSetBuf(vi, 0, 64), VI_ERROR_INV_MASK);
    EXPECT_EQ(viSetBuf(vi, VI_READ_BUF, 0), VI_ERROR_ALLOC);
    EXPECT_EQ(viSetBuf(vi, VI_READ_BUF, 0xFFFFFFFF), VI_ERROR_ALLOC);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_RD_BUF_SIZE, 8), VI_ERROR_ATTR_READONLY);
}

}  // namespace
