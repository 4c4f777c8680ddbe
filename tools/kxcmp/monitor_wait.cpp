#include "monitor_wait.h"

#include <signal.h>

#include <algorithm>
#include <csignal>

#include "session.h"

namespace kxtool {

namespace {

// The front panel's queue length: room for the signals that arrive while the
// registers of one interrupt are read.
constexpr ViUInt32 kQueueLength = 1000;
// viWaitOnEvent cannot be interrupted by a signal, so the wait is cut into
// slices this long and the stop flag is looked at between them.
constexpr long kWaitSliceMs = 100;
constexpr unsigned kCodeInterrupt = 0x7B;
constexpr unsigned kCodeRequestTrue = 0x7D;

// The signal that asked the monitor to stop (0: none). A second one ends the
// program at once, for a module that no longer answers the clean-up.
volatile std::sig_atomic_t stop_signal = 0;

extern "C" void note_stop_signal(int signal_number) {
    if (stop_signal != 0) {
        std::signal(signal_number, SIG_DFL);
        std::raise(signal_number);
        return;
    }
    stop_signal = signal_number;
}

}  // namespace

void catch_stop_signals() {
    struct sigaction action = {};
    action.sa_handler = note_stop_signal;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

int stop_signal_received() { return stop_signal; }

const char* signal_name(int signal_number) {
    switch (signal_number) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "a signal";
    }
}

bool is_module_interrupt(ViUInt16 status_id) {
    const unsigned code = (status_id & 0x7F00u) >> 8;
    return code == kCodeInterrupt || code == kCodeRequestTrue;
}

SignalQueue::~SignalQueue() {
    if (enabled_) {
        visa::viDisableEvent(session_, VI_EVENT_VXI_SIGP, VI_QUEUE);
        visa::viDiscardEvents(session_, VI_EVENT_VXI_SIGP, VI_QUEUE);
    }
}

bool SignalQueue::enable() {
    if (!check("viSetAttribute", visa::viSetAttribute(session_, VI_ATTR_MAX_QUEUE_LENGTH, kQueueLength), session_) ||
        !check("viEnableEvent", visa::viEnableEvent(session_, VI_EVENT_VXI_SIGP, VI_QUEUE, VI_NULL), session_))
        return false;
    enabled_ = true;
    return true;
}

bool SignalQueue::disable() {
    if (!enabled_) return true;
    enabled_ = false;
    // Both are tried, whichever fails.
    return check("viDisableEvent", visa::viDisableEvent(session_, VI_EVENT_VXI_SIGP, VI_QUEUE), session_) &
           check("viDiscardEvents", visa::viDiscardEvents(session_, VI_EVENT_VXI_SIGP, VI_QUEUE), session_);
}

Event::~Event() {
    if (handle_ != VI_NULL) visa::viClose(handle_);
}

InterruptWait::InterruptWait(ViSession session, long timeout_ms)
    : session_(session),
      timeout_ms_(timeout_ms),
      start_(Clock::now()),
      deadline_(start_ + std::chrono::milliseconds(timeout_ms)) {}

InterruptWait::Slice InterruptWait::wait_slice(Event& event, ViUInt16& status_id, bool& overflowed) {
    long slice = kWaitSliceMs;
    if (timeout_ms_ > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        if (left <= 0) return Slice::timed_out;
        slice = std::min<long>(slice, left);
    }
    ViEventType type = 0;
    const ViStatus waited =
        visa::viWaitOnEvent(session_, VI_EVENT_VXI_SIGP, static_cast<ViUInt32>(slice), &type, event.out());
    if (waited == VI_ERROR_TMO) return Slice::nothing;
    if (!check("viWaitOnEvent", waited, session_)) return Slice::failed;
    if (waited == VI_WARN_QUEUE_OVERFLOW) overflowed = true;

    // An unreadable Status/ID is no interrupt of the module.
    ViUInt16 taken = 0;
    if (visa::viGetAttribute(event.get(), VI_ATTR_SIGP_STATUS_ID, &taken) < VI_SUCCESS) return Slice::nothing;
    if (!is_module_interrupt(taken)) return Slice::nothing;
    status_id = taken;
    return Slice::interrupt;
}

double InterruptWait::seconds_since_start() const {
    return std::chrono::duration<double>(Clock::now() - start_).count();
}

void InterruptWait::restart_timeout() { deadline_ = Clock::now() + std::chrono::milliseconds(timeout_ms_); }

}  // namespace kxtool
