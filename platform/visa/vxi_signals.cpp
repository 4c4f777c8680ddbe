#include "vxi_signals.h"

#include <algorithm>

namespace visa {

bool SignalEvent::status_id(ViUInt16* status_id) const {
    ViUInt16 word = 0;
    if (handle_ == VI_NULL || viGetAttribute(handle_, VI_ATTR_SIGP_STATUS_ID, &word) < VI_SUCCESS) return false;
    *status_id = word;
    return true;
}

void SignalEvent::close() {
    if (handle_ != VI_NULL) viClose(handle_);
    handle_ = VI_NULL;
}

SignalQueue::~SignalQueue() {
    if (enabled_here_) disable();
}

SignalStep SignalQueue::enable(ViUInt32 length) {
    ViStatus status = viSetAttribute(session_, VI_ATTR_MAX_QUEUE_LENGTH, length);
    if (status < VI_SUCCESS) return {"viSetAttribute", status};
    status = viEnableEvent(session_, VI_EVENT_VXI_SIGP, VI_QUEUE, VI_NULL);
    if (status < VI_SUCCESS) return {"viEnableEvent", status};
    enabled_here_ = true;
    return {"viEnableEvent", status};
}

SignalQueueOff SignalQueue::disable() {
    enabled_here_ = false;
    SignalQueueOff off;
    off.disabled = {"viDisableEvent", viDisableEvent(session_, VI_EVENT_VXI_SIGP, VI_QUEUE)};
    off.discarded = discard();
    return off;
}

SignalStep SignalQueue::discard() {
    return {"viDiscardEvents", viDiscardEvents(session_, VI_EVENT_VXI_SIGP, VI_QUEUE)};
}

ViStatus SignalQueue::wait(ViUInt32 timeout_ms, SignalEvent& event) {
    event.close();
    ViEventType type = 0;
    ViEvent taken = VI_NULL;
    const ViStatus status = viWaitOnEvent(session_, VI_EVENT_VXI_SIGP, timeout_ms, &type, &taken);
    // Only a successful wait hands over an event to close.
    if (status >= VI_SUCCESS) event.handle_ = taken;
    return status;
}

SlicedWait::SlicedWait(long timeout_ms, long slice_ms) : timeout_ms_(timeout_ms), slice_ms_(slice_ms) { restart(); }

ViUInt32 SlicedWait::next_slice() const {
    if (timeout_ms_ <= 0) return static_cast<ViUInt32>(slice_ms_);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (left <= 0) return 0;
    return static_cast<ViUInt32>(std::min<long long>(slice_ms_, left));
}

}  // namespace visa
