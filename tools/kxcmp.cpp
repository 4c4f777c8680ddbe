// kxcmp: the KX720 driver from a shell. Every subcommand is a thin layer over
// the exported functions of libkxcmp.so; output is one item per line with
// tab-separated fields, so that scripts can cut and read it.
//
// Exit status: 0 success, 1 a driver call failed (function, status and its
// text on stderr), 2 a usage error (nothing was sent to any module).

#include <algorithm>
#include <charconv>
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

namespace {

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
constexpr int kChannels = 16;

using Args = std::vector<std::string_view>;

// ---- Reporting ------------------------------------------------------------

void report_failure(const char* function, ViStatus status, ViSession session);

// True when the driver call succeeded; otherwise says why on stderr.
bool check(const char* function, ViStatus status, ViSession session = VI_NULL) {
    if (status >= VI_SUCCESS) return true;
    report_failure(function, status, session);
    return false;
}

void report_failure(const char* function, ViStatus status, ViSession session) {
    ViChar message[kMessageSize] = {};
    kxcmp_error_message(session, status, message);
    message[kMessageSize - 1] = '\0';
    std::fprintf(stderr, "kxcmp: %s failed: 0x%08X %s\n", function, static_cast<unsigned>(status), message);
    if (status == VI_ERROR_LIBRARY_NFOUND) {
        const char* named = std::getenv("KXCMP_VISA_LIBRARY");
        std::fprintf(stderr, "kxcmp: no VISA library could be loaded (KXCMP_VISA_LIBRARY=%s)\n",
                     named ? named : "(unset)");
    }
    // "Instrument error" alone does not say what the module objected to: show
    // the oldest entry of its error queue, as the front panel does.
    if (status == kxcmp_ERROR_INSTRUMENT_ERROR && session != VI_NULL) {
        ViInt32 code = 0;
        ViChar text[kTextSize] = {};
        if (kxcmp_error_query(session, &code, text) >= VI_SUCCESS && code != 0) {
            text[kTextSize - 1] = '\0';
            text[std::strcspn(text, "\r\n")] = '\0';
            std::fprintf(stderr, "kxcmp: module error: %d %s\n", static_cast<int>(code), text);
        }
    }
}

// ---- Command log and sessions -------------------------------------------------

// The --log file; switched on just before the first driver call that reaches
// a module, so that a usage error creates no file.
std::string log_path;

bool start_logging() {
    return log_path.empty() ||
           check("kxcmp_enable_disable_SCPILog", kxcmp_enable_disable_SCPILog(kxcmp_SCPI_LOG, log_path.c_str()));
}

// One instrument session, closed when it goes out of scope (silently: the
// failure that ended the command has been reported already).
class Session {
public:
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() {
        if (handle_ != VI_NULL) kxcmp_close(handle_);
    }

    // Always with the identity check; reset only when asked for.
    bool open(std::string_view resource, bool reset) {
        if (!start_logging()) return false;
        const std::string name(resource);
        ViSession opened = VI_NULL;
        if (!check("kxcmp_init", kxcmp_init(name.c_str(), VI_TRUE, reset ? VI_TRUE : VI_FALSE, &opened))) return false;
        handle_ = opened;
        return true;
    }

    // The close of a command that succeeded so far, with its failure reported.
    bool close() {
        const ViSession closing = handle_;
        handle_ = VI_NULL;
        return check("kxcmp_close", kxcmp_close(closing));
    }

    ViSession get() const { return handle_; }

private:
    ViSession handle_ = VI_NULL;
};

// ---- Command-line values ------------------------------------------------------

// The whole text must be a decimal integer within [min, max].
std::optional<long> parse_integer(std::string_view text, long min, long max) {
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) return std::nullopt;
    return value;
}

// The whole text must be a decimal number (fixed or exponent form).
std::optional<double> parse_real(std::string_view text) {
    double value = 0.0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// ---- Help -----------------------------------------------------------------------

struct Command {
    const char* name;
    const char* usage;  // one or more "kxcmp ..." lines
    const char* help;   // what it does and prints
    int (*run)(const Args& args);
};

int run_scan(const Args& args);
int run_query(const Args& args);
int run_info(const Args& args);
int run_channels(const Args& args);
int run_read(const Args& args);
int run_status(const Args& args);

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
};

void print_usage_lines(FILE* out, const char* usage) {
    // Every line of a usage text is a "kxcmp ..." line; indent the later ones.
    std::string_view rest(usage);
    const char* lead = "Usage: ";
    while (!rest.empty()) {
        const size_t end = std::min(rest.find('\n'), rest.size());
        std::fprintf(out, "%s%.*s\n", lead, static_cast<int>(end), rest.data());
        lead = "       ";
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
}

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
        "  help [COMMAND]             this text, or one command's\n"
        "\n"
        "RESOURCE is a VISA resource name such as VXI0::24::INSTR (see kxcmp scan).\n"
        "info, channels, read and status open the module with an identity check and\n"
        "do not reset it; only query resets it.\n"
        "\n"
        "Options (before COMMAND):\n"
        "  --log FILE   write every command sent to the module to FILE, one per line\n"
        "               (FILE is emptied first; at most 127 characters)\n"
        "  -h, --help   this text; \"kxcmp COMMAND --help\" explains one command\n"
        "\n"
        "Output: one item per line, fields separated by a tab.\n"
        "Exit status: 0 success; 1 a driver call failed (the function, the status\n"
        "in hex and its text go to stderr); 2 usage error.\n",
        out);
}

void print_command_help(FILE* out, const Command& command) {
    print_usage_lines(out, command.usage);
    std::fputc('\n', out);
    std::fputs(command.help, out);
}

const Command* find_command(std::string_view name) {
    for (const Command& command : kCommands)
        if (name == command.name) return &command;
    return nullptr;
}

// Usage errors name the problem and the usage of the command concerned.
int usage_error(const Command* command, const std::string& problem) {
    std::fprintf(stderr, "kxcmp: %s\n", problem.c_str());
    if (command) print_usage_lines(stderr, command->usage);
    std::fprintf(stderr, "Try 'kxcmp %s%s--help'.\n", command ? command->name : "", command ? " " : "");
    return kExitUsage;
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// ---- scan ---------------------------------------------------------------------

int run_scan(const Args& args) {
    const Command* self = find_command("scan");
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
    if (count <= 0) {
        std::fputs("kxcmp: no KX720 found\n", stderr);
        return kExitOk;
    }
    for (ViInt16 i = 0; i < count; ++i) {
        std::printf(gpib_vxi == 1 ? "GPIB-VXI%d::%d::INSTR\t%d\t%d\n" : "VXI%d::%d::INSTR\t%d\t%d\n", interface[i],
                    logical_address[i], slot[i], logical_address[i]);
    }
    return kExitOk;
}

// ---- query --------------------------------------------------------------------

int run_query(const Args& args) {
    const Command* self = find_command("query");
    if (args.size() != 2) return usage_error(self, "query needs RESOURCE and TEXT");
    if (args[1].empty()) return usage_error(self, "TEXT must not be empty");

    Session session;
    if (!session.open(args[0], true)) return kExitDriver;
    const std::string command(args[1]);
    ViChar reply[kTextSize] = {};
    if (!check("kxcmp_direct_io", kxcmp_direct_io(session.get(), command.c_str(), reply), session.get()))
        return kExitDriver;
    if (!session.close()) return kExitDriver;

    reply[kTextSize - 1] = '\0';
    const size_t length = std::strlen(reply);
    if (length > 0) {
        std::fwrite(reply, 1, length, stdout);
        if (reply[length - 1] != '\n') std::fputc('\n', stdout);
    }
    return kExitOk;
}

// ---- info ---------------------------------------------------------------------

// Commands that inspect one module take exactly the resource name: 0 when
// they got it, else the exit status of the usage error.
int resource_only(const Args& args, const char* command) {
    if (args.size() == 1) return kExitOk;
    const Command* self = find_command(command);
    return args.empty() ? usage_error(self, "missing RESOURCE")
                        : usage_error(self, "unexpected argument " + quoted(args[1]));
}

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

    driver_revision[kTextSize - 1] = instrument_revision[kTextSize - 1] = self_test_message[kTextSize - 1] = '\0';
    std::printf("driver_revision\t%s\n", driver_revision);
    std::printf("instrument_revision\t%s\n", instrument_revision);
    std::printf("self_test_result\t%d\n", self_test_result);
    std::printf("self_test_message\t%s\n", self_test_message);
    return kExitOk;
}

// ---- channels -----------------------------------------------------------------

struct ChannelSettings {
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
    std::printf("%d\t%u\t%f\t%s\t%s\n", channel, static_cast<unsigned>(settings.enable),
                static_cast<double>(settings.threshold),
                settings.polarity == kxcmp_NORMAL_POLARITY ? "norm" : "inv",
                settings.range == kxcmp_100VOLTS_RANGE ? "100" : "10");
}

// What "channels ... set" was asked to change; unset fields keep the module's.
struct ChannelChange {
    ViInt16 channel = 0;
    std::optional<ViUInt16> enable;
    std::optional<ViReal32> threshold;
    std::optional<ViInt16> polarity;
    std::optional<ViInt16> range;
};

int parse_channel_change(const Args& args, const Command* self, ChannelChange& change) {
    const std::optional<long> channel = parse_integer(args[0], 1, kChannels);
    if (!channel) return usage_error(self, "CH must be a channel number 1..16, not " + quoted(args[0]));
    change.channel = static_cast<ViInt16>(*channel);
    if (args.size() == 1) return usage_error(self, "set needs at least one setting to change");

    std::vector<std::string_view> given;
    for (size_t i = 1; i < args.size(); i += 2) {
        const std::string_view option = args[i];
        if (i + 1 == args.size()) return usage_error(self, std::string(option) + " needs a value");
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
            if (!volts || !(threshold >= -10.0f && threshold <= 9.96f))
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
    const ViInt16 channels[1] = {change.channel};
    if (!query_channel(session, change.channel, settings)) return false;
    if (change.enable &&
        !check("kxcmp_enable_disable_channels", kxcmp_enable_disable_channels(session, *change.enable, channels, 1),
               session))
        return false;
    if (change.threshold || change.polarity || change.range) {
        const ViReal32 thresholds[1] = {change.threshold.value_or(settings.threshold)};
        const ViInt16 polarities[1] = {change.polarity.value_or(settings.polarity)};
        const ViInt16 ranges[1] = {change.range.value_or(settings.range)};
        if (!check("kxcmp_config_channels",
                   kxcmp_config_channels(session, channels, 1, thresholds, polarities, ranges), session))
            return false;
    }
    return query_channel(session, change.channel, settings);
}

int run_channels(const Args& args) {
    const Command* self = find_command("channels");
    if (args.empty()) return usage_error(self, "missing RESOURCE");
    ChannelChange change;
    const bool setting = args.size() > 1;
    if (setting) {
        if (args[1] != "set") return usage_error(self, "unexpected argument " + quoted(args[1]));
        if (args.size() == 2) return usage_error(self, "set needs CH");
        const int parsed = parse_channel_change(Args(args.begin() + 2, args.end()), self, change);
        if (parsed != kExitOk) return parsed;
    }

    Session session;
    if (!session.open(args[0], false)) return kExitDriver;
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
    char bits[kChannels + 1] = {};
    for (int k = 0; k < kChannels; ++k) bits[k] = (value >> k) & 1 ? '1' : '0';
    std::printf("%s\t0x%04X\t%s\n", name, static_cast<unsigned>(value), bits);
}

int run_read(const Args& args) {
    if (const int usage = resource_only(args, "read")) return usage;

    Session session;
    if (!session.open(args[0], false)) return kExitDriver;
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
    for (int i = 0; i < kMaxErrorEntries && !emptied; ++i) {
        ViInt32 code = 0;
        ViChar text[kTextSize] = {};
        if (!check("kxcmp_error_query", kxcmp_error_query(session.get(), &code, text), session.get()))
            return kExitDriver;
        text[kTextSize - 1] = '\0';
        text[std::strcspn(text, "\r\n")] = '\0';
        emptied = code == 0;
        if (!emptied) errors.push_back({code, text});
    }
    if (!session.close()) return kExitDriver;

    std::printf("stb\t0x%02X\t%d\n", static_cast<unsigned>(stb), static_cast<int>(stb));
    std::printf("esr\t0x%02X\t%d\n", static_cast<unsigned>(esr), static_cast<int>(esr));
    for (const Entry& entry : errors) std::printf("error\t%d\t%s\n", static_cast<int>(entry.code), entry.text.c_str());
    if (!emptied) std::fprintf(stderr, "kxcmp: error queue still not empty after %d entries\n", kMaxErrorEntries);
    return kExitOk;
}

// ---- main ---------------------------------------------------------------------

bool is_help(std::string_view arg) { return arg == "--help" || arg == "-h"; }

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
        if (path.empty() || path.size() > kMaxLogPath)
            return usage_error(nullptr, "--log FILE must be 1 to 127 characters long");
        log_path = path;
        next += 2;
    }
    if (next == args.size()) return usage_error(nullptr, "no command given");

    const std::string_view name = args[next];
    const Args rest(args.begin() + static_cast<std::ptrdiff_t>(next) + 1, args.end());
    if (name == "help") {
        if (rest.empty()) {
            print_help(stdout);
            return kExitOk;
        }
        const Command* command = rest.size() == 1 ? find_command(rest[0]) : nullptr;
        if (!command) return usage_error(nullptr, "help takes one command name");
        print_command_help(stdout, *command);
        return kExitOk;
    }
    const Command* command = find_command(name);
    if (!command) return usage_error(nullptr, "unknown command " + quoted(name));
    if (std::any_of(rest.begin(), rest.end(), is_help)) {
        print_command_help(stdout, *command);
        return kExitOk;
    }
    return command->run(rest);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(Args(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        // Only allocation can throw here.
        std::fprintf(stderr, "kxcmp: %s\n", error.what());
        return kExitDriver;
    }
}
