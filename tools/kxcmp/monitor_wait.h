// The waiting half of kxcmp monitor: the signals that stop it, the queue of
// the module's VXI signals, and the wait for its next interrupt, cut into
// slices so that the caller can look at its own stop conditions between them.
// The VISA side of it (queue, events, slices) is platform/visa's, shared with
// the front panel's read-data wait.
#pragma once

#include <chrono>

#include "vxi_signals.h"

namespace kxtool {

// SIGINT, SIGTERM and SIGHUP ask the monitor to stop (a second one ends the
// program at once); SIGPIPE and SIGXFSZ are ignored, so that a closed
// standard output or a file beyond the size limit shows as a failed write.
void catch_stop_signals();

// The signal that asked the monitor to stop; 0 while none has.
int stop_signal_received();

// "SIGINT", "SIGTERM", "SIGHUP", as the endings name them.
const char* signal_name(int signal_number);

// Queueing of the module's signals on the monitor's session, with every
// failure reported on stderr under the VISA operation that gave it.
class MonitorQueue {
public:
    explicit MonitorQueue(ViSession session) : session_(session), queue_(session) {}

    // Room for the signals that arrive while one interrupt is read, then
    // queueing on.
    bool enable();
    // Queueing off and the queue emptied, both tried; nothing when enable()
    // did not succeed.
    bool disable();

    visa::SignalQueue& queue() { return queue_; }
    ViSession session() const { return session_; }

private:
    ViSession session_;
    visa::SignalQueue queue_;
    bool enabled_ = false;
};

// The wait for the module's next interrupt. The timeout (0: none) counts
// from the construction and again from every restart_timeout().
class InterruptWait {
public:
    InterruptWait(MonitorQueue& queue, long timeout_ms);

    enum class Slice {
        interrupt,  // an interrupt of the module was taken; its Status/ID is set
        nothing,    // the slice ended with nothing to show
        timed_out,  // the timeout has passed; no wait was made
        failed,     // viWaitOnEvent failed, and said so on stderr
    };
    // Waits at most one slice, less when the timeout is nearer. What it
    // takes stays open in `event` until the caller is done with it. Sets
    // `overflowed` when VISA says the queue lost signals.
    Slice wait_slice(visa::SignalEvent& event, ViUInt16& status_id, bool& overflowed);

    // When the wait began, to when the latest interrupt was taken.
    double seconds_since_start() const;
    void restart_timeout() { timeout_.restart(); }

private:
    using Clock = std::chrono::steady_clock;

    MonitorQueue& queue_;
    visa::SlicedWait timeout_;
    Clock::time_point start_;
};

}  // namespace kxtool
