// The exported kxsim_ control functions (kxsim.h). Each takes the chassis
// lock and forwards to the chassis; no exception leaves this file.

// These declarations must come first so that the definitions below are
// exported although the build hides everything else.
#pragma GCC visibility push(default)
#include "kxsim.h"
#pragma GCC visibility pop

#include <cstdio>
#include <cstring>
#include <string>

#include "entry_runner.h"

using kxsim::Chassis;
using kxsim::control;

extern "C" {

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

long kxsim_trigger_count(ViInt16 intf, ViInt16 la) {
    return control([&](Chassis& c) { return c.trigger_count(intf, la); }, -1L);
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
