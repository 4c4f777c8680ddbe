// The in-process backend: every member one call of the library's own
// chassis, run (counted, open to injected faults, under the chassis lock)
// through entry_runner.h.
#include "in_process.h"


#include "entry_runner.h"
#include "status_text.h"

namespace kxsim {

namespace {

class InProcess final : public Backend {
public:
    ViStatus open_default_rm(ViPSession vi) override {
        return run(KXSIM_OP_viOpenDefaultRM, [&](Chassis& c, auto&) { return c.open_default_rm(vi); });
    }
    ViStatus open(ViSession rm, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout, ViPSession vi) override {
        return run(KXSIM_OP_viOpen, [&](Chassis& c, auto& lock) { return c.open(lock, rm, name, mode, timeout, vi); });
    }
    ViStatus close(ViObject vi) override {
        return run(KXSIM_OP_viClose, [&](Chassis& c, auto&) { return c.close(vi); });
    }
    ViStatus set_attribute(ViObject vi, ViAttr attr, ViAttrState value) override {
        return run(KXSIM_OP_viSetAttribute, [&](Chassis& c, auto&) { return c.set_attribute(vi, attr, value); });
    }
    ViStatus get_attribute(ViObject vi, ViAttr attr, void* value) override {
        return run(KXSIM_OP_viGetAttribute, [&](Chassis& c, auto&) { return c.get_attribute(vi, attr, value); });
    }
    ViStatus find_rsrc(ViSession rm, ViConstString expr, ViPFindList list, ViPUInt32 count, ViChar desc[]) override {
        return run(KXSIM_OP_viFindRsrc, [&](Chassis& c, auto&) { return c.find_rsrc(rm, expr, list, count, desc); });
    }
    ViStatus find_next(ViFindList list, ViChar desc[]) override {
        return run(KXSIM_OP_viFindNext, [&](Chassis& c, auto&) { return c.find_next(list, desc); });
    }
    ViStatus parse_rsrc(int op, ViSession rm, ViConstRsrc name, ViUInt16* type, ViUInt16* num, ViChar cls[],
                        ViChar expanded[], ViChar alias[]) override {
        return run(op, [&](Chassis& c, auto&) { return c.parse_rsrc(rm, name, type, num, cls, expanded, alias); });
    }
    // Any session (or none) may ask: the texts belong to the library, not to a resource.
    ViStatus status_desc(ViObject, ViStatus status, ViChar desc[]) override {
        return run(KXSIM_OP_viStatusDesc, [&](Chassis&, auto&) { return describe_status(status, desc); });
    }

    ViStatus write(int op, ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 written) override {
        if (op == KXSIM_OP_viBufWrite)
            return run(op, [&](Chassis& c, auto&) { return c.buf_write(vi, buf, count, written); });
        return run(op, [&](Chassis& c, auto&) { return c.write(vi, buf, count, written); });
    }
    ViStatus read(int op, ViSession vi, ViPBuf buf, ViUInt32 count, ViPUInt32 received) override {
        if (op == KXSIM_OP_viBufRead)
            return run(op, [&](Chassis& c, auto& lock) { return c.buf_read(lock, vi, buf, count, received); });
        return run(op, [&](Chassis& c, auto& lock) { return c.read(lock, vi, buf, count, received); });
    }
    ViStatus clear(ViSession vi) override {
        return run(KXSIM_OP_viClear, [&](Chassis& c, auto&) { return c.clear(vi); });
    }
    ViStatus read_stb(ViSession vi, ViPUInt16 status) override {
        return run(KXSIM_OP_viReadSTB, [&](Chassis& c, auto&) { return c.read_stb(vi, status); });
    }
    ViStatus assert_trigger(ViSession vi, ViUInt16 protocol) override {
        return run(KXSIM_OP_viAssertTrigger, [&](Chassis& c, auto&) { return c.assert_trigger(vi, protocol); });
    }
    ViStatus flush(ViSession vi, ViUInt16 mask) override {
        return run(KXSIM_OP_viFlush, [&](Chassis& c, auto& lock) { return c.flush(lock, vi, mask); });
    }
    ViStatus set_buf(ViSession vi, ViUInt16 mask, ViUInt32 size) override {
        return run(KXSIM_OP_viSetBuf, [&](Chassis& c, auto&) { return c.set_buf(vi, mask, size); });
    }
    ViStatus formatted(const Formatted& f, va_list* args) override {
        switch (f.op) {
        case KXSIM_OP_viPrintf: case KXSIM_OP_viVPrintf:
            return run(f.op, [&](Chassis& c, auto&) { return c.printf(f.vi, f.format, args); });
        case KXSIM_OP_viSPrintf: case KXSIM_OP_viVSPrintf:
            return run(f.op, [&](Chassis& c, auto&) { return c.sprintf(f.vi, f.out, f.format, args); });
        case KXSIM_OP_viScanf: case KXSIM_OP_viVScanf:
            return run(f.op, [&](Chassis& c, auto& lock) { return c.scanf(lock, f.vi, f.format, args); });
        case KXSIM_OP_viSScanf: case KXSIM_OP_viVSScanf:
            return run(f.op, [&](Chassis& c, auto&) { return c.sscanf(f.vi, f.in, f.format, args); });
        default:
            return run(f.op, [&](Chassis& c, auto& lock) { return c.queryf(lock, f.vi, f.format, f.read_format, args); });
        }
    }
    ViStatus lock(ViSession vi, ViAccessMode type, ViUInt32 timeout, ViConstKeyId requested_key,
                  ViChar access_key[]) override {
        return run(KXSIM_OP_viLock,
                   [&](Chassis& c, auto& lock) { return c.lock(lock, vi, type, timeout, requested_key, access_key); });
    }
    ViStatus unlock(ViSession vi) override {
        return run(KXSIM_OP_viUnlock, [&](Chassis& c, auto&) { return c.unlock(vi); });
    }

    ViStatus in(int op, ViSession vi, ViUInt16 space, ViBusAddress64 offset, unsigned width, void* value) override {
        return run(op, [&](Chassis& c, auto&) { return c.in(vi, space, offset, width, value); });
    }
    ViStatus out(int op, ViSession vi, ViUInt16 space, ViBusAddress64 offset, unsigned width, uint64_t value) override {
        return run(op, [&](Chassis& c, auto&) { return c.out(vi, space, offset, width, value); });
    }
    ViStatus move(int op, ViSession vi, ViUInt16 space, ViBusAddress64 offset, unsigned width, ViBusSize length,
                  void* buf, bool in) override {
        if (in) return run(op, [&](Chassis& c, auto&) { return c.move_in(vi, space, offset, width, length, buf); });
        return run(op, [&](Chassis& c, auto&) { return c.move_out(vi, space, offset, width, length, buf); });
    }
    ViStatus map_address(ViSession vi, ViUInt16 space, ViBusAddress base, ViBusSize size, ViBoolean access,
                         ViPAddr address) override {
        return run(KXSIM_OP_viMapAddress,
                   [&](Chassis& c, auto&) { return c.map_address(vi, space, base, size, access, address); });
    }
    ViStatus unmap_address(ViSession vi) override {
        return run(KXSIM_OP_viUnmapAddress, [&](Chassis& c, auto&) { return c.unmap_address(vi); });
    }
    void peek(int op, ViSession vi, ViAddr address, unsigned width, void* value) override {
        run_void(op, [&](Chassis& c) { c.peek(vi, address, width, value); });
    }
    void poke(int op, ViSession vi, ViAddr address, unsigned width, uint64_t value) override {
        run_void(op, [&](Chassis& c) { c.poke(vi, address, width, value); });
    }

    ViStatus enable_event(ViSession vi, ViEventType type, ViUInt16 mechanism, ViEventFilter context) override {
        return run(KXSIM_OP_viEnableEvent, [&](Chassis& c, auto&) { return c.enable_event(vi, type, mechanism, context); });
    }
    ViStatus disable_event(ViSession vi, ViEventType type, ViUInt16 mechanism) override {
        return run(KXSIM_OP_viDisableEvent, [&](Chassis& c, auto&) { return c.disable_event(vi, type, mechanism); });
    }
    ViStatus discard_events(ViSession vi, ViEventType type, ViUInt16 mechanism) override {
        return run(KXSIM_OP_viDiscardEvents, [&](Chassis& c, auto&) { return c.discard_events(vi, type, mechanism); });
    }
    ViStatus wait_on_event(ViSession vi, ViEventType type, ViUInt32 timeout, ViPEventType out_type,
                           ViPEvent out_event) override {
        return run(KXSIM_OP_viWaitOnEvent, [&](Chassis& c, auto& lock) {
            return c.wait_on_event(lock, vi, type, timeout, out_type, out_event);
        });
    }
    ViStatus install_handler(ViSession vi, ViEventType type, ViHndlr handler, ViAddr user) override {
        return run(KXSIM_OP_viInstallHandler, [&](Chassis& c, auto&) { return c.install_handler(vi, type, handler, user); });
    }
    ViStatus uninstall_handler(ViSession vi, ViEventType type, ViHndlr handler, ViAddr user) override {
        return run(KXSIM_OP_viUninstallHandler,
                   [&](Chassis& c, auto&) { return c.uninstall_handler(vi, type, handler, user); });
    }

    ViStatus load(const char* text, size_t length, const char* source) override {
        return control([&](Chassis& c) { return c.load(text, length, source); }, VI_ERROR_ALLOC);
    }
    ViStatus power_cycle(ViInt16 intf, ViInt16 la) override {
        return control([&](Chassis& c) { return c.power_cycle(intf, la); }, VI_ERROR_SYSTEM_ERROR);
    }
    ViStatus set_input(ViInt16 intf, ViInt16 la, ViInt16 channel, int waveform, double offset_volts,
                       double amplitude_volts, double period_seconds) override {
        return control(
            [&](Chassis& c) {
                return c.set_input(intf, la, channel, waveform, offset_volts, amplitude_volts, period_seconds);
            },
            VI_ERROR_SYSTEM_ERROR);
    }
    ViStatus signal(ViInt16 intf, ViInt16 la, ViUInt16 status_id, double delay_seconds) override {
        return control([&](Chassis& c) { return c.signal(intf, la, status_id, delay_seconds); }, VI_ERROR_ALLOC);
    }
    // The record is read and parsed before the chassis is taken.
    ViStatus replay(ViInt16 intf, ViInt16 la, const char* path, bool loop, std::string& error) override {
        std::shared_ptr<const ReplaySteps> steps;
        try {
            if (path) {
                if (ViStatus st = read_replay_file(path, steps, error); st != VI_SUCCESS) return st;
            }
        } catch (const std::bad_alloc&) {
            return VI_ERROR_ALLOC;
        }
        return control([&](Chassis& c) { return c.replay(intf, la, steps, loop); }, VI_ERROR_ALLOC);
    }
    ViStatus use_virtual_time(bool on) override {
        control([&](Chassis& c) { c.use_virtual_time(on); return 0; }, 0);
        return VI_SUCCESS;
    }
    ViStatus advance(double seconds) override {
        control([&](Chassis& c) { c.advance(seconds); return 0; }, 0);
        return VI_SUCCESS;
    }
    double now() override { return control([&](Chassis& c) { return c.now(); }, 0.0); }
    ViStatus fail_call(int op, unsigned nth, ViStatus status) override {
        return control([&](Chassis& c) { return c.fail_call(op, nth, status); }, VI_ERROR_ALLOC);
    }
    ViStatus fail_attribute(ViInt16 intf, ViInt16 la, ViAttr attr, ViStatus status) override {
        return control([&](Chassis& c) { return c.fail_attribute(intf, la, attr, status); }, VI_ERROR_ALLOC);
    }
    ViStatus short_write(unsigned nth, ViUInt32 accepted) override {
        return control([&](Chassis& c) { return c.short_write(nth, accepted); }, VI_ERROR_ALLOC);
    }
    ViStatus stick_response(ViInt16 intf, ViInt16 la, int value) override {
        return control([&](Chassis& c) { return c.stick_response(intf, la, value); }, VI_ERROR_SYSTEM_ERROR);
    }
    ViStatus force_reply(ViInt16 intf, ViInt16 la, const char* command, const char* reply, size_t length,
                         unsigned times) override {
        return control([&](Chassis& c) { return c.force_reply(intf, la, command, reply, length, times); },
                       VI_ERROR_ALLOC);
    }
    ViStatus raise_esr(ViInt16 intf, ViInt16 la, unsigned bits) override {
        return control([&](Chassis& c) { return c.raise_esr(intf, la, bits); }, VI_ERROR_SYSTEM_ERROR);
    }
    ViStatus fail_self_test(ViInt16 intf, ViInt16 la, int fail) override {
        return control([&](Chassis& c) { return c.fail_self_test(intf, la, fail); }, VI_ERROR_SYSTEM_ERROR);
    }
    void clear_faults() override { control([&](Chassis& c) { c.clear_faults(); return 0; }, 0); }
    size_t traffic_count() override { return control([&](Chassis& c) { return c.traffic_count(); }, size_t{0}); }
    long traffic_get(size_t index, char* buf, size_t capacity) override {
        return control([&](Chassis& c) { return c.traffic_bytes(index, buf, capacity); }, -1L);
    }
    long traffic_resource(size_t index, char* buf, size_t capacity) override {
        return control([&](Chassis& c) { return c.traffic_resource(index, buf, capacity); }, -1L);
    }
    void traffic_clear() override { control([&](Chassis& c) { c.traffic_clear(); return 0; }, 0); }
    void traffic_record(bool on) override { control([&](Chassis& c) { c.traffic_record(on); return 0; }, 0); }
    long trigger_count(ViInt16 intf, ViInt16 la) override {
        return control([&](Chassis& c) { return c.trigger_count(intf, la); }, -1L);
    }
    unsigned long calls(int op) override { return control([&](Chassis& c) { return c.calls(op); }, 0UL); }
    void calls_clear() override { control([&](Chassis& c) { c.calls_clear(); return 0; }, 0); }
    int open_handles(int kind) override { return control([&](Chassis& c) { return c.open_handles(kind); }, -1); }
};

}  // namespace

Backend& in_process_backend() {
    static InProcess* backend = new InProcess();  // never freed: calls may come while the process exits
    return *backend;
}

}  // namespace kxsim
