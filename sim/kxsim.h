/* Control interface of the simulated chassis (libkxsim_visa.so), for tests,
 * benchmarks and tools that link the library next to its VISA entry points.
 * All functions are thread-safe. Statuses are VISA statuses (VI_SUCCESS or a
 * negative error such as VI_ERROR_INV_PARAMETER for a bad argument). */
#ifndef KXSIM_H
#define KXSIM_H

#include <stddef.h>

#include "visa_extra_operations.h"
#include "visa_operations.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A vendor attribute of instrument sessions, read-only, a ViChar[256] text:
 * the programs holding a lock on the session's resource, each as
 * "NAME (pid N)", separated by ", "; "" while nobody holds one. Reading it is
 * never locked, so a session refused a lock can ask who has it. Only this
 * library gives it this meaning: a program asks only where the session's
 * VI_ATTR_RSRC_MANF_ID is KXSIM_MANF_ID. */
#define KXSIM_ATTR_LOCK_HOLDERS ((ViAttr)0x3FFFF0C1UL)
/* A vendor attribute of instrument sessions, read-only, a ViUInt32: how many
 * sessions wait for a lock on the session's resource. Locks are granted in
 * the order they were asked for; a session joining a shared lock that is
 * already held waits for no one. */
#define KXSIM_ATTR_LOCK_WAITERS ((ViAttr)0x3FFFF0C2UL)
#define KXSIM_MANF_ID 0xF0C

/* ---- Chassis ------------------------------------------------------------ */

/* Replaces the whole simulated system by the one a chassis description
 * (the text of a chassis file, sim/README.md) gives; NULL restores the
 * built-in default chassis. Every open session, find list and event is
 * closed, injected faults and forced replies are dropped, recorded traffic
 * is cleared, and every module starts from power-on. */
ViStatus kxsim_load_chassis(const char* description);
/* The same from a file. */
ViStatus kxsim_load_chassis_file(const char* path);

/* Power-cycles the module at logical address la of interface VXI/GPIB-VXI
 * number intf: the register-interface setting stored with INHOUSE:PSEUDO
 * comes into force, every other setting returns to its power-on value. */
ViStatus kxsim_power_cycle(ViInt16 intf, ViInt16 la);

/* ---- Inputs ------------------------------------------------------------- */

enum kxsim_waveform { KXSIM_CONSTANT = 0, KXSIM_SQUARE = 1, KXSIM_SINE = 2, KXSIM_RAMP = 3 };

/* Sets the input voltage of channel 1..16. For KXSIM_CONSTANT only offset
 * counts; the others swing offset +/- amplitude with the given period (s). */
ViStatus kxsim_set_input(ViInt16 intf, ViInt16 la, ViInt16 channel, int waveform, double offset_volts,
                         double amplitude_volts, double period_seconds);

/* Makes the module at (intf, la) send the VXI signal status_id after
 * delay_seconds (0: now), as if it had raised an interrupt itself: it is
 * queued as a VI_EVENT_VXI_SIGP event on every session of the module with
 * queueing enabled. In virtual time an event wait jumps to it. */
ViStatus kxsim_signal(ViInt16 intf, ViInt16 la, ViUInt16 status_id, double delay_seconds);

/* Plays a recording back into the KX720 at (intf, la): a CSV or VCD record
 * written by the panel or kxcmp monitor. From now on its raw inputs follow
 * the recorded raw register at the recorded times (seconds since the record
 * began, counted from this call), and each recorded interrupt is sent at its
 * time (with this module's logical address) in place of the module's own,
 * which it raises none of meanwhile. After the last interrupt the inputs hold
 * the last word; with loop nonzero the record starts over a microsecond
 * after it. The conditioned and latched registers follow from the module's
 * own settings. NULL ends a playback, the inputs holding their levels;
 * kxsim_set_input on the module ends it too. A record that cannot be read
 * gives VI_ERROR_FILE_ACCESS or VI_ERROR_FILE_IO, one that is malformed (or
 * whose times go back) VI_ERROR_INV_PARAMETER, with the reason on stderr;
 * another instrument VI_ERROR_NSUP_OPER. */
ViStatus kxsim_replay(ViInt16 intf, ViInt16 la, const char* path, int loop);

/* ---- Time --------------------------------------------------------------- */

/* Virtual time: sleeps, timeouts and waveforms advance only through
 * kxsim_advance and through waits inside the simulator (a read or an event
 * wait that would block moves the clock on to its timeout or to the moment
 * its event occurs), so tests are deterministic and never wait for real.
 * Off by default (real time). A served chassis (KXSIM_SERVER) runs in its
 * server's real time: there switching virtual time on and kxsim_advance
 * return VI_ERROR_NSUP_OPER and change nothing; switching it off succeeds.
 * Otherwise both return VI_SUCCESS. */
ViStatus kxsim_use_virtual_time(int on);
/* Seconds since the simulator started (virtual or real). */
double kxsim_now(void);
/* Moves virtual time on by seconds (ignored in real time). */
ViStatus kxsim_advance(double seconds);

/* ---- Faults ------------------------------------------------------------- */

/* Operation identifiers for kxsim_fail_call: KXSIM_OP_viOpen, ... */
enum kxsim_operation {
#define KXSIM_OPERATION_ID(name, params, args) KXSIM_OP_##name,
    KX_VISA_OPERATIONS(KXSIM_OPERATION_ID)
#undef KXSIM_OPERATION_ID
    KXSIM_OP_COUNT
};

/* Identifiers of the further operations (visa_extra_operations.h):
 * KXSIM_OP_viLock, KXSIM_OP_viPrintf, ..., KXSIM_OP_viPoke64, all between
 * KXSIM_OP_EXTRA_FIRST and KXSIM_OP_EXTRA_END. They are accepted wherever a
 * KXSIM_OP_ identifier is. */
enum kxsim_extra_operation {
    KXSIM_OP_EXTRA_BEFORE = 99,
#define KXSIM_EXTRA_OPERATION_ID(name, params) KXSIM_OP_##name,
    KX_VISA_EXTRA_OPERATIONS(KXSIM_EXTRA_OPERATION_ID)
    KX_VISA_VOID_OPERATIONS(KXSIM_EXTRA_OPERATION_ID)
#undef KXSIM_EXTRA_OPERATION_ID
    KXSIM_OP_EXTRA_END
};
#define KXSIM_OP_EXTRA_FIRST (KXSIM_OP_EXTRA_BEFORE + 1)

/* The nth call (1 = the next) of operation op from now on fails with status
 * and has no other effect (viPeek and viPoke, which return nothing, do
 * nothing; a failed viPeek leaves *value as it was). Several faults may be
 * pending at once. */
ViStatus kxsim_fail_call(int op, unsigned nth, ViStatus status);
/* Every viGetAttribute of attr on a session of the module at (intf, la)
 * fails with status until faults are cleared. */
ViStatus kxsim_fail_attribute(ViInt16 intf, ViInt16 la, ViAttr attr, ViStatus status);
/* The nth viWrite from now on reports only `accepted` bytes written, and the
 * module receives only those (without END). */
ViStatus kxsim_short_write(unsigned nth, ViUInt32 accepted);
/* The module's Response register reads `value` until released with -1. */
ViStatus kxsim_stick_response(ViInt16 intf, ViInt16 la, int value);
/* The module answers the query `command` (the exact text written, e.g.
 * "*ESR?" or "INP:POL? 5"; "*" matches any query except "*ESR?") with the
 * `length` bytes of reply instead of its own answer, for the next `times`
 * such queries (0: until faults are cleared). The reply is sent as is: add
 * the line feed yourself when you want one. */
ViStatus kxsim_force_reply(ViInt16 intf, ViInt16 la, const char* command, const char* reply, size_t length,
                           unsigned times);
/* ORs bits into the module's standard event status register, as if the
 * module had raised those events itself. */
ViStatus kxsim_raise_esr(ViInt16 intf, ViInt16 la, unsigned bits);
/* Makes *TST? fail (nonzero result) or pass again. */
ViStatus kxsim_fail_self_test(ViInt16 intf, ViInt16 la, int fail);
/* Drops every fault and forced reply. */
void kxsim_clear_faults(void);

/* ---- Observation -------------------------------------------------------- */

/* Every viWrite is recorded in order (the last 65536 are kept): the session's
 * resource name, and the bytes the module received. */
size_t kxsim_traffic_count(void);
/* Copies the bytes of write `index` (0 = oldest kept) into buf, zero-
 * terminated and cut to capacity; returns the full length, or -1 when there
 * is no such entry. */
long kxsim_traffic_get(size_t index, char* buf, size_t capacity);
/* The resource name of the session that made write `index`, as for
 * kxsim_traffic_get. */
long kxsim_traffic_resource(size_t index, char* buf, size_t capacity);
void kxsim_traffic_clear(void);
/* Triggers (viAssertTrigger) the module at (intf, la) has received since the
 * chassis was loaded; -1 when there is no such module. */
long kxsim_trigger_count(ViInt16 intf, ViInt16 la);
/* Recording can be switched off for benchmarks. */
void kxsim_traffic_record(int on);

/* Calls made to each VISA operation since the last kxsim_load_chassis or
 * kxsim_calls_clear. */
unsigned long kxsim_calls(int op);
void kxsim_calls_clear(void);

enum kxsim_handle_kind { KXSIM_HANDLE_ALL = 0, KXSIM_HANDLE_RM, KXSIM_HANDLE_INSTR, KXSIM_HANDLE_FIND,
                         KXSIM_HANDLE_EVENT };
/* Open handles of one kind (or of all kinds). */
int kxsim_open_handles(int kind);

#ifdef __cplusplus
}
#endif

#endif
