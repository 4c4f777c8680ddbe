// VXI signal events: enabling, queueing, overflow, discarding, waiting in
// virtual time, and event handles.
#include "sim_fixture.h"

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace {

class Events : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        vi = open(kKx720);
    }
    void TearDown() override {
        EXPECT_EQ(viClose(vi), VI_SUCCESS);
        SimTest::TearDown();
    }
    void enable(ViSession s) { ASSERT_EQ(viEnableEvent(s, VI_EVENT_VXI_SIGP, VI_QUEUE, VI_NULL), VI_SUCCESS); }
    // Takes one event; returns its Status/ID (0 when the wait failed).
    ViUInt16 take(ViSession s, ViStatus expected, ViUInt32 timeout = 0) {
        ViEvent event = VI_NULL;
        ViEventType type = 0;
        EXPECT_EQ(viWaitOnEvent(s, VI_EVENT_VXI_SIGP, timeout, &type, &event), expected);
        if (event == VI_NULL) return 0;
        EXPECT_EQ(type, VI_EVENT_VXI_SIGP);
        ViUInt16 id = 0;
        EXPECT_EQ(viGetAttribute(event, VI_ATTR_SIGP_STATUS_ID, &id), VI_SUCCESS);
        EXPECT_EQ(viClose(event), VI_SUCCESS);
        return id;
    }
    ViSession vi = VI_NULL;
};

TEST_F(Events, QueuedInArrivalOrderOnEveryEnabledSessionOfTheModule) {
    ViSession second = open(kKx720), not_enabled = open(kKx720), elsewhere = open("VXI0::40::INSTR");
    enable(vi);
    enable(second);
    enable(elsewhere);
    for (ViUInt16 id : {0x7B18, 0x7D18, 0x0118}) ASSERT_EQ(kxsim_signal(0, 24, id, 0), VI_SUCCESS);

    EXPECT_EQ(take(vi, VI_SUCCESS_QUEUE_NEMPTY), 0x7B18);
    EXPECT_EQ(take(vi, VI_SUCCESS_QUEUE_NEMPTY), 0x7D18);
    EXPECT_EQ(take(vi, VI_SUCCESS), 0x0118);
    EXPECT_EQ(take(second, VI_SUCCESS_QUEUE_NEMPTY), 0x7B18);
    EXPECT_EQ(take(not_enabled, VI_ERROR_NENABLED), 0);
    EXPECT_EQ(take(elsewhere, VI_ERROR_TMO), 0);
    for (ViSession s : {second, not_enabled, elsewhere}) EXPECT_EQ(viClose(s), VI_SUCCESS);
}

TEST_F(Events, AFullQueueDropsNewEventsAndTheNextWaitWarns) {
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_MAX_QUEUE_LENGTH, 3), VI_SUCCESS);
    enable(vi);
    for (ViUInt16 id = 1; id <= 5; ++id) ASSERT_EQ(kxsim_signal(0, 24, id, 0), VI_SUCCESS);
    EXPECT_EQ(take(vi, VI_WARN_QUEUE_OVERFLOW), 1);
    EXPECT_EQ(take(vi, VI_SUCCESS_QUEUE_NEMPTY), 2);
    EXPECT_EQ(take(vi, VI_SUCCESS), 3);  // 4 and 5 found the queue full
    EXPECT_EQ(take(vi, VI_ERROR_TMO), 0);
}

TEST_F(Events, DiscardEmptiesTheQueue) {
    enable(vi);
    EXPECT_EQ(viDiscardEvents(vi, VI_EVENT_VXI_SIGP, VI_QUEUE), VI_SUCCESS_QUEUE_EMPTY);
    ASSERT_EQ(kxsim_signal(0, 24, 0x7B18, 0), VI_SUCCESS);
    ASSERT_EQ(kxsim_signal(0, 24, 0x7B18, 0), VI_SUCCESS);
    EXPECT_EQ(viDiscardEvents(vi, VI_EVENT_VXI_SIGP, VI_QUEUE), VI_SUCCESS);
    EXPECT_EQ(take(vi, VI_ERROR_TMO), 0);
    ASSERT_EQ(kxsim_signal(0, 24, 0x7B18, 0), VI_SUCCESS);
    EXPECT_EQ(viDiscardEvents(vi, VI_ALL_ENABLED_EVENTS, VI_ALL_MECH), VI_SUCCESS);
    EXPECT_EQ(take(vi, VI_ERROR_TMO), 0);
}

TEST_F(Events, WaitsJumpVirtualTimeToTheNextSignalWithinTheTimeout) {
    KXSIM_NEEDS_VIRTUAL_TIME();
    enable(vi);
    double t0 = kxsim_now();
    ASSERT_EQ(kxsim_signal(0, 24, 0x7B18, 1.5), VI_SUCCESS);
    EXPECT_EQ(take(vi, VI_SUCCESS, 5000), 0x7B18);
    EXPECT_NEAR(kxsim_now() - t0, 1.5, 1e-9);

    // A signal beyond the timeout: the wait ends at its deadline, the signal later.
    t0 = kxsim_now();
    ASSERT_EQ(kxsim_signal(0, 24, 0x7D18, 6.0), VI_SUCCESS);
    EXPECT_EQ(take(vi, VI_ERROR_TMO, 5000), 0);
    EXPECT_NEAR(kxsim_now() - t0, 5.0, 1e-9);
    EXPECT_EQ(take(vi, VI_SUCCESS, VI_TMO_INFINITE), 0x7D18);
    EXPECT_NEAR(kxsim_now() - t0, 6.0, 1e-9);

    // Nothing will ever come: an infinite wait fails at once instead of hanging.
    t0 = kxsim_now();
    EXPECT_EQ(take(vi, VI_ERROR_TMO, VI_TMO_INFINITE), 0);
    EXPECT_EQ(kxsim_now(), t0);
}

TEST_F(Events, SignalsArriveWithTheClock) {
    KXSIM_NEEDS_VIRTUAL_TIME();
    enable(vi);
    ASSERT_EQ(kxsim_signal(0, 24, 0x7B18, 1.0), VI_SUCCESS);
    EXPECT_EQ(take(vi, VI_ERROR_TMO), 0);
    kxsim_advance(1.0);
    EXPECT_EQ(take(vi, VI_SUCCESS), 0x7B18);
}

TEST_F(Events, EnableAndDisable) {
    EXPECT_EQ(take(vi, VI_ERROR_NENABLED), 0);
    EXPECT_EQ(viDisableEvent(vi, VI_EVENT_VXI_SIGP, VI_QUEUE), VI_SUCCESS_EVENT_DIS);
    enable(vi);
    EXPECT_EQ(viEnableEvent(vi, VI_EVENT_VXI_SIGP, VI_QUEUE, VI_NULL), VI_SUCCESS_EVENT_EN);
    ASSERT_EQ(kxsim_signal(0, 24, 1, 0), VI_SUCCESS);
    EXPECT_EQ(viDisableEvent(vi, VI_ALL_ENABLED_EVENTS, VI_ALL_MECH), VI_SUCCESS);
    ASSERT_EQ(kxsim_signal(0, 24, 2, 0), VI_SUCCESS);  // not queued while disabled
    EXPECT_EQ(take(vi, VI_ERROR_NENABLED), 0);
    enable(vi);
    EXPECT_EQ(take(vi, VI_SUCCESS), 1);  // what was queued before stays
    EXPECT_EQ(take(vi, VI_ERROR_TMO), 0);
}

TEST_F(Events, RefusedTypesMechanismsAndContexts) {
    EXPECT_EQ(viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_ERROR_INV_EVENT);
    EXPECT_EQ(viEnableEvent(vi, VI_ALL_ENABLED_EVENTS, VI_QUEUE, VI_NULL), VI_ERROR_INV_EVENT);
    EXPECT_EQ(viEnableEvent(vi, 0x12345678, VI_QUEUE, VI_NULL), VI_ERROR_INV_EVENT);
    EXPECT_EQ(viEnableEvent(vi, VI_EVENT_VXI_SIGP, 0, VI_NULL), VI_ERROR_INV_MECH);
    EXPECT_EQ(viEnableEvent(vi, VI_EVENT_VXI_SIGP, VI_HNDLR | VI_SUSPEND_HNDLR, VI_NULL), VI_ERROR_INV_MECH);
    EXPECT_EQ(viEnableEvent(vi, VI_EVENT_VXI_SIGP, VI_HNDLR, VI_NULL), VI_ERROR_HNDLR_NINSTALLED);
    EXPECT_EQ(viEnableEvent(vi, VI_EVENT_VXI_SIGP, VI_QUEUE, 1), VI_ERROR_INV_CONTEXT);
    EXPECT_EQ(viDisableEvent(vi, VI_EVENT_IO_COMPLETION, VI_QUEUE), VI_ERROR_INV_EVENT);
    EXPECT_EQ(viDisableEvent(vi, VI_EVENT_VXI_SIGP, 0), VI_ERROR_INV_MECH);
    EXPECT_EQ(viDiscardEvents(vi, VI_EVENT_VXI_VME_INTR, VI_QUEUE), VI_ERROR_INV_EVENT);
    EXPECT_EQ(viDiscardEvents(vi, VI_EVENT_VXI_SIGP, 8), VI_ERROR_INV_MECH);
    ViEvent event = 0x99;
    EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_VXI_VME_INTR, 0, nullptr, &event), VI_ERROR_INV_EVENT);
    EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 0, nullptr, &event), VI_ERROR_NENABLED);
    EXPECT_EQ(viWaitOnEvent(rm, VI_EVENT_VXI_SIGP, 0, nullptr, &event), VI_ERROR_NSUP_OPER);
}

TEST_F(Events, EventHandlesAndTheirLifetime) {
    enable(vi);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(kxsim_signal(0, 24, 0x7B18, 0), VI_SUCCESS);
    // Without an out-parameter the event is closed at once.
    EXPECT_EQ(viWaitOnEvent(vi, VI_ALL_ENABLED_EVENTS, 0, nullptr, nullptr), VI_SUCCESS_QUEUE_NEMPTY);
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_EVENT), 0);
    ViEvent a = VI_NULL, b = VI_NULL;
    ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_VXI_SIGP, 0, nullptr, &a), VI_SUCCESS_QUEUE_NEMPTY);
    ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_VXI_SIGP, 0, nullptr, &b), VI_SUCCESS);
    EXPECT_NE(a, b);
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_EVENT), 2);
    EXPECT_EQ(viClose(a), VI_SUCCESS);
    EXPECT_EQ(viClose(a), VI_ERROR_INV_OBJECT);
    ViSession other = open(kKx720);
    EXPECT_EQ(viClose(other), VI_SUCCESS);
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_EVENT), 1);  // only the session's own events go with it
    ViEvent after_timeout = 0x42;
    EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_VXI_SIGP, 0, nullptr, &after_timeout), VI_ERROR_TMO);
    EXPECT_EQ(after_timeout, VI_NULL);
    // Closing the session closes b; TearDown closes the session.
    ViSession keep = vi;
    vi = open(kKx720);
    EXPECT_EQ(viClose(keep), VI_SUCCESS);
    EXPECT_EQ(viClose(b), VI_ERROR_INV_OBJECT);
}

TEST_F(Events, RealTimeImmediateWaitTakesWhatIsQueued) {
    kxsim_use_virtual_time(0);
    enable(vi);
    EXPECT_EQ(take(vi, VI_ERROR_TMO, VI_TMO_IMMEDIATE), 0);
    ASSERT_EQ(kxsim_signal(0, 24, 0x7B18, 0), VI_SUCCESS);
    EXPECT_EQ(take(vi, VI_SUCCESS, VI_TMO_IMMEDIATE), 0x7B18);
}

}  // namespace

namespace {

// The KX720's own interrupts, from a square wave on channel 1 once the
// register interface is in force: a wait in virtual time jumps to each.
TEST_F(Events, TheModulesInterruptsArriveAsSignals) {
    ASSERT_EQ(send(vi, "INHOUSE:PSEUDO 1"), VI_SUCCESS);
    ASSERT_EQ(kxsim_power_cycle(0, 24), VI_SUCCESS);
    for (const char* command : {"INHOUSE:REG_ENABLE 1", "INHOUSE:REGINT 1", "INP:MASK 1,(@1)", "INP:OFFS 0,(@1)"})
        ASSERT_EQ(send(vi, command), VI_SUCCESS) << command;
    EXPECT_EQ(std::stoi(query(vi, "*ESR?")) & 0x34, 0);  // every command was taken
    ASSERT_EQ(kxsim_set_input(0, 24, 1, KXSIM_SQUARE, 0, 5, 2.0), VI_SUCCESS);
    enable(vi);

    double t0 = kxsim_now();
    double last = t0;
    for (int i = 0; i < 3; ++i) {
        ViUInt16 id = take(vi, VI_SUCCESS, 5000);
        EXPECT_EQ((id & 0x7F00) >> 8, 0x7B) << std::hex << id;
        EXPECT_EQ(id & 0xFF, 24);
        EXPECT_GT(kxsim_now(), last);
        last = kxsim_now();
    }
    EXPECT_LT(last - t0, 3 * 2.0 + 1.0);  // one rising edge per period
}

}  // namespace

namespace {

// Real time, without sleeping: an infinite wait returns as soon as a signal
// is sent from another thread.
TEST_F(Events, RealTimeInfiniteWaitEndsWithASignal) {
    kxsim_use_virtual_time(0);
    enable(vi);
    ViUInt16 id = 0;
    std::thread waiter([&] { id = take(vi, VI_SUCCESS, VI_TMO_INFINITE); });
    ASSERT_EQ(kxsim_signal(0, 24, 0x7D18, 0), VI_SUCCESS);
    waiter.join();
    EXPECT_EQ(id, 0x7D18);
}

}  // namespace

namespace {

// Real time: a wait blocked in the library ends at once when its session
// stops queueing the type or is closed, rather than at its next periodic
// wake-up a second later. The waiter's timeout is long so that only what
// ends the wait can end it; the half second allowed is thousands of times
// what the wake takes and well short of the periodic wake-up.
TEST_F(Events, RealTimeWaitEndsAtOnceWhenQueueingEndsOrTheSessionCloses) {
    kxsim_use_virtual_time(0);
    const struct {
        const char* name;
        std::function<ViStatus(ViSession)> end;
        ViStatus waiter;
    } cases[] = {
        {"queueing of the type disabled", [](ViSession s) { return viDisableEvent(s, VI_EVENT_VXI_SIGP, VI_QUEUE); },
         VI_ERROR_NENABLED},
        {"every mechanism of every type disabled",
         [](ViSession s) { return viDisableEvent(s, VI_ALL_ENABLED_EVENTS, VI_ALL_MECH); }, VI_ERROR_NENABLED},
        {"session closed", [](ViSession s) { return viClose(s); }, VI_ERROR_INV_OBJECT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        enable(vi);
        kxsim_calls_clear();
        auto wait = std::async(std::launch::async, [s = vi] {
            ViEventType type = 0;
            ViEvent event = VI_NULL;
            return viWaitOnEvent(s, VI_EVENT_VXI_SIGP, 10000, &type, &event);
        });
        // The call is counted under the chassis lock, which the waiter holds
        // until it sleeps: once it is counted, the waiter is asleep in it.
        while (kxsim_calls(KXSIM_OP_viWaitOnEvent) == 0) std::this_thread::yield();
        EXPECT_EQ(c.end(vi), VI_SUCCESS);
        EXPECT_TRUE(wait.wait_for(std::chrono::milliseconds(500)) == std::future_status::ready)
            << "the wait did not end at once";
        EXPECT_EQ(wait.get(), c.waiter);
        if (c.waiter == VI_ERROR_INV_OBJECT) vi = open(kKx720);
    }
}

}  // namespace
