#include "monitor_wait.h"

#include <signal.h>

#include <csignal>

#include "Kxcmp.h"
#include "session.h"

namespace kxtool {

namespace {

// The front panel's queue length: room for the signals that arrive while the
// registers of one interrupt are read.
constexpr ViUInt32 kQueueLength = 1000;
// viWaitOnEvent cannot be interrupted by a signal, so the wait is cut into
// slices this long and the stop flag is looked at between them.
constexpr long kWaitSliceMs = 100;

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

bool check_step(const visa::SignalStep& step, ViSession session) {
    return check(step.operation, step.status, session);
}

}  // namespace

void catch_stop_signals() {
    struct sigaction action = {};
    action.sa_handler = note_stop_signal;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // A record that outgrows the file size limit fails its write instead.
    std::signal(SIGXFSZ, SIG_IGN);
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

bool MonitorQueue::enable() {
    enabled_ = check_step(queue_.enable(kQueueLength), session_);
    return enabled_;
}

bool MonitorQueue::disable() {
    if (!enabled_) return true;
    enabled_ = false;
    const visa::SignalQueueOff off = queue_.disable();
    // Both failures are reported, in the order the steps ran.
    const bool disabled = check_step(off.disabled, session_);
    const bool discarded = check_step(off.discarded, session_);
    return disabled && discarded;
}

InterruptWait::InterruptWait(MonitorQueue& queue, long timeout_ms)
    : queue_(queue), timeout_(timeout_ms, kWaitSliceMs), start_(Clock::now()) {}

InterruptWait::Slice InterruptWait::wait_slice(visa::SignalEvent& event, ViUInt16& status_id, bool& overflowed) {
    const ViUInt32 slice = timeout_.next_slice();
    if (slice == 0) return Slice::timed_out;
    const ViStatus waited = queue_.queue().wait(slice, event);
    if (waited == VI_ERROR_TMO) return Slice::nothing;
    if (!check("viWaitOnEvent", waited, queue_.session())) return Slice::failed;
    if (waited == VI_WARN_QUEUE_OVERFLOW) overflowed = true;

    // The filter: an unreadable Status/ID is no interrupt of the module, and
    // signals of other codes are taken and dropped.
    ViUInt16 taken = 0;
    if (!event.status_id(&taken) || !kxcmp_IS_INTERRUPT(taken)) return Slice::nothing;
    status_id = taken;
    return Slice::interrupt;
}

double InterruptWait::seconds_since_start() const {
    return std::chrono::duration<double>(Clock::now() - start_).count();
}

}  // namespace kxtool
