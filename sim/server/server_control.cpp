// The handlers of the chassis server's procedures for the control
// functions of kxsim.h: each one call of the chassis, held exclusively, as
// the in-process functions run it.
#include <algorithm>
#include <cstdint>
#include <string>

#include "server_internal.h"

namespace kxsim::server {

namespace {

std::string text_of(const kx_data& d) { return std::string(d.kx_data_val, d.kx_data_len); }

// traffic_get and traffic_resource: the bytes go into the request's storage.
template <class Read>
void traffic(Request& rq, const kx_traffic_args& a, kx_traffic_res& res, Read read) {
    const size_t capacity = std::min<uint64_t>(a.capacity, KXSIM_MAX_DATA);
    rq.bytes.assign(capacity, '\0');
    res.length = control([&](Chassis& c) { return read(c, a.index, capacity ? rq.bytes.data() : nullptr, capacity); },
                         -1L);
    res.data.kx_data_len = static_cast<u_int>(rq.bytes.size());
    res.data.kx_data_val = rq.bytes.data();
}

}  // namespace

// The client has checked the description; source names the file it read.
void handle_load_chassis(Request&, const kx_load_args& a, kx_status_res& res) {
    const std::string text = text_of(a.text);
    const std::string source = a.source.kx_data_len ? text_of(a.source) : std::string("chassis description");
    res.status = control([&](Chassis& c) { return c.load(a.null_text ? nullptr : text.data(), text.size(), source); },
                         VI_ERROR_ALLOC);
}

void handle_power_cycle(Request&, const kx_module& a, kx_status_res& res) {
    res.status = control([&](Chassis& c) { return c.power_cycle(a.intf, a.la); }, VI_ERROR_SYSTEM_ERROR);
}

void handle_set_input(Request&, const kx_input_args& a, kx_status_res& res) {
    res.status = control(
        [&](Chassis& c) { return c.set_input(a.intf, a.la, a.channel, a.waveform, a.offset, a.amplitude, a.period); },
        VI_ERROR_SYSTEM_ERROR);
}

void handle_signal(Request&, const kx_signal_args& a, kx_status_res& res) {
    res.status = control([&](Chassis& c) { return c.signal(a.intf, a.la, static_cast<ViUInt16>(a.status_id), a.delay); },
                         VI_ERROR_ALLOC);
}

void handle_fail_call(Request&, const kx_fail_call_args& a, kx_status_res& res) {
    res.status = control([&](Chassis& c) { return c.fail_call(a.op, a.nth, a.status); }, VI_ERROR_ALLOC);
}

void handle_fail_attribute(Request&, const kx_fail_attribute_args& a, kx_status_res& res) {
    res.status = control([&](Chassis& c) { return c.fail_attribute(a.intf, a.la, a.attr, a.status); }, VI_ERROR_ALLOC);
}

void handle_short_write(Request&, const kx_short_write_args& a, kx_status_res& res) {
    res.status = control([&](Chassis& c) { return c.short_write(a.nth, a.accepted); }, VI_ERROR_ALLOC);
}

void handle_stick_response(Request&, const kx_module_flag& a, kx_status_res& res) {
    res.status = control([&](Chassis& c) { return c.stick_response(a.intf, a.la, a.value); }, VI_ERROR_SYSTEM_ERROR);
}

void handle_force_reply(Request&, const kx_force_reply_args& a, kx_status_res& res) {
    const std::string command = text_of(a.command);
    const std::string reply = text_of(a.reply);
    res.status = control(
        [&](Chassis& c) {
            return c.force_reply(a.intf, a.la, a.null_command ? nullptr : command.c_str(),
                                 a.null_reply ? nullptr : reply.data(), a.too_long ? SIZE_MAX : reply.size(), a.times);
        },
        VI_ERROR_ALLOC);
}

void handle_raise_esr(Request&, const kx_esr_args& a, kx_status_res& res) {
    res.status = control([&](Chassis& c) { return c.raise_esr(a.intf, a.la, a.bits); }, VI_ERROR_SYSTEM_ERROR);
}

void handle_fail_self_test(Request&, const kx_module_flag& a, kx_status_res& res) {
    res.status = control([&](Chassis& c) { return c.fail_self_test(a.intf, a.la, a.value); }, VI_ERROR_SYSTEM_ERROR);
}

void handle_clear_faults(Request&, const None&, kx_status_res& res) {
    control([&](Chassis& c) { c.clear_faults(); return 0; }, 0);
    res.status = VI_SUCCESS;
}

void handle_traffic_count(Request&, const None&, kx_number_res& res) {
    res.value = static_cast<int64_t>(control([&](Chassis& c) { return c.traffic_count(); }, size_t{0}));
}

void handle_traffic_get(Request& rq, const kx_traffic_args& a, kx_traffic_res& res) {
    traffic(rq, a, res, [](Chassis& c, size_t i, char* buf, size_t n) { return c.traffic_bytes(i, buf, n); });
}

void handle_traffic_resource(Request& rq, const kx_traffic_args& a, kx_traffic_res& res) {
    traffic(rq, a, res, [](Chassis& c, size_t i, char* buf, size_t n) { return c.traffic_resource(i, buf, n); });
}

void handle_traffic_clear(Request&, const None&, kx_status_res& res) {
    control([&](Chassis& c) { c.traffic_clear(); return 0; }, 0);
    res.status = VI_SUCCESS;
}

void handle_trigger_count(Request&, const kx_module& a, kx_number_res& res) {
    res.value = control([&](Chassis& c) { return c.trigger_count(a.intf, a.la); }, -1L);
}

void handle_traffic_record(Request&, const bool_t& on, kx_status_res& res) {
    control([&](Chassis& c) { c.traffic_record(on != 0); return 0; }, 0);
    res.status = VI_SUCCESS;
}

void handle_calls(Request&, const int& op, kx_number_res& res) {
    res.value = static_cast<int64_t>(control([&](Chassis& c) { return c.calls(op); }, 0UL));
}

void handle_calls_clear(Request&, const None&, kx_status_res& res) {
    control([&](Chassis& c) { c.calls_clear(); return 0; }, 0);
    res.status = VI_SUCCESS;
}

void handle_open_handles(Request&, const int& kind, kx_number_res& res) {
    res.value = control([&](Chassis& c) { return c.open_handles(kind); }, -1);
}

void handle_now(Request&, const None&, kx_now_res& res) {
    res.seconds = control([&](Chassis& c) { return c.now(); }, 0.0);
}

}  // namespace kxsim::server
