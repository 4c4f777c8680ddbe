// Client mode of libkxsim_visa.so: with KXSIM_SERVER set, every exported
// VISA operation and kxsim_ function goes to the chassis a `kxsim serve`
// holds instead of the in-process one, through the served backend
// (served.cpp). Each function has the signature and the statuses of the
// operation it stands for, and returns VI_ERROR_CONN_LOST when the server
// cannot be reached or goes away during the call.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#include "kxsim.h"
#include "visa_extra_api.h"

namespace kxsim::remote {

// The process becomes a client of the server on `path`, once, before its
// first call.
void start(const std::string& path);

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
// Operations on one object that return only a status (KX_SIMPLE; see the server's handle_simple).
ViStatus simple(int op, ViObject vi, unsigned long long a = 0, unsigned long long b = 0, unsigned long long c = 0);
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

// The control functions, one call each.
ViStatus load(const char* text, size_t length, const char* source);
ViStatus power_cycle(ViInt16 intf, ViInt16 la);
ViStatus set_input(ViInt16 intf, ViInt16 la, ViInt16 channel, int waveform, double offset_volts,
                   double amplitude_volts, double period_seconds);
ViStatus signal(ViInt16 intf, ViInt16 la, ViUInt16 status_id, double delay_seconds);
ViStatus replay(ViInt16 intf, ViInt16 la, const char* path, bool loop, std::string& error);
double now();
ViStatus fail_call(int op, unsigned nth, ViStatus status);
ViStatus fail_attribute(ViInt16 intf, ViInt16 la, ViAttr attr, ViStatus status);
ViStatus short_write(unsigned nth, ViUInt32 accepted);
ViStatus stick_response(ViInt16 intf, ViInt16 la, int value);
ViStatus force_reply(ViInt16 intf, ViInt16 la, const char* command, const char* reply, size_t length, unsigned times);
ViStatus raise_esr(ViInt16 intf, ViInt16 la, unsigned bits);
ViStatus fail_self_test(ViInt16 intf, ViInt16 la, int fail);
void clear_faults();
size_t traffic_count();
long traffic_get(size_t index, char* buf, size_t capacity);
long traffic_resource(size_t index, char* buf, size_t capacity);
void traffic_clear();
void traffic_record(bool on);
long trigger_count(ViInt16 intf, ViInt16 la);
unsigned long calls(int op);
void calls_clear();
int open_handles(int kind);
// kxsim_use_virtual_time and kxsim_advance: virtual time is in-process only,
// so in client mode they say so once on stderr and give VI_ERROR_NSUP_OPER.
ViStatus no_virtual_time(const char* function);

}  // namespace kxsim::remote
