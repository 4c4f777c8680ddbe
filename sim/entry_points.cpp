// The exported VISA operations. Each hands its call to the backend chosen
// on the first call (backend.h): the in-process chassis or a chassis
// server. None calls another exported function, and no exception leaves
// this file.

// These declarations must come first so that the definitions below are
// exported although the build hides everything else.
#pragma GCC visibility push(default)
#include "kxsim.h"
#include "visa_extra_api.h"
#pragma GCC visibility pop

#include <cstdarg>

#include "backend.h"

using kxsim::backend;
using kxsim::Formatted;

namespace {

// The variadic operations hand their arguments on as a pointer to one
// va_list, which viQueryf's two formats share; a struct holds it, as a
// va_list parameter is not a va_list object.
struct Args {
    va_list list;
};

// The one body of the ten formatted-I/O operations.
ViStatus formatted(const Formatted& call, va_list list) {
    Args args;
    va_copy(args.list, list);
    ViStatus st = backend().formatted(call, &args.list);
    va_end(args.list);
    return st;
}

}  // namespace

extern "C" {

// ---- Sessions, attributes, search -----------------------------------------------

ViStatus viOpenDefaultRM(ViPSession vi) { return backend().open_default_rm(vi); }

ViStatus viOpen(ViSession sesn, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout, ViPSession vi) {
    return backend().open(sesn, name, mode, timeout, vi);
}

ViStatus viClose(ViObject vi) { return backend().close(vi); }

ViStatus viSetAttribute(ViObject vi, ViAttr attr, ViAttrState value) {
    return backend().set_attribute(vi, attr, value);
}

ViStatus viGetAttribute(ViObject vi, ViAttr attr, void* value) { return backend().get_attribute(vi, attr, value); }

ViStatus viFindRsrc(ViSession sesn, ViConstString expr, ViPFindList list, ViPUInt32 count, ViChar desc[]) {
    return backend().find_rsrc(sesn, expr, list, count, desc);
}

ViStatus viFindNext(ViFindList list, ViChar desc[]) { return backend().find_next(list, desc); }

ViStatus viParseRsrc(ViSession rm, ViConstRsrc name, ViUInt16* intf_type, ViUInt16* intf_num) {
    return backend().parse_rsrc(KXSIM_OP_viParseRsrc, rm, name, intf_type, intf_num, nullptr, nullptr, nullptr);
}

ViStatus viParseRsrcEx(ViSession rm, ViConstRsrc name, ViUInt16* intf_type, ViUInt16* intf_num, ViChar rsrc_class[],
                       ViChar expanded_name[], ViChar alias[]) {
    return backend().parse_rsrc(KXSIM_OP_viParseRsrcEx, rm, name, intf_type, intf_num, rsrc_class, expanded_name,
                                alias);
}

ViStatus viStatusDesc(ViObject vi, ViStatus status, ViChar desc[]) { return backend().status_desc(vi, status, desc); }

// ---- Messages, buffers, locks -----------------------------------------------------

ViStatus viWrite(ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 written) {
    return backend().write(KXSIM_OP_viWrite, vi, buf, count, written);
}

ViStatus viRead(ViSession vi, ViPBuf buf, ViUInt32 count, ViPUInt32 received) {
    return backend().read(KXSIM_OP_viRead, vi, buf, count, received);
}

ViStatus viBufWrite(ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 written) {
    return backend().write(KXSIM_OP_viBufWrite, vi, buf, count, written);
}

ViStatus viBufRead(ViSession vi, ViPBuf buf, ViUInt32 count, ViPUInt32 received) {
    return backend().read(KXSIM_OP_viBufRead, vi, buf, count, received);
}

ViStatus viClear(ViSession vi) { return backend().clear(vi); }

ViStatus viReadSTB(ViSession vi, ViPUInt16 status) { return backend().read_stb(vi, status); }

ViStatus viAssertTrigger(ViSession vi, ViUInt16 protocol) { return backend().assert_trigger(vi, protocol); }

ViStatus viFlush(ViSession vi, ViUInt16 mask) { return backend().flush(vi, mask); }

ViStatus viSetBuf(ViSession vi, ViUInt16 mask, ViUInt32 size) { return backend().set_buf(vi, mask, size); }

ViStatus viLock(ViSession vi, ViAccessMode lock_type, ViUInt32 timeout, ViConstKeyId requested_key,
                ViChar access_key[]) {
    return backend().lock(vi, lock_type, timeout, requested_key, access_key);
}

ViStatus viUnlock(ViSession vi) { return backend().unlock(vi); }

// ---- Formatted I/O ------------------------------------------------------------------

ViStatus viVPrintf(ViSession vi, ViConstString format, ViVAList list) {
    return formatted({KXSIM_OP_viVPrintf, vi, nullptr, nullptr, format, nullptr}, list);
}

ViStatus viPrintf(ViSession vi, ViConstString format, ...) {
    va_list list;
    va_start(list, format);
    ViStatus st = formatted({KXSIM_OP_viPrintf, vi, nullptr, nullptr, format, nullptr}, list);
    va_end(list);
    return st;
}

ViStatus viVSPrintf(ViSession vi, ViPBuf buf, ViConstString format, ViVAList list) {
    return formatted({KXSIM_OP_viVSPrintf, vi, buf, nullptr, format, nullptr}, list);
}

ViStatus viSPrintf(ViSession vi, ViPBuf buf, ViConstString format, ...) {
    va_list list;
    va_start(list, format);
    ViStatus st = formatted({KXSIM_OP_viSPrintf, vi, buf, nullptr, format, nullptr}, list);
    va_end(list);
    return st;
}

ViStatus viVScanf(ViSession vi, ViConstString format, ViVAList list) {
    return formatted({KXSIM_OP_viVScanf, vi, nullptr, nullptr, format, nullptr}, list);
}

ViStatus viScanf(ViSession vi, ViConstString format, ...) {
    va_list list;
    va_start(list, format);
    ViStatus st = formatted({KXSIM_OP_viScanf, vi, nullptr, nullptr, format, nullptr}, list);
    va_end(list);
    return st;
}

ViStatus viVSScanf(ViSession vi, ViConstBuf buf, ViConstString format, ViVAList list) {
    return formatted({KXSIM_OP_viVSScanf, vi, nullptr, buf, format, nullptr}, list);
}

ViStatus viSScanf(ViSession vi, ViConstBuf buf, ViConstString format, ...) {
    va_list list;
    va_start(list, format);
    ViStatus st = formatted({KXSIM_OP_viSScanf, vi, nullptr, buf, format, nullptr}, list);
    va_end(list);
    return st;
}

ViStatus viVQueryf(ViSession vi, ViConstString write_format, ViConstString read_format, ViVAList list) {
    return formatted({KXSIM_OP_viVQueryf, vi, nullptr, nullptr, write_format, read_format}, list);
}

ViStatus viQueryf(ViSession vi, ViConstString write_format, ViConstString read_format, ...) {
    va_list list;
    va_start(list, read_format);
    ViStatus st = formatted({KXSIM_OP_viQueryf, vi, nullptr, nullptr, write_format, read_format}, list);
    va_end(list);
    return st;
}

// ---- Registers ----------------------------------------------------------------------

#define KXSIM_IN(name, width, type)                                                   \
    ViStatus name(ViSession vi, ViUInt16 space, ViBusAddress offset, type* value) {   \
        return backend().in(KXSIM_OP_##name, vi, space, offset, width, value);        \
    }
#define KXSIM_OUT(name, width, type)                                                  \
    ViStatus name(ViSession vi, ViUInt16 space, ViBusAddress offset, type value) {    \
        return backend().out(KXSIM_OP_##name, vi, space, offset, width, value);       \
    }
#define KXSIM_MOVE(name, width, type, in)                                                                   \
    ViStatus name(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, type* buf) {         \
        return backend().move(KXSIM_OP_##name, vi, space, offset, width, length, buf, in);                  \
    }
#define KXSIM_PEEK(name, width, type)                                                 \
    void name(ViSession vi, ViAddr address, type* value) {                            \
        backend().peek(KXSIM_OP_##name, vi, address, width, value);                   \
    }
#define KXSIM_POKE(name, width, type)                                                 \
    void name(ViSession vi, ViAddr address, type value) {                             \
        backend().poke(KXSIM_OP_##name, vi, address, width, value);                   \
    }

KXSIM_IN(viIn8, 1, ViUInt8)
KXSIM_IN(viIn16, 2, ViUInt16)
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
KXSIM_MOVE(viMoveIn8, 1, ViUInt8, true)
KXSIM_MOVE(viMoveIn16, 2, ViUInt16, true)
KXSIM_MOVE(viMoveIn32, 4, ViUInt32, true)
KXSIM_MOVE(viMoveIn64, 8, ViUInt64, true)
KXSIM_MOVE(viMoveIn8Ex, 1, ViUInt8, true)
KXSIM_MOVE(viMoveIn16Ex, 2, ViUInt16, true)
KXSIM_MOVE(viMoveIn32Ex, 4, ViUInt32, true)
KXSIM_MOVE(viMoveIn64Ex, 8, ViUInt64, true)
KXSIM_MOVE(viMoveOut8, 1, ViUInt8, false)
KXSIM_MOVE(viMoveOut16, 2, ViUInt16, false)
KXSIM_MOVE(viMoveOut32, 4, ViUInt32, false)
KXSIM_MOVE(viMoveOut64, 8, ViUInt64, false)
KXSIM_MOVE(viMoveOut8Ex, 1, ViUInt8, false)
KXSIM_MOVE(viMoveOut16Ex, 2, ViUInt16, false)
KXSIM_MOVE(viMoveOut32Ex, 4, ViUInt32, false)
KXSIM_MOVE(viMoveOut64Ex, 8, ViUInt64, false)
KXSIM_PEEK(viPeek8, 1, ViUInt8)
KXSIM_PEEK(viPeek16, 2, ViUInt16)
KXSIM_PEEK(viPeek32, 4, ViUInt32)
KXSIM_PEEK(viPeek64, 8, ViUInt64)
KXSIM_POKE(viPoke8, 1, ViUInt8)
KXSIM_POKE(viPoke16, 2, ViUInt16)
KXSIM_POKE(viPoke32, 4, ViUInt32)
KXSIM_POKE(viPoke64, 8, ViUInt64)

// The suggested address is only a hint, and this library does not take it.
ViStatus viMapAddress(ViSession vi, ViUInt16 space, ViBusAddress base, ViBusSize size, ViBoolean access, ViAddr,
                      ViPAddr address) {
    return backend().map_address(vi, space, base, size, access, address);
}

ViStatus viUnmapAddress(ViSession vi) { return backend().unmap_address(vi); }

// ---- Events -------------------------------------------------------------------------

ViStatus viEnableEvent(ViSession vi, ViEventType type, ViUInt16 mechanism, ViEventFilter context) {
    return backend().enable_event(vi, type, mechanism, context);
}

ViStatus viDisableEvent(ViSession vi, ViEventType type, ViUInt16 mechanism) {
    return backend().disable_event(vi, type, mechanism);
}

ViStatus viDiscardEvents(ViSession vi, ViEventType type, ViUInt16 mechanism) {
    return backend().discard_events(vi, type, mechanism);
}

ViStatus viWaitOnEvent(ViSession vi, ViEventType type, ViUInt32 timeout, ViPEventType out_type, ViPEvent out_event) {
    return backend().wait_on_event(vi, type, timeout, out_type, out_event);
}

ViStatus viInstallHandler(ViSession vi, ViEventType event_type, ViHndlr handler, ViAddr user_handle) {
    return backend().install_handler(vi, event_type, handler, user_handle);
}

ViStatus viUninstallHandler(ViSession vi, ViEventType event_type, ViHndlr handler, ViAddr user_handle) {
    return backend().uninstall_handler(vi, event_type, handler, user_handle);
}

}  // extern "C"
