// kxcmp monitor: the module's interrupts as they arrive. The waiting is in
// monitor_wait, the rendering in monitor_render; here are the options, the
// loop that joins them, the record file and the mapping of how it ended to
// the exit status; monitor_diagnosis says why a quiet module stayed quiet.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "subcommands.h"
#include "direct_driver.h"
#include "monitor_diagnosis.h"
#include "monitor_render.h"
#include "monitor_wait.h"
#include "numbers.h"
#include "output.h"
#include "record.h"
#include "registers.h"
#include "session.h"
#include "visa_binding.h"

namespace kxtool {

namespace {

constexpr int kExitTimeout = 3;
constexpr int kExitSignalBase = 128;
// The front panel's wait.
constexpr long kDefaultTimeoutMs = 5000;

struct MonitorOptions {
    std::optional<unsigned long> count;  // none: no limit
    long timeout_ms = kDefaultTimeoutMs;  // 0: no limit
    std::optional<std::string> record;    // the --record FILE
    bool gtkw = false;                    // --gtkw: a GTKWave save file beside a VCD record
    OutputOptions lines;
};

// RESOURCE, then --count, --timeout, --record and the output options, each
// at most once, in any order.
int parse_monitor_options(const Command& self, const Args& given, MonitorOptions& options) {
    Args args = given;
    if (const int usage = take_output_options(self, args, options.lines)) return usage;
    if (args.empty()) return usage_error(&self, "missing RESOURCE");
    bool timeout_given = false;
    for (size_t i = 1; i < args.size(); i += 2) {
        const std::string_view option = args[i];
        if (option == "--gtkw") {  // the one option without a value
            if (options.gtkw) return usage_error(&self, "--gtkw given twice");
            options.gtkw = true;
            --i;
            continue;
        }
        if (option != "--count" && option != "--timeout" && option != "--record")
            return usage_error(&self, "unknown option " + quoted(option));
        if (i + 1 == args.size()) return usage_error(&self, std::string(option) + " needs a value");
        const std::string_view value = args[i + 1];
        if (option == "--record") {
            if (options.record) return usage_error(&self, "--record given twice");
            if (value.empty()) return usage_error(&self, "--record needs a file name");
            options.record = std::string(value);
        } else if (option == "--count") {
            if (options.count) return usage_error(&self, "--count given twice");
            const std::optional<long> n = parse_integer(value, 1, UINT32_MAX);
            if (!n) return usage_error(&self, "--count takes 1..4294967295, not " + quoted(value));
            options.count = static_cast<unsigned long>(*n);
        } else {
            if (timeout_given) return usage_error(&self, "--timeout given twice");
            const std::optional<long> ms = parse_integer(value, 0, INT32_MAX);
            if (!ms) return usage_error(&self, "--timeout takes milliseconds 0..2147483647, not " + quoted(value));
            options.timeout_ms = *ms;
            timeout_given = true;
        }
    }
    if (options.gtkw && (!options.record || kxrecord::format_for_path(*options.record) != kxrecord::Format::vcd))
        return usage_error(&self, "--gtkw needs --record FILE.vcd");
    return kExitOk;
}

// How the wait ended, before the clean-up.
enum class Ending { count_reached, timed_out, stopped, output_closed, record_failed, failed };

// The record file, opened before anything is sent to the module: its
// temporary file is created beside it now, so a path that cannot be written
// is refused before the wait. None without --record.
int open_record(const Command& self, const MonitorOptions& options, kxrecord::Recorder& recorder) {
    if (!options.record) return kExitOk;
    const std::string& path = *options.record;
    std::string error;
    if (!recorder.open(path, kxrecord::format_for_path(path), error, {options.gtkw, 0.0}))
        return usage_error(&self, "--record: " + error);
    return kExitOk;
}

kxrecord::Entry record_entry(const Interrupt& interrupt) {
    kxrecord::Entry entry;
    entry.number = interrupt.number;
    entry.seconds = interrupt.seconds;
    entry.status_id = interrupt.status_id;
    entry.raw = interrupt.registers.raw;
    entry.conditioned = interrupt.registers.conditioned;
    entry.latched = interrupt.registers.latched;
    return entry;
}

// What the loop leaves for the ending.
struct Tally {
    unsigned long shown = 0;
    bool overflowed = false;
};

// The registers as they stand before the first interrupt: the latched
// register first, as the front panel reads them when its wait begins.
bool read_registers_before_waiting(ViSession session, Registers& registers) {
    return check("kxcmp_query_latched_reg", kxcmp_query_latched_reg(session, &registers.latched), session) &&
           check("kxcmp_read_data", kxcmp_read_data(session, kxcmp_READ_RAW_DATA, &registers.raw), session) &&
           check("kxcmp_read_data", kxcmp_read_data(session, kxcmp_READ_COND_DATA, &registers.conditioned),
                 session);
}

// Shows (and records) every interrupt until one of the endings; the stop
// signal is looked at first, then the output, the count and the timeout.
// The module is locked for each readout only, never across the wait, so
// that other programs use it between interrupts.
Ending follow_interrupts(Session& session, MonitorQueue& queue, const MonitorOptions& options,
                         const RegisterReads& reads,
                         MonitorOutput& output, kxrecord::Recorder& recorder, Tally& tally) {
    InterruptWait wait(queue, options.timeout_ms);
    while (true) {
        if (stop_signal_received() != 0) return Ending::stopped;
        if (!output.ok()) return Ending::output_closed;
        if (options.count && tally.shown >= *options.count) return Ending::count_reached;

        visa::SignalEvent event;
        Interrupt interrupt;
        switch (wait.wait_slice(event, interrupt.status_id, tally.overflowed)) {
            case InterruptWait::Slice::timed_out: return Ending::timed_out;
            case InterruptWait::Slice::failed: return Ending::failed;
            case InterruptWait::Slice::nothing: continue;
            case InterruptWait::Slice::interrupt: break;
        }
        interrupt.seconds = wait.seconds_since_start();
        if (!session.lock()) return Ending::failed;
        const bool read = read_registers(queue.session(), interrupt.registers, reads);
        session.unlock();
        if (!read) return Ending::failed;
        interrupt.number = ++tally.shown;
        wait.restart_timeout();
        output.show(interrupt, tally.overflowed);
        if (recorder.is_open() && !recorder.add(record_entry(interrupt))) return Ending::record_failed;
    }
}

// The state line of the last screen; none when no last screen is drawn:
// after a failure its report on stderr stands below the screen instead, and
// a closed output takes nothing more.
std::optional<std::string> last_state(Ending ending, const Tally& tally, long timeout_ms) {
    switch (ending) {
        case Ending::count_reached: return "done: " + std::to_string(tally.shown) + " interrupts";
        case Ending::timed_out: return printf_to_string("no interrupt within %ld ms", timeout_ms);
        case Ending::stopped: return std::string("stopped by ") + signal_name(stop_signal_received());
        case Ending::output_closed:
        case Ending::record_failed:
        case Ending::failed: return std::nullopt;
    }
    return std::nullopt;
}

// After the clean-up: what stderr says about the ending, and the exit status.
int exit_status(Ending ending, bool cleaned_up, const Tally& tally, long timeout_ms, int signal_number) {
    if (tally.overflowed) std::fputs("kxcmp: the event queue overflowed: interrupts were lost\n", stderr);
    if (ending == Ending::failed || ending == Ending::record_failed || !cleaned_up) return kExitDriver;
    switch (ending) {
        case Ending::timed_out:
            std::fprintf(stderr, "kxcmp: no interrupt within %ld ms (%lu shown)\n", timeout_ms, tally.shown);
            return kExitTimeout;
        case Ending::stopped:
            std::fprintf(stderr, "kxcmp: stopped by %s (%lu interrupts shown)\n", signal_name(signal_number),
                         tally.shown);
            return kExitSignalBase + signal_number;
        case Ending::output_closed:
            return kExitSignalBase + SIGPIPE;
        default:
            return kExitOk;
    }
}

int run_monitor(const Command& self, const Args& args) {
    MonitorOptions options;
    if (const int usage = parse_monitor_options(self, args, options)) return usage;
    kxrecord::Recorder recorder;
    if (const int usage = open_record(self, options, recorder)) return usage;

    // Before the session exists, so that a Ctrl-C during the opening still
    // leads through the clean-up.
    catch_stop_signals();
    const bool terminal = isatty(STDOUT_FILENO) == 1;

    // After each interrupt the registers are read through the direct driver:
    // libkxcmp.so's readiness polls would let a fast module overflow the
    // queue. Without it, through libkxcmp.so, at its pace. Loaded before the
    // session is opened, so that both drivers have started the --log file
    // before either writes to it.
    const std::optional<RegisterReads> direct = direct_register_reads();
    Session session;
    if (!session.open(args[0], false)) return kExitDriver;
    const ViSession vi = session.get();
    MonitorQueue queue(vi);
    RegisterReads reads;
    if (direct) {
        const ViStatus status = visa::viSetAttribute(vi, VI_ATTR_TMO_VALUE, kDirectTimeoutMs);
        if (!check("viSetAttribute", status)) return kExitDriver;
        reads = *direct;
    } else {
        std::fputs("kxcmp: reading the registers through libkxcmp.so, which keeps up with fewer interrupts\n",
                   stderr);
    }

    MonitorView view;
    view.resource = std::string(args[0]);
    view.count = options.count;
    view.timeout_ms = options.timeout_ms;
    MonitorOutput output(terminal, options.lines, std::move(view));

    Tally tally;
    Ending ending = Ending::failed;
    Registers before;
    if (queue.enable() && read_registers_before_waiting(vi, before)) {
        session.unlock();
        output.begin(before, "waiting for interrupts; Ctrl-C stops");
        recorder.set_began_at(
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
        ending = follow_interrupts(session, queue, options, reads, output, recorder, tally);
    }
    session.unlock();
    output.end(last_state(ending, tally, options.timeout_ms), tally.overflowed);

    // The clean-up, on every ending: the record completed, events disabled,
    // the session closed. A wait that showed nothing says why, from the
    // module's settings, while the session is still open.
    std::string record_error;
    const bool recorded = !recorder.is_open() || recorder.commit(record_error);
    if (!recorded) std::fprintf(stderr, "kxcmp: %s\n", record_error.c_str());
    if (recorded && !recorder.warning().empty())
        std::fprintf(stderr, "kxcmp: warning: %s: %s\n", options.record->c_str(), recorder.warning().c_str());
    const bool disabled = queue.disable();
    const bool quiet = tally.shown == 0 && (ending == Ending::timed_out || ending == Ending::stopped);
    const int status = exit_status(recorded ? ending : Ending::record_failed, disabled, tally, options.timeout_ms,
                                   stop_signal_received());
    if (quiet && disabled && session.lock()) explain_quiet_module(vi);
    const bool closed = session.close();
    return closed ? status : kExitDriver;
}

}  // namespace

const Command monitor_command = {
    "monitor", "kxcmp monitor RESOURCE [--count N] [--timeout MS] [--record FILE [--gtkw]] " KXTOOL_FORMAT_USAGE,
    "Waits for the module's interrupts and shows each one as it arrives, with\n"
    "the raw, conditioned and latched registers read after it, until Ctrl-C,\n"
    "N interrupts (--count N, 1..4294967295; default: no limit) or no interrupt\n"
    "within MS milliseconds (--timeout MS, 0..2147483647; default 5000, the\n"
    "front panel's wait; 0: no limit). The timeout starts again with every\n"
    "interrupt shown.\n"
    "\n"
    "An interrupt is a VXI signal of the module whose code (Status/ID bits 8\n"
    "to 14) is 0x7B or 0x7D; other signals are taken and dropped, neither\n"
    "shown nor counted. The module raises interrupts only while its register\n"
    "interface is in force and enabled (INHOUSE:PSEUDO, INHOUSE:REG_ENABLE)\n"
    "and channels are enabled; monitor changes no setting. It queues up to\n"
    "1000 signals on its session; when more arrive while it reads, the newest\n"
    "are lost and stderr says so.\n"
    "\n"
    "On a terminal, unless --format is given: one screen, redrawn in place,\n"
    "with the three registers as channel bits (1 set, . clear, channel 1\n"
    "first) and the latest interrupts. Otherwise a header line (--no-header:\n"
    "none), then one line per interrupt, written as it arrives, tab-separated\n"
    "or, with --format csv, as CSV:\n"
    "  number  seconds  status_id  raw  raw_bits  conditioned  conditioned_bits\n"
    "  latched  latched_bits\n"
    "number counts from 1; seconds is when the signal was taken, since the\n"
    "wait began (to the millisecond); status_id the Status/ID (0xSSSS); then\n"
    "the raw, conditioned and latched registers, each in hex (0xHHHH) and as\n"
    "16 digits 0/1, channel 1 first. --format json writes one object per\n"
    "interrupt and line, with these members; status_id and the registers are\n"
    "numbers there.\n"
    "\n"
    "--record FILE also writes every interrupt to FILE as it arrives: CSV\n"
    "(number,seconds,status_id,raw,conditioned,latched; seconds to the\n"
    "microsecond, the others in hex); a Value Change Dump when FILE ends in\n"
    ".vcd (IEEE 1364, timescale 1 us, time 0 at the first interrupt: the\n"
    "channels as wires raw_ch1..raw_ch16, cond_ch1..cond_ch16 and\n"
    "latch_ch1..latch_ch16 in the scopes raw, conditioned and latched, each\n"
    "register also as a bus, and the buses interrupt (its number) and\n"
    "status_id), with --gtkw a GTKWave save file beside it (FILE's name with\n"
    ".gtkw); or a sigrok session when FILE ends in .sr (the 48 channels and\n"
    "an interrupt probe that changes at every interrupt, sampled so that each\n"
    "interrupt keeps its microsecond, or coarser with a warning on stderr when\n"
    "that would pass 16 Mi samples). It goes to a temporary file beside FILE\n"
    "that replaces FILE, complete, on every ending below; so FILE is either\n"
    "the whole record or not written. A FILE that cannot be written is\n"
    "refused (exit status 2) before anything is sent to the module.\n"
    "\n"
    "When the wait ends without any interrupt (timeout or signal), monitor\n"
    "reads the module's settings and says on stderr which of them prevent\n"
    "interrupts: the register interface not in force, the register mask off,\n"
    "interrupts through the status byte with the service request enable mask\n"
    "0, no channel enabled; or that none does.\n"
    "\n"
    "Exit status: 0 N interrupts shown; 1 a driver or VISA call failed, or the\n"
    "record could not be written (stderr says why; FILE is not written); 2 usage\n"
    "error; 3 no interrupt within the timeout; 130 Ctrl-C (SIGINT), 143 SIGTERM,\n"
    "129 SIGHUP; 141 standard output was closed (a reader such as head left).\n"
    "Each of these endings disables the event queueing, closes every event\n"
    "taken and closes the session. A second Ctrl-C before that is done ends\n"
    "the program at once.\n"
    "The module is opened with an identity check and is not reset.\n",
    run_monitor};

}  // namespace kxtool
