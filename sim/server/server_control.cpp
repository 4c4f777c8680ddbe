// The handlers of the chassis server's procedures for the control
// functions of kxsim.h: each the in-process backend's own function, which
// holds the chassis exclusively as in any process.
#include <algorithm>
#include <cstdint>
#include <string>

#include "in_process.h"
#include "server_internal.h"

namespace kxsim::server {

namespace {

std::string text_of(const kx_data& d) { return std::string(d.kx_data_val, d.kx_data_len); }

Backend& chassis() { return in_process_backend(); }

// traffic_get and traffic_resource: the bytes go into the request's storage.
template <class Read>
void traffic(Request& rq, const kx_traffic_args& a, kx_traffic_res& res, Read read) {
    const size_t capacity = std::min<uint64_t>(a.capacity, KXSIM_MAX_DATA);
    rq.bytes.assign(capacity, '\0');
    res.length = read(static_cast<size_t>(a.index), capacity ? rq.bytes.data() : nullptr, capacity);
    res.data.kx_data_len = static_cast<u_int>(rq.bytes.size());
    res.data.kx_data_val = rq.bytes.data();
}

}  // namespace

// The client has checked the description; source names the file it read.
void handle_load_chassis(Request&, const kx_load_args& a, kx_status_res& res) {
    const std::string text = text_of(a.text);
    const std::string source = a.source.kx_data_len ? text_of(a.source) : std::string("chassis description");
    res.status = chassis().load(a.null_text ? nullptr : text.data(), text.size(), source.c_str());
}

void handle_power_cycle(Request&, const kx_module& a, kx_status_res& res) {
    res.status = chassis().power_cycle(a.intf, a.la);
}

void handle_set_input(Request&, const kx_input_args& a, kx_status_res& res) {
    res.status = chassis().set_input(a.intf, a.la, a.channel, a.waveform, a.offset, a.amplitude, a.period);
}

void handle_signal(Request&, const kx_signal_args& a, kx_status_res& res) {
    res.status = chassis().signal(a.intf, a.la, static_cast<ViUInt16>(a.status_id), a.delay);
}

// The reason for a refusal goes back to the client, which reports it.
void handle_replay(Request& rq, const kx_replay_args& a, kx_replay_res& res) {
    std::string& error = rq.bytes;
    error.clear();
    res.status = chassis().replay(a.intf, a.la, a.stop ? nullptr : a.path, a.loop, error);
    if (error.size() > KXSIM_MAX_TEXT) error.resize(KXSIM_MAX_TEXT);
    res.message = error.data();
}

void handle_fail_call(Request&, const kx_fail_call_args& a, kx_status_res& res) {
    res.status = chassis().fail_call(a.op, a.nth, a.status);
}

void handle_fail_attribute(Request&, const kx_fail_attribute_args& a, kx_status_res& res) {
    res.status = chassis().fail_attribute(a.intf, a.la, a.attr, a.status);
}

void handle_short_write(Request&, const kx_short_write_args& a, kx_status_res& res) {
    res.status = chassis().short_write(a.nth, a.accepted);
}

void handle_stick_response(Request&, const kx_module_flag& a, kx_status_res& res) {
    res.status = chassis().stick_response(a.intf, a.la, a.value);
}

// too_long: a reply the client did not send, longer than the chassis takes.
void handle_force_reply(Request&, const kx_force_reply_args& a, kx_status_res& res) {
    const std::string command = text_of(a.command);
    const std::string reply = text_of(a.reply);
    res.status = chassis().force_reply(a.intf, a.la, a.null_command ? nullptr : command.c_str(),
                                       a.null_reply ? nullptr : reply.data(), a.too_long ? SIZE_MAX : reply.size(),
                                       a.times);
}

void handle_raise_esr(Request&, const kx_esr_args& a, kx_status_res& res) {
    res.status = chassis().raise_esr(a.intf, a.la, a.bits);
}

void handle_fail_self_test(Request&, const kx_module_flag& a, kx_status_res& res) {
    res.status = chassis().fail_self_test(a.intf, a.la, a.value);
}

void handle_clear_faults(Request&, const None&, kx_status_res& res) {
    chassis().clear_faults();
    res.status = VI_SUCCESS;
}

void handle_traffic_count(Request&, const None&, kx_number_res& res) {
    res.value = static_cast<int64_t>(chassis().traffic_count());
}

void handle_traffic_get(Request& rq, const kx_traffic_args& a, kx_traffic_res& res) {
    traffic(rq, a, res, [](size_t i, char* buf, size_t n) { return chassis().traffic_get(i, buf, n); });
}

void handle_traffic_resource(Request& rq, const kx_traffic_args& a, kx_traffic_res& res) {
    traffic(rq, a, res, [](size_t i, char* buf, size_t n) { return chassis().traffic_resource(i, buf, n); });
}

void handle_traffic_clear(Request&, const None&, kx_status_res& res) {
    chassis().traffic_clear();
    res.status = VI_SUCCESS;
}

void handle_trigger_count(Request&, const kx_module& a, kx_number_res& res) {
    res.value = chassis().trigger_count(a.intf, a.la);
}

void handle_traffic_record(Request&, const bool_t& on, kx_status_res& res) {
    chassis().traffic_record(on != 0);
    res.status = VI_SUCCESS;
}

void handle_calls(Request&, const int& op, kx_number_res& res) {
    res.value = static_cast<int64_t>(chassis().calls(op));
}

void handle_calls_clear(Request&, const None&, kx_status_res& res) {
    chassis().calls_clear();
    res.status = VI_SUCCESS;
}

void handle_open_handles(Request&, const int& kind, kx_number_res& res) {
    res.value = chassis().open_handles(kind);
}

void handle_now(Request&, const None&, kx_now_res& res) { res.seconds = chassis().now(); }

}  // namespace kxsim::server
