// Event handlers: installation, the order they run in, suspension, service
// requests, and handlers that call back into the library. In virtual time a
// call returns once the handlers of the events it raised have run.
#include "sim_fixture.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

struct Record {
    std::vector<std::string> calls;  // "<tag>:<type>:<status id>"
    std::atomic<int> count{0};       // published after each entry, for a thread that polls
    ViSession close_in_handler = VI_NULL;
    ViStatus answer = VI_SUCCESS;
};

std::thread::id g_test_thread;

ViStatus record(const char* tag, ViSession vi, ViEventType type, ViEvent event, ViAddr user) {
    auto* r = static_cast<Record*>(user);
    ViUInt16 id = 0;
    ViStatus st = viGetAttribute(event, VI_ATTR_SIGP_STATUS_ID, &id);  // a call back into the library
    ViEventType event_type = 0;
    viGetAttribute(event, VI_ATTR_EVENT_TYPE, &event_type);
    char text[64];
    std::snprintf(text, sizeof text, "%s:%s:%X%s", tag, event_type == VI_EVENT_SERVICE_REQ ? "srq" : "sigp",
                  st == VI_SUCCESS ? id : 0u, std::this_thread::get_id() == g_test_thread ? ":caller" : "");
    r->calls.push_back(text);
    r->count.fetch_add(1);
    if (r->close_in_handler != VI_NULL) viClose(r->close_in_handler);
    return r->answer;
}
ViStatus first(ViSession vi, ViEventType type, ViEvent event, ViAddr user) { return record("first", vi, type, event, user); }
ViStatus second(ViSession vi, ViEventType type, ViEvent event, ViAddr user) {
    return record("second", vi, type, event, user);
}

class Handlers : public SimTest {
public:
    void SetUp() override {
        SimTest::SetUp();
        g_test_thread = std::this_thread::get_id();
        vi = open(kKx720);
    }
    void TearDown() override {
        viClose(vi);
        SimTest::TearDown();
    }
    ViSession vi = VI_NULL;
    Record r;
};

TEST_F(Handlers, RunOnTheLibraryThreadNewestFirst) {
    KXSIM_NEEDS_VIRTUAL_TIME();
    ASSERT_EQ(viInstallHandler(vi, VI_EVENT_VXI_SIGP, first, &r), VI_SUCCESS);
    ASSERT_EQ(viInstallHandler(vi, VI_EVENT_VXI_SIGP, second, &r), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_VXI_SIGP, VI_HNDLR, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(viEnableEvent(vi, VI_EVENT_VXI_SIGP, VI_HNDLR, VI_NULL), VI_SUCCESS_EVENT_EN);
    ASSERT_EQ(kxsim_signal(0, 24, 0x7B18, 0), VI_SUCCESS);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"second:sigp:7B18", "first:sigp:7B18"}));

    // VI_SUCCESS_NCHAIN stops the chain; the event handle is closed after it.
    r.answer = VI_SUCCESS_NCHAIN;
    r.calls.clear();
    ASSERT_EQ(kxsim_signal(0, 24, 0x7B19, 0), VI_SUCCESS);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"second:sigp:7B19"}));
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_EVENT), 0);

    // A signal later in virtual time reaches the handler when time gets there.
    r.answer = VI_SUCCESS;
    r.calls.clear();
    ASSERT_EQ(kxsim_signal(0, 24, 0x7B1A, 1.0), VI_SUCCESS);
    EXPECT_TRUE(r.calls.empty());
    kxsim_advance(1.0);
    EXPECT_EQ(r.calls.size(), 2u);

    ASSERT_EQ(viUninstallHandler(vi, VI_EVENT_VXI_SIGP, second, &r), VI_SUCCESS);
    r.calls.clear();
    ASSERT_EQ(kxsim_signal(0, 24, 0x7B1B, 0), VI_SUCCESS);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"first:sigp:7B1B"}));
    // Removing the last handler turns the mechanism off.
    ASSERT_EQ(viUninstallHandler(vi, VI_EVENT_VXI_SIGP, VI_ANY_HNDLR, nullptr), VI_SUCCESS);
    r.calls.clear();
    ASSERT_EQ(kxsim_signal(0, 24, 0x7B1C, 0), VI_SUCCESS);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(viDisableEvent(vi, VI_EVENT_VXI_SIGP, VI_HNDLR), VI_SUCCESS_EVENT_DIS);
}

TEST_F(Handlers, QueueAndHandlerTogetherAndServiceRequests) {
    KXSIM_NEEDS_VIRTUAL_TIME();
    ASSERT_EQ(viInstallHandler(vi, VI_EVENT_SERVICE_REQ, first, &r), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE | VI_HNDLR, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_VXI_SIGP, VI_QUEUE, VI_NULL), VI_SUCCESS);
    // Request True is a service request and also a VXI signal; other codes are signals only.
    ASSERT_EQ(kxsim_signal(0, 24, 0x7B18, 0), VI_SUCCESS);
    ASSERT_EQ(kxsim_signal(0, 24, 0xFD18, 0), VI_SUCCESS);  // bit 15 does not count
    EXPECT_EQ(r.calls, (std::vector<std::string>{"first:srq:0"}));  // no Status/ID on a service request
    ViEventType type = 0;
    ViEvent event = VI_NULL;
    ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 0, &type, &event), VI_SUCCESS);
    EXPECT_EQ(type, VI_EVENT_SERVICE_REQ);
    ViUInt16 id = 0;
    EXPECT_EQ(viGetAttribute(event, VI_ATTR_SIGP_STATUS_ID, &id), VI_ERROR_NSUP_ATTR);
    EXPECT_EQ(viClose(event), VI_SUCCESS);
    ASSERT_EQ(viWaitOnEvent(vi, VI_ALL_ENABLED_EVENTS, 0, &type, nullptr), VI_SUCCESS_QUEUE_NEMPTY);
    EXPECT_EQ(type, VI_EVENT_VXI_SIGP);
    ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_VXI_SIGP, 0, &type, &event), VI_SUCCESS);
    ASSERT_EQ(viGetAttribute(event, VI_ATTR_SIGP_STATUS_ID, &id), VI_SUCCESS);
    EXPECT_EQ(id, 0xFD18);
    EXPECT_EQ(viClose(event), VI_SUCCESS);

    // Another maker's instrument requests service on its own.
    ViSession other = open(kOther);
    ASSERT_EQ(viInstallHandler(other, VI_EVENT_SERVICE_REQ, second, &r), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(other, VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL), VI_SUCCESS);
    r.calls.clear();
    ASSERT_EQ(send(other, "*SRE 32;*ESE 32"), VI_SUCCESS);
    ASSERT_EQ(send(other, "NOT A COMMAND"), VI_SUCCESS);  // Command Error: ESB, and so MSS
    ViUInt16 stb = 0;
    ASSERT_EQ(viReadSTB(other, &stb), VI_SUCCESS);
    EXPECT_EQ(stb, 0x60);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"second:srq:0"}));
    EXPECT_EQ(viClose(other), VI_SUCCESS);
}

// The KX720 requests service through its status byte once its register
// interface is in force and REGINT is 0.
TEST_F(Handlers, Kx720RequestsServiceItself) {
    ASSERT_EQ(send(vi, "INHOUSE:PSEUDO 1"), VI_SUCCESS);
    ASSERT_EQ(kxsim_power_cycle(0, 24), VI_SUCCESS);
    ASSERT_EQ(send(vi, "INHOUSE:REG_ENABLE 1;:INHOUSE:REGINT 0;*ESE 32;*SRE 32"), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(send(vi, "NOT:A:COMMAND"), VI_SUCCESS);  // Command Error: ESB, and so MSS
    ViEventType type = 0;
    ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 1000, &type, nullptr), VI_SUCCESS);
    EXPECT_EQ(type, VI_EVENT_SERVICE_REQ);
    ViUInt16 stb = 0;
    ASSERT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
    EXPECT_EQ(stb & 0x60, 0x60);
}

TEST_F(Handlers, SuspendedEventsWaitForTheHandler) {
    KXSIM_NEEDS_VIRTUAL_TIME();
    ASSERT_EQ(viInstallHandler(vi, VI_EVENT_VXI_SIGP, first, &r), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_VXI_SIGP, VI_SUSPEND_HNDLR, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(kxsim_signal(0, 24, 0x7B01, 0), VI_SUCCESS);
    ASSERT_EQ(kxsim_signal(0, 24, 0x7B02, 0), VI_SUCCESS);
    EXPECT_TRUE(r.calls.empty());
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_VXI_SIGP, VI_HNDLR, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"first:sigp:7B01", "first:sigp:7B02"}));
    // Suspended again, then discarded: nothing runs.
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_VXI_SIGP, VI_SUSPEND_HNDLR, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(kxsim_signal(0, 24, 0x7B03, 0), VI_SUCCESS);
    EXPECT_EQ(viDiscardEvents(vi, VI_EVENT_VXI_SIGP, VI_SUSPEND_HNDLR), VI_SUCCESS);
    EXPECT_EQ(viDiscardEvents(vi, VI_EVENT_VXI_SIGP, VI_SUSPEND_HNDLR), VI_SUCCESS_QUEUE_EMPTY);
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_VXI_SIGP, VI_HNDLR, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(r.calls.size(), 2u);
}

TEST_F(Handlers, AHandlerMayCloseItsOwnSession) {
    KXSIM_NEEDS_VIRTUAL_TIME();
    ASSERT_EQ(viInstallHandler(vi, VI_EVENT_VXI_SIGP, first, &r), VI_SUCCESS);
    ASSERT_EQ(viInstallHandler(vi, VI_EVENT_VXI_SIGP, second, &r), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_VXI_SIGP, VI_HNDLR, VI_NULL), VI_SUCCESS);
    r.close_in_handler = vi;
    ASSERT_EQ(kxsim_signal(0, 24, 0x7B18, 0), VI_SUCCESS);
    EXPECT_EQ(r.calls.size(), 1u);  // the older handler no longer runs: the session is gone
    EXPECT_EQ(viClose(vi), VI_ERROR_INV_OBJECT);
    vi = VI_NULL;
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_EVENT), 0);
}

TEST_F(Handlers, Misuse) {
    EXPECT_EQ(viInstallHandler(vi, VI_EVENT_VXI_SIGP, nullptr, &r), VI_ERROR_INV_HNDLR_REF);
    EXPECT_EQ(viInstallHandler(vi, VI_EVENT_IO_COMPLETION, first, &r), VI_ERROR_INV_EVENT);
    EXPECT_EQ(viInstallHandler(rm, VI_EVENT_VXI_SIGP, first, &r), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viUninstallHandler(vi, VI_EVENT_VXI_SIGP, first, &r), VI_ERROR_INV_HNDLR_REF);
    EXPECT_EQ(viUninstallHandler(vi, VI_EVENT_VXI_SIGP, VI_ANY_HNDLR, nullptr), VI_ERROR_INV_HNDLR_REF);
    EXPECT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_SUSPEND_HNDLR, VI_NULL), VI_ERROR_HNDLR_NINSTALLED);
    ASSERT_EQ(viInstallHandler(vi, VI_EVENT_VXI_SIGP, first, &r), VI_SUCCESS);
    // The pair must match: the same function with another user handle is not installed.
    EXPECT_EQ(viUninstallHandler(vi, VI_EVENT_VXI_SIGP, first, nullptr), VI_ERROR_INV_HNDLR_REF);
    EXPECT_EQ(viUninstallHandler(vi, VI_EVENT_VXI_SIGP, first, &r), VI_SUCCESS);
}

// In real time the library thread notices the event by itself, without
// another VISA call.
TEST_F(Handlers, RealTimeHandlerRunsWithoutAnotherCall) {
    ASSERT_EQ(viInstallHandler(vi, VI_EVENT_VXI_SIGP, first, &r), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_VXI_SIGP, VI_HNDLR, VI_NULL), VI_SUCCESS);
    kxsim_use_virtual_time(0);
    ASSERT_EQ(kxsim_signal(0, 24, 0x7B18, 0.02), VI_SUCCESS);
    for (int i = 0; i < 500 && r.count.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The handler thread may still be inside the handler: wait for it to leave.
    for (int i = 0; i < 500 && kxsim_open_handles(KXSIM_HANDLE_EVENT) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(viDisableEvent(vi, VI_EVENT_VXI_SIGP, VI_HNDLR), VI_SUCCESS);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"first:sigp:7B18"}));
}

// Callers on several threads, signals and a handler that calls back into
// the library, all at once in real time: every event is handled once and
// nothing deadlocks.
ViStatus count_and_poll(ViSession vi, ViEventType, ViEvent, ViAddr user) {
    ViUInt16 stb = 0;
    viReadSTB(vi, &stb);
    static_cast<std::atomic<int>*>(user)->fetch_add(1);
    return VI_SUCCESS;
}

TEST_F(Handlers, ConcurrentCallersAndHandlers) {
    std::atomic<int> handled{0};
    ASSERT_EQ(viInstallHandler(vi, VI_EVENT_VXI_SIGP, count_and_poll, &handled), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_MAX_QUEUE_LENGTH, 1000), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_VXI_SIGP, VI_HNDLR, VI_NULL), VI_SUCCESS);
    kxsim_use_virtual_time(0);
    constexpr int kSignals = 200;
    std::thread signals([] {
        for (int i = 0; i < kSignals; ++i) kxsim_signal(0, 24, static_cast<ViUInt16>(0x7B00 | (i & 0xFF)), 0);
    });
    std::thread caller([this] {
        ViSession other = open("VXI0::40::INSTR");
        for (int i = 0; i < 200; ++i) query(other, "*ESR?");
        viClose(other);
    });
    signals.join();
    caller.join();
    for (int i = 0; i < 500 && handled.load() < kSignals; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(handled.load(), kSignals);
    ASSERT_EQ(viDisableEvent(vi, VI_EVENT_VXI_SIGP, VI_HNDLR), VI_SUCCESS);
    // The handler thread may still be leaving its last call.
    for (int i = 0; i < 500 && kxsim_open_handles(KXSIM_HANDLE_EVENT) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace
