// Injected faults, recorded traffic and call counters.
#include "chassis.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "chassis_util.h"

namespace kxsim {

namespace {
constexpr size_t kForcedReplyLimit = 1u << 20;
}  // namespace

ViStatus Chassis::fail_call(int op, unsigned nth, ViStatus status) {
    const int slot = op_slot(op);
    if (slot < 0 || nth == 0) return VI_ERROR_INV_PARAMETER;
    call_faults_.push_back({slot, fault_seq_[slot] + nth, status});
    rearm_faults();
    return VI_SUCCESS;
}

ViStatus Chassis::fail_attribute(ViInt16 intf, ViInt16 la, ViAttr attr, ViStatus status) {
    Instrument* inst = instrument_at(intf, la);
    if (!inst) return VI_ERROR_RSRC_NFOUND;
    for (AttrFault& f : attr_faults_)
        if (f.inst == inst && f.attr == attr) {
            f.status = status;
            return VI_SUCCESS;
        }
    attr_faults_.push_back({inst, attr, status});
    return VI_SUCCESS;
}

ViStatus Chassis::short_write(unsigned nth, ViUInt32 accepted) {
    if (nth == 0) return VI_ERROR_INV_PARAMETER;
    short_writes_.push_back({fault_seq_[KXSIM_OP_viWrite] + nth, accepted});
    rearm_faults();
    return VI_SUCCESS;
}

ViStatus Chassis::stick_response(ViInt16 intf, ViInt16 la, int value) {
    Instrument* inst = instrument_at(intf, la);
    if (!inst) return VI_ERROR_RSRC_NFOUND;
    if (value < -1 || value > 0xFFFF) return VI_ERROR_INV_PARAMETER;
    inst->stuck_response = value;
    return VI_SUCCESS;
}

ViStatus Chassis::force_reply(ViInt16 intf, ViInt16 la, const char* command, const char* reply, size_t length,
                              unsigned times) {
    Instrument* inst = instrument_at(intf, la);
    if (!inst) return VI_ERROR_RSRC_NFOUND;
    if (!command || !*command || (!reply && length > 0) || length > kForcedReplyLimit ||
        strnlen(command, kMessageLimit + 1) > kMessageLimit)
        return VI_ERROR_INV_PARAMETER;
    ForcedReply f{inst, command, std::make_shared<const std::string>(reply ? reply : "", length), times};
    for (ForcedReply& old : forced_replies_)
        if (old.inst == inst && old.command == f.command) {
            old = std::move(f);
            return VI_SUCCESS;
        }
    forced_replies_.push_back(std::move(f));
    rearm_faults();
    return VI_SUCCESS;
}

ViStatus Chassis::raise_esr(ViInt16 intf, ViInt16 la, unsigned bits) {
    Instrument* inst = instrument_at(intf, la);
    if (!inst) return VI_ERROR_RSRC_NFOUND;
    if (bits > 0xFF) return VI_ERROR_INV_PARAMETER;
    bring_up_to_date(*inst);
    inst->device->raise_esr(static_cast<uint8_t>(bits));
    return VI_SUCCESS;
}

ViStatus Chassis::fail_self_test(ViInt16 intf, ViInt16 la, int fail) {
    Instrument* inst = instrument_at(intf, la);
    if (!inst) return VI_ERROR_RSRC_NFOUND;
    if (!inst->device->kx720()) return VI_ERROR_NSUP_OPER;
    inst->device->kx720()->fail_self_test(fail != 0);
    inst->self_test_failed = fail != 0;
    return VI_SUCCESS;
}

void Chassis::clear_faults() {
    call_faults_.clear();
    attr_faults_.clear();
    short_writes_.clear();
    forced_replies_.clear();
    rearm_faults();
    for (auto& inst : instruments_) {
        inst->stuck_response = -1;
        if (inst->self_test_failed) {
            inst->device->kx720()->fail_self_test(false);
            inst->self_test_failed = false;
        }
    }
}

long Chassis::traffic_bytes(size_t index, char* buf, size_t capacity) const {
    uint32_t instrument = 0;
    std::string bytes;
    if (!traffic_.at(index, instrument, bytes)) return -1;
    if (buf && capacity > 0) put_text(buf, bytes, capacity);
    return static_cast<long>(bytes.size());
}

long Chassis::traffic_resource(size_t index, char* buf, size_t capacity) const {
    uint32_t instrument = 0;
    std::string bytes;
    if (!traffic_.at(index, instrument, bytes)) return -1;
    std::string_view name = instrument < instruments_.size() ? std::string_view(instruments_[instrument]->name) : "";
    if (buf && capacity > 0) put_text(buf, name, capacity);
    return static_cast<long>(name.size());
}

unsigned long Chassis::calls(int op) const {
    const int slot = op_slot(op);
    return slot >= 0 ? calls_.total(static_cast<size_t>(slot)) : 0;
}

long Chassis::trigger_count(ViInt16 intf, ViInt16 la) {
    Instrument* inst = instrument_at(intf, la);
    return inst ? static_cast<long>(inst->triggers) : -1;
}

void Chassis::calls_clear() { calls_.clear(); }

}  // namespace kxsim
