// Client mode: the kxsim_ control functions, one call each, and the note
// that virtual time stays in-process. A call that cannot reach the server
// gives VI_ERROR_CONN_LOST, or the value the function gives for a failure.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "remote_internal.h"

namespace kxsim::remote {

namespace {

// The longest forced reply a client sends (the protocol's bound).
constexpr size_t kMaxReplySent = KXSIM_MAX_DATA;

// A call whose answer is a status.
template <class Args>
ViStatus status_call(enum clnt_stat (*stub)(Args*, kx_status_res*, CLIENT*), Args* args) {
    KX_RESULT(kx_status_res, res);
    if (!call(stub, args, res)) return VI_ERROR_CONN_LOST;
    return res.v.status;
}

// A call whose answer is a number; -1 when the server is out of reach.
template <class Args>
long long number_call(enum clnt_stat (*stub)(Args*, kx_number_res*, CLIENT*), Args* args) {
    KX_RESULT(kx_number_res, res);
    if (!call(stub, args, res)) return -1;
    return res.v.value;
}

void* const kNoArgs = nullptr;

kx_data data_of(const char* bytes, size_t length) {
    kx_data d{};
    d.kx_data_len = static_cast<u_int>(bytes ? length : 0);
    d.kx_data_val = const_cast<char*>(bytes);
    return d;
}

long traffic_call(enum clnt_stat (*stub)(kx_traffic_args*, kx_traffic_res*, CLIENT*), size_t index, char* buf,
                  size_t capacity) {
    kx_traffic_args args{index, buf ? capacity : 0};
    KX_RESULT(kx_traffic_res, res);
    if (!call(stub, &args, res)) return -1;
    if (buf && capacity > 0)
        std::memcpy(buf, res.v.data.kx_data_val, std::min<size_t>(res.v.data.kx_data_len, capacity));
    return static_cast<long>(res.v.length);
}

}  // namespace

ViStatus no_virtual_time(const char* function) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
        std::fprintf(stderr, "kxsim: %s: virtual time is not available with KXSIM_SERVER (the served chassis runs "
                             "in real time)\n", function);
    return VI_ERROR_NSUP_OPER;
}

ViStatus load(const char* text, size_t length, const char* source) {
    const size_t source_length = std::strlen(source);
    if (length > KXSIM_MAX_DATA || source_length > KXSIM_MAX_DATA) return VI_ERROR_ALLOC;
    kx_load_args args{data_of(text, length), text == nullptr, data_of(source, source_length)};
    return status_call(kx_load_chassis_3, &args);
}

ViStatus power_cycle(ViInt16 intf, ViInt16 la) {
    kx_module args{intf, la};
    return status_call(kx_power_cycle_3, &args);
}

ViStatus set_input(ViInt16 intf, ViInt16 la, ViInt16 channel, int waveform, double offset_volts,
                   double amplitude_volts, double period_seconds) {
    kx_input_args args{intf, la, channel, waveform, offset_volts, amplitude_volts, period_seconds};
    return status_call(kx_set_input_3, &args);
}

ViStatus signal(ViInt16 intf, ViInt16 la, ViUInt16 status_id, double delay_seconds) {
    kx_signal_args args{intf, la, status_id, delay_seconds};
    return status_call(kx_signal_3, &args);
}

// The server reads the record, so a relative path is made absolute here.
ViStatus replay(ViInt16 intf, ViInt16 la, const char* path, bool loop, std::string& error) {
    std::string absolute;
    if (path) {
        std::error_code ignored;
        absolute = std::filesystem::absolute(path, ignored).lexically_normal().string();
        if (absolute.empty()) absolute = path;
        if (absolute.size() > KXSIM_MAX_PATH) return VI_ERROR_INV_PARAMETER;
    }
    kx_replay_args args{intf, la, const_cast<char*>(absolute.c_str()), path == nullptr, loop};
    KX_RESULT(kx_replay_res, res);
    if (!call(kx_replay_3, &args, res)) return VI_ERROR_CONN_LOST;
    if (res.v.message) error = res.v.message;
    return res.v.status;
}

double now() {
    KX_RESULT(kx_now_res, res);
    if (!call(kx_now_3, kNoArgs, res)) return 0;
    return res.v.seconds;
}

ViStatus fail_call(int op, unsigned nth, ViStatus status) {
    kx_fail_call_args args{op, nth, status};
    return status_call(kx_fail_call_3, &args);
}

ViStatus fail_attribute(ViInt16 intf, ViInt16 la, ViAttr attr, ViStatus status) {
    kx_fail_attribute_args args{intf, la, attr, status};
    return status_call(kx_fail_attribute_3, &args);
}

ViStatus short_write(unsigned nth, ViUInt32 accepted) {
    kx_short_write_args args{nth, accepted};
    return status_call(kx_short_write_3, &args);
}

ViStatus stick_response(ViInt16 intf, ViInt16 la, int value) {
    kx_module_flag args{intf, la, value};
    return status_call(kx_stick_response_3, &args);
}

// A reply longer than the protocol carries is not sent: the server hands
// the chassis a length it refuses as too long, as it refuses the reply.
ViStatus force_reply(ViInt16 intf, ViInt16 la, const char* command, const char* reply, size_t length,
                     unsigned times) {
    kx_force_reply_args args{};
    args.intf = intf;
    args.la = la;
    args.command = data_of(command, command ? strnlen(command, 65536) : 0);
    args.null_command = command == nullptr;
    args.reply = data_of(reply ? reply : "", reply && length <= kMaxReplySent ? length : 0);
    args.null_reply = reply == nullptr;
    args.too_long = length > kMaxReplySent || (!reply && length);
    args.times = times;
    return status_call(kx_force_reply_3, &args);
}

ViStatus raise_esr(ViInt16 intf, ViInt16 la, unsigned bits) {
    kx_esr_args args{intf, la, bits};
    return status_call(kx_raise_esr_3, &args);
}

ViStatus fail_self_test(ViInt16 intf, ViInt16 la, int fail) {
    kx_module_flag args{intf, la, fail};
    return status_call(kx_fail_self_test_3, &args);
}

void clear_faults() { status_call(kx_clear_faults_3, kNoArgs); }

size_t traffic_count() { return static_cast<size_t>(std::max(0LL, number_call(kx_traffic_count_3, kNoArgs))); }

long traffic_get(size_t index, char* buf, size_t capacity) {
    return traffic_call(kx_traffic_get_3, index, buf, capacity);
}

long traffic_resource(size_t index, char* buf, size_t capacity) {
    return traffic_call(kx_traffic_resource_3, index, buf, capacity);
}

void traffic_clear() { status_call(kx_traffic_clear_3, kNoArgs); }

void traffic_record(bool on) {
    bool_t record = on;
    status_call(kx_traffic_record_3, &record);
}

long trigger_count(ViInt16 intf, ViInt16 la) {
    kx_module args{intf, la};
    return static_cast<long>(number_call(kx_trigger_count_3, &args));
}

unsigned long calls(int op) { return static_cast<unsigned long>(std::max(0LL, number_call(kx_calls_3, &op))); }

void calls_clear() { status_call(kx_calls_clear_3, kNoArgs); }

int open_handles(int kind) { return static_cast<int>(number_call(kx_open_handles_3, &kind)); }

}  // namespace kxsim::remote
