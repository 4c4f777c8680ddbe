// The served backend: each member the client-mode call of remote.h that
// stands for it.
#include "served.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "chassis_config.h"
#include "remote.h"
#include "status_text.h"

namespace kxsim::remote {

namespace {

class Served final : public Backend {
public:
    ViStatus open_default_rm(ViPSession vi) override { return remote::open_default_rm(vi); }
    ViStatus open(ViSession rm, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout, ViPSession vi) override {
        return remote::open(rm, name, mode, timeout, vi);
    }
    ViStatus close(ViObject vi) override { return remote::close(vi); }
    ViStatus set_attribute(ViObject vi, ViAttr attr, ViAttrState value) override {
        return remote::set_attribute(vi, attr, value);
    }
    ViStatus get_attribute(ViObject vi, ViAttr attr, void* value) override {
        return remote::get_attribute(vi, attr, value);
    }
    ViStatus find_rsrc(ViSession rm, ViConstString expr, ViPFindList list, ViPUInt32 count, ViChar desc[]) override {
        return remote::find_rsrc(rm, expr, list, count, desc);
    }
    ViStatus find_next(ViFindList list, ViChar desc[]) override { return remote::find_next(list, desc); }
    ViStatus parse_rsrc(int op, ViSession rm, ViConstRsrc name, ViUInt16* type, ViUInt16* num, ViChar cls[],
                        ViChar expanded[], ViChar alias[]) override {
        return remote::parse_rsrc(op, rm, name, type, num, cls, expanded, alias);
    }
    // The server counts the call (and may fail it); the text is this library's.
    ViStatus status_desc(ViObject vi, ViStatus status, ViChar desc[]) override {
        ViStatus st = simple(KXSIM_OP_viStatusDesc, vi);
        return st == VI_SUCCESS ? describe_status(status, desc) : st;
    }

    ViStatus write(int op, ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 written) override {
        return remote::write(op, vi, buf, count, written);
    }
    ViStatus read(int op, ViSession vi, ViPBuf buf, ViUInt32 count, ViPUInt32 received) override {
        return remote::read(op, vi, buf, count, received);
    }
    ViStatus clear(ViSession vi) override { return simple(KXSIM_OP_viClear, vi); }
    ViStatus read_stb(ViSession vi, ViPUInt16 status) override { return remote::read_stb(vi, status); }
    ViStatus assert_trigger(ViSession vi, ViUInt16 protocol) override {
        return simple(KXSIM_OP_viAssertTrigger, vi, protocol);
    }
    ViStatus flush(ViSession vi, ViUInt16 mask) override { return simple(KXSIM_OP_viFlush, vi, mask); }
    ViStatus set_buf(ViSession vi, ViUInt16 mask, ViUInt32 size) override {
        return simple(KXSIM_OP_viSetBuf, vi, mask, size);
    }
    ViStatus formatted(const Formatted& f, va_list* args) override {
        switch (f.op) {
        case KXSIM_OP_viPrintf: case KXSIM_OP_viVPrintf: return remote::printf(f.op, f.vi, f.format, args);
        case KXSIM_OP_viSPrintf: case KXSIM_OP_viVSPrintf: return remote::sprintf(f.op, f.vi, f.out, f.format, args);
        case KXSIM_OP_viScanf: case KXSIM_OP_viVScanf: return remote::scanf(f.op, f.vi, f.format, args);
        case KXSIM_OP_viSScanf: case KXSIM_OP_viVSScanf: return remote::sscanf(f.op, f.vi, f.in, f.format, args);
        default: return remote::queryf(f.op, f.vi, f.format, f.read_format, args);
        }
    }
    ViStatus lock(ViSession vi, ViAccessMode type, ViUInt32 timeout, ViConstKeyId requested_key,
                  ViChar access_key[]) override {
        return remote::lock(vi, type, timeout, requested_key, access_key);
    }
    ViStatus unlock(ViSession vi) override { return simple(KXSIM_OP_viUnlock, vi); }

    ViStatus in(int op, ViSession vi, ViUInt16 space, ViBusAddress64 offset, unsigned width, void* value) override {
        return remote::in(op, vi, space, offset, width, value);
    }
    ViStatus out(int op, ViSession vi, ViUInt16 space, ViBusAddress64 offset, unsigned, uint64_t value) override {
        return simple(op, vi, space, offset, value);
    }
    ViStatus move(int op, ViSession vi, ViUInt16 space, ViBusAddress64 offset, unsigned width, ViBusSize length,
                  void* buf, bool in) override {
        return remote::move(op, vi, space, offset, width, length, buf, in);
    }
    ViStatus map_address(ViSession vi, ViUInt16 space, ViBusAddress base, ViBusSize size, ViBoolean access,
                         ViPAddr address) override {
        return remote::map_address(vi, space, base, size, access, address);
    }
    ViStatus unmap_address(ViSession vi) override { return simple(KXSIM_OP_viUnmapAddress, vi); }
    void peek(int op, ViSession vi, ViAddr address, unsigned width, void* value) override {
        remote::peek(op, vi, address, width, value);
    }
    void poke(int op, ViSession vi, ViAddr address, unsigned, uint64_t value) override {
        simple(op, vi, reinterpret_cast<uintptr_t>(address), value);
    }

    ViStatus enable_event(ViSession vi, ViEventType type, ViUInt16 mechanism, ViEventFilter context) override {
        return simple(KXSIM_OP_viEnableEvent, vi, type, mechanism, context);
    }
    ViStatus disable_event(ViSession vi, ViEventType type, ViUInt16 mechanism) override {
        return simple(KXSIM_OP_viDisableEvent, vi, type, mechanism);
    }
    ViStatus discard_events(ViSession vi, ViEventType type, ViUInt16 mechanism) override {
        return simple(KXSIM_OP_viDiscardEvents, vi, type, mechanism);
    }
    ViStatus wait_on_event(ViSession vi, ViEventType type, ViUInt32 timeout, ViPEventType out_type,
                           ViPEvent out_event) override {
        return remote::wait_on_event(vi, type, timeout, out_type, out_event);
    }
    ViStatus install_handler(ViSession vi, ViEventType type, ViHndlr handler, ViAddr user) override {
        return remote::install_handler(vi, type, handler, user);
    }
    ViStatus uninstall_handler(ViSession vi, ViEventType type, ViHndlr handler, ViAddr user) override {
        return remote::uninstall_handler(vi, type, handler, user);
    }

    // A description is checked here too, so that its fault is reported on
    // this process's stderr; the server loads only what parses.
    ViStatus load(const char* text, size_t length, const char* source) override {
        try {
            std::string error;
            if (text && !parse_chassis(std::string_view(text, length), error)) {
                std::fprintf(stderr, "kxsim: %s: %s\n", source, error.c_str());
                return VI_ERROR_INV_PARAMETER;
            }
            return remote::load(text, length, source);
        } catch (...) {
            return VI_ERROR_ALLOC;
        }
    }
    ViStatus power_cycle(ViInt16 intf, ViInt16 la) override { return remote::power_cycle(intf, la); }
    ViStatus set_input(ViInt16 intf, ViInt16 la, ViInt16 channel, int waveform, double offset_volts,
                       double amplitude_volts, double period_seconds) override {
        return remote::set_input(intf, la, channel, waveform, offset_volts, amplitude_volts, period_seconds);
    }
    ViStatus signal(ViInt16 intf, ViInt16 la, ViUInt16 status_id, double delay_seconds) override {
        return remote::signal(intf, la, status_id, delay_seconds);
    }
    ViStatus replay(ViInt16 intf, ViInt16 la, const char* path, bool loop, std::string& error) override {
        return remote::replay(intf, la, path, loop, error);
    }
    ViStatus use_virtual_time(bool on) override { return on ? no_virtual_time("kxsim_use_virtual_time") : VI_SUCCESS; }
    ViStatus advance(double) override { return no_virtual_time("kxsim_advance"); }
    double now() override { return remote::now(); }
    ViStatus fail_call(int op, unsigned nth, ViStatus status) override { return remote::fail_call(op, nth, status); }
    ViStatus fail_attribute(ViInt16 intf, ViInt16 la, ViAttr attr, ViStatus status) override {
        return remote::fail_attribute(intf, la, attr, status);
    }
    ViStatus short_write(unsigned nth, ViUInt32 accepted) override { return remote::short_write(nth, accepted); }
    ViStatus stick_response(ViInt16 intf, ViInt16 la, int value) override {
        return remote::stick_response(intf, la, value);
    }
    ViStatus force_reply(ViInt16 intf, ViInt16 la, const char* command, const char* reply, size_t length,
                         unsigned times) override {
        return remote::force_reply(intf, la, command, reply, length, times);
    }
    ViStatus raise_esr(ViInt16 intf, ViInt16 la, unsigned bits) override { return remote::raise_esr(intf, la, bits); }
    ViStatus fail_self_test(ViInt16 intf, ViInt16 la, int fail) override {
        return remote::fail_self_test(intf, la, fail);
    }
    void clear_faults() override { remote::clear_faults(); }
    size_t traffic_count() override { return remote::traffic_count(); }
    long traffic_get(size_t index, char* buf, size_t capacity) override {
        return remote::traffic_get(index, buf, capacity);
    }
    long traffic_resource(size_t index, char* buf, size_t capacity) override {
        return remote::traffic_resource(index, buf, capacity);
    }
    void traffic_clear() override { remote::traffic_clear(); }
    void traffic_record(bool on) override { remote::traffic_record(on); }
    long trigger_count(ViInt16 intf, ViInt16 la) override { return remote::trigger_count(intf, la); }
    unsigned long calls(int op) override { return remote::calls(op); }
    void calls_clear() override { remote::calls_clear(); }
    int open_handles(int kind) override { return remote::open_handles(kind); }
};

}  // namespace

Backend& served_backend(const std::string& path) {
    static Served* backend = [&] {
        start(path);
        return new Served();  // never freed: calls may come while the process exits
    }();
    return *backend;
}

}  // namespace kxsim::remote
