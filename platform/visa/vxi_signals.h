// VXI signals (VI_EVENT_VXI_SIGP) taken from a session's event queue through
// the binding: queueing switched on and off, the queue emptied, one event
// waited for. The read-data panel and `kxcmp monitor` wait for the module's
// interrupts with these, so both take, test and close events the same way.
#pragma once

#include <chrono>

#include "visa_binding.h"

namespace visa {

// A failed (or remarked) step, and the VISA operation that gave its status.
struct SignalStep {
    const char* operation = "";
    ViStatus status = VI_SUCCESS;
    bool ok() const { return status >= VI_SUCCESS; }
};

// Switching queueing off is two steps, both always tried.
struct SignalQueueOff {
    SignalStep disabled;
    SignalStep discarded;
    bool ok() const { return disabled.ok() && discarded.ok(); }
};

// One event taken from the queue; closed when it goes out of scope or when
// the next wait takes its place.
class SignalEvent {
public:
    SignalEvent() = default;
    SignalEvent(const SignalEvent&) = delete;
    SignalEvent& operator=(const SignalEvent&) = delete;
    ~SignalEvent() { close(); }

    ViEvent get() const { return handle_; }
    // Its Status/ID word; false, with *status_id left alone, when it cannot
    // be read.
    bool status_id(ViUInt16* status_id) const;
    void close();

private:
    friend class SignalQueue;
    ViEvent handle_ = VI_NULL;
};

// Queueing of the VXI signals of one session. Queueing this object switched
// on is switched off again, and what is still queued dropped, when it goes
// out of scope without disable(). A queue that the program enabled elsewhere
// (the panel enables it at start-up) is only waited on and emptied.
class SignalQueue {
public:
    explicit SignalQueue(ViSession session) : session_(session) {}
    SignalQueue(const SignalQueue&) = delete;
    SignalQueue& operator=(const SignalQueue&) = delete;
    ~SignalQueue();

    // Room for `length` events (VI_ATTR_MAX_QUEUE_LENGTH), then queueing on.
    SignalStep enable(ViUInt32 length);
    // Queueing off, then the queue emptied.
    SignalQueueOff disable();
    SignalStep discard();
    // The oldest queued signal into `event` (closing the one it held),
    // waiting at most `timeout_ms`; VI_ERROR_TMO when none came.
    ViStatus wait(ViUInt32 timeout_ms, SignalEvent& event);

private:
    ViSession session_;
    bool enabled_here_ = false;
};

// A wait bounded by a time-out that restarts with every event taken, cut
// into slices so that the waiter can look at something else (a stop flag,
// the output) between them. A time-out of zero or less never expires.
class SlicedWait {
public:
    using Clock = std::chrono::steady_clock;
    SlicedWait(long timeout_ms, long slice_ms);

    // The length of the next slice in ms; 0 once the time-out has passed.
    ViUInt32 next_slice() const;
    void restart() { deadline_ = Clock::now() + std::chrono::milliseconds(timeout_ms_); }

private:
    long timeout_ms_;
    long slice_ms_;
    Clock::time_point deadline_;
};

}  // namespace visa
