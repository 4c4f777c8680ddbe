// The exported kxsim_ control functions (kxsim.h). Each hands its call to
// the backend chosen on the first call (backend.h); no exception leaves
// this file.

// These declarations must come first so that the definitions below are
// exported although the build hides everything else.
#pragma GCC visibility push(default)
#include "kxsim.h"
#pragma GCC visibility pop

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "backend.h"
#include "chassis_config.h"

using kxsim::backend;

extern "C" {

ViStatus kxsim_load_chassis(const char* description) {
    return backend().load(description, description ? std::strlen(description) : 0, "chassis description");
}

// The file is read in this process, whichever chassis loads it.
ViStatus kxsim_load_chassis_file(const char* path) {
    if (!path) return VI_ERROR_INV_PARAMETER;
    try {
        std::string text, error;
        if (ViStatus st = kxsim::read_chassis_file(path, text, error); st != VI_SUCCESS) {
            std::fprintf(stderr, "kxsim: %s: %s\n", path, error.c_str());
            return st;
        }
        // Its absolute path, so that recordings named relative to it are found
        // beside it whichever process loads it.
        std::error_code ignored;
        const std::string source = std::filesystem::absolute(path, ignored).lexically_normal().string();
        return backend().load(text.data(), text.size(), source.empty() ? path : source.c_str());
    } catch (...) {
        return VI_ERROR_ALLOC;
    }
}

ViStatus kxsim_power_cycle(ViInt16 intf, ViInt16 la) { return backend().power_cycle(intf, la); }

ViStatus kxsim_set_input(ViInt16 intf, ViInt16 la, ViInt16 channel, int waveform, double offset_volts,
                         double amplitude_volts, double period_seconds) {
    return backend().set_input(intf, la, channel, waveform, offset_volts, amplitude_volts, period_seconds);
}

ViStatus kxsim_signal(ViInt16 intf, ViInt16 la, ViUInt16 status_id, double delay_seconds) {
    return backend().signal(intf, la, status_id, delay_seconds);
}

ViStatus kxsim_replay(ViInt16 intf, ViInt16 la, const char* path, int loop) {
    try {
        std::string error;
        const ViStatus st = backend().replay(intf, la, path, loop != 0, error);
        if (!error.empty()) std::fprintf(stderr, "kxsim: %s: %s\n", path ? path : "replay", error.c_str());
        return st;
    } catch (...) {
        return VI_ERROR_ALLOC;
    }
}

ViStatus kxsim_use_virtual_time(int on) { return backend().use_virtual_time(on != 0); }

double kxsim_now(void) { return backend().now(); }

ViStatus kxsim_advance(double seconds) { return backend().advance(seconds); }

ViStatus kxsim_fail_call(int op, unsigned nth, ViStatus status) { return backend().fail_call(op, nth, status); }

ViStatus kxsim_fail_attribute(ViInt16 intf, ViInt16 la, ViAttr attr, ViStatus status) {
    return backend().fail_attribute(intf, la, attr, status);
}

ViStatus kxsim_short_write(unsigned nth, ViUInt32 accepted) { return backend().short_write(nth, accepted); }

ViStatus kxsim_stick_response(ViInt16 intf, ViInt16 la, int value) {
    return backend().stick_response(intf, la, value);
}

ViStatus kxsim_force_reply(ViInt16 intf, ViInt16 la, const char* command, const char* reply, size_t length,
                           unsigned times) {
    return backend().force_reply(intf, la, command, reply, length, times);
}

ViStatus kxsim_raise_esr(ViInt16 intf, ViInt16 la, unsigned bits) { return backend().raise_esr(intf, la, bits); }

ViStatus kxsim_fail_self_test(ViInt16 intf, ViInt16 la, int fail) {
    return backend().fail_self_test(intf, la, fail);
}

void kxsim_clear_faults(void) { backend().clear_faults(); }

size_t kxsim_traffic_count(void) { return backend().traffic_count(); }

long kxsim_traffic_get(size_t index, char* buf, size_t capacity) {
    return backend().traffic_get(index, buf, capacity);
}

long kxsim_traffic_resource(size_t index, char* buf, size_t capacity) {
    return backend().traffic_resource(index, buf, capacity);
}

void kxsim_traffic_clear(void) { backend().traffic_clear(); }

long kxsim_trigger_count(ViInt16 intf, ViInt16 la) { return backend().trigger_count(intf, la); }

void kxsim_traffic_record(int on) { backend().traffic_record(on != 0); }

unsigned long kxsim_calls(int op) { return backend().calls(op); }

void kxsim_calls_clear(void) { backend().calls_clear(); }

int kxsim_open_handles(int kind) { return backend().open_handles(kind); }

}  // extern "C"
