// The waiting half of kxcmp monitor: the signals that stop it, the queue of
// the module's VXI signals, and the wait for its next interrupt, cut into
// slices so that the caller can look at its own stop conditions between them.
#pragma once

#include <chrono>

#include "visa_binding.h"

namespace kxtool {

// SIGINT, SIGTERM and SIGHUP ask the monitor to stop (a second one ends the
// program at once); SIGPIPE is ignored, so that a closed standard output
// shows as a failed write.
void catch_stop_signals();

// The signal that asked the monitor to stop; 0 while none has.
int stop_signal_received();

// "SIGINT", "SIGTERM", "SIGHUP", as the endings name them.
const char* signal_name(int signal_number);

// The filter: a VXI signal is an interrupt of the module when the code in
// bits 8 to 14 of its Status/ID is one of the module's two interrupt codes.
// Other signals are taken and dropped.
bool is_module_interrupt(ViUInt16 status_id);

// Queueing of the module's signals on the session; disabled again, with what
// is still queued dropped, when it goes out of scope without disable().
class SignalQueue {
public:
    explicit SignalQueue(ViSession session) : session_(session) {}
    SignalQueue(const SignalQueue&) = delete;
    SignalQueue& operator=(const SignalQueue&) = delete;
    ~SignalQueue();

    // Sets the queue length and enables queueing; reports a failure.
    bool enable();
    // Disables queueing and drops what is queued; reports each failure.
    bool disable();

private:
    ViSession session_;
    bool enabled_ = false;
};

// One event taken from the queue, closed when it goes out of scope.
class Event {
public:
    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event();
    ViPEvent out() { return &handle_; }
    ViEvent get() const { return handle_; }

private:
    ViEvent handle_ = VI_NULL;
};

// The wait for the module's next interrupt. The timeout (0: none) counts
// from the construction and again from every restart_timeout().
class InterruptWait {
public:
    using Clock = std::chrono::steady_clock;

    InterruptWait(ViSession session, long timeout_ms);

    enum class Slice {
        interrupt,  // an interrupt of the module was taken; its Status/ID is set
        nothing,    // the slice ended with nothing to show
        timed_out,  // the timeout has passed; no wait was made
        failed,     // viWaitOnEvent failed, and said so on stderr
    };
    // Waits at most one slice, less when the timeout is nearer. What it
    // takes stays open in `event` until the caller is done with it. Sets
    // `overflowed` when VISA says the queue lost signals.
    Slice wait_slice(Event& event, ViUInt16& status_id, bool& overflowed);

    // When the wait began, to when the latest interrupt was taken.
    double seconds_since_start() const;
    void restart_timeout();

private:
    ViSession session_;
    long timeout_ms_;
    Clock::time_point start_;
    Clock::time_point deadline_;
};

}  // namespace kxtool
