// The exported VISA operations. Each takes the chassis lock and forwards to
// the chassis; none calls another exported function, and no exception
// leaves this file. In client mode (KXSIM_SERVER set) each forwards to the
// chassis server instead (sim/server/remote.h).

// These declarations must come first so that the definitions below are
// exported although the build hides everything else.
#pragma GCC visibility push(default)
#include "kxsim.h"
#include "visa_extra_api.h"
#pragma GCC visibility pop

#include <cstdarg>
#include <cstdio>

#include "entry_runner.h"
#include "remote.h"
#include "status_text.h"

using kxsim::Args;
using kxsim::Chassis;
using kxsim::run;
using kxsim::run_void;
namespace remote = kxsim::remote;

// In client mode the operation is the server's.
#define KX_REMOTE(...) \
    if (remote::active()) return remote::__VA_ARGS__

namespace {

ViStatus describe_status(ViStatus status, ViChar desc[]) {
    if (!desc) return VI_ERROR_INV_PARAMETER;
    if (const char* text = kxsim::status_text(status)) {
        std::snprintf(desc, 256, "%s", text);
        return VI_SUCCESS;
    }
    std::snprintf(desc, 256, "Unknown status code 0x%08X.", static_cast<unsigned>(status));
    return VI_WARN_UNKNOWN_STATUS;
}

}  // namespace

extern "C" {

// ---- VISA -----------------------------------------------------------------------

ViStatus viOpenDefaultRM(ViPSession vi) {
    KX_REMOTE(open_default_rm(vi));
    return run(KXSIM_OP_viOpenDefaultRM, [&](Chassis& c, auto&) { return c.open_default_rm(vi); });
}

ViStatus viOpen(ViSession sesn, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout, ViPSession vi) {
    KX_REMOTE(open(sesn, name, mode, timeout, vi));
    return run(KXSIM_OP_viOpen, [&](Chassis& c, auto& lock) { return c.open(lock, sesn, name, mode, timeout, vi); });
}

ViStatus viClose(ViObject vi) {
    KX_REMOTE(close(vi));
    return run(KXSIM_OP_viClose, [&](Chassis& c, auto&) { return c.close(vi); });
}

ViStatus viSetAttribute(ViObject vi, ViAttr attr, ViAttrState value) {
    KX_REMOTE(set_attribute(vi, attr, value));
    return run(KXSIM_OP_viSetAttribute, [&](Chassis& c, auto&) { return c.set_attribute(vi, attr, value); });
}

ViStatus viGetAttribute(ViObject vi, ViAttr attr, void* value) {
    KX_REMOTE(get_attribute(vi, attr, value));
    return run(KXSIM_OP_viGetAttribute, [&](Chassis& c, auto&) { return c.get_attribute(vi, attr, value); });
}

ViStatus viFindRsrc(ViSession sesn, ViConstString expr, ViPFindList list, ViPUInt32 count, ViChar desc[]) {
    KX_REMOTE(find_rsrc(sesn, expr, list, count, desc));
    return run(KXSIM_OP_viFindRsrc, [&](Chassis& c, auto&) { return c.find_rsrc(sesn, expr, list, count, desc); });
}

ViStatus viFindNext(ViFindList list, ViChar desc[]) {
    KX_REMOTE(find_next(list, desc));
    return run(KXSIM_OP_viFindNext, [&](Chassis& c, auto&) { return c.find_next(list, desc); });
}

ViStatus viWrite(ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 written) {
    KX_REMOTE(write(KXSIM_OP_viWrite, vi, buf, count, written));
    return run(KXSIM_OP_viWrite, [&](Chassis& c, auto&) { return c.write(vi, buf, count, written); });
}

ViStatus viRead(ViSession vi, ViPBuf buf, ViUInt32 count, ViPUInt32 received) {
    KX_REMOTE(read(KXSIM_OP_viRead, vi, buf, count, received));
    return run(KXSIM_OP_viRead, [&](Chassis& c, auto& lock) { return c.read(lock, vi, buf, count, received); });
}

ViStatus viIn16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt16 value) {
    KX_REMOTE(in(KXSIM_OP_viIn16, vi, space, offset, 2, value));
    return run(KXSIM_OP_viIn16, [&](Chassis& c, auto&) { return c.in(vi, space, offset, 2, value); });
}

ViStatus viClear(ViSession vi) {
    KX_REMOTE(simple(KXSIM_OP_viClear, vi));
    return run(KXSIM_OP_viClear, [&](Chassis& c, auto&) { return c.clear(vi); });
}

// Any session (or none) may ask: the texts belong to the library, not to a resource.
ViStatus viStatusDesc(ViObject vi, ViStatus status, ViChar desc[]) {
    if (remote::active()) {
        ViStatus st = remote::simple(KXSIM_OP_viStatusDesc, vi);
        return st == VI_SUCCESS ? describe_status(status, desc) : st;
    }
    return run(KXSIM_OP_viStatusDesc, [&](Chassis&, auto&) -> ViStatus { return describe_status(status, desc); });
}

ViStatus viEnableEvent(ViSession vi, ViEventType type, ViUInt16 mechanism, ViEventFilter context) {
    KX_REMOTE(simple(KXSIM_OP_viEnableEvent, vi, type, mechanism, context));
    return run(KXSIM_OP_viEnableEvent,
               [&](Chassis& c, auto&) { return c.enable_event(vi, type, mechanism, context); });
}

ViStatus viDisableEvent(ViSession vi, ViEventType type, ViUInt16 mechanism) {
    KX_REMOTE(simple(KXSIM_OP_viDisableEvent, vi, type, mechanism));
    return run(KXSIM_OP_viDisableEvent, [&](Chassis& c, auto&) { return c.disable_event(vi, type, mechanism); });
}

ViStatus viDiscardEvents(ViSession vi, ViEventType type, ViUInt16 mechanism) {
    KX_REMOTE(simple(KXSIM_OP_viDiscardEvents, vi, type, mechanism));
    return run(KXSIM_OP_viDiscardEvents, [&](Chassis& c, auto&) { return c.discard_events(vi, type, mechanism); });
}

ViStatus viWaitOnEvent(ViSession vi, ViEventType type, ViUInt32 timeout, ViPEventType out_type, ViPEvent out_event) {
    KX_REMOTE(wait_on_event(vi, type, timeout, out_type, out_event));
    return run(KXSIM_OP_viWaitOnEvent, [&](Chassis& c, auto& lock) {
        return c.wait_on_event(lock, vi, type, timeout, out_type, out_event);
    });
}

// ---- Further VISA operations ------------------------------------------------------

ViStatus viParseRsrc(ViSession rm, ViConstRsrc name, ViUInt16* intf_type, ViUInt16* intf_num) {
    KX_REMOTE(parse_rsrc(KXSIM_OP_viParseRsrc, rm, name, intf_type, intf_num, nullptr, nullptr, nullptr));
    return run(KXSIM_OP_viParseRsrc,
               [&](Chassis& c, auto&) { return c.parse_rsrc(rm, name, intf_type, intf_num, nullptr, nullptr, nullptr); });
}

ViStatus viParseRsrcEx(ViSession rm, ViConstRsrc name, ViUInt16* intf_type, ViUInt16* intf_num, ViChar rsrc_class[],
                       ViChar expanded_name[], ViChar alias[]) {
    KX_REMOTE(parse_rsrc(KXSIM_OP_viParseRsrcEx, rm, name, intf_type, intf_num, rsrc_class, expanded_name, alias));
    return run(KXSIM_OP_viParseRsrcEx, [&](Chassis& c, auto&) {
        return c.parse_rsrc(rm, name, intf_type, intf_num, rsrc_class, expanded_name, alias);
    });
}

ViStatus viLock(ViSession vi, ViAccessMode lock_type, ViUInt32 timeout, ViConstKeyId requested_key,
                ViChar access_key[]) {
    KX_REMOTE(lock(vi, lock_type, timeout, requested_key, access_key));
    return run(KXSIM_OP_viLock, [&](Chassis& c, auto& lock) {
        return c.lock(lock, vi, lock_type, timeout, requested_key, access_key);
    });
}

ViStatus viUnlock(ViSession vi) {
    KX_REMOTE(simple(KXSIM_OP_viUnlock, vi));
    return run(KXSIM_OP_viUnlock, [&](Chassis& c, auto&) { return c.unlock(vi); });
}

ViStatus viReadSTB(ViSession vi, ViPUInt16 status) {
    KX_REMOTE(read_stb(vi, status));
    return run(KXSIM_OP_viReadSTB, [&](Chassis& c, auto&) { return c.read_stb(vi, status); });
}

ViStatus viAssertTrigger(ViSession vi, ViUInt16 protocol) {
    KX_REMOTE(simple(KXSIM_OP_viAssertTrigger, vi, protocol));
    return run(KXSIM_OP_viAssertTrigger, [&](Chassis& c, auto&) { return c.assert_trigger(vi, protocol); });
}

ViStatus viFlush(ViSession vi, ViUInt16 mask) {
    KX_REMOTE(simple(KXSIM_OP_viFlush, vi, mask));
    return run(KXSIM_OP_viFlush, [&](Chassis& c, auto& lock) { return c.flush(lock, vi, mask); });
}

ViStatus viSetBuf(ViSession vi, ViUInt16 mask, ViUInt32 size) {
    KX_REMOTE(simple(KXSIM_OP_viSetBuf, vi, mask, size));
    return run(KXSIM_OP_viSetBuf, [&](Chassis& c, auto&) { return c.set_buf(vi, mask, size); });
}

ViStatus viBufWrite(ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 written) {
    KX_REMOTE(write(KXSIM_OP_viBufWrite, vi, buf, count, written));
    return run(KXSIM_OP_viBufWrite, [&](Chassis& c, auto&) { return c.buf_write(vi, buf, count, written); });
}

ViStatus viBufRead(ViSession vi, ViPBuf buf, ViUInt32 count, ViPUInt32 received) {
    KX_REMOTE(read(KXSIM_OP_viBufRead, vi, buf, count, received));
    return run(KXSIM_OP_viBufRead, [&](Chassis& c, auto& lock) { return c.buf_read(lock, vi, buf, count, received); });
}

ViStatus viVPrintf(ViSession vi, ViConstString format, ViVAList list) {
    Args args;
    va_copy(args.list, list);
    ViStatus st = remote::active() ? remote::printf(KXSIM_OP_viVPrintf, vi, format, &args.list)
                                    : run(KXSIM_OP_viVPrintf, [&](Chassis& c, auto&) { return c.printf(vi, format, &args.list); });
    va_end(args.list);
    return st;
}

ViStatus viPrintf(ViSession vi, ViConstString format, ...) {
    Args args;
    va_start(args.list, format);
    ViStatus st = remote::active() ? remote::printf(KXSIM_OP_viPrintf, vi, format, &args.list)
                                    : run(KXSIM_OP_viPrintf, [&](Chassis& c, auto&) { return c.printf(vi, format, &args.list); });
    va_end(args.list);
    return st;
}

ViStatus viVSPrintf(ViSession vi, ViPBuf buf, ViConstString format, ViVAList list) {
    Args args;
    va_copy(args.list, list);
    ViStatus st = remote::active() ? remote::sprintf(KXSIM_OP_viVSPrintf, vi, buf, format, &args.list)
                                    : run(KXSIM_OP_viVSPrintf, [&](Chassis& c, auto&) { return c.sprintf(vi, buf, format, &args.list); });
    va_end(args.list);
    return st;
}

ViStatus viSPrintf(ViSession vi, ViPBuf buf, ViConstString format, ...) {
    Args args;
    va_start(args.list, format);
    ViStatus st = remote::active() ? remote::sprintf(KXSIM_OP_viSPrintf, vi, buf, format, &args.list)
                                    : run(KXSIM_OP_viSPrintf, [&](Chassis& c, auto&) { return c.sprintf(vi, buf, format, &args.list); });
    va_end(args.list);
    return st;
}

ViStatus viVScanf(ViSession vi, ViConstString format, ViVAList list) {
    Args args;
    va_copy(args.list, list);
    ViStatus st = remote::active() ? remote::scanf(KXSIM_OP_viVScanf, vi, format, &args.list)
                                    : run(KXSIM_OP_viVScanf, [&](Chassis& c, auto& lock) { return c.scanf(lock, vi, format, &args.list); });
    va_end(args.list);
    return st;
}

ViStatus viScanf(ViSession vi, ViConstString format, ...) {
    Args args;
    va_start(args.list, format);
    ViStatus st = remote::active() ? remote::scanf(KXSIM_OP_viScanf, vi, format, &args.list)
                                    : run(KXSIM_OP_viScanf, [&](Chassis& c, auto& lock) { return c.scanf(lock, vi, format, &args.list); });
    va_end(args.list);
    return st;
}

ViStatus viVSScanf(ViSession vi, ViConstBuf buf, ViConstString format, ViVAList list) {
    Args args;
    va_copy(args.list, list);
    ViStatus st = remote::active() ? remote::sscanf(KXSIM_OP_viVSScanf, vi, buf, format, &args.list)
                                    : run(KXSIM_OP_viVSScanf, [&](Chassis& c, auto&) { return c.sscanf(vi, buf, format, &args.list); });
    va_end(args.list);
    return st;
}

ViStatus viSScanf(ViSession vi, ViConstBuf buf, ViConstString format, ...) {
    Args args;
    va_start(args.list, format);
    ViStatus st = remote::active() ? remote::sscanf(KXSIM_OP_viSScanf, vi, buf, format, &args.list)
                                    : run(KXSIM_OP_viSScanf, [&](Chassis& c, auto&) { return c.sscanf(vi, buf, format, &args.list); });
    va_end(args.list);
    return st;
}

ViStatus viVQueryf(ViSession vi, ViConstString write_format, ViConstString read_format, ViVAList list) {
    Args args;
    va_copy(args.list, list);
    ViStatus st = remote::active() ? remote::queryf(KXSIM_OP_viVQueryf, vi, write_format, read_format, &args.list)
                                    : run(KXSIM_OP_viVQueryf, [&](Chassis& c, auto& lock) {
        return c.queryf(lock, vi, write_format, read_format, &args.list);
    });
    va_end(args.list);
    return st;
}

ViStatus viQueryf(ViSession vi, ViConstString write_format, ViConstString read_format, ...) {
    Args args;
    va_start(args.list, read_format);
    ViStatus st = remote::active() ? remote::queryf(KXSIM_OP_viQueryf, vi, write_format, read_format, &args.list)
                                    : run(KXSIM_OP_viQueryf, [&](Chassis& c, auto& lock) {
        return c.queryf(lock, vi, write_format, read_format, &args.list);
    });
    va_end(args.list);
    return st;
}

#define KXSIM_IN(name, width, type)                                                                     \
    ViStatus name(ViSession vi, ViUInt16 space, ViBusAddress offset, type* value) {                     \
        KX_REMOTE(in(KXSIM_OP_##name, vi, space, offset, width, value));                                  \
        return run(KXSIM_OP_##name, [&](Chassis& c, auto&) { return c.in(vi, space, offset, width, value); }); \
    }
#define KXSIM_OUT(name, width, type)                                                                     \
    ViStatus name(ViSession vi, ViUInt16 space, ViBusAddress offset, type value) {                       \
        KX_REMOTE(simple(KXSIM_OP_##name, vi, space, offset, value));                                     \
        return run(KXSIM_OP_##name, [&](Chassis& c, auto&) { return c.out(vi, space, offset, width, value); }); \
    }
#define KXSIM_MOVE_IN(name, width, type)                                                                    \
    ViStatus name(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, type* buf) {         \
        KX_REMOTE(move(KXSIM_OP_##name, vi, space, offset, width, length, buf, true));                      \
        return run(KXSIM_OP_##name,                                                                         \
                   [&](Chassis& c, auto&) { return c.move_in(vi, space, offset, width, length, buf); });   \
    }
#define KXSIM_MOVE_OUT(name, width, type)                                                                   \
    ViStatus name(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, type* buf) {         \
        KX_REMOTE(move(KXSIM_OP_##name, vi, space, offset, width, length, buf, false));                     \
        return run(KXSIM_OP_##name,                                                                         \
                   [&](Chassis& c, auto&) { return c.move_out(vi, space, offset, width, length, buf); });  \
    }

KXSIM_IN(viIn8, 1, ViUInt8)
KXSIM_IN(viIn32, 4, ViUInt32)
KXSIM_IN(viIn64, 8, ViUInt64)
KXSIM_IN(viIn8Ex, 1, ViUInt8)
KXSIM_IN(viIn16Ex, 2, ViUInt16)
KXSIM_IN(viIn32Ex, 4, ViUInt32)
KXSIM_IN(viIn64Ex, 8, ViUInt64)
KXSIM_OUT(viOut8, 1, ViUInt8)
KXSIM_OUT(viOut16, 2, ViUInt16)
KXSIM_OUT(viOut32, 4, ViUInt32)
KXSIM_OUT(viOut64, 8, ViUInt64)
KXSIM_OUT(viOut8Ex, 1, ViUInt8)
KXSIM_OUT(viOut16Ex, 2, ViUInt16)
KXSIM_OUT(viOut32Ex, 4, ViUInt32)
KXSIM_OUT(viOut64Ex, 8, ViUInt64)
KXSIM_MOVE_IN(viMoveIn8, 1, ViUInt8)
KXSIM_MOVE_IN(viMoveIn16, 2, ViUInt16)
KXSIM_MOVE_IN(viMoveIn32, 4, ViUInt32)
KXSIM_MOVE_IN(viMoveIn64, 8, ViUInt64)
KXSIM_MOVE_IN(viMoveIn8Ex, 1, ViUInt8)
KXSIM_MOVE_IN(viMoveIn16Ex, 2, ViUInt16)
KXSIM_MOVE_IN(viMoveIn32Ex, 4, ViUInt32)
KXSIM_MOVE_IN(viMoveIn64Ex, 8, ViUInt64)
KXSIM_MOVE_OUT(viMoveOut8, 1, ViUInt8)
KXSIM_MOVE_OUT(viMoveOut16, 2, ViUInt16)
KXSIM_MOVE_OUT(viMoveOut32, 4, ViUInt32)
KXSIM_MOVE_OUT(viMoveOut64, 8, ViUInt64)
KXSIM_MOVE_OUT(viMoveOut8Ex, 1, ViUInt8)
KXSIM_MOVE_OUT(viMoveOut16Ex, 2, ViUInt16)
KXSIM_MOVE_OUT(viMoveOut32Ex, 4, ViUInt32)
KXSIM_MOVE_OUT(viMoveOut64Ex, 8, ViUInt64)

ViStatus viMapAddress(ViSession vi, ViUInt16 space, ViBusAddress base, ViBusSize size, ViBoolean access,
                      ViAddr suggested, ViPAddr address) {
    KX_REMOTE(map_address(vi, space, base, size, access, address));
    // The suggested address is only a hint, and this library does not take it.
    return run(KXSIM_OP_viMapAddress,
               [&](Chassis& c, auto&) { return c.map_address(vi, space, base, size, access, address); });
}

ViStatus viUnmapAddress(ViSession vi) {
    KX_REMOTE(simple(KXSIM_OP_viUnmapAddress, vi));
    return run(KXSIM_OP_viUnmapAddress, [&](Chassis& c, auto&) { return c.unmap_address(vi); });
}

#define KXSIM_PEEK(name, width, type)                                                           \
    void name(ViSession vi, ViAddr address, type* value) {                                      \
        if (remote::active()) return remote::peek(KXSIM_OP_##name, vi, address, width, value);  \
        run_void(KXSIM_OP_##name, [&](Chassis& c) { c.peek(vi, address, width, value); });      \
    }
#define KXSIM_POKE(name, width, type)                                                           \
    void name(ViSession vi, ViAddr address, type value) {                                       \
        if (remote::active()) {                                                                 \
            remote::simple(KXSIM_OP_##name, vi, reinterpret_cast<uintptr_t>(address), value);   \
            return;                                                                             \
        }                                                                                       \
        run_void(KXSIM_OP_##name, [&](Chassis& c) { c.poke(vi, address, width, value); });      \
    }

KXSIM_PEEK(viPeek8, 1, ViUInt8)
KXSIM_PEEK(viPeek16, 2, ViUInt16)
KXSIM_PEEK(viPeek32, 4, ViUInt32)
KXSIM_PEEK(viPeek64, 8, ViUInt64)
KXSIM_POKE(viPoke8, 1, ViUInt8)
KXSIM_POKE(viPoke16, 2, ViUInt16)
KXSIM_POKE(viPoke32, 4, ViUInt32)
KXSIM_POKE(viPoke64, 8, ViUInt64)

ViStatus viInstallHandler(ViSession vi, ViEventType event_type, ViHndlr handler, ViAddr user_handle) {
    KX_REMOTE(install_handler(vi, event_type, handler, user_handle));
    return run(KXSIM_OP_viInstallHandler,
               [&](Chassis& c, auto&) { return c.install_handler(vi, event_type, handler, user_handle); });
}

ViStatus viUninstallHandler(ViSession vi, ViEventType event_type, ViHndlr handler, ViAddr user_handle) {
    KX_REMOTE(uninstall_handler(vi, event_type, handler, user_handle));
    return run(KXSIM_OP_viUninstallHandler,
               [&](Chassis& c, auto&) { return c.uninstall_handler(vi, event_type, handler, user_handle); });
}

}  // extern "C"
