// The exported kxsim_ control functions (kxsim.h). Each takes the chassis
// lock and forwards to the chassis; no exception leaves this file. In client
// mode each is a call to the chassis server (sim/server/remote.h).

// These declarations must come first so that the definitions below are
// exported although the build hides everything else.
#pragma GCC visibility push(default)
#include "kxsim.h"
#pragma GCC visibility pop

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "entry_runner.h"
#include "remote.h"

using kxsim::Chassis;
using kxsim::control;
namespace remote = kxsim::remote;
using remote::active;

namespace {

// The longest forced reply a client sends (the protocol's bound).
constexpr size_t KXSIM_MAX_REPLY_SENT = 262144;

// In client mode a description is checked here too, so that its fault is
// reported on this process's stderr; the server loads only what parses.
ViStatus load_served(const char* text, size_t length, const char* source) {
    std::string error;
    if (text && !kxsim::parse_chassis(std::string_view(text, length), error)) {
        std::fprintf(stderr, "kxsim: %s: %s\n", source, error.c_str());
        return VI_ERROR_INV_PARAMETER;
    }
    return remote::control(remote::kLoadChassis, 0, 0, 0, 0, 0, 0, 0, 0, text, length, source,
                           std::strlen(source)).status;
}

}  // namespace

extern "C" {

ViStatus kxsim_load_chassis(const char* description) {
    if (active()) {
        try {
            return load_served(description, description ? std::strlen(description) : 0, "chassis description");
        } catch (...) {
            return VI_ERROR_ALLOC;
        }
    }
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
        if (active()) return load_served(text.data(), text.size(), path);
        return control([&](Chassis& c) { return c.load(text.data(), text.size(), path); }, VI_ERROR_ALLOC);
    } catch (...) {
        return VI_ERROR_ALLOC;
    }
}

ViStatus kxsim_power_cycle(ViInt16 intf, ViInt16 la) {
    if (active()) return remote::control(remote::kPowerCycle, intf, la).status;
    return control([&](Chassis& c) { return c.power_cycle(intf, la); }, VI_ERROR_SYSTEM_ERROR);
}

ViStatus kxsim_set_input(ViInt16 intf, ViInt16 la, ViInt16 channel, int waveform, double offset_volts,
                         double amplitude_volts, double period_seconds) {
    if (active())
        return remote::control(remote::kSetInput, intf, la, channel, waveform, offset_volts, amplitude_volts,
                               period_seconds).status;
    return control(
        [&](Chassis& c) {
            return c.set_input(intf, la, channel, waveform, offset_volts, amplitude_volts, period_seconds);
        },
        VI_ERROR_SYSTEM_ERROR);
}

ViStatus kxsim_signal(ViInt16 intf, ViInt16 la, ViUInt16 status_id, double delay_seconds) {
    if (active()) return remote::control(remote::kSignal, intf, la, status_id, 0, delay_seconds).status;
    return control([&](Chassis& c) { return c.signal(intf, la, status_id, delay_seconds); }, VI_ERROR_ALLOC);
}

ViStatus kxsim_use_virtual_time(int on) {
    if (active()) return on ? remote::no_virtual_time("kxsim_use_virtual_time") : VI_SUCCESS;
    control([&](Chassis& c) { c.use_virtual_time(on != 0); return 0; }, 0);
    return VI_SUCCESS;
}

double kxsim_now(void) {
    if (active()) return remote::control(remote::kNow).real;
    return control([&](Chassis& c) { return c.now(); }, 0.0);
}

ViStatus kxsim_advance(double seconds) {
    if (active()) return remote::no_virtual_time("kxsim_advance");
    control([&](Chassis& c) { c.advance(seconds); return 0; }, 0);
    return VI_SUCCESS;
}

ViStatus kxsim_fail_call(int op, unsigned nth, ViStatus status) {
    if (active()) return remote::control(remote::kFailCall, op, status, 0, 0, 0, 0, 0, nth).status;
    return control([&](Chassis& c) { return c.fail_call(op, nth, status); }, VI_ERROR_ALLOC);
}

ViStatus kxsim_fail_attribute(ViInt16 intf, ViInt16 la, ViAttr attr, ViStatus status) {
    if (active()) return remote::control(remote::kFailAttribute, intf, la, status, 0, 0, 0, 0, attr).status;
    return control([&](Chassis& c) { return c.fail_attribute(intf, la, attr, status); }, VI_ERROR_ALLOC);
}

ViStatus kxsim_short_write(unsigned nth, ViUInt32 accepted) {
    if (active()) return remote::control(remote::kShortWrite, static_cast<int>(accepted), 0, 0, 0, 0, 0, 0, nth).status;
    return control([&](Chassis& c) { return c.short_write(nth, accepted); }, VI_ERROR_ALLOC);
}

ViStatus kxsim_stick_response(ViInt16 intf, ViInt16 la, int value) {
    if (active()) return remote::control(remote::kStickResponse, intf, la, value).status;
    return control([&](Chassis& c) { return c.stick_response(intf, la, value); }, VI_ERROR_SYSTEM_ERROR);
}

ViStatus kxsim_force_reply(ViInt16 intf, ViInt16 la, const char* command, const char* reply, size_t length,
                           unsigned times) {
    if (active())
        return remote::control(remote::kForceReply, intf, la, (reply ? 0 : 1) | (length > KXSIM_MAX_REPLY_SENT || (!reply && length) ? 2 : 0),
                               0, 0, 0, 0, times, command, command ? strnlen(command, 65536) : 0,
                               reply ? reply : "", reply && length <= KXSIM_MAX_REPLY_SENT ? length : 0).status;
    return control([&](Chassis& c) { return c.force_reply(intf, la, command, reply, length, times); },
                   VI_ERROR_ALLOC);
}

ViStatus kxsim_raise_esr(ViInt16 intf, ViInt16 la, unsigned bits) {
    if (active()) return remote::control(remote::kRaiseEsr, intf, la, 0, 0, 0, 0, 0, bits).status;
    return control([&](Chassis& c) { return c.raise_esr(intf, la, bits); }, VI_ERROR_SYSTEM_ERROR);
}

ViStatus kxsim_fail_self_test(ViInt16 intf, ViInt16 la, int fail) {
    if (active()) return remote::control(remote::kFailSelfTest, intf, la, fail).status;
    return control([&](Chassis& c) { return c.fail_self_test(intf, la, fail); }, VI_ERROR_SYSTEM_ERROR);
}

void kxsim_clear_faults(void) {
    if (active()) return void(remote::control(remote::kClearFaults));
    control([&](Chassis& c) { c.clear_faults(); return 0; }, 0);
}

size_t kxsim_traffic_count(void) {
    if (active()) return static_cast<size_t>(std::max(0LL, remote::control(remote::kTrafficCount).value));
    return control([&](Chassis& c) { return c.traffic_count(); }, size_t{0});
}

long kxsim_traffic_get(size_t index, char* buf, size_t capacity) {
    if (active())
        return static_cast<long>(remote::control(remote::kTrafficGet, static_cast<int>(index), 0, 0, 0, 0, 0, 0,
                                                 buf ? capacity : 0, nullptr, 0, nullptr, 0, buf, capacity).value);
    return control([&](Chassis& c) { return c.traffic_bytes(index, buf, capacity); }, -1L);
}

long kxsim_traffic_resource(size_t index, char* buf, size_t capacity) {
    if (active())
        return static_cast<long>(remote::control(remote::kTrafficResource, static_cast<int>(index), 0, 0, 0, 0, 0, 0,
                                                 buf ? capacity : 0, nullptr, 0, nullptr, 0, buf, capacity).value);
    return control([&](Chassis& c) { return c.traffic_resource(index, buf, capacity); }, -1L);
}

void kxsim_traffic_clear(void) {
    if (active()) return void(remote::control(remote::kTrafficClear));
    control([&](Chassis& c) { c.traffic_clear(); return 0; }, 0);
}

long kxsim_trigger_count(ViInt16 intf, ViInt16 la) {
    if (active()) return static_cast<long>(remote::control(remote::kTriggerCount, intf, la).value);
    return control([&](Chassis& c) { return c.trigger_count(intf, la); }, -1L);
}

void kxsim_traffic_record(int on) {
    if (active()) return void(remote::control(remote::kTrafficRecord, on != 0));
    control([&](Chassis& c) { c.traffic_record(on != 0); return 0; }, 0);
}

unsigned long kxsim_calls(int op) {
    if (active()) return static_cast<unsigned long>(std::max(0LL, remote::control(remote::kCalls, op).value));
    return control([&](Chassis& c) { return c.calls(op); }, 0UL);
}

void kxsim_calls_clear(void) {
    if (active()) return void(remote::control(remote::kCallsClear));
    control([&](Chassis& c) { c.calls_clear(); return 0; }, 0);
}

int kxsim_open_handles(int kind) {
    if (active()) return static_cast<int>(remote::control(remote::kOpenHandles, kind).value);
    return control([&](Chassis& c) { return c.open_handles(kind); }, -1);
}

}  // extern "C"
