// Client mode of libkxsim_visa.so: with KXSIM_SERVER set, every exported
// VISA operation and kxsim_ function goes to the chassis a `kxsim serve`
// holds instead of the in-process one. The entry points ask active() and
// forward here; each function has the signature and the statuses of the
// operation it stands for, and returns VI_ERROR_CONN_LOST when the server
// cannot be reached or goes away during the call.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "kxsim.h"
#include "visa_extra_api.h"

namespace kxsim::remote {

// True when this process talks to a chassis server. Decided once, on the
// first call, from KXSIM_SERVER.
bool active();
// The server itself keeps its chassis in-process whatever the environment says.
void serve_in_process();

// The control functions, as numbered in the protocol's KX_CONTROL call.
enum ControlFn {
    kLoadChassis = 1, kPowerCycle, kSetInput, kSignal, kFailCall, kFailAttribute, kShortWrite, kStickResponse,
    kForceReply, kRaiseEsr, kFailSelfTest, kClearFaults, kTrafficCount, kTrafficGet, kTrafficResource,
    kTrafficClear, kTriggerCount, kTrafficRecord, kCalls, kCallsClear, kOpenHandles, kNow
};

ViStatus open_default_rm(ViPSession vi);
ViStatus open(ViSession rm, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout, ViPSession vi);
ViStatus close(ViObject vi);
ViStatus set_attribute(ViObject vi, ViAttr attr, ViAttrState value);
ViStatus get_attribute(ViObject vi, ViAttr attr, void* value);
ViStatus find_rsrc(ViSession rm, ViConstString expr, ViPFindList list, ViPUInt32 count, ViChar desc[]);
ViStatus find_next(ViFindList list, ViChar desc[]);
ViStatus parse_rsrc(int op, ViSession rm, ViConstRsrc name, ViUInt16* type, ViUInt16* num, ViChar cls[],
                    ViChar expanded[], ViChar alias[]);
ViStatus write(int op, ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 written);
ViStatus read(int op, ViSession vi, ViPBuf buf, ViUInt32 count, ViPUInt32 received);
// Operations on one object that return only a status (see the server's do_simple).
ViStatus simple(int op, ViObject vi, unsigned long long a = 0, unsigned long long b = 0, unsigned long long c = 0);
ViStatus status_desc(ViObject vi, ViStatus status, ViChar desc[]);
ViStatus read_stb(ViSession vi, ViPUInt16 status);
ViStatus lock(ViSession vi, ViAccessMode type, ViUInt32 timeout, ViConstKeyId key, ViChar access_key[]);
ViStatus in(int op, ViSession vi, ViUInt16 space, ViBusAddress64 offset, unsigned width, void* value);
ViStatus move(int op, ViSession vi, ViUInt16 space, ViBusAddress64 offset, unsigned width, ViBusSize length,
              void* buf, bool in);
ViStatus map_address(ViSession vi, ViUInt16 space, ViBusAddress base, ViBusSize size, ViBoolean access,
                     ViPAddr address);
void peek(int op, ViSession vi, ViAddr address, unsigned width, void* value);
ViStatus wait_on_event(ViSession vi, ViEventType type, ViUInt32 timeout, ViPEventType out_type, ViPEvent out_event);
ViStatus install_handler(ViSession vi, ViEventType type, ViHndlr handler, ViAddr user);
ViStatus uninstall_handler(ViSession vi, ViEventType type, ViHndlr handler, ViAddr user);
ViStatus printf(int op, ViSession vi, ViConstString format, va_list* args);
ViStatus sprintf(int op, ViSession vi, ViPBuf buf, ViConstString format, va_list* args);
ViStatus scanf(int op, ViSession vi, ViConstString format, va_list* args);
ViStatus sscanf(int op, ViSession vi, ViConstBuf buf, ViConstString format, va_list* args);
ViStatus queryf(int op, ViSession vi, ViConstString write_format, ViConstString read_format, va_list* args);

// KX_CONTROL: the status (or value) of one control function.
struct ControlResult {
    ViStatus status = VI_SUCCESS;
    long long value = 0;
    double real = 0;
};
ControlResult control(ControlFn fn, int i1 = 0, int i2 = 0, int i3 = 0, int i4 = 0, double d1 = 0, double d2 = 0,
                      double d3 = 0, unsigned long long u1 = 0, const char* text = nullptr, size_t text_length = 0,
                      const char* bytes = nullptr, size_t bytes_length = 0, char* out = nullptr, size_t out_capacity = 0);
// kxsim_use_virtual_time and kxsim_advance: virtual time is in-process only,
// so in client mode they say so once on stderr and give VI_ERROR_NSUP_OPER.
ViStatus no_virtual_time(const char* function);

}  // namespace kxsim::remote
