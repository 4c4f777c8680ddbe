// Message transfer, timeouts in virtual time, registers, device clear and
// the recorded traffic.
#include "sim_fixture.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

using Io = SimTest;

TEST_F(Io, QueryAnotherMakersInstrument) {
    ViSession vi = open(kOther);
    EXPECT_EQ(query(vi, "*IDN?"), kOtherIdn);
    EXPECT_EQ(query(vi, "*ESR?"), "128\n");  // power on
    EXPECT_EQ(query(vi, "*ESR?"), "0\n");
    EXPECT_EQ(send(vi, "*RST;*CLS"), VI_SUCCESS);
    EXPECT_EQ(send(vi, "INP:POL? 5"), VI_SUCCESS);
    EXPECT_EQ(query(vi, "*ESR?"), "32\n");  // Command Error
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(Io, ABufferSmallerThanTheReplyReadsItInPieces) {
    ViSession vi = open(kOther);
    ASSERT_EQ(send(vi, "*IDN?"), VI_SUCCESS);
    ViStatus st = VI_SUCCESS;
    std::string first = receive(vi, &st, 10);
    EXPECT_EQ(st, VI_SUCCESS_MAX_CNT);
    std::string rest = receive(vi, &st);
    EXPECT_EQ(st, VI_SUCCESS);
    EXPECT_EQ(first + rest, kOtherIdn);

    // A buffer exactly as long as the reply ends on END, not on the count.
    ASSERT_EQ(send(vi, "*IDN?"), VI_SUCCESS);
    EXPECT_EQ(receive(vi, &st, static_cast<ViUInt32>(std::string(kOtherIdn).size())), kOtherIdn);
    EXPECT_EQ(st, VI_SUCCESS);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(Io, ReadTimeoutsMoveVirtualTimeByTheTimeout) {
    KXSIM_NEEDS_VIRTUAL_TIME();
    ViSession vi = open(kKx720);
    ViStatus st = VI_SUCCESS;
    double t0 = kxsim_now();
    EXPECT_EQ(receive(vi, &st), "");
    EXPECT_EQ(st, VI_ERROR_TMO);
    EXPECT_NEAR(kxsim_now() - t0, 2.0, 1e-9);  // the default 2000 ms

    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 5000), VI_SUCCESS);
    t0 = kxsim_now();
    receive(vi, &st);
    EXPECT_EQ(st, VI_ERROR_TMO);
    EXPECT_NEAR(kxsim_now() - t0, 5.0, 1e-9);

    // Nothing can ever answer an infinite read in virtual time: it fails at once.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
    t0 = kxsim_now();
    receive(vi, &st);
    EXPECT_EQ(st, VI_ERROR_TMO);
    EXPECT_EQ(kxsim_now(), t0);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(Io, WriteWithoutEndIsNotExecutedUntilTheMessageEnds) {
    ViSession vi = open(kOther);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_SEND_END_EN, VI_FALSE), VI_SUCCESS);
    ASSERT_EQ(send(vi, "*ID"), VI_SUCCESS);
    EXPECT_EQ(response(vi), 0x5B80);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_SEND_END_EN, VI_TRUE), VI_SUCCESS);
    EXPECT_EQ(query(vi, "N?"), kOtherIdn);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(Io, ResponseRegisterShowsDorWhileAReplyWaits) {
    for (const char* name : {kKx720, kOther}) {
        ViSession vi = open(name);
        EXPECT_EQ(response(vi), 0x5B80) << name;
        ASSERT_EQ(send(vi, "*ESR?"), VI_SUCCESS);
        EXPECT_EQ(response(vi) & 0x2000, 0x2000) << name;
        receive(vi);
        EXPECT_EQ(response(vi), 0x5B80) << name;
        EXPECT_EQ(viClose(vi), VI_SUCCESS);
    }
}

TEST_F(Io, ConfigurationRegisters) {
    ViSession vi = open(kKx720);
    ViUInt16 v = 0;
    ASSERT_EQ(viIn16(vi, VI_A16_SPACE, 0x00, &v), VI_SUCCESS);
    EXPECT_EQ(v, 0xB000 | 0xD61);  // message-based, A16 only, manufacturer
    ASSERT_EQ(viIn16(vi, VI_A16_SPACE, 0x02, &v), VI_SUCCESS);
    EXPECT_EQ(v, 0x2D0);
    EXPECT_EQ(viIn16(vi, VI_A24_SPACE, 0x0A, &v), VI_ERROR_INV_SPACE);
    EXPECT_EQ(viIn16(vi, 7, 0x0A, &v), VI_ERROR_INV_SPACE);
    EXPECT_EQ(viIn16(vi, VI_A16_SPACE, 0x40, &v), VI_ERROR_INV_OFFSET);
    EXPECT_EQ(viIn16(vi, VI_A16_SPACE, ~0ULL, &v), VI_ERROR_INV_OFFSET);
    EXPECT_EQ(viIn16(vi, VI_A16_SPACE, 0x0B, &v), VI_ERROR_NSUP_ALIGN_OFFSET);
    EXPECT_EQ(viIn16(vi, VI_A16_SPACE, 0x0A, nullptr), VI_ERROR_INV_PARAMETER);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(Io, DeviceClearDropsAPendingReply) {
    ViSession vi = open(kOther);
    ASSERT_EQ(send(vi, "*IDN?"), VI_SUCCESS);
    ASSERT_EQ(viClear(vi), VI_SUCCESS);
    EXPECT_EQ(response(vi), 0x5B80);
    ViStatus st = VI_SUCCESS;
    receive(vi, &st);
    EXPECT_EQ(st, VI_ERROR_TMO);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(Io, TrafficRecordsEveryWriteInOrder) {
    ViSession a = open(kKx720), b = open(kOther);
    ASSERT_EQ(send(a, "*RST"), VI_SUCCESS);
    ASSERT_EQ(send(b, "*CLS"), VI_SUCCESS);
    ASSERT_EQ(send(a, "*ESR?"), VI_SUCCESS);
    ASSERT_EQ(kxsim_traffic_count(), 3u);
    char buf[64];
    const char* expect[][2] = {{"*RST", kKx720}, {"*CLS", kOther}, {"*ESR?", kKx720}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(kxsim_traffic_get(i, buf, sizeof buf), static_cast<long>(std::strlen(expect[i][0])));
        EXPECT_STREQ(buf, expect[i][0]);
        EXPECT_EQ(kxsim_traffic_resource(i, buf, sizeof buf), 15);
        EXPECT_STREQ(buf, expect[i][1]);
    }
    EXPECT_EQ(kxsim_traffic_get(3, buf, sizeof buf), -1);
    // No index beyond the record names a write, however wide: a served
    // chassis takes the index whole, not cut to 32 bits (2^32 is not write 0).
    for (const size_t index : {size_t{1} << 31, size_t{1} << 32, (size_t{1} << 32) + 2, SIZE_MAX}) {
        EXPECT_EQ(kxsim_traffic_get(index, buf, sizeof buf), -1) << index;
        EXPECT_EQ(kxsim_traffic_resource(index, buf, sizeof buf), -1) << index;
    }
    EXPECT_EQ(kxsim_traffic_get(2, buf, 3), 5);  // cut to capacity, full length returned
    EXPECT_STREQ(buf, "*E");

    kxsim_traffic_record(0);
    ASSERT_EQ(send(a, "*CLS"), VI_SUCCESS);
    kxsim_traffic_record(1);
    EXPECT_EQ(kxsim_traffic_count(), 3u);
    kxsim_traffic_clear();
    EXPECT_EQ(kxsim_traffic_count(), 0u);
    EXPECT_EQ(viClose(a), VI_SUCCESS);
    EXPECT_EQ(viClose(b), VI_SUCCESS);
}

TEST_F(Io, TrafficKeepsTheLast65536Writes) {
    ViSession vi = open(kOther);
    kxsim_traffic_clear();
    for (int i = 0; i < 65536 + 10; ++i) ASSERT_EQ(send(vi, i < 10 ? "*RST" : "*CLS"), VI_SUCCESS);
    EXPECT_EQ(kxsim_traffic_count(), 65536u);
    char buf[8];
    kxsim_traffic_get(0, buf, sizeof buf);
    EXPECT_STREQ(buf, "*CLS");
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

// Real time, without sleeping: an infinite read returns as soon as another
// thread's query brings a reply.
TEST_F(Io, RealTimeInfiniteReadWaitsForAReply) {
    kxsim_use_virtual_time(0);
    ViSession reader = open(kOther), writer = open(kOther);
    ASSERT_EQ(viSetAttribute(reader, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
    std::string reply;
    ViStatus st = VI_ERROR_SYSTEM_ERROR;
    std::thread t([&] { reply = receive(reader, &st); });
    // The reply may be produced before or after the reader blocks; either way it arrives.
    ASSERT_EQ(send(writer, "*IDN?"), VI_SUCCESS);
    t.join();
    EXPECT_EQ(st, VI_SUCCESS);
    EXPECT_EQ(reply, kOtherIdn);
    EXPECT_EQ(viClose(reader), VI_SUCCESS);
    EXPECT_EQ(viClose(writer), VI_SUCCESS);
}

TEST_F(Io, RealTimeReadEndsWhenItsSessionIsClosed) {
    kxsim_use_virtual_time(0);
    ViSession vi = open(kOther);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
    ViStatus st = VI_SUCCESS;
    std::thread t([&] { receive(vi, &st); });
    // Closing before the read starts is fine too: it then fails at once.
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
    t.join();
    EXPECT_EQ(st, VI_ERROR_INV_OBJECT);
}

}  // namespace

namespace {

// Several threads, each querying its own instrument, get their own replies.
TEST_F(Io, ConcurrentSessionsOnDifferentModules) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (const char* name : {"VXI0::0::INSTR", kKx720, kOther, "VXI0::40::INSTR"}) {
        ViSession vi = open(name);
        threads.emplace_back([vi, &wrong] {
            std::string first = query(vi, "*IDN?");
            for (int i = 0; i < 500; ++i)
                if (query(vi, "*IDN?") != first) ++wrong;
            viClose(vi);
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace

namespace {

// A read with nothing to answer reaches the module exactly once, which
// registers an unterminated query.
TEST_F(Io, AnEmptyReadIsAnUnterminatedQueryOnce) {
    ViSession vi = open(kKx720);
    query(vi, "*CLS;*ESR?");
    for (int i = 0; i < 2; ++i) {
        ViStatus st = VI_SUCCESS;
        receive(vi, &st);
        EXPECT_EQ(st, VI_ERROR_TMO);
    }
    EXPECT_EQ(std::stoi(query(vi, "*ESR?")) & 0x04, 0x04);  // Query Error
    EXPECT_EQ(query(vi, "SYST:ERR?").substr(0, 4), "-420");
    EXPECT_EQ(query(vi, "SYST:ERR?").substr(0, 4), "-420");
    EXPECT_EQ(query(vi, "SYST:ERR?").substr(0, 2), "0,");
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

}  // namespace
