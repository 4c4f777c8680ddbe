// The VXI-signal helpers through the binding, on the simulated chassis this
// executable links (KXCMP_VISA_LIBRARY names the same file, so the binding
// and the control API share one chassis). Virtual time: waits cost nothing.
#include <gtest/gtest.h>

#include "Kxcmp.h"
#include "kxsim.h"
#include "vxi_signals.h"

namespace {

class Signals : public ::testing::Test {
protected:
    void SetUp() override {
        kxsim_use_virtual_time(1);
        ASSERT_EQ(kxsim_load_chassis(nullptr), VI_SUCCESS);
        ASSERT_EQ(visa::viOpenDefaultRM(&rm), VI_SUCCESS);
        ASSERT_EQ(visa::viOpen(rm, "VXI0::24::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
    }
    void TearDown() override {
        visa::viClose(rm);
        EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_ALL), 0);
    }
    ViSession rm = 0;
    ViSession vi = 0;
};

TEST(InterruptCodes, TakenFromBitsEightToFourteen) {
    struct Case {
        unsigned status_id;
        unsigned code;
        bool interrupt;
    };
    const Case cases[] = {
        {0x7B18, 0x7B, true}, {0x7D18, 0x7D, true}, {0xFB18, 0x7B, true},  // bit 15 is not part of the code
        {0xFD00, 0x7D, true}, {0x7C18, 0x7C, false}, {0x0118, 0x01, false}, {0x007B, 0x00, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kxcmp_STATUS_ID_CODE(c.status_id), c.code) << std::hex << c.status_id;
        EXPECT_EQ(kxcmp_IS_INTERRUPT(c.status_id), c.interrupt) << std::hex << c.status_id;
    }
}

TEST_F(Signals, QueuedSignalsAreTakenInOrderAndEveryEventIsClosed) {
    visa::SignalQueue queue(vi);
    ASSERT_TRUE(queue.enable(10).ok());
    for (ViUInt16 id : {0x7B18, 0x0118, 0x7D18}) ASSERT_EQ(kxsim_signal(0, 24, id, 0), VI_SUCCESS);
    visa::SignalEvent event;
    for (ViUInt16 expected : {0x7B18, 0x0118, 0x7D18}) {
        ASSERT_GE(queue.wait(1000, event), VI_SUCCESS);
        ViUInt16 id = 0;
        ASSERT_TRUE(event.status_id(&id));
        EXPECT_EQ(id, expected);
        EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_EVENT), 1);  // the previous one was closed by the wait
    }
    event.close();
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_EVENT), 0);
    EXPECT_EQ(queue.wait(100, event), VI_ERROR_TMO);
    ViUInt16 untouched = 0x1234;
    EXPECT_FALSE(event.status_id(&untouched));
    EXPECT_EQ(untouched, 0x1234);
}

TEST_F(Signals, QueueEnabledHereIsDisabledAndEmptiedAtScopeEnd) {
    {
        visa::SignalQueue queue(vi);
        ASSERT_TRUE(queue.enable(10).ok());
        ASSERT_EQ(kxsim_signal(0, 24, 0x7B18, 0), VI_SUCCESS);
    }
    // Queueing is off: a second disable is refused as not enabled.
    EXPECT_EQ(visa::viDisableEvent(vi, VI_EVENT_VXI_SIGP, VI_QUEUE), VI_SUCCESS_EVENT_DIS);
    ASSERT_EQ(visa::viEnableEvent(vi, VI_EVENT_VXI_SIGP, VI_QUEUE, VI_NULL), VI_SUCCESS);
    visa::SignalQueue queue(vi);  // enabled elsewhere: left as it is
    visa::SignalEvent event;
    EXPECT_EQ(queue.wait(0, event), VI_ERROR_TMO);  // the signal of the first queue was dropped
}

TEST_F(Signals, StepsNameTheOperationThatFailed) {
    visa::SignalQueue closed(0);
    const visa::SignalStep enabled = closed.enable(10);
    EXPECT_FALSE(enabled.ok());
    EXPECT_STREQ(enabled.operation, "viSetAttribute");
    EXPECT_EQ(enabled.status, VI_ERROR_INV_OBJECT);
    const visa::SignalQueueOff off = closed.disable();
    EXPECT_FALSE(off.ok());
    EXPECT_STREQ(off.disabled.operation, "viDisableEvent");
    EXPECT_EQ(off.disabled.status, VI_ERROR_INV_OBJECT);
    EXPECT_STREQ(off.discarded.operation, "viDiscardEvents");
    EXPECT_EQ(off.discarded.status, VI_ERROR_INV_OBJECT);
    visa::SignalEvent event;
    EXPECT_EQ(closed.wait(0, event), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(event.get(), static_cast<ViEvent>(VI_NULL));
}

TEST(SlicedWait, SlicesEndAtTheTimeOutAndRestart) {
    const visa::SlicedWait endless(0, 100);
    EXPECT_EQ(endless.next_slice(), 100u);
    visa::SlicedWait short_wait(50, 100);
    EXPECT_LE(short_wait.next_slice(), 50u);
    EXPECT_GT(short_wait.next_slice(), 0u);
    visa::SlicedWait expired(-1, 100);
    EXPECT_EQ(expired.next_slice(), 100u);  // zero or less: never expires
}

}  // namespace
