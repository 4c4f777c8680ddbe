// viLock and viUnlock between sessions: exclusive and shared locks, keys,
// nesting, timeouts in virtual time, viOpen's lock modes, and closing.
#include <unistd.h>

#include <atomic>
#include <cerrno>  // program_invocation_short_name
#include <chrono>
#include <string>
#include <thread>

#include "sim_fixture.h"

namespace {

class Locks : public SimTest {
public:
    void SetUp() override {
        SimTest::SetUp();
        a = open(kKx720);
        b = open(kKx720);
    }
    void TearDown() override {
        viClose(a);
        viClose(b);
        SimTest::TearDown();
    }
    static ViAccessMode state(ViSession vi) {
        ViAccessMode m = 99;
        EXPECT_EQ(viGetAttribute(vi, VI_ATTR_RSRC_LOCK_STATE, &m), VI_SUCCESS);
        return m;
    }
    // Every I/O operation answers VI_ERROR_RSRC_LOCKED (or works) alike.
    static void expect_io(ViSession vi, ViStatus expected) {
        ViUInt16 v = 0;
        ViUInt8 v8 = 0;
        ViChar text[64];
        EXPECT_EQ(send(vi, "*CLS"), expected);
        ViUInt32 n = 0;
        EXPECT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(text), sizeof text, &n) == VI_ERROR_RSRC_LOCKED,
                  expected == VI_ERROR_RSRC_LOCKED);
        EXPECT_EQ(viIn16(vi, VI_A16_SPACE, 0, &v), expected);
        EXPECT_EQ(viIn8(vi, VI_A16_SPACE, 0, &v8), expected);
        EXPECT_EQ(viOut16(vi, VI_A16_SPACE, 0x20, 1), expected);
        EXPECT_EQ(viReadSTB(vi, &v), expected);
        EXPECT_EQ(viAssertTrigger(vi, VI_TRIG_PROT_DEFAULT), expected);
        EXPECT_EQ(viClear(vi), expected);
        EXPECT_EQ(viPrintf(vi, "*CLS\n"), expected);
        EXPECT_EQ(viFlush(vi, VI_WRITE_BUF), expected);
    }
    ViSession a = VI_NULL, b = VI_NULL;
};

TEST_F(Locks, ExclusiveLockServesOnlyItsOwner) {
    EXPECT_EQ(state(a), VI_NO_LOCK);
    ASSERT_EQ(viLock(a, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
    EXPECT_EQ(state(b), VI_EXCLUSIVE_LOCK);
    expect_io(b, VI_ERROR_RSRC_LOCKED);
    expect_io(a, VI_SUCCESS);
    // Attributes of the session itself may still be set; reading is never locked.
    EXPECT_EQ(viSetAttribute(b, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
    ViUInt16 manf = 0;
    EXPECT_EQ(viGetAttribute(b, VI_ATTR_MANF_ID, &manf), VI_SUCCESS);
    // Another module stays free.
    ViSession other = open("VXI0::40::INSTR");
    expect_io(other, VI_SUCCESS);
    EXPECT_EQ(viClose(other), VI_SUCCESS);

    EXPECT_EQ(viLock(a, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS_NESTED_EXCLUSIVE);
    EXPECT_EQ(viUnlock(a), VI_SUCCESS_NESTED_EXCLUSIVE);
    expect_io(b, VI_ERROR_RSRC_LOCKED);
    EXPECT_EQ(viUnlock(a), VI_SUCCESS);
    EXPECT_EQ(viUnlock(a), VI_ERROR_SESN_NLOCKED);
    expect_io(b, VI_SUCCESS);
}

TEST_F(Locks, WaitingForALockInVirtualTime) {
    KXSIM_NEEDS_VIRTUAL_TIME();
    ASSERT_EQ(viLock(a, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
    EXPECT_EQ(viLock(b, VI_EXCLUSIVE_LOCK, VI_TMO_IMMEDIATE, nullptr, nullptr), VI_ERROR_RSRC_LOCKED);
    double t0 = kxsim_now();
    EXPECT_EQ(viLock(b, VI_EXCLUSIVE_LOCK, 1500, nullptr, nullptr), VI_ERROR_TMO);
    EXPECT_NEAR(kxsim_now() - t0, 1.5, 1e-9);
    ViChar key[256];
    EXPECT_EQ(viLock(b, VI_SHARED_LOCK, 1500, nullptr, key), VI_ERROR_TMO);
    // Closing the owner releases its lock.
    EXPECT_EQ(viClose(a), VI_SUCCESS);
    a = VI_NULL;
    EXPECT_EQ(viLock(b, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
}

TEST_F(Locks, SharedLocksGoByKey) {
    ViChar key[256] = "", again[256] = "";
    ASSERT_EQ(viLock(a, VI_SHARED_LOCK, 0, nullptr, key), VI_SUCCESS);
    EXPECT_GT(std::strlen(key), 0u);  // a key of the library's making
    EXPECT_EQ(state(b), VI_SHARED_LOCK);
    expect_io(b, VI_ERROR_RSRC_LOCKED);  // b has no part in the lock
    EXPECT_EQ(viLock(b, VI_SHARED_LOCK, 0, "someone else", again), VI_ERROR_RSRC_LOCKED);
    ASSERT_EQ(viLock(b, VI_SHARED_LOCK, 0, key, again), VI_SUCCESS);
    EXPECT_STREQ(again, key);
    expect_io(b, VI_SUCCESS);
    expect_io(a, VI_SUCCESS);
    EXPECT_EQ(viLock(a, VI_SHARED_LOCK, 0, "other", again), VI_ERROR_INV_ACCESS_KEY);
    EXPECT_EQ(viLock(a, VI_SHARED_LOCK, 0, nullptr, again), VI_SUCCESS_NESTED_SHARED);
    // Nobody gets the resource exclusively while another session shares it.
    EXPECT_EQ(viLock(a, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_ERROR_RSRC_LOCKED);
    EXPECT_EQ(viUnlock(b), VI_SUCCESS);
    // A session holding the shared lock alone may also take the exclusive one.
    EXPECT_EQ(viLock(a, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
    EXPECT_EQ(state(b), VI_EXCLUSIVE_LOCK);
    EXPECT_EQ(viUnlock(a), VI_SUCCESS_NESTED_SHARED);
    EXPECT_EQ(viUnlock(a), VI_SUCCESS_NESTED_SHARED);
    EXPECT_EQ(viUnlock(a), VI_SUCCESS);
    EXPECT_EQ(state(b), VI_NO_LOCK);
    // A key of the caller's choosing.
    ASSERT_EQ(viLock(b, VI_SHARED_LOCK, 0, "bench-7", again), VI_SUCCESS);
    EXPECT_STREQ(again, "bench-7");
    EXPECT_EQ(viLock(a, VI_SHARED_LOCK, 0, "bench-7", nullptr), VI_SUCCESS);
}

TEST_F(Locks, BadRequests) {
    EXPECT_EQ(viLock(a, VI_NO_LOCK, 0, nullptr, nullptr), VI_ERROR_INV_LOCK_TYPE);
    EXPECT_EQ(viLock(a, VI_EXCLUSIVE_LOCK | VI_SHARED_LOCK, 0, nullptr, nullptr), VI_ERROR_INV_LOCK_TYPE);
    std::string long_key(300, 'k');
    EXPECT_EQ(viLock(a, VI_SHARED_LOCK, 0, long_key.c_str(), nullptr), VI_ERROR_INV_ACCESS_KEY);
    EXPECT_EQ(viLock(rm, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viLock(0x4242, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viUnlock(b), VI_ERROR_SESN_NLOCKED);
}

TEST_F(Locks, OpenWithALock) {
    ViSession c = VI_NULL;
    ASSERT_EQ(viOpen(rm, kKx720, VI_EXCLUSIVE_LOCK, 0, &c), VI_SUCCESS);
    expect_io(a, VI_ERROR_RSRC_LOCKED);
    ViSession d = 0x77;
    EXPECT_EQ(viOpen(rm, kKx720, VI_EXCLUSIVE_LOCK, 0, &d), VI_ERROR_RSRC_LOCKED);
    EXPECT_EQ(d, VI_NULL);
    EXPECT_EQ(viOpen(rm, kKx720, VI_SHARED_LOCK, 500, &d), VI_ERROR_TMO);
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_INSTR), 3);  // the refused sessions are gone
    EXPECT_EQ(viUnlock(c), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, kKx720, VI_SHARED_LOCK, 0, &d), VI_SUCCESS);
    EXPECT_EQ(state(a), VI_SHARED_LOCK);
    // Closing the resource manager closes its sessions and their locks.
    EXPECT_EQ(viClose(rm), VI_SUCCESS);
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    a = open(kKx720);
    b = VI_NULL;
    EXPECT_EQ(state(a), VI_NO_LOCK);
}

}  // namespace

namespace {

std::string holders(ViSession vi) {
    ViChar text[256] = "unset";
    EXPECT_EQ(viGetAttribute(vi, KXSIM_ATTR_LOCK_HOLDERS, text), VI_SUCCESS);
    return text;
}

// The vendor attribute that names the programs holding a lock: read by any
// session, locked out or not; each program once.
TEST_F(Locks, TheLockHoldersAreNamedByProgramAndProcess) {
    ViUInt16 maker = 0;
    ASSERT_EQ(viGetAttribute(a, VI_ATTR_RSRC_MANF_ID, &maker), VI_SUCCESS);
    EXPECT_EQ(maker, KXSIM_MANF_ID);
    EXPECT_EQ(holders(b), "");
    const std::string me = std::string(program_invocation_short_name) + " (pid " + std::to_string(getpid()) + ")";
    ASSERT_EQ(viLock(a, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
    EXPECT_EQ(holders(b), me);
    EXPECT_EQ(holders(a), me);
    ASSERT_EQ(viUnlock(a), VI_SUCCESS);
    ViChar key[256] = "";
    ASSERT_EQ(viLock(a, VI_SHARED_LOCK, 0, nullptr, key), VI_SUCCESS);
    ASSERT_EQ(viLock(b, VI_SHARED_LOCK, 0, key, nullptr), VI_SUCCESS);
    EXPECT_EQ(holders(b), me);  // two sessions of one program
    ViInt32 other_value = 0;
    ViSession rm2 = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rm2), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(rm2, KXSIM_ATTR_LOCK_HOLDERS, &other_value), VI_ERROR_NSUP_ATTR);  // sessions only
    viClose(rm2);
    EXPECT_EQ(viSetAttribute(a, KXSIM_ATTR_LOCK_HOLDERS, 0), VI_ERROR_ATTR_READONLY);
    viUnlock(b);
    viUnlock(a);
    EXPECT_EQ(holders(b), "");
}

ViUInt32 waiters(ViSession vi) {
    ViUInt32 n = 99;
    EXPECT_EQ(viGetAttribute(vi, KXSIM_ATTR_LOCK_WAITERS, &n), VI_SUCCESS);
    return n;
}

// Waits, at most 10 s, until n sessions wait for a lock on vi's resource.
bool await_waiters(ViSession vi, ViUInt32 n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waiters(vi) != n) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// Locks go in the order they were asked for: a session that unlocks and at
// once locks again gets the lock back only after the session that waited,
// and a session that gives up waiting leaves the line. Joining a shared lock
// already held waits for no one, even behind a waiting exclusive request.
TEST_F(Locks, LocksAreGrantedInTheOrderAskedFor) {
    if (!served()) kxsim_use_virtual_time(0);
    ViSession c = open(kKx720);
    ASSERT_EQ(viLock(a, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
    EXPECT_EQ(waiters(a), 0u);
    std::atomic<bool> b_had_it{false};
    std::thread waiter([&] {
        if (viLock(b, VI_EXCLUSIVE_LOCK, 10000, nullptr, nullptr) == VI_SUCCESS) {
            b_had_it = true;
            viUnlock(b);
        }
    });
    ASSERT_TRUE(await_waiters(a, 1));
    // A third session gives up while in line, which leaves b first.
    EXPECT_EQ(viLock(c, VI_EXCLUSIVE_LOCK, 1, nullptr, nullptr), VI_ERROR_TMO);
    EXPECT_EQ(waiters(a), 1u);
    ASSERT_EQ(viUnlock(a), VI_SUCCESS);
    ASSERT_EQ(viLock(a, VI_EXCLUSIVE_LOCK, 10000, nullptr, nullptr), VI_SUCCESS);
    EXPECT_TRUE(b_had_it.load());
    waiter.join();
    EXPECT_EQ(viUnlock(a), VI_SUCCESS);

    ViChar key[256] = "";
    ASSERT_EQ(viLock(a, VI_SHARED_LOCK, 0, nullptr, key), VI_SUCCESS);
    std::thread exclusive([&] { EXPECT_EQ(viLock(b, VI_EXCLUSIVE_LOCK, 10000, nullptr, nullptr), VI_SUCCESS); });
    ASSERT_TRUE(await_waiters(a, 1));
    EXPECT_EQ(viLock(c, VI_SHARED_LOCK, VI_TMO_IMMEDIATE, key, nullptr), VI_SUCCESS);
    EXPECT_EQ(viUnlock(c), VI_SUCCESS);
    EXPECT_EQ(viUnlock(a), VI_SUCCESS);
    exclusive.join();
    EXPECT_EQ(state(b), VI_EXCLUSIVE_LOCK);
    EXPECT_EQ(viUnlock(b), VI_SUCCESS);
    EXPECT_EQ(waiters(a), 0u);
    viClose(c);
}

}  // namespace
