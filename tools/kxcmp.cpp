// kxcmp: the KX720 driver from a shell. Every subcommand is a thin layer over
// the exported functions of libkxcmp.so; output is one item per line with
// tab-separated fields, so that scripts can cut and read it.
//
// Exit status: 0 success, 1 a driver call failed (function, status and its
// text on stderr), 2 a usage error (nothing was sent to any module); monitor
// adds its own endings (see its help).
//
// monitor also needs VISA events, which the driver does not offer: it reaches
// the VISA library through the same run-time binding as the driver, which
// loads the same library (KXCMP_VISA_LIBRARY or the same list of names), so
// the driver's session is a session of that library here too.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Kxcmp.h"
#include "visa_binding.h"

namespace {

// The three codes are shared by all subcommands. A run_ function returns one of them, run passes
// it on, and main makes it the exit status; only run_monitor adds further values.
constexpr int kExitOk = 0;
constexpr int kExitDriver = 1;
constexpr int kExitUsage = 2;

// A reply field can be 1024 characters; the driver terminates it.
constexpr size_t kTextSize = 1025;
// kxcmp_error_message writes at most a VISA status description.
constexpr size_t kMessageSize = 256;
// kxcmp_enable_disable_SCPILog keeps the path in a 128-byte field.
constexpr size_t kMaxLogPath = 127;
// The module's error queue is short; this only stops a module that never
// reports an empty queue.
constexpr int kMaxErrorEntries = 64;
// Sizes the settings array and bounds the channel loops. Register values are shifted right by up
// to kChannels - 1, so the count has to stay within the 16 bits of a ViUInt16.
constexpr int kChannels = kxcmp_NUM_CHANNELS;

using Args = std::vector<std::string_view>;

// ---- Reporting ------------------------------------------------------------

void report_failure(const char* function, ViStatus status, ViSession session);

// True when the driver call succeeded; otherwise says why on stderr.
bool check(const char* function, ViStatus status, ViSession session = VI_NULL) {
    // VISA status codes are negative for errors and zero or positive for success, so warnings pass
    // as success here. A caller that cares about a particular warning has to compare the status
    // itself, as run_monitor does for the queue overflow.
    if (status >= VI_SUCCESS) return true;
    // The session goes along only so that report_failure can question the module. Callers without
    // a usable session leave it at VI_NULL, which skips that query.
    report_failure(function, status, session);
    return false;
}

// Writes one line for the failed call and, where it can, a second line with the cause. Nothing in
// here goes back through check, so a failure while reporting cannot start another report.
void report_failure(const char* function, ViStatus status, ViSession session) {
    // The buffer starts zeroed and its last byte is set again after the call, so the %s below
    // finds a terminator whatever the driver wrote, even if it wrote nothing.
    ViChar message[kMessageSize] = {};
    kxcmp_error_message(session, status, message);
    message[kMessageSize - 1] = '\0';
    std::fprintf(stderr, "kxcmp: %s failed: 0x%08X %s\n", function, static_cast<unsigned>(status), message);
    if (status == VI_ERROR_LIBRARY_NFOUND) {
        // getenv returns null for an unset variable, and null must not reach %s; the text
        // "(unset)" takes its place.
        const char* named = std::getenv("KXCMP_VISA_LIBRARY");
        std::fprintf(stderr, "kxcmp: no VISA library could be loaded (KXCMP_VISA_LIBRARY=%s)\n",
                     named ? named : "(unset)");
    }
    // "Instrument error" alone does not say what the module objected to: show
    // the oldest entry of its error queue, as the front panel does.
    if (status == kxcmp_ERROR_INSTRUMENT_ERROR && session != VI_NULL) {
        // This query takes an entry from the module's queue, so an error shown here may be missing
        // from a later kxcmp status. If the query itself fails or yields code 0, the extra line is
        // simply left out.
        ViInt32 code = 0;
        ViChar text[kTextSize] = {};
        if (kxcmp_error_query(session, &code, text) >= VI_SUCCESS && code != 0) {
            text[kTextSize - 1] = '\0';
            // Cuts the text at the first carriage return or line feed so that the report stays on
            // one line. Without either, strcspn returns the length and the write lands on the
            // existing terminator.
            text[std::strcspn(text, "\r\n")] = '\0';
            std::fprintf(stderr, "kxcmp: module error: %d %s\n", static_cast<int>(code), text);
        }
    }
}

// ---- Command log and sessions -------------------------------------------------

// The --log file; switched on just before the first driver call that reaches
// a module, so that a usage error creates no file.
std::string log_path;

// Without --log the path is empty and this returns true with no driver call. Both ways to a
// module, Session::open and run_scan, come through here first, so a log that cannot be opened
// stops the command before anything is sent.
bool start_logging() {
    return log_path.empty() ||
           check("kxcmp_enable_disable_SCPILog", kxcmp_enable_disable_SCPILog(kxcmp_SCPI_LOG, log_path.c_str()));
}

// One instrument session, closed when it goes out of scope (silently: the
// failure that ended the command has been reported already).
class Session {
public:
    // Each object owns at most one handle, and VI_NULL means it owns none. Copying is forbidden
    // because two owners would close the same session twice.
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() {
        // This covers the early returns after a failed call and stack unwinding from an exception.
        // After a successful or failed close() the handle is already VI_NULL and nothing happens
        // here.
        if (handle_ != VI_NULL) kxcmp_close(handle_);
    }

    // Always with the identity check; reset only when asked for.
    bool open(std::string_view resource, bool reset) {
        // Logging has to be on before kxcmp_init, otherwise the commands sent while opening would
        // be missing from the log.
        if (!start_logging()) return false;
        // The driver takes a C string, while a string_view does not promise a terminator, hence
        // the copy.
        const std::string name(resource);
        ViSession opened = VI_NULL;
        // The handle goes into a local first and is kept only on success, so the destructor does
        // not close a session that kxcmp_init reported as failed. No session is given to check
        // either, since there is none to question.
        if (!check("kxcmp_init", kxcmp_init(name.c_str(), VI_TRUE, reset ? VI_TRUE : VI_FALSE, &opened))) return false;
        handle_ = opened;
        return true;
    }

    // The close of a command that succeeded so far, with its failure reported.
    bool close() {
        // The member is cleared before the call, so the destructor does not close the handle again
        // even when kxcmp_close fails. The failure is reported without the session, as the handle
        // may no longer be usable.
        const ViSession closing = handle_;
        handle_ = VI_NULL;
        return check("kxcmp_close", kxcmp_close(closing));
    }

    // The handle is lent, not handed over: it is valid until close() or the end of the object, and
    // callers must not close it themselves.
    ViSession get() const { return handle_; }

private:
    ViSession handle_ = VI_NULL;
};

// ---- Command-line values ------------------------------------------------------

// The whole text must be a decimal integer within [min, max].
std::optional<long> parse_integer(std::string_view text, long min, long max) {
    // from_chars skips no blanks and accepts no plus sign, so " 5" and "+5" are refused while "-5"
    // parses and is left to the range test.
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Three refusals meet here: no digits or a value too large for long (error set), leftover
    // characters ("12x" stops at the x, so end is not the end of the text), and a value outside
    // the range. An empty text fails as having no digits.
    if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) return std::nullopt;
    return value;
}

// The whole text must be a decimal number (fixed or exponent form).
std::optional<double> parse_real(std::string_view text) {
    // from_chars ignores the locale, so the decimal separator is a point everywhere. It also
    // accepts "inf" and "nan", which callers must refuse with their own range test.
    double value = 0.0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// ---- Help -----------------------------------------------------------------------

struct Command {
    // One entry drives dispatch, usage errors and help alike. The pointers refer to string
    // literals, so entries can be passed around by address for the whole run.
    const char* name;
    const char* usage;  // one or more "kxcmp ..." lines
    const char* help;   // what it does and prints
    // Receives what follows the command name, without the name itself, and returns the exit
    // status.
    int (*run)(const Args& args);
};

// Declared ahead because the table below needs their addresses, while their bodies look up their
// own entry in that table.
int run_scan(const Args& args);
int run_query(const Args& args);
int run_info(const Args& args);
int run_channels(const Args& args);
int run_read(const Args& args);
int run_status(const Args& args);
int run_monitor(const Args& args);

// A new subcommand needs an entry here, a declaration above and its line in print_help. The help
// texts spell out output columns, ranges and exit statuses that the code below implements
// separately, so the two have to be changed together.
const Command kCommands[] = {
    {"scan", "kxcmp scan",
     "Lists every KX720 the VISA library reaches, one per line:\n"
     "  RESOURCE  SLOT  LOGICAL-ADDRESS\n"
     "RESOURCE is VXIn::LA::INSTR, or GPIB-VXIn::LA::INSTR behind a GPIB-VXI\n"
     "interface; SLOT is -1 when VISA cannot tell it. When the system has VXI\n"
     "instruments but no KX720, nothing is printed, stderr says so, and the\n"
     "exit status is 0. No VXI resource at all is a failure (exit status 1).\n"
     "Modules are only looked at: no command is sent to any of them.\n",
     run_scan},
    {"query", "kxcmp query RESOURCE TEXT",
     "Opens RESOURCE with an identity check and a reset, sends TEXT as it\n"
     "stands and, when TEXT contains a question mark, prints the first line\n"
     "of the reply.\n",
     run_query},
    {"info", "kxcmp info RESOURCE",
     "Prints the driver and instrument revisions and runs the module's\n"
     "self-test (it takes about 5 seconds):\n"
     "  driver_revision      TEXT\n"
     "  instrument_revision  TEXT\n"
     "  self_test_result     0..255 (0: passed)\n"
     "  self_test_message    PASSED or FAILED\n"
     "A failed self-test is reported in the output; the exit status stays 0.\n"
     "The module is opened with an identity check and is not reset.\n",
     run_info},
    {"channels",
     "kxcmp channels RESOURCE\n"
     "kxcmp channels RESOURCE set CH [--enable 0|1] [--threshold V] [--polarity norm|inv] [--range 10|100]",
     "Without \"set\": one line for each channel 1..16:\n"
     "  CHANNEL  ENABLE(0|1)  THRESHOLD(volts)  POLARITY(norm|inv)  RANGE(10|100)\n"
     "With \"set\": changes the given settings of channel CH (1..16); the\n"
     "others keep the module's current values. Then prints that channel's line.\n"
     "THRESHOLD is -10.0 to 9.96 volts, in either range.\n"
     "The module is opened with an identity check and is not reset.\n",
     run_channels},
    {"read", "kxcmp read RESOURCE",
     "Reads the three input registers, one line each:\n"
     "  raw|conditioned|latched  0xHHHH  BITS\n"
     "BITS is 16 digits 0/1, channel 1 first. Reading does not clear the\n"
     "latched register. The module is opened with an identity check and is\n"
     "not reset.\n",
     run_read},
    {"status", "kxcmp status RESOURCE",
     "Prints the status byte and the standard event status register, then\n"
     "each entry of the module's error queue, oldest first, until it is empty:\n"
     "  stb    0xHH  DECIMAL\n"
     "  esr    0xHH  DECIMAL\n"
     "  error  CODE  \"TEXT\"\n"
     "Reading the event status register clears it, and so does the check\n"
     "that follows every exchange; it is therefore read before the status\n"
     "byte. Reading the error queue empties it. The module is opened with an\n"
     "identity check and is not reset.\n",
     run_status},
    {"monitor", "kxcmp monitor RESOURCE [--count N] [--timeout MS]",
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
     "On a terminal: one screen, redrawn in place, with the three registers as\n"
     "channel bits (1 set, . clear, channel 1 first) and the latest interrupts.\n"
     "Otherwise one line per interrupt, written as it arrives:\n"
     "  NUMBER  SECONDS  0xSSSS  0xRRRR  BITS  0xCCCC  BITS  0xLLLL  BITS\n"
     "NUMBER counts from 1; SECONDS is when the signal was taken, since the\n"
     "wait began (to the millisecond); 0xSSSS the Status/ID; then the raw,\n"
     "conditioned and latched registers, each in hex and as 16 digits 0/1,\n"
     "channel 1 first.\n"
     "\n"
     "Exit status: 0 N interrupts shown; 1 a driver or VISA call failed; 2 usage\n"
     "error; 3 no interrupt within the timeout; 130 Ctrl-C (SIGINT), 143 SIGTERM,\n"
     "129 SIGHUP; 141 standard output was closed (a reader such as head left).\n"
     "Each of these endings disables the event queueing, closes every event\n"
     "taken and closes the session. A second Ctrl-C before that is done ends\n"
     "the program at once.\n"
     "The module is opened with an identity check and is not reset.\n",
     run_monitor},
};

// Prints the first line after "Usage: " and the later ones after seven blanks, so that they line
// up. The two-line text of channels, for instance, gives "Usage: kxcmp channels RESOURCE" and the
// set form indented beneath it.
void print_usage_lines(FILE* out, const char* usage) {
    // Every line of a usage text is a "kxcmp ..." line; indent the later ones.
    std::string_view rest(usage);
    const char* lead = "Usage: ";
    while (!rest.empty()) {
        // find returns npos when no newline is left; min turns that into the remaining length, so
        // the last line needs no newline.
        const size_t end = std::min(rest.find('\n'), rest.size());
        std::fprintf(out, "%s%.*s\n", lead, static_cast<int>(end), rest.data());
        lead = "       ";
        // Steps over the newline as well, but not past the end: remove_prefix with more than the
        // remaining size would be undefined behaviour.
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
}

// The stream is a parameter, but both callers in run pass stdout, since help that was asked for is
// regular output with exit status 0.
void print_help(FILE* out) {
    std::fputs(
        "Usage: kxcmp [--log FILE] COMMAND [ARGUMENTS]\n"
        "\n"
        "Works KX720 comparator modules through the instrument driver libkxcmp.so,\n"
        "on the VISA library that KXCMP_VISA_LIBRARY names (a path or a library\n"
        "name; unset: an installed VISA library, else the simulated chassis).\n"
        "\n"
        "Commands:\n"
        "  scan                       list every KX720: resource, slot, logical address\n"
        "  query RESOURCE TEXT        open with identity check and reset, send TEXT,\n"
        "                             print the reply\n"
        "  info RESOURCE              driver and instrument revision, self-test\n"
        "  channels RESOURCE          the settings of the 16 channels\n"
        "  channels RESOURCE set CH   change one channel (see kxcmp channels --help)\n"
        "  read RESOURCE              raw, conditioned and latched input registers\n"
        "  status RESOURCE            status byte, event status register, error queue\n"
        "  monitor RESOURCE [--count N] [--timeout MS]\n"
        "                             each interrupt and the registers after it, live\n"
        "  help [COMMAND]             this text, or one command's\n"
        "\n"
        "RESOURCE is a VISA resource name such as VXI0::24::INSTR (see kxcmp scan).\n"
        "info, channels, read, status and monitor open the module with an identity\n"
        "check and do not reset it; only query resets it.\n"
        "\n"
        "Options (before COMMAND):\n"
        "  --log FILE   write every command sent to the module to FILE, one per line\n"
        "               (FILE is emptied first; at most 127 characters)\n"
        "  -h, --help   this text; \"kxcmp COMMAND --help\" explains one command\n"
        "\n"
        "Output: one item per line, fields separated by a tab.\n"
        "Exit status: 0 success; 1 a driver call failed (the function, the status\n"
        "in hex and its text go to stderr); 2 usage error; monitor has more.\n",
        out);
}

void print_command_help(FILE* out, const Command& command) {
    print_usage_lines(out, command.usage);
    std::fputc('\n', out);
    std::fputs(command.help, out);
}

// Matches the whole name, case included; abbreviations are not accepted. The result points into
// the constant table, or is null for an unknown name, which usage_error also takes.
const Command* find_command(std::string_view name) {
    for (const Command& command : kCommands)
        if (name == command.name) return &command;
    return nullptr;
}

// Usage errors name the problem and the usage of the command concerned.
int usage_error(const Command* command, const std::string& problem) {
    std::fprintf(stderr, "kxcmp: %s\n", problem.c_str());
    if (command) print_usage_lines(stderr, command->usage);
    // Without a command the hint reads "Try 'kxcmp --help'."; with one it names the command, as in
    // "Try 'kxcmp read --help'.".
    std::fprintf(stderr, "Try 'kxcmp %s%s--help'.\n", command ? command->name : "", command ? " " : "");
    return kExitUsage;
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// ---- scan ---------------------------------------------------------------------

int run_scan(const Args& args) {
    const Command* self = find_command("scan");
    // The arguments are judged before start_logging, so that a mistyped scan neither creates a log
    // file nor starts a search.
    if (!args.empty()) return usage_error(self, "unexpected argument " + quoted(args[0]));

    // The scan has no capacity argument; the header promises one entry per
    // logical address of each VXI interface, and the count comes back in a
    // ViInt16, so arrays of INT16_MAX entries hold every answer it can give,
    // however many interfaces there are.
    constexpr size_t kCapacity = INT16_MAX;
    static_assert(kCapacity >= kxcmp_MAX_MODULES_PER_INTERFACE);
    std::vector<ViInt16> logical_address(kCapacity), slot(kCapacity), interface(kCapacity);
    ViInt16 count = 0;
    ViInt16 gpib_vxi = 0;
    if (!start_logging()) return kExitDriver;
    if (!check("kxcmp_scan_chassis",
               kxcmp_scan_chassis(logical_address.data(), slot.data(), interface.data(), &count, &gpib_vxi)))
        return kExitDriver;
    // The call itself succeeded, so an empty result is an answer and not a failure: the note goes
    // to stderr, stdout stays empty for scripts, and the status is 0.
    if (count <= 0) {
        std::fputs("kxcmp: no KX720 found\n", stderr);
        return kExitOk;
    }
    // The index can share the type of count: count is at most 32767, and i stops on reaching it,
    // so the increment does not overflow.
    for (ViInt16 i = 0; i < count; ++i) {
        // Both patterns take the same four values in the same order, so one argument list serves
        // either. Interface 0, logical address 24 and slot 5 print "VXI0::24::INSTR", 5 and 24,
        // separated by tabs; the first field is what the other commands take as RESOURCE.
        std::printf(gpib_vxi == 1 ? "GPIB-VXI%d::%d::INSTR\t%d\t%d\n" : "VXI%d::%d::INSTR\t%d\t%d\n", interface[i],
                    logical_address[i], slot[i], logical_address[i]);
    }
    return kExitOk;
}

// ---- query --------------------------------------------------------------------

int run_query(const Args& args) {
    const Command* self = find_command("query");
    if (args.size() != 2) return usage_error(self, "query needs RESOURCE and TEXT");
    // Both argument checks come before the session is opened, because opening with reset = true
    // already changes the module.
    if (args[1].empty()) return usage_error(self, "TEXT must not be empty");

    Session session;
    if (!session.open(args[0], true)) return kExitDriver;
    const std::string command(args[1]);
    // Zeroed, so that a command without a reply leaves an empty string and the output step below
    // prints nothing.
    ViChar reply[kTextSize] = {};
    if (!check("kxcmp_direct_io", kxcmp_direct_io(session.get(), command.c_str(), reply), session.get()))
        return kExitDriver;
    // The reply is held back until the session has closed without error, so a failing run leaves
    // stdout empty.
    if (!session.close()) return kExitDriver;

    reply[kTextSize - 1] = '\0';
    const size_t length = std::strlen(reply);
    if (length > 0) {
        std::fwrite(reply, 1, length, stdout);
        // A reply that already ends in a newline is passed through as it is; otherwise one is
        // added, so that the output always ends with a complete line.
        if (reply[length - 1] != '\n') std::fputc('\n', stdout);
    }
    return kExitOk;
}

// ---- info ---------------------------------------------------------------------

// Commands that inspect one module take exactly the resource name: 0 when
// they got it, else the exit status of the usage error.
int resource_only(const Args& args, const char* command) {
    // Zero doubles as "go on": callers write if (const int usage = ...) return usage, which relies
    // on kExitOk being 0 and usage_error returning a nonzero status.
    if (args.size() == 1) return kExitOk;
    const Command* self = find_command(command);
    return args.empty() ? usage_error(self, "missing RESOURCE")
                        : usage_error(self, "unexpected argument " + quoted(args[1]));
}

// Two outcomes are kept apart: a driver call that fails ends the command with status 1, while a
// self-test that ran and found a fault is just data in the output.
int run_info(const Args& args) {
    if (const int usage = resource_only(args, "info")) return usage;

    Session session;
    if (!session.open(args[0], false)) return kExitDriver;
    ViChar driver_revision[kTextSize] = {};
    ViChar instrument_revision[kTextSize] = {};
    if (!check("kxcmp_revision_query", kxcmp_revision_query(session.get(), driver_revision, instrument_revision),
               session.get()))
        return kExitDriver;
    ViInt16 self_test_result = 0;
    ViChar self_test_message[kTextSize] = {};
    if (!check("kxcmp_self_test", kxcmp_self_test(session.get(), &self_test_result, self_test_message),
               session.get()))
        return kExitDriver;
    if (!session.close()) return kExitDriver;

    // Forces a terminator into the last byte of all three buffers before %s reads them.
    driver_revision[kTextSize - 1] = instrument_revision[kTextSize - 1] = self_test_message[kTextSize - 1] = '\0';
    std::printf("driver_revision\t%s\n", driver_revision);
    std::printf("instrument_revision\t%s\n", instrument_revision);
    std::printf("self_test_result\t%d\n", self_test_result);
    std::printf("self_test_message\t%s\n", self_test_message);
    return kExitOk;
}

// ---- channels -----------------------------------------------------------------

struct ChannelSettings {
    // The initial values only keep the fields defined; query_channel passes their addresses to the
    // driver, which fills them in.
    ViUInt16 enable = 0;
    ViReal32 threshold = 0.0f;
    ViInt16 polarity = kxcmp_NORMAL_POLARITY;
    ViInt16 range = kxcmp_10VOLTS_RANGE;
};

bool query_channel(ViSession session, ViInt16 channel, ChannelSettings& settings) {
    return check("kxcmp_query_channel_params",
                 kxcmp_query_channel_params(session, channel, &settings.enable, &settings.threshold,
                                            &settings.polarity, &settings.range),
                 session);
}

void print_channel(ViInt16 channel, const ChannelSettings& settings) {
    // %f prints six decimals, so a threshold of 1.5 appears as 1.500000. Only the normal polarity
    // and the 100 volt range are tested for; other values print as "inv" and "10".
    std::printf("%d\t%u\t%f\t%s\t%s\n", channel, static_cast<unsigned>(settings.enable),
                static_cast<double>(settings.threshold),
                settings.polarity == kxcmp_NORMAL_POLARITY ? "norm" : "inv",
                settings.range == kxcmp_100VOLTS_RANGE ? "100" : "10");
}

// What "channels ... set" was asked to change; unset fields keep the module's.
struct ChannelChange {
    // Stays 0 until parse_channel_change has accepted a number from 1 to 16. run_channels
    // subtracts 1 from it to index its array, so it must not be used there before that.
    ViInt16 channel = 0;
    std::optional<ViUInt16> enable;
    std::optional<ViReal32> threshold;
    std::optional<ViInt16> polarity;
    std::optional<ViInt16> range;
};

// Works on the arguments from CH on, so args[0] is the channel and options with their values
// follow in pairs. The caller guarantees that args[0] exists. All of this happens before the
// module is opened, so a mistake in the last option still leaves the module untouched.
int parse_channel_change(const Args& args, const Command* self, ChannelChange& change) {
    const std::optional<long> channel = parse_integer(args[0], 1, kChannels);
    if (!channel) return usage_error(self, "CH must be a channel number 1..16, not " + quoted(args[0]));
    change.channel = static_cast<ViInt16>(*channel);
    if (args.size() == 1) return usage_error(self, "set needs at least one setting to change");

    std::vector<std::string_view> given;
    // Each round takes an option and its value. For "3 --range 100" the loop starts at index 1,
    // reads the value at index 2 and ends at 3. With "3 --range" the option is the last argument,
    // and the test for a missing value refuses it before args[i + 1] is read.
    for (size_t i = 1; i < args.size(); i += 2) {
        const std::string_view option = args[i];
        if (i + 1 == args.size()) return usage_error(self, std::string(option) + " needs a value");
        // Repeats are refused because a second value would otherwise silently replace the first.
        // The list holds every option seen so far, so the order of the options does not matter.
        if (std::find(given.begin(), given.end(), option) != given.end())
            return usage_error(self, std::string(option) + " given twice");
        given.push_back(option);
        const std::string_view value = args[i + 1];
        if (option == "--enable") {
            const std::optional<long> enable = parse_integer(value, 0, 1);
            if (!enable) return usage_error(self, "--enable takes 0 or 1, not " + quoted(value));
            change.enable = static_cast<ViUInt16>(*enable);
        } else if (option == "--threshold") {
            // The driver compares in single precision; so do we, to refuse
            // here, with a clear message, what it would refuse.
            const std::optional<double> volts = parse_real(value);
            const float threshold = volts ? static_cast<float>(*volts) : 0.0f;
            // Written as a negated "inside the range" so that a NaN, which parse_real lets
            // through, is refused: both comparisons are false for it. A test for "below or above"
            // would have accepted it.
            if (!volts || !(threshold >= kxcmp_MIN_THRESHOLD && threshold <= kxcmp_MAX_THRESHOLD))
                return usage_error(self, "--threshold takes volts from -10.0 to 9.96, not " + quoted(value));
            change.threshold = threshold;
        } else if (option == "--polarity") {
            if (value == "norm") change.polarity = kxcmp_NORMAL_POLARITY;
            else if (value == "inv") change.polarity = kxcmp_INVERTED_POLARITY;
            else return usage_error(self, "--polarity takes norm or inv, not " + quoted(value));
        } else if (option == "--range") {
            if (value == "10") change.range = kxcmp_10VOLTS_RANGE;
            else if (value == "100") change.range = kxcmp_100VOLTS_RANGE;
            else return usage_error(self, "--range takes 10 or 100, not " + quoted(value));
        } else {
            return usage_error(self, "unknown option " + quoted(option));
        }
    }
    return kExitOk;
}

// Reads the channel first, so that what is not being changed is sent back
// as the module has it, then reads the result back into `settings`.
bool set_channel(ViSession session, const ChannelChange& change, ChannelSettings& settings) {
    // The driver call works on lists of channels; arrays of one element and a count of 1 address a
    // single channel.
    const ViInt16 channels[1] = {change.channel};
    // Besides supplying the values to keep, this read confirms that the module answers before
    // anything is changed.
    if (!query_channel(session, change.channel, settings)) return false;
    if (change.enable &&
        !check("kxcmp_enable_disable_channels", kxcmp_enable_disable_channels(session, *change.enable, channels, 1),
               session))
        return false;
    // The driver sets threshold, polarity and range in one call, so asking for one of them means
    // sending all three. With only --range 100 given, the threshold and polarity just read go back
    // unchanged. With only --enable the call is skipped altogether.
    if (change.threshold || change.polarity || change.range) {
        const ViReal32 thresholds[1] = {change.threshold.value_or(settings.threshold)};
        const ViInt16 polarities[1] = {change.polarity.value_or(settings.polarity)};
        const ViInt16 ranges[1] = {change.range.value_or(settings.range)};
        if (!check("kxcmp_config_channels",
                   kxcmp_config_channels(session, channels, 1, thresholds, polarities, ranges), session))
            return false;
    }
    // The printed line therefore comes from a fresh read of the module and not from what was
    // requested, so it shows any adjustment made there.
    return query_channel(session, change.channel, settings);
}

int run_channels(const Args& args) {
    const Command* self = find_command("channels");
    if (args.empty()) return usage_error(self, "missing RESOURCE");
    ChannelChange change;
    const bool setting = args.size() > 1;
    if (setting) {
        // The only word accepted after RESOURCE is "set"; it switches from listing all channels to
        // changing one.
        if (args[1] != "set") return usage_error(self, "unexpected argument " + quoted(args[1]));
        if (args.size() == 2) return usage_error(self, "set needs CH");
        // Drops RESOURCE and "set", so that CH becomes the first element, as parse_channel_change
        // expects.
        const int parsed = parse_channel_change(Args(args.begin() + 2, args.end()), self, change);
        if (parsed != kExitOk) return parsed;
    }

    Session session;
    if (!session.open(args[0], false)) return kExitDriver;
    // Channel n sits at index n - 1. In set mode only the entry of the changed channel is filled,
    // and the printing loop must skip the rest, which hold nothing but defaults.
    ChannelSettings settings[kChannels];
    if (setting) {
        if (!set_channel(session.get(), change, settings[change.channel - 1])) return kExitDriver;
    } else {
        for (ViInt16 channel = 1; channel <= kChannels; ++channel)
            if (!query_channel(session.get(), channel, settings[channel - 1])) return kExitDriver;
    }
    if (!session.close()) return kExitDriver;

    // Nothing goes to stdout before the session closed cleanly.
    for (ViInt16 channel = 1; channel <= kChannels; ++channel)
        if (!setting || channel == change.channel) print_channel(channel, settings[channel - 1]);
    return kExitOk;
}

// ---- read ---------------------------------------------------------------------

void print_register(const char* name, ViUInt16 value) {
    // One character more than there are channels; the zero initialisation supplies the terminator
    // that %s needs.
    char bits[kChannels + 1] = {};
    // Bit 0 belongs to channel 1 and is printed first, so the digits run opposite to the usual way
    // of writing binary: 0x0005 gives 1010000000000000, channels 1 and 3.
    for (int k = 0; k < kChannels; ++k) bits[k] = (value >> k) & 1 ? '1' : '0';
    std::printf("%s\t0x%04X\t%s\n", name, static_cast<unsigned>(value), bits);
}

int run_read(const Args& args) {
    if (const int usage = resource_only(args, "read")) return usage;

    Session session;
    if (!session.open(args[0], false)) return kExitDriver;
    // All three values are collected first and printed only after the close, so scripts get either
    // three lines or none. The || chain stops at the first failing call.
    ViUInt16 raw = 0, conditioned = 0, latched = 0;
    if (!check("kxcmp_read_data", kxcmp_read_data(session.get(), kxcmp_READ_RAW_DATA, &raw), session.get()) ||
        !check("kxcmp_read_data", kxcmp_read_data(session.get(), kxcmp_READ_COND_DATA, &conditioned),
               session.get()) ||
        !check("kxcmp_query_latched_reg", kxcmp_query_latched_reg(session.get(), &latched), session.get()))
        return kExitDriver;
    if (!session.close()) return kExitDriver;

    print_register("raw", raw);
    print_register("conditioned", conditioned);
    print_register("latched", latched);
    return kExitOk;
}

// ---- status -------------------------------------------------------------------

int run_status(const Args& args) {
    if (const int usage = resource_only(args, "status")) return usage;

    Session session;
    if (!session.open(args[0], false)) return kExitDriver;
    // The driver returns both registers through ViInt32, although they are printed as two hex
    // digits and in decimal.
    ViInt32 esr = 0, stb = 0;
    if (!check("kxcmp_query_device_status_reg", kxcmp_query_device_status_reg(session.get(), kxcmp_ESR_REG, &esr),
               session.get()) ||
        !check("kxcmp_query_device_status_reg", kxcmp_query_device_status_reg(session.get(), kxcmp_STB_REG, &stb),
               session.get()))
        return kExitDriver;

    struct Entry {
        ViInt32 code;
        std::string text;
    };
    std::vector<Entry> errors;
    bool emptied = false;
    // Ends at the first entry with code 0, which marks the empty queue and is not stored. With two
    // errors pending, three queries are made and two entries kept.
    for (int i = 0; i < kMaxErrorEntries && !emptied; ++i) {
        ViInt32 code = 0;
        ViChar text[kTextSize] = {};
        if (!check("kxcmp_error_query", kxcmp_error_query(session.get(), &code, text), session.get()))
            return kExitDriver;
        text[kTextSize - 1] = '\0';
        text[std::strcspn(text, "\r\n")] = '\0';
        // Stays false only when all the queries allowed by the limit returned an error; that is
        // what the closing note on stderr depends on.
        emptied = code == 0;
        if (!emptied) errors.push_back({code, text});
    }
    if (!session.close()) return kExitDriver;

    std::printf("stb\t0x%02X\t%d\n", static_cast<unsigned>(stb), static_cast<int>(stb));
    std::printf("esr\t0x%02X\t%d\n", static_cast<unsigned>(esr), static_cast<int>(esr));
    for (const Entry& entry : errors) std::printf("error\t%d\t%s\n", static_cast<int>(entry.code), entry.text.c_str());
    // Reaching the limit is no failed call: the entries read so far are printed, the note goes to
    // stderr, and the exit status remains 0.
    if (!emptied) std::fprintf(stderr, "kxcmp: error queue still not empty after %d entries\n", kMaxErrorEntries);
    return kExitOk;
}

// ---- monitor ------------------------------------------------------------------

constexpr int kExitTimeout = 3;
// Follows the shell convention of 128 plus the signal number: SIGINT (2) gives 130, SIGTERM (15)
// gives 143 and SIGHUP (1) gives 129.
constexpr int kExitSignalBase = 128;
constexpr long kDefaultTimeoutMs = 5000;
// The front panel's queue length: room for the signals that arrive while the
// registers of one interrupt are read.
constexpr ViUInt32 kQueueLength = 1000;
// viWaitOnEvent cannot be interrupted by a signal, so the wait is cut into
// slices this long and the stop flag is looked at between them.
constexpr long kWaitSliceMs = 100;
// Compared with the seven code bits after they have been shifted down, not with the whole
// Status/ID.
constexpr unsigned kCodeInterrupt = 0x7B;
constexpr unsigned kCodeRequestTrue = 0x7D;
constexpr size_t kRecentShown = 10;

// The signal that asked the monitor to stop (0: none). A second one ends the
// program at once, for a module that no longer answers the clean-up.
volatile std::sig_atomic_t stop_signal = 0;

// Runs as a signal handler, so it may do only what is allowed there: it stores a number in a
// volatile sig_atomic_t and leaves all output and clean-up to the loop in run_monitor.
extern "C" void note_stop_signal(int signal_number) {
    if (stop_signal != 0) {
        // The signal is blocked while its own handler runs, so the raised one takes effect on
        // return, now with the default action. The process then dies from the signal itself, and
        // no destructor runs.
        std::signal(signal_number, SIG_DFL);
        std::raise(signal_number);
        return;
    }
    stop_signal = signal_number;
}

// sigaction keeps the handler installed after the first delivery, which the handler relies on to
// see a second signal. SA_RESTART is not set.
void catch_stop_signals() {
    struct sigaction action = {};
    action.sa_handler = note_stop_signal;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
    // A closed pipe shows as a failed write, which ends the monitor cleanly.
    std::signal(SIGPIPE, SIG_IGN);
}

const char* signal_name(int signal_number) {
    switch (signal_number) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "a signal";
    }
}

// Counterpart of check for direct VISA calls, with the same rule that warnings pass. The session
// is required here, because all callers have one open.
bool check_visa(const char* operation, ViStatus status, ViSession session) {
    if (status >= VI_SUCCESS) return true;
    report_failure(operation, status, session);
    return false;
}

// Queueing of the module's signals on the session; disabled again, with what
// is still queued dropped, when it goes out of scope without disable().
class SignalQueue {
public:
    // Borrows the session and must end before it. In run_monitor the queue is declared after the
    // Session, so its destructor runs first.
    explicit SignalQueue(ViSession session) : session_(session) {}
    SignalQueue(const SignalQueue&) = delete;
    SignalQueue& operator=(const SignalQueue&) = delete;
    ~SignalQueue() {
        if (enabled_) {
            // Results are ignored here, since this path is reached only when the function is left
            // early, for example by an exception.
            visa::viDisableEvent(session_, VI_EVENT_VXI_SIGP, VI_QUEUE);
            visa::viDiscardEvents(session_, VI_EVENT_VXI_SIGP, VI_QUEUE);
        }
    }

    bool enable() {
        // The queue length is set before queueing is enabled, because VISA does not let this
        // attribute change once events have been enabled on the session.
        if (!check_visa("viSetAttribute", visa::viSetAttribute(session_, VI_ATTR_MAX_QUEUE_LENGTH, kQueueLength),
                        session_) ||
            !check_visa("viEnableEvent", visa::viEnableEvent(session_, VI_EVENT_VXI_SIGP, VI_QUEUE, VI_NULL),
                        session_))
            return false;
        // Set only after both calls succeeded, so that a failed enable() leaves nothing for
        // disable() or the destructor to undo.
        enabled_ = true;
        return true;
    }

    bool disable() {
        if (!enabled_) return true;
        // Cleared first, so that the destructor does not repeat the work whatever the calls
        // return.
        enabled_ = false;
        // The single & is deliberate in effect: unlike &&, it evaluates both sides, so the queue
        // is emptied and any failure reported even when the disabling failed.
        return check_visa("viDisableEvent", visa::viDisableEvent(session_, VI_EVENT_VXI_SIGP, VI_QUEUE), session_) &
               check_visa("viDiscardEvents", visa::viDiscardEvents(session_, VI_EVENT_VXI_SIGP, VI_QUEUE),
                          session_);
    }

private:
    ViSession session_;
    bool enabled_ = false;
};

// One event taken from the queue, closed when it goes out of scope.
class Event {
public:
    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event() {
        // An event context from viWaitOnEvent has to be closed by its receiver. A wait that
        // delivered none leaves the handle at VI_NULL, and nothing is closed.
        if (handle_ != VI_NULL) visa::viClose(handle_);
    }
    // Meant for a single call per object: a second event written through this pointer would
    // overwrite the first handle, which would then stay open.
    ViPEvent out() { return &handle_; }
    ViEvent get() const { return handle_; }

private:
    ViEvent handle_ = VI_NULL;
};

struct Registers {
    ViUInt16 raw = 0;
    ViUInt16 conditioned = 0;
    ViUInt16 latched = 0;
};

// One shown interrupt. The registers are read after the signal was taken, so they show the inputs
// a little later than the moment given in seconds.
struct Interrupt {
    unsigned long number = 0;
    double seconds = 0.0;
    ViUInt16 status_id = 0;
    Registers registers;
};

// Raw, conditioned, latched: the order in which the front panel reads them
// after an interrupt.
bool read_registers(ViSession session, Registers& registers) {
    return check("kxcmp_read_data", kxcmp_read_data(session, kxcmp_READ_RAW_DATA, &registers.raw), session) &&
           check("kxcmp_read_data", kxcmp_read_data(session, kxcmp_READ_COND_DATA, &registers.conditioned),
                 session) &&
           check("kxcmp_query_latched_reg", kxcmp_query_latched_reg(session, &registers.latched), session);
}

// Same bit order as print_register, with the characters and the gap chosen by the caller. The
// value 0x0003 with '1', '0' and no separator starts with 11; for the screen, '.' and two blanks
// spread it out.
std::string register_bits(ViUInt16 value, char set, char clear, const char* separator) {
    std::string bits;
    for (int k = 0; k < kChannels; ++k) {
        if (k > 0) bits += separator;
        bits += (value >> k) & 1 ? set : clear;
    }
    return bits;
}

__attribute__((format(printf, 1, 2))) std::string format(const char* pattern, ...) {
    // Longer results are cut to 255 characters, so text of unknown length, such as the resource
    // name, is joined with + instead of passing through here.
    char text[256];
    va_list values;
    va_start(values, pattern);
    const int length = std::vsnprintf(text, sizeof text, pattern, values);
    va_end(values);
    // vsnprintf returns the length the full text would have had, or a negative number on error.
    // The clamp maps 300 to 255 and -1 to 0, so the string never reads beyond the buffer.
    return std::string(text, static_cast<size_t>(std::clamp(length, 0, static_cast<int>(sizeof text) - 1)));
}

// What the terminal screen shows.
struct MonitorView {
    std::string resource;
    std::optional<unsigned long> count;
    long timeout_ms = kDefaultTimeoutMs;
    Registers registers;
    unsigned long shown = 0;
    bool overflowed = false;
    std::vector<Interrupt> recent;  // oldest first, at most kRecentShown
    std::string state;
};

// The whole screen, drawn from the top left over the previous one: every line
// clears what is left of the old line, and the end clears what is below.
std::string render(const MonitorView& view) {
    // Escape K erases from the cursor to the end of the line; the H below moves to the top left.
    // Overwriting in place this way avoids the flicker of clearing the whole screen each time.
    const char* eol = "\x1b[K\n";
    std::string screen = "\x1b[H";
    screen += "kxcmp monitor  " + view.resource + eol + eol;
    // The label is 20 characters wide, as are the register name and hex value in the rows below.
    // "%3d" and a bit with two blanks before it both take three columns, so each bit stands under
    // the last digit of its channel number.
    screen += "channel             ";
    for (int channel = 1; channel <= kChannels; ++channel) screen += format("%3d", channel);
    screen += eol;
    const std::pair<const char*, ViUInt16> rows[] = {{"raw", view.registers.raw},
                                                     {"conditioned", view.registers.conditioned},
                                                     {"latched", view.registers.latched}};
    for (const auto& [name, value] : rows)
        screen += format("%-12s  0x%04X", name, static_cast<unsigned>(value)) + "  " +
                  register_bits(value, '1', '.', "  ") + eol;
    screen += eol;
    screen += format("interrupts  %lu", view.shown);
    if (view.count) screen += format(" of %lu", *view.count);
    screen += view.timeout_ms > 0 ? format("    timeout %ld ms", view.timeout_ms) : "    no timeout";
    if (view.overflowed) screen += "    QUEUE OVERFLOWED: interrupts lost";
    screen += eol;
    screen += view.state + eol + eol;
    screen += std::string("      #    seconds  status    raw     cond    latched") + eol;
    for (const Interrupt& interrupt : view.recent)
        screen += format("%7lu %10.3f  0x%04X    0x%04X  0x%04X  0x%04X", interrupt.number, interrupt.seconds,
                         static_cast<unsigned>(interrupt.status_id), static_cast<unsigned>(interrupt.registers.raw),
                         static_cast<unsigned>(interrupt.registers.conditioned),
                         static_cast<unsigned>(interrupt.registers.latched)) +
                  eol;
    screen += "\x1b[J";
    return screen;
}

// Writes and flushes; false when standard output can no longer be written.
bool emit(const std::string& text) {
    // The flush makes each interrupt visible at once, even in a pipe where stdout is fully
    // buffered. It also brings a closed pipe to light now, as a false result, rather than at exit.
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

std::string interrupt_line(const Interrupt& interrupt) {
    const Registers& r = interrupt.registers;
    // Built from several pieces joined by tabs, giving nine fields. The first might read 1, 0.250,
    // 0x7B18, 0x0005, 1010000000000000, followed by hex and bits of the other two registers.
    return format("%lu\t%.3f\t0x%04X\t0x%04X\t", interrupt.number, interrupt.seconds,
                  static_cast<unsigned>(interrupt.status_id), static_cast<unsigned>(r.raw)) +
           register_bits(r.raw, '1', '0', "") + format("\t0x%04X\t", static_cast<unsigned>(r.conditioned)) +
           register_bits(r.conditioned, '1', '0', "") + format("\t0x%04X\t", static_cast<unsigned>(r.latched)) +
           register_bits(r.latched, '1', '0', "") + "\n";
}

int parse_monitor_options(const Args& args, const Command* self, std::optional<unsigned long>& count,
                          long& timeout_ms) {
    if (args.empty()) return usage_error(self, "missing RESOURCE");
    // The timeout has a default value, so a flag is needed to notice a second --timeout; for
    // --count the empty optional serves that purpose.
    bool timeout_given = false;
    for (size_t i = 1; i < args.size(); i += 2) {
        const std::string_view option = args[i];
        if (option != "--count" && option != "--timeout") return usage_error(self, "unknown option " + quoted(option));
        if (i + 1 == args.size()) return usage_error(self, std::string(option) + " needs a value");
        const std::string_view value = args[i + 1];
        if (option == "--count") {
            if (count) return usage_error(self, "--count given twice");
            const std::optional<long> n = parse_integer(value, 1, UINT32_MAX);
            if (!n) return usage_error(self, "--count takes 1..4294967295, not " + quoted(value));
            count = static_cast<unsigned long>(*n);
        } else {
            if (timeout_given) return usage_error(self, "--timeout given twice");
            const std::optional<long> ms = parse_integer(value, 0, INT32_MAX);
            if (!ms) return usage_error(self, "--timeout takes milliseconds 0..2147483647, not " + quoted(value));
            // 0 is accepted and means no limit; run_monitor tests for a timeout above 0 before it
            // looks at the deadline.
            timeout_ms = *ms;
            timeout_given = true;
        }
    }
    return kExitOk;
}

// How the wait ended, before the clean-up.
enum class Ending { count_reached, timed_out, stopped, output_closed, failed };

// Sets up the queue, loops until one of the endings applies, then cleans up and turns the ending
// into an exit status. The loop is left only by break, so that every ending passes through the
// same clean-up.
int run_monitor(const Args& args) {
    const Command* self = find_command("monitor");
    std::optional<unsigned long> count;
    long timeout_ms = kDefaultTimeoutMs;
    if (const int usage = parse_monitor_options(args, self, count, timeout_ms)) return usage;

    // Before the session exists, so that a Ctrl-C during the opening still
    // leads through the clean-up.
    catch_stop_signals();
    // Only stdout decides between screen and lines; redirecting stderr changes nothing.
    const bool terminal = isatty(STDOUT_FILENO) == 1;

    Session session;
    if (!session.open(args[0], false)) return kExitDriver;
    const ViSession vi = session.get();
    SignalQueue queue(vi);

    MonitorView view;
    view.resource = std::string(args[0]);
    view.count = count;
    view.timeout_ms = timeout_ms;

    using Clock = std::chrono::steady_clock;
    // Starts as failed so that a break after a reported error, or a set-up step that did not
    // succeed, needs no assignment. The other endings have to be set explicitly before their
    // break.
    Ending ending = Ending::failed;
    bool output_ok = true;
    // Queueing is enabled before the first register reads, so an interrupt that arrives during
    // them waits in the queue instead of being missed.
    if (queue.enable() &&
        check("kxcmp_query_latched_reg", kxcmp_query_latched_reg(vi, &view.registers.latched), vi) &&
        check("kxcmp_read_data", kxcmp_read_data(vi, kxcmp_READ_RAW_DATA, &view.registers.raw), vi) &&
        check("kxcmp_read_data", kxcmp_read_data(vi, kxcmp_READ_COND_DATA, &view.registers.conditioned), vi)) {
        view.state = "waiting for interrupts; Ctrl-C stops";
        // Hides the cursor and clears the screen once; later draws only overwrite. The matching
        // sequence that shows the cursor again is written after the loop.
        if (terminal) output_ok = emit("\x1b[?25l\x1b[2J" + render(view));
        const Clock::time_point start = Clock::now();
        Clock::time_point deadline = start + std::chrono::milliseconds(timeout_ms);
        while (true) {
            // Tested first, so a signal caught while the session was being opened ends the loop
            // before the first wait, and a stop request wins over other endings due at the same
            // time.
            if (stop_signal != 0) {
                ending = Ending::stopped;
                break;
            }
            if (!output_ok) {
                ending = Ending::output_closed;
                break;
            }
            // Placed after the output test: if the Nth line could not be written, the ending is
            // output_closed and not count_reached.
            if (count && view.shown >= *count) {
                ending = Ending::count_reached;
                break;
            }
            long slice = kWaitSliceMs;
            if (timeout_ms > 0) {
                // Rounds down to whole milliseconds, so less than one millisecond left counts as
                // expired, and the wait below is never started with 0.
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0) {
                    ending = Ending::timed_out;
                    break;
                }
                // With 250 ms left the waits are about 100, 100 and 50 ms, so the timeout is not
                // overrun by a full slice.
                slice = std::min<long>(slice, left);
            }
            // Declared inside the loop, so each pass closes its event on leaving, including by
            // continue and break.
            Event event;
            ViEventType type = 0;
            const ViStatus waited =
                visa::viWaitOnEvent(vi, VI_EVENT_VXI_SIGP, static_cast<ViUInt32>(slice), &type, event.out());
            // Only the slice has run out, not the user's timeout; the next pass looks at the stop
            // flag and the deadline.
            if (waited == VI_ERROR_TMO) continue;
            if (!check_visa("viWaitOnEvent", waited, vi)) break;
            // The overflow is a warning that comes along with a valid event, so this event is
            // still handled below. The flag stays set until the end, for the screen and the final
            // message.
            if (waited == VI_WARN_QUEUE_OVERFLOW) view.overflowed = true;

            // An unreadable Status/ID is no interrupt of the module.
            ViUInt16 status_id = 0;
            if (visa::viGetAttribute(event.get(), VI_ATTR_SIGP_STATUS_ID, &status_id) < VI_SUCCESS) continue;
            // Masks out bit 15 and the low byte: 0x7B18 becomes 0x7B00 and then 0x7B. Signals with
            // other codes go back to waiting without moving the deadline, so a stream of them
            // cannot keep the timeout from expiring.
            const unsigned code = (status_id & 0x7F00u) >> 8;
            if (code != kCodeInterrupt && code != kCodeRequestTrue) continue;

            Interrupt interrupt;
            interrupt.status_id = status_id;
            // Taken before the registers are read, so the time those driver calls need is not
            // included.
            interrupt.seconds = std::chrono::duration<double>(Clock::now() - start).count();
            if (!read_registers(vi, interrupt.registers)) break;
            // Counted only after all three registers were read, so an interrupt whose reading
            // failed is neither numbered nor shown.
            interrupt.number = ++view.shown;
            // The new period begins after the register reads, so their duration does not eat into
            // the time allowed for the next interrupt.
            deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
            if (terminal) {
                view.registers = interrupt.registers;
                view.recent.push_back(interrupt);
                // Drops the oldest entry once an eleventh arrives, which keeps the list, and with
                // it the height of the screen, bounded.
                if (view.recent.size() > kRecentShown) view.recent.erase(view.recent.begin());
                output_ok = emit(render(view));
            } else {
                output_ok = emit(interrupt_line(interrupt));
            }
        }
    }

    // The last screen says how the wait ended; after a failure the report on
    // stderr stands below the screen instead.
    if (terminal && output_ok) {
        switch (ending) {
            case Ending::count_reached: view.state = "done: " + std::to_string(view.shown) + " interrupts"; break;
            case Ending::timed_out: view.state = format("no interrupt within %ld ms", timeout_ms); break;
            case Ending::stopped: view.state = std::string("stopped by ") + signal_name(stop_signal); break;
            default: break;
        }
        // After a failure the screen is not redrawn, since that would write over the report; only
        // the cursor is made visible again.
        emit((ending == Ending::failed ? std::string() : render(view)) + "\x1b[?25h");
    }

    // The clean-up, on every ending: events disabled, the session closed.
    const bool disabled = queue.disable();
    const bool closed = session.close();
    const int signal_number = stop_signal;
    if (view.overflowed) std::fputs("kxcmp: the event queue overflowed: interrupts were lost\n", stderr);
    // A failed clean-up outranks the way the wait ended: even after N interrupts or a Ctrl-C the
    // status is then 1. A signal noted only during the clean-up does not alter the ending already
    // decided.
    if (ending == Ending::failed || !disabled || !closed) return kExitDriver;
    switch (ending) {
        case Ending::timed_out:
            std::fprintf(stderr, "kxcmp: no interrupt within %ld ms (%lu shown)\n", timeout_ms, view.shown);
            return kExitTimeout;
        case Ending::stopped:
            std::fprintf(stderr, "kxcmp: stopped by %s (%lu interrupts shown)\n", signal_name(signal_number),
                         view.shown);
            return kExitSignalBase + signal_number;
        case Ending::output_closed:
            // SIGPIPE is ignored during monitoring, so the status that a shell would show for it,
            // 128 + 13 = 141, is returned by hand. No message is printed for this ending.
            return kExitSignalBase + SIGPIPE;
        default:
            return kExitOk;
    }
}

// ---- main ---------------------------------------------------------------------

bool is_help(std::string_view arg) { return arg == "--help" || arg == "-h"; }

// Handles the options before the command, then finds the command and hands it the rest. Options
// after the command name belong to that command, so --log is recognised only in front of it.
int run(const Args& args) {
    size_t next = 0;
    while (next < args.size() && args[next].starts_with("-")) {
        const std::string_view option = args[next];
        if (is_help(option)) {
            print_help(stdout);
            return kExitOk;
        }
        if (option != "--log") return usage_error(nullptr, "unknown option " + quoted(option));
        if (next + 1 == args.size()) return usage_error(nullptr, "--log needs FILE");
        const std::string_view path = args[next + 1];
        // The length is refused here because the driver has a fixed field for the path. Nothing is
        // opened yet; the path is only remembered for start_logging, and a repeated --log replaces
        // it.
        if (path.empty() || path.size() > kMaxLogPath)
            return usage_error(nullptr, "--log FILE must be 1 to 127 characters long");
        log_path = path;
        next += 2;
    }
    if (next == args.size()) return usage_error(nullptr, "no command given");

    const std::string_view name = args[next];
    // Copies only views; the characters remain in argv, which lasts as long as the program.
    const Args rest(args.begin() + static_cast<std::ptrdiff_t>(next) + 1, args.end());
    if (name == "help") {
        if (rest.empty()) {
            print_help(stdout);
            return kExitOk;
        }
        // No argument was handled above, so anything other than exactly one known name ends as
        // null and becomes a usage error.
        const Command* command = rest.size() == 1 ? find_command(rest[0]) : nullptr;
        if (!command) return usage_error(nullptr, "help takes one command name");
        print_command_help(stdout, *command);
        return kExitOk;
    }
    const Command* command = find_command(name);
    if (!command) return usage_error(nullptr, "unknown command " + quoted(name));
    // Looks at every argument, wherever it stands, before the command runs, so asking for help
    // never touches a module. It also means that -h or --help as the TEXT of query prints the help
    // and is not sent.
    if (std::any_of(rest.begin(), rest.end(), is_help)) {
        print_command_help(stdout, *command);
        return kExitOk;
    }
    return command->run(rest);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // Skips the program name. By the time an exception arrives in the handler below, unwinding
        // has destroyed any open Session and SignalQueue, so the module is released before the
        // message is printed.
        return run(Args(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        // Only allocation can throw here.
        std::fprintf(stderr, "kxcmp: %s\n", error.what());
        return kExitDriver;
    }
}
