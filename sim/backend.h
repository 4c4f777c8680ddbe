// The one seam between the exported entry points (entry_points.cpp,
// control_api.cpp) and the chassis they act on: the in-process chassis
// (in_process.cpp) or the one a `kxsim serve` holds (remote/). backend()
// picks one on the first call, from KXSIM_SERVER, and every later call goes
// to the same one.
//
// Each member stands for the exported function of the same name, with its
// parameters, its statuses and its out-parameters left alone where the
// operation leaves them. Where one member serves several functions (the
// register widths, the buffered and unbuffered transfers), `op` is the
// KXSIM_OP_ code of the function called, under which the call is counted
// and may be failed by an injected fault. No member throws.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <cstdint>

#include "kxsim.h"
#include "visa_extra_api.h"

namespace kxsim {

// One formatted-I/O call, whichever of the ten functions it came through:
// viPrintf, viSPrintf, viScanf, viSScanf, viQueryf and their va_list forms.
struct Formatted {
    int op = 0;                          // tells which of them
    ViSession vi = VI_NULL;
    ViPBuf out = nullptr;                // viSPrintf: the text goes here
    ViConstBuf in = nullptr;             // viSScanf: the text scanned
    ViConstString format = nullptr;      // viQueryf: the write format
    ViConstString read_format = nullptr; // viQueryf only
};

class Backend {
public:
    virtual ~Backend() = default;

    // ---- Sessions, attributes, search --------------------------------------------------

    // viOpenDefaultRM: a new resource manager session in *vi.
    virtual ViStatus open_default_rm(ViPSession vi) = 0;
    // viOpen: a session on the resource `name` through resource manager rm.
    virtual ViStatus open(ViSession rm, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout, ViPSession vi) = 0;
    // viClose: a session, find list or event (a resource manager with all it opened).
    virtual ViStatus close(ViObject vi) = 0;
    // viSetAttribute and viGetAttribute; `value` takes as many bytes as the attribute has.
    virtual ViStatus set_attribute(ViObject vi, ViAttr attr, ViAttrState value) = 0;
    virtual ViStatus get_attribute(ViObject vi, ViAttr attr, void* value) = 0;
    // viFindRsrc and viFindNext: descriptions are VI_FIND_BUFLEN bytes.
    virtual ViStatus find_rsrc(ViSession rm, ViConstString expr, ViPFindList list, ViPUInt32 count, ViChar desc[]) = 0;
    virtual ViStatus find_next(ViFindList list, ViChar desc[]) = 0;
    // viParseRsrc (op KXSIM_OP_viParseRsrc, the three texts null) and viParseRsrcEx.
    virtual ViStatus parse_rsrc(int op, ViSession rm, ViConstRsrc name, ViUInt16* type, ViUInt16* num, ViChar cls[],
                                ViChar expanded[], ViChar alias[]) = 0;
    // viStatusDesc: the text of `status`, 256 bytes at most, whoever asks.
    virtual ViStatus status_desc(ViObject vi, ViStatus status, ViChar desc[]) = 0;

    // ---- Messages -------------------------------------------------------------------------

    // viWrite and viBufWrite.
    virtual ViStatus write(int op, ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 written) = 0;
    // viRead and viBufRead.
    virtual ViStatus read(int op, ViSession vi, ViPBuf buf, ViUInt32 count, ViPUInt32 received) = 0;
    // viClear: the module's buffers and the session's formatted I/O buffers emptied.
    virtual ViStatus clear(ViSession vi) = 0;
    // viReadSTB: the status byte, a waiting reply left alone.
    virtual ViStatus read_stb(ViSession vi, ViPUInt16 status) = 0;
    // viAssertTrigger: the word-serial Trigger.
    virtual ViStatus assert_trigger(ViSession vi, ViUInt16 protocol) = 0;
    // viFlush: the formatted I/O buffers of `mask` flushed or discarded.
    virtual ViStatus flush(ViSession vi, ViUInt16 mask) = 0;
    // viSetBuf: their sizes.
    virtual ViStatus set_buf(ViSession vi, ViUInt16 mask, ViUInt32 size) = 0;
    // The formatted-I/O functions; `args` points to the call's one va_list,
    // which viQueryf's two formats share.
    virtual ViStatus formatted(const Formatted& call, va_list* args) = 0;
    // viLock: an exclusive or shared lock, the key granted in access_key.
    virtual ViStatus lock(ViSession vi, ViAccessMode type, ViUInt32 timeout, ViConstKeyId requested_key,
                          ViChar access_key[]) = 0;
    // viUnlock: the innermost lock released.
    virtual ViStatus unlock(ViSession vi) = 0;

    // ---- Registers ----------------------------------------------------------------------

    // viIn8…viIn64Ex: one access of `width` bytes into *value.
    virtual ViStatus in(int op, ViSession vi, ViUInt16 space, ViBusAddress64 offset, unsigned width, void* value) = 0;
    // viOut8…viOut64Ex.
    virtual ViStatus out(int op, ViSession vi, ViUInt16 space, ViBusAddress64 offset, unsigned width,
                         uint64_t value) = 0;
    // viMoveIn… (in true) and viMoveOut…: `length` elements of `width` bytes.
    virtual ViStatus move(int op, ViSession vi, ViUInt16 space, ViBusAddress64 offset, unsigned width,
                          ViBusSize length, void* buf, bool in) = 0;
    // viMapAddress: a window on the space (the suggested address is not taken).
    virtual ViStatus map_address(ViSession vi, ViUInt16 space, ViBusAddress base, ViBusSize size, ViBoolean access,
                                 ViPAddr address) = 0;
    // viUnmapAddress.
    virtual ViStatus unmap_address(ViSession vi) = 0;
    // viPeek…: a read through the window, all ones outside it; no status to give.
    virtual void peek(int op, ViSession vi, ViAddr address, unsigned width, void* value) = 0;
    // viPoke…: a write through the window, nothing outside it.
    virtual void poke(int op, ViSession vi, ViAddr address, unsigned width, uint64_t value) = 0;

    // ---- Events ---------------------------------------------------------------------------

    // viEnableEvent: events of `type` by queue, by handler or both.
    virtual ViStatus enable_event(ViSession vi, ViEventType type, ViUInt16 mechanism, ViEventFilter context) = 0;
    // viDisableEvent.
    virtual ViStatus disable_event(ViSession vi, ViEventType type, ViUInt16 mechanism) = 0;
    // viDiscardEvents: the queued (or pending handler) events dropped.
    virtual ViStatus discard_events(ViSession vi, ViEventType type, ViUInt16 mechanism) = 0;
    // viWaitOnEvent: the next queued event within the timeout.
    virtual ViStatus wait_on_event(ViSession vi, ViEventType type, ViUInt32 timeout, ViPEventType out_type,
                                   ViPEvent out_event) = 0;
    // viInstallHandler: `handler` with `user` for events of `type`.
    virtual ViStatus install_handler(ViSession vi, ViEventType type, ViHndlr handler, ViAddr user) = 0;
    // viUninstallHandler: that handler (VI_ANY_HNDLR: all of them).
    virtual ViStatus uninstall_handler(ViSession vi, ViEventType type, ViHndlr handler, ViAddr user) = 0;

    // ---- The kxsim_ control functions (kxsim.h) ---------------------------------------

    // kxsim_load_chassis(_file): `text` (null: the default chassis) read from `source`.
    virtual ViStatus load(const char* text, size_t length, const char* source) = 0;
    // kxsim_power_cycle: the module at (intf, la) from power-on.
    virtual ViStatus power_cycle(ViInt16 intf, ViInt16 la) = 0;
    // kxsim_set_input: a channel's stimulus.
    virtual ViStatus set_input(ViInt16 intf, ViInt16 la, ViInt16 channel, int waveform, double offset_volts,
                               double amplitude_volts, double period_seconds) = 0;
    // kxsim_signal: a VXI signal from the module after a delay.
    virtual ViStatus signal(ViInt16 intf, ViInt16 la, ViUInt16 status_id, double delay_seconds) = 0;
    // kxsim_replay: `path` (null: the playback ends) read and played back;
    // `error` says why it was refused.
    virtual ViStatus replay(ViInt16 intf, ViInt16 la, const char* path, bool loop, std::string& error) = 0;
    // kxsim_use_virtual_time and kxsim_advance: a served chassis runs in
    // real time only, and says so.
    virtual ViStatus use_virtual_time(bool on) = 0;
    virtual ViStatus advance(double seconds) = 0;
    // kxsim_now: seconds since the chassis started.
    virtual double now() = 0;
    // kxsim_fail_call: the nth call of `op` fails with `status`.
    virtual ViStatus fail_call(int op, unsigned nth, ViStatus status) = 0;
    // kxsim_fail_attribute: viGetAttribute of `attr` on the module's sessions
    // fails with `status`.
    virtual ViStatus fail_attribute(ViInt16 intf, ViInt16 la, ViAttr attr, ViStatus status) = 0;
    // kxsim_short_write: the nth write accepts only `accepted` bytes.
    virtual ViStatus short_write(unsigned nth, ViUInt32 accepted) = 0;
    // kxsim_stick_response: the Response register stuck (value) or free (-1).
    virtual ViStatus stick_response(ViInt16 intf, ViInt16 la, int value) = 0;
    // kxsim_force_reply: `reply` instead of the module's own answer to
    // `command`, the next `times` times (0: until cleared).
    virtual ViStatus force_reply(ViInt16 intf, ViInt16 la, const char* command, const char* reply, size_t length,
                                 unsigned times) = 0;
    // kxsim_raise_esr: bits set in the module's event status register.
    virtual ViStatus raise_esr(ViInt16 intf, ViInt16 la, unsigned bits) = 0;
    // kxsim_fail_self_test: *TST? fails (or passes again).
    virtual ViStatus fail_self_test(ViInt16 intf, ViInt16 la, int fail) = 0;
    // kxsim_clear_faults: every injected fault and forced reply dropped.
    virtual void clear_faults() = 0;
    // kxsim_traffic_count: writes recorded.
    virtual size_t traffic_count() = 0;
    // kxsim_traffic_get and kxsim_traffic_resource: the index-th write's
    // bytes, or the name of the resource it went to; the full length, -1 for none.
    virtual long traffic_get(size_t index, char* buf, size_t capacity) = 0;
    virtual long traffic_resource(size_t index, char* buf, size_t capacity) = 0;
    // kxsim_traffic_clear and kxsim_traffic_record.
    virtual void traffic_clear() = 0;
    virtual void traffic_record(bool on) = 0;
    // kxsim_trigger_count: word-serial Triggers the module received.
    virtual long trigger_count(ViInt16 intf, ViInt16 la) = 0;
    // kxsim_calls and kxsim_calls_clear: calls of `op` counted.
    virtual unsigned long calls(int op) = 0;
    virtual void calls_clear() = 0;
    // kxsim_open_handles: handles of `kind` open.
    virtual int open_handles(int kind) = 0;
};

// The process's backend, chosen on the first call: the served chassis when
// KXSIM_SERVER names a server, the in-process one otherwise.
Backend& backend();
// The chassis server keeps its chassis in-process whatever the environment
// says; it calls this before anything else.
void serve_in_process();

}  // namespace kxsim
