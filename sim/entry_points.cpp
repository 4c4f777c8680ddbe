// The exported C entry points: the VISA operations and the kxsim_ control
// functions. Each takes the chassis lock and forwards to the chassis; none
// calls another exported function, and no exception leaves this file.

// These declarations must come first so that the definitions below are
// exported although the build hides everything else.
#pragma GCC visibility push(default)
#include "kxsim.h"
#include "visa_api.h"
#pragma GCC visibility pop

#include <cstdio>
#include <cstring>
#include <new>

#include "chassis.h"
#include "status_text.h"

using kxsim::Chassis;

namespace {

// Runs one VISA operation under the chassis lock. The call is counted and
// may be failed by an injected fault before `body` runs.
template <class Body>
ViStatus run(int op, Body&& body) noexcept {
    try {
        Chassis& chassis = Chassis::instance();
        std::unique_lock<std::mutex> lock(chassis.mutex);
        ViStatus status = VI_SUCCESS;
        if (chassis.enter(op, status)) return status;
        return body(chassis, lock);
    } catch (const std::bad_alloc&) {
        return VI_ERROR_ALLOC;
    } catch (...) {
        return VI_ERROR_SYSTEM_ERROR;
    }
}

// Runs one control function under the chassis lock.
template <class Body>
auto control(Body&& body, decltype(body(std::declval<Chassis&>())) on_failure) noexcept {
    try {
        Chassis& chassis = Chassis::instance();
        std::lock_guard<std::mutex> lock(chassis.mutex);
        return body(chassis);
    } catch (const std::bad_alloc&) {
        return on_failure;
    } catch (...) {
        return on_failure;
    }
}

}  // namespace

extern "C" {

// ---- VISA -----------------------------------------------------------------------

ViStatus viOpenDefaultRM(ViPSession vi) {
    return run(KXSIM_OP_viOpenDefaultRM, [&](Chassis& c, auto&) { return c.open_default_rm(vi); });
}

ViStatus viOpen(ViSession sesn, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout, ViPSession vi) {
    return run(KXSIM_OP_viOpen, [&](Chassis& c, auto&) { return c.open(sesn, name, mode, vi); });
}

ViStatus viClose(ViObject vi) {
    return run(KXSIM_OP_viClose, [&](Chassis& c, auto&) { return c.close(vi); });
}

ViStatus viSetAttribute(ViObject vi, ViAttr attr, ViAttrState value) {
    return run(KXSIM_OP_viSetAttribute, [&](Chassis& c, auto&) { return c.set_attribute(vi, attr, value); });
}

ViStatus viGetAttribute(ViObject vi, ViAttr attr, void* value) {
    return run(KXSIM_OP_viGetAttribute, [&](Chassis& c, auto&) { return c.get_attribute(vi, attr, value); });
}

ViStatus viFindRsrc(ViSession sesn, ViConstString expr, ViPFindList list, ViPUInt32 count, ViChar desc[]) {
    return run(KXSIM_OP_viFindRsrc, [&](Chassis& c, auto&) { return c.find_rsrc(sesn, expr, list, count, desc); });
}

ViStatus viFindNext(ViFindList list, ViChar desc[]) {
    return run(KXSIM_OP_viFindNext, [&](Chassis& c, auto&) { return c.find_next(list, desc); });
}

ViStatus viWrite(ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 written) {
    return run(KXSIM_OP_viWrite, [&](Chassis& c, auto&) { return c.write(vi, buf, count, written); });
}

ViStatus viRead(ViSession vi, ViPBuf buf, ViUInt32 count, ViPUInt32 received) {
    return run(KXSIM_OP_viRead, [&](Chassis& c, auto& lock) { return c.read(lock, vi, buf, count, received); });
}

ViStatus viIn16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt16 value) {
    return run(KXSIM_OP_viIn16, [&](Chassis& c, auto&) { return c.in16(vi, space, offset, value); });
}

ViStatus viClear(ViSession vi) {
    return run(KXSIM_OP_viClear, [&](Chassis& c, auto&) { return c.clear(vi); });
}

// Any session (or none) may ask: the texts belong to the library, not to a resource.
ViStatus viStatusDesc(ViObject vi, ViStatus status, ViChar desc[]) {
    return run(KXSIM_OP_viStatusDesc, [&](Chassis&, auto&) -> ViStatus {
        if (!desc) return VI_ERROR_INV_PARAMETER;
        if (const char* text = kxsim::status_text(status)) {
            std::snprintf(desc, 256, "%s", text);
            return VI_SUCCESS;
        }
        std::snprintf(desc, 256, "Unknown status code 0x%08X.", static_cast<unsigned>(status));
        return VI_WARN_UNKNOWN_STATUS;
    });
}

ViStatus viEnableEvent(ViSession vi, ViEventType type, ViUInt16 mechanism, ViEventFilter context) {
    return run(KXSIM_OP_viEnableEvent,
               [&](Chassis& c, auto&) { return c.enable_event(vi, type, mechanism, context); });
}

ViStatus viDisableEvent(ViSession vi, ViEventType type, ViUInt16 mechanism) {
    return run(KXSIM_OP_viDisableEvent, [&](Chassis& c, auto&) { return c.disable_event(vi, type, mechanism); });
}

ViStatus viDiscardEvents(ViSession vi, ViEventType type, ViUInt16 mechanism) {
    return run(KXSIM_OP_viDiscardEvents, [&](Chassis& c, auto&) { return c.discard_events(vi, type, mechanism); });
}

ViStatus viWaitOnEvent(ViSession vi, ViEventType type, ViUInt32 timeout, ViPEventType out_type, ViPEvent out_event) {
    return run(KXSIM_OP_viWaitOnEvent, [&](Chassis& c, auto& lock) {
        return c.wait_on_event(lock, vi, type, timeout, out_type, out_event);
    });
}

// ---- Control API --------------------------------------------------------------

ViStatus kxsim_load_chassis(const char* description) {
    return control(
        [&](Chassis& c) {
            return c.load(description, description ? std::strlen(description) : 0, "chassis description");
        },
        VI_ERROR_ALLOC);
}

ViStatus kxsim_load_chassis_file(const char* path) {
    if (!path) return VI_ERROR_INV_PARAMETER;
    try {
        std::string text, error;
        if (ViStatus st = kxsim::read_chassis_file(path, text, error); st != VI_SUCCESS) {
            std::fprintf(stderr, "kxsim: %s: %s\n", path, error.c_str());
            return st;
        }
        return control([&](Chassis& c) { return c.load(text.data(), text.size(), path); }, VI_ERROR_ALLOC);
    } catch (...) {
        return VI_ERROR_ALLOC;
    }
}

ViStatus kxsim_power_cycle(ViInt16 intf, ViInt16 la) {
    return control([&](Chassis& c) { return c.power_cycle(intf, la); }, VI_ERROR_SYSTEM_ERROR);
}

ViStatus kxsim_set_input(ViInt16 intf, ViInt16 la, ViInt16 channel, int waveform, double offset_volts,
                         double amplitude_volts, double period_seconds) {
    return control(
        [&](Chassis& c) {
            return c.set_input(intf, la, channel, waveform, offset_volts, amplitude_volts, period_seconds);
        },
        VI_ERROR_SYSTEM_ERROR);
}

ViStatus kxsim_signal(ViInt16 intf, ViInt16 la, ViUInt16 status_id, double delay_seconds) {
    return control([&](Chassis& c) { return c.signal(intf, la, status_id, delay_seconds); }, VI_ERROR_ALLOC);
}

void kxsim_use_virtual_time(int on) {
    control([&](Chassis& c) { c.use_virtual_time(on != 0); return 0; }, 0);
}

double kxsim_now(void) {
    return control([&](Chassis& c) { return c.now(); }, 0.0);
}

void kxsim_advance(double seconds) {
    control([&](Chassis& c) { c.advance(seconds); return 0; }, 0);
}

ViStatus kxsim_fail_call(int op, unsigned nth, ViStatus status) {
    return control([&](Chassis& c) { return c.fail_call(op, nth, status); }, VI_ERROR_ALLOC);
}

ViStatus kxsim_fail_attribute(ViInt16 intf, ViInt16 la, ViAttr attr, ViStatus status) {
    return control([&](Chassis& c) { return c.fail_attribute(intf, la, attr, status); }, VI_ERROR_ALLOC);
}

ViStatus kxsim_short_write(unsigned nth, ViUInt32 accepted) {
    return control([&](Chassis& c) { return c.short_write(nth, accepted); }, VI_ERROR_ALLOC);
}

ViStatus kxsim_stick_response(ViInt16 intf, ViInt16 la, int value) {
    return control([&](Chassis& c) { return c.stick_response(intf, la, value); }, VI_ERROR_SYSTEM_ERROR);
}

ViStatus kxsim_force_reply(ViInt16 intf, ViInt16 la, const char* command, const char* reply, size_t length,
                           unsigned times) {
    return control([&](Chassis& c) { return c.force_reply(intf, la, command, reply, length, times); },
                   VI_ERROR_ALLOC);
}

ViStatus kxsim_raise_esr(ViInt16 intf, ViInt16 la, unsigned bits) {
    return control([&](Chassis& c) { return c.raise_esr(intf, la, bits); }, VI_ERROR_SYSTEM_ERROR);
}

ViStatus kxsim_fail_self_test(ViInt16 intf, ViInt16 la, int fail) {
    return control([&](Chassis& c) { return c.fail_self_test(intf, la, fail); }, VI_ERROR_SYSTEM_ERROR);
}

void kxsim_clear_faults(void) {
    control([&](Chassis& c) { c.clear_faults(); return 0; }, 0);
}

size_t kxsim_traffic_count(void) {
    return control([&](Chassis& c) { return c.traffic_count(); }, size_t{0});
}

long kxsim_traffic_get(size_t index, char* buf, size_t capacity) {
    return control([&](Chassis& c) { return c.traffic_bytes(index, buf, capacity); }, -1L);
}

long kxsim_traffic_resource(size_t index, char* buf, size_t capacity) {
    return control([&](Chassis& c) { return c.traffic_resource(index, buf, capacity); }, -1L);
}

void kxsim_traffic_clear(void) {
    control([&](Chassis& c) { c.traffic_clear(); return 0; }, 0);
}

void kxsim_traffic_record(int on) {
    control([&](Chassis& c) { c.traffic_record(on != 0); return 0; }, 0);
}

unsigned long kxsim_calls(int op) {
    return control([&](Chassis& c) { return c.calls(op); }, 0UL);
}

void kxsim_calls_clear(void) {
    control([&](Chassis& c) { c.calls_clear(); return 0; }, 0);
}

int kxsim_open_handles(int kind) {
    return control([&](Chassis& c) { return c.open_handles(kind); }, -1);
}

}  // extern "C"
