// A chassis whose instruments are brought up to date only when a call
// reaches them, and whose calls on different instruments run side by side:
// what a program sees must not depend on either.
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "sim_fixture.h"

namespace {

class Scale : public SimTest {};

// Two KX720s with the same inputs and settings, one queried about every
// millisecond of virtual time and the other left alone: afterwards their
// registers, latch and status byte read the same. (The periods and steps
// keep every moment looked at clear of a comparator edge, where the last
// bit of a floating-point time would decide the level.)
TEST_F(Scale, AModuleLeftAloneReadsAsOneQueriedThroughout) {
    KXSIM_NEEDS_VIRTUAL_TIME();
    ASSERT_EQ(kxsim_load_chassis("interface VXI 0\n"
                                 "kx720 la 1 slot 1\n"
                                 "input 1 square period 0.00311 amplitude 5\n"
                                 "input 2 sine period 0.0177 offset 1 amplitude 3\n"
                                 "input 3 ramp period 0.0503 amplitude 4\n"
                                 "input 4 square period 0.0000137 amplitude 5\n"
                                 "kx720 la 2 slot 2\n"
                                 "input 1 square period 0.00311 amplitude 5\n"
                                 "input 2 sine period 0.0177 offset 1 amplitude 3\n"
                                 "input 3 ramp period 0.0503 amplitude 4\n"
                                 "input 4 square period 0.0000137 amplitude 5\n"),
              VI_SUCCESS);
    kxsim_use_virtual_time(1);
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ViSession polled = open("VXI0::1::INSTR"), alone = open("VXI0::2::INSTR");
    const std::string setup = "INP:MASK 1,(@1:4);:INP:DEB 0.0005;:INP:POL INV,(@3);:*SRE 1";
    for (ViSession vi : {polled, alone}) ASSERT_EQ(send(vi, setup), VI_SUCCESS);
    std::string before = query(polled, "FETC:COND?");
    for (int ms = 0; ms < 2000; ++ms) {
        kxsim_advance(0.00100003);
        query(polled, "FETC:COND?");
    }
    kxsim_advance(0.00041);
    for (const char* q : {"FETC:RAW?", "FETC:COND?", "FETC:LATC?", "*STB?", "SYST:ERR?"}) {
        SCOPED_TRACE(q);
        EXPECT_EQ(query(alone, q), query(polled, q));
    }
    ViUInt16 a = 0, b = 0;
    EXPECT_EQ(viReadSTB(alone, &a), VI_SUCCESS);
    EXPECT_EQ(viReadSTB(polled, &b), VI_SUCCESS);
    EXPECT_EQ(a, b);
    EXPECT_NE(a & 0x01, 0) << "the latch took a channel";
    EXPECT_EQ(viClose(polled), VI_SUCCESS);
    EXPECT_EQ(viClose(alone), VI_SUCCESS);
}

// Threads on different modules get their own replies while other threads
// open, search and close, and every call and write is accounted for,
// threads that have ended included.
TEST_F(Scale, ThreadsOnModulesBesideSessionsComingAndGoing) {
    std::string text = "interface VXI 0\n";
    for (int la = 1; la <= 6; ++la) text += "kx720 la " + std::to_string(la) + " slot -1\n";
    ASSERT_EQ(kxsim_load_chassis(text.c_str()), VI_SUCCESS);  // real time
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    constexpr int kWorkers = 4, kQueries = 400;
    std::atomic<int> wrong{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWorkers; ++w)
        threads.emplace_back([&, w] {
            const std::string name = "VXI0::" + std::to_string(w + 1) + "::INSTR";
            const std::string idn = "KX Instruments,KX720,072000" + std::to_string(w + 1) + ",2.10\n";
            ViSession vi = VI_NULL;
            if (viOpen(rm, name.c_str(), VI_NO_LOCK, 0, &vi) != VI_SUCCESS) {
                ++wrong;
                return;
            }
            for (int i = 0; i < kQueries; ++i) {
                ViUInt32 n = 0;
                char reply[128];
                if (viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?"), 5, &n) != VI_SUCCESS ||
                    viRead(vi, reinterpret_cast<ViPBuf>(reply), sizeof reply, &n) != VI_SUCCESS ||
                    std::string(reply, n) != idn)
                    ++wrong;
            }
            viClose(vi);
        });
    std::thread churn([&] {
        while (!done) {
            ViFindList list = VI_NULL;
            ViUInt32 count = 0;
            char desc[VI_FIND_BUFLEN];
            ViSession vi = VI_NULL;
            if (viFindRsrc(rm, "?*INSTR", &list, &count, desc) != VI_SUCCESS || count != 6 ||
                viOpen(rm, "VXI0::6::INSTR", VI_NO_LOCK, 0, &vi) != VI_SUCCESS)
                ++wrong;
            viClose(vi);
            viClose(list);
        }
    });
    for (std::thread& t : threads) t.join();
    done = true;
    churn.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(kxsim_calls(KXSIM_OP_viWrite), static_cast<unsigned long>(kWorkers * kQueries));
    EXPECT_EQ(kxsim_calls(KXSIM_OP_viRead), static_cast<unsigned long>(kWorkers * kQueries));
    ASSERT_EQ(kxsim_traffic_count(), static_cast<size_t>(kWorkers * kQueries));
    char buf[32];
    int per_module[kWorkers + 1] = {};
    for (size_t i = 0; i < kxsim_traffic_count(); ++i) {
        ASSERT_EQ(kxsim_traffic_get(i, buf, sizeof buf), 5);
        EXPECT_STREQ(buf, "*IDN?");
        ASSERT_EQ(kxsim_traffic_resource(i, buf, sizeof buf), 14);  // "VXI0::n::INSTR"
        ++per_module[buf[6] - '0'];
    }
    for (int w = 1; w <= kWorkers; ++w) EXPECT_EQ(per_module[w], kQueries);
}

// Writes made one after another on different threads, most of which have
// ended by the time the record is read, are listed in the order they were
// made; clearing drops those of ended threads too.
TEST_F(Scale, TrafficKeepsCallOrderAcrossThreads) {
    ViSession a = open(kKx720), b = open(kOther);
    std::vector<std::string> expect;
    for (int i = 0; i < 12; ++i) {
        const std::string text = "*ESE " + std::to_string(i);
        ViSession vi = i % 2 ? a : b;
        if (i % 3 == 0) {
            ASSERT_EQ(send(vi, text), VI_SUCCESS);
        } else {
            std::thread([&] { EXPECT_EQ(send(vi, text), VI_SUCCESS); }).join();
        }
        expect.push_back(text);
    }
    ASSERT_EQ(kxsim_traffic_count(), expect.size());
    char buf[32];
    for (size_t i = 0; i < expect.size(); ++i) {
        kxsim_traffic_get(i, buf, sizeof buf);
        EXPECT_EQ(buf, expect[i]) << i;
        kxsim_traffic_resource(i, buf, sizeof buf);
        EXPECT_STREQ(buf, i % 2 ? kKx720 : kOther) << i;
    }
    kxsim_traffic_clear();
    EXPECT_EQ(kxsim_traffic_count(), 0u);
    std::thread([&] { EXPECT_EQ(send(a, "*CLS"), VI_SUCCESS); }).join();
    ASSERT_EQ(kxsim_traffic_count(), 1u);
    kxsim_traffic_get(0, buf, sizeof buf);
    EXPECT_STREQ(buf, "*CLS");
    EXPECT_EQ(viClose(a), VI_SUCCESS);
    EXPECT_EQ(viClose(b), VI_SUCCESS);
}

// Two threads writing to one module at once: the record lists the writes in
// the order the module received them, so its last entry is the setting the
// module ended up with.
TEST_F(Scale, TrafficOfOneModuleFollowsWhatItReceived) {
    kxsim_use_virtual_time(0);
    ViSession a = open(kKx720), b = open(kKx720);
    char buf[32];
    for (int round = 0; round < 50; ++round) {
        kxsim_traffic_clear();
        auto writer = [](ViSession vi, int first) {
            for (int i = 0; i < 40; ++i) EXPECT_EQ(send(vi, "*ESE " + std::to_string(first + i)), VI_SUCCESS);
        };
        std::thread ta(writer, a, 0), tb(writer, b, 100);
        ta.join();
        tb.join();
        ASSERT_EQ(kxsim_traffic_count(), 80u);
        kxsim_traffic_get(79, buf, sizeof buf);
        const std::string last = buf;
        EXPECT_EQ(query(a, "*ESE?"), last.substr(5) + "\n")
            << "round " << round;
    }
    EXPECT_EQ(viClose(a), VI_SUCCESS);
    EXPECT_EQ(viClose(b), VI_SUCCESS);
}

// Real time: a thread waiting for a lock held by another session ends at
// once when its session is closed, and one waiting for the lock gets it as
// soon as it is released (the half second allowed is far above what the wake
// takes and short of the periodic wake-up a second later).
TEST_F(Scale, RealTimeLockWaitsEndAtOnce) {
    kxsim_use_virtual_time(0);
    ViSession holder = open(kKx720);
    for (bool close_waiter : {true, false}) {
        SCOPED_TRACE(close_waiter ? "waiter's session closed" : "lock released");
        ASSERT_EQ(viLock(holder, VI_EXCLUSIVE_LOCK, VI_TMO_IMMEDIATE, nullptr, nullptr), VI_SUCCESS);
        ViSession waiter = open(kKx720);
        kxsim_calls_clear();
        auto wait = std::async(std::launch::async,
                               [waiter] { return viLock(waiter, VI_EXCLUSIVE_LOCK, 10000, nullptr, nullptr); });
        while (kxsim_calls(KXSIM_OP_viLock) == 0) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(close_waiter ? viClose(waiter) : viUnlock(holder), VI_SUCCESS);
        EXPECT_TRUE(wait.wait_for(std::chrono::milliseconds(500)) == std::future_status::ready)
            << "the wait did not end at once";
        EXPECT_EQ(wait.get(), close_waiter ? VI_ERROR_INV_OBJECT : VI_SUCCESS);
        if (close_waiter)
            EXPECT_EQ(viUnlock(holder), VI_SUCCESS);
        else
            EXPECT_EQ(viClose(waiter), VI_SUCCESS);
    }
    EXPECT_EQ(viClose(holder), VI_SUCCESS);
}

}  // namespace
