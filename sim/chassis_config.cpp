#include "chassis_config.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "chassis_util.h"
#include "kxsim.h"
#include "status_text.h"

namespace kxsim {

const char* const kDefaultChassisText =
    "# The built-in default chassis of the KX720 simulator.\n"
    "interface VXI 0\n"
    "device la 0 slot 0 manf 0xF0A model 0x001 idn Simulated Systems,VXI Embedded Controller,0,1.0\n"
    "kx720 la 24 slot 3\n"
    "device la 32 slot 4 manf 0xF0B model 0x120 idn Simulated Systems,Digital Multimeter,32,1.0\n"
    "kx720 la 40 slot 6\n";

namespace {

constexpr size_t kMaxText = 1 << 20;
constexpr size_t kMaxLine = 1024;
constexpr size_t kMaxInterfaces = 64;
constexpr size_t kMaxIdn = 255;
constexpr double kMaxVolts = 1000.0;
constexpr double kMaxPeriod = 1e6;

// Thrown by the parsers for the line being read; parse_chassis adds its number.
struct BadLine {
    std::string message;
};

// An open file descriptor, closed when it goes out of scope.
struct Descriptor {
    int value;
    explicit Descriptor(int fd) : value(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (value >= 0) ::close(value);
    }
};

// Splits off the next blank-separated token of rest.
std::string_view next_token(std::string_view& rest) {
    size_t i = 0;
    while (i < rest.size() && std::isspace(static_cast<unsigned char>(rest[i]))) ++i;
    size_t j = i;
    while (j < rest.size() && !std::isspace(static_cast<unsigned char>(rest[j]))) ++j;
    std::string_view token = rest.substr(i, j - i);
    rest.remove_prefix(j);
    return token;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Decimal or 0x-hexadecimal integer, whole token, within [lo, hi].
long parse_integer(std::string_view token, const char* what, long lo, long hi) {
    std::string s(token);
    int base = 10;
    size_t start = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (s.size() > start + 2 && s[start] == '0' && (s[start + 1] == 'x' || s[start + 1] == 'X')) base = 16;
    char* end = nullptr;
    errno = 0;
    long v = s.empty() ? 0 : std::strtol(s.c_str(), &end, base);
    if (s.empty() || errno != 0 || end != s.c_str() + s.size() || v < lo || v > hi)
        throw BadLine{std::string("bad ") + what + " '" + s + "' (expected " + std::to_string(lo) + " to " +
                   std::to_string(hi) + ")"};
    return v;
}

double parse_real(std::string_view token, const char* what, double lo, double hi) {
    std::string s(token);
    char* end = nullptr;
    double v = s.empty() ? 0 : std::strtod(s.c_str(), &end);
    if (s.empty() || end != s.c_str() + s.size() || !std::isfinite(v) || v < lo || v > hi)
        throw BadLine{std::string("bad ") + what + " '" + s + "'"};
    return v;
}

std::string_view require(std::string_view& rest, const char* what) {
    std::string_view t = next_token(rest);
    if (t.empty()) throw BadLine{std::string("missing ") + what};
    return t;
}

void parse_interface(std::string_view rest, ChassisConfig& config) {
    std::string type = upper(require(rest, "interface type (VXI or GPIB-VXI)"));
    InterfaceConfig intf;
    if (type == "VXI")
        intf.type = InterfaceType::vxi;
    else if (type == "GPIB-VXI")
        intf.type = InterfaceType::gpib_vxi;
    else
        throw BadLine{"unknown interface type '" + type + "' (expected VXI or GPIB-VXI)"};
    intf.number = static_cast<uint16_t>(parse_integer(require(rest, "interface number"), "interface number", 0, 255));
    if (!next_token(rest).empty()) throw BadLine{"unexpected text after the interface number"};
    for (const InterfaceConfig& other : config.interfaces)
        if (other.type == intf.type && other.number == intf.number)
            throw BadLine{"interface " + type + " " + std::to_string(intf.number) + " is described twice"};
    if (config.interfaces.size() >= kMaxInterfaces) throw BadLine{"too many interfaces"};
    config.interfaces.push_back(std::move(intf));
}

void parse_instrument(bool is_kx720, std::string_view rest, ChassisConfig& config) {
    if (config.interfaces.empty()) throw BadLine{"an instrument must follow an 'interface' line"};
    InterfaceConfig& intf = config.interfaces.back();
    InstrumentConfig inst;
    inst.is_kx720 = is_kx720;
    if (is_kx720) {
        inst.manufacturer_id = kManufacturerId;
        inst.model_code = kModelCode;
    } else {
        inst.idn = "Simulated Systems,Generic Instrument,0,1.0";
    }
    bool have_la = false, have_slot = false, have_manf = false, have_model = false;
    for (std::string_view key = next_token(rest); !key.empty(); key = next_token(rest)) {
        std::string k = upper(key);
        if (k == "IDN") {
            std::string_view text = trim(rest);
            if (text.empty()) throw BadLine{"missing idn text"};
            if (text.size() > kMaxIdn) throw BadLine{"idn text longer than 255 characters"};
            inst.idn = std::string(text);
            break;  // the identification runs to the end of the line
        }
        std::string_view value = require(rest, ("value of " + std::string(key)).c_str());
        if (k == "LA") {
            inst.la = static_cast<uint8_t>(parse_integer(value, "logical address", 0, 255));
            have_la = true;
        } else if (k == "SLOT") {
            inst.slot = static_cast<int16_t>(parse_integer(value, "slot", -1, 12));
            have_slot = true;
        } else if (k == "MANF") {
            inst.manufacturer_id = static_cast<uint16_t>(parse_integer(value, "manufacturer id", 0, 0xFFF));
            have_manf = true;
        } else if (k == "PSEUDO" && is_kx720) {
            inst.register_interface = parse_integer(value, "pseudo (the stored register interface)", 0, 1) == 1;
        } else if (k == "MODEL") {
            inst.model_code = static_cast<uint16_t>(parse_integer(value, "model code", 0, 0xFFFF));
            have_model = true;
        } else {
            throw BadLine{"unknown key '" + std::string(key) + "' (expected la, slot, manf, model" +
                       (is_kx720 ? ", pseudo" : "") + " or idn)"};
        }
    }
    if (!have_la) throw BadLine{"missing 'la <logical address>'"};
    if (!have_slot) throw BadLine{"missing 'slot <slot>' (-1 when not known)"};
    if (!is_kx720 && (!have_manf || !have_model)) throw BadLine{"a device needs 'manf <id>' and 'model <code>'"};
    for (const InstrumentConfig& other : intf.instruments)
        if (other.la == inst.la) throw BadLine{"logical address " + std::to_string(inst.la) + " is used twice"};
    intf.instruments.push_back(std::move(inst));
}

void parse_setup(std::string_view rest, ChassisConfig& config) {
    if (config.interfaces.empty() || config.interfaces.back().instruments.empty() ||
        !config.interfaces.back().instruments.back().is_kx720)
        throw BadLine{"a 'setup' line must follow a 'kx720' line"};
    const std::string_view text = trim(rest);
    if (text.empty()) throw BadLine{"missing the program message to send"};
    config.interfaces.back().instruments.back().setup.emplace_back(text);
}

void parse_replay_line(std::string_view rest, ChassisConfig& config, size_t line_number) {
    if (config.interfaces.empty() || config.interfaces.back().instruments.empty() ||
        !config.interfaces.back().instruments.back().is_kx720)
        throw BadLine{"a 'replay' line must follow a 'kx720' line"};
    InstrumentConfig& inst = config.interfaces.back().instruments.back();
    if (!inst.replay.empty()) throw BadLine{"a kx720 takes one 'replay' line"};
    // The path may hold blanks; a last word "loop" is the option.
    std::string_view text = trim(rest);
    if (text.size() >= 5 && upper(text.substr(text.size() - 5)) == " LOOP") {
        inst.replay_loop = true;
        text = trim(text.substr(0, text.size() - 5));
    }
    if (text.empty()) throw BadLine{"missing the record to replay (a CSV or VCD file)"};
    inst.replay = std::string(text);
    inst.replay_line = line_number;
}

// The KXSIM_OP_ identifier of a VISA operation's name ("viRead").
int operation_by_name(std::string_view name) {
#define KXSIM_OP_BY_NAME(op, ...) \
    if (name == #op) return KXSIM_OP_##op;
    KX_VISA_OPERATIONS(KXSIM_OP_BY_NAME)
    KX_VISA_EXTRA_OPERATIONS(KXSIM_OP_BY_NAME)
    KX_VISA_VOID_OPERATIONS(KXSIM_OP_BY_NAME)
#undef KXSIM_OP_BY_NAME
    return -1;
}

ViStatus parse_status(std::string_view token) {
    ViStatus status = 0;
    if (status_by_name(upper(token), status)) return status;
    if (!token.empty() && (token[0] == '-' || std::isdigit(static_cast<unsigned char>(token[0]))))
        return static_cast<ViStatus>(parse_integer(token, "status", -0x80000000L, 0xFFFFFFFFL));
    throw BadLine{"unknown status '" + std::string(token) + "' (expected a VISA status name such as VI_ERROR_TMO)"};
}

constexpr double kMaxScheduleTime = 1e6;

void parse_at(std::string_view rest, ChassisConfig& config) {
    using Action = ScheduledFault::Action;
    ScheduledFault f;
    f.at = parse_real(require(rest, "time (seconds after the chassis is loaded)"), "time", 0, kMaxScheduleTime);
    const std::string what = upper(require(rest, "fault (fail, short-write, stick-response, raise-esr, self-test, "
                                                 "signal, power-cycle or clear-faults)"));
    // An optional "nth <n>" after the arguments of fail and short-write.
    auto nth = [&] {
        std::string_view key = next_token(rest);
        if (key.empty()) return;
        if (upper(key) != "NTH") throw BadLine{"unknown key '" + std::string(key) + "' (expected nth)"};
        f.nth = static_cast<unsigned>(parse_integer(require(rest, "value of nth"), "nth", 1, 1000000));
    };
    if (what == "FAIL") {
        std::string_view op = require(rest, "operation (such as viRead)");
        f.op = operation_by_name(op);
        if (f.op < 0) throw BadLine{"unknown operation '" + std::string(op) + "' (expected a VISA name such as viRead)"};
        f.status = parse_status(require(rest, "status (such as VI_ERROR_TMO)"));
        nth();
    } else if (what == "SHORT-WRITE") {
        f.action = Action::short_write;
        f.value = parse_integer(require(rest, "bytes accepted"), "bytes accepted", 0, 0xFFFFFFFFL);
        nth();
    } else if (what == "CLEAR-FAULTS") {
        f.action = Action::clear_faults;
    } else {
        if (config.interfaces.empty() || config.interfaces.back().instruments.empty())
            throw BadLine{"'" + what.substr(0, 40) + "' must follow the instrument it acts on"};
        const InterfaceConfig& intf = config.interfaces.back();
        const InstrumentConfig& inst = intf.instruments.back();
        f.on_instrument = true;
        f.type = intf.type;
        f.intf = intf.number;
        f.la = inst.la;
        if (what == "STICK-RESPONSE") {
            f.action = Action::stick_response;
            std::string_view v = require(rest, "Response register value (or release)");
            f.value = upper(v) == "RELEASE" ? -1 : parse_integer(v, "Response register value", 0, 0xFFFF);
        } else if (what == "RAISE-ESR") {
            f.action = Action::raise_esr;
            f.value = parse_integer(require(rest, "event status bits"), "event status bits", 0, 0xFF);
        } else if (what == "SIGNAL") {
            f.action = Action::signal;
            f.value = parse_integer(require(rest, "Status/ID word"), "Status/ID word", 0, 0xFFFF);
        } else if (what == "SELF-TEST" || what == "POWER-CYCLE") {
            if (!inst.is_kx720) throw BadLine{"'" + what + "' acts on a kx720 only"};
            if (what == "POWER-CYCLE") {
                f.action = Action::power_cycle;
            } else {
                f.action = Action::self_test;
                std::string v = upper(require(rest, "fail or pass"));
                if (v != "FAIL" && v != "PASS") throw BadLine{"bad self-test '" + v + "' (expected fail or pass)"};
                f.value = v == "FAIL";
            }
        } else {
            throw BadLine{"unknown fault '" + std::string(what.substr(0, 40)) +
                          "' (expected fail, short-write, stick-response, raise-esr, self-test, signal, "
                          "power-cycle or clear-faults)"};
        }
    }
    if (!next_token(rest).empty()) throw BadLine{"unexpected text after the fault"};
    // Kept in time order; lines of one time in the order written.
    auto later = std::upper_bound(config.schedule.begin(), config.schedule.end(), f.at,
                                  [](double t, const ScheduledFault& g) { return t < g.at; });
    if (config.schedule.size() >= 65536) throw BadLine{"more than 65536 'at' lines"};
    config.schedule.insert(later, f);
}

void parse_input(std::string_view rest, ChassisConfig& config) {
    if (config.interfaces.empty() || config.interfaces.back().instruments.empty() ||
        !config.interfaces.back().instruments.back().is_kx720)
        throw BadLine{"an 'input' line must follow a 'kx720' line"};
    InstrumentConfig& inst = config.interfaces.back().instruments.back();

    std::string_view channels = require(rest, "channel (1 to 16, a range such as 2-5, or all)");
    long first = 1, last = 16;
    if (upper(channels) != "ALL") {
        size_t dash = channels.find('-');
        first = parse_integer(channels.substr(0, dash), "channel", 1, 16);
        last = dash == std::string_view::npos ? first : parse_integer(channels.substr(dash + 1), "channel", 1, 16);
        if (last < first) throw BadLine{"bad channel range '" + std::string(channels) + "'"};
    }

    Stimulus s;
    std::string wave = upper(require(rest, "waveform (constant, square, sine or ramp)"));
    if (wave == "CONSTANT") {
        s.waveform = Waveform::constant;
        s.offset = parse_real(require(rest, "voltage"), "voltage", -kMaxVolts, kMaxVolts);
    } else {
        if (wave == "SQUARE")
            s.waveform = Waveform::square;
        else if (wave == "SINE")
            s.waveform = Waveform::sine;
        else if (wave == "RAMP")
            s.waveform = Waveform::ramp;
        else
            throw BadLine{"unknown waveform '" + wave + "' (expected constant, square, sine or ramp)"};
        bool have_period = false;
        for (std::string_view key = next_token(rest); !key.empty(); key = next_token(rest)) {
            std::string k = upper(key);
            std::string_view value = require(rest, ("value of " + std::string(key)).c_str());
            if (k == "OFFSET") {
                s.offset = parse_real(value, "offset", -kMaxVolts, kMaxVolts);
            } else if (k == "AMPLITUDE") {
                s.amplitude = parse_real(value, "amplitude", 0, kMaxVolts);
            } else if (k == "PERIOD") {
                s.period = parse_real(value, "period", 0, kMaxPeriod);
                if (!(s.period > 0)) throw BadLine{"the period must be greater than 0"};
                have_period = true;
            } else {
                throw BadLine{"unknown key '" + std::string(key) + "' (expected offset, amplitude or period)"};
            }
        }
        if (!have_period) throw BadLine{"missing 'period <seconds>'"};
    }
    if (!next_token(rest).empty()) throw BadLine{"unexpected text after the voltage"};
    for (long ch = first; ch <= last; ++ch) inst.inputs[static_cast<size_t>(ch - 1)] = s;
}

}  // namespace

ViStatus read_text_file(const char* path, size_t limit, const char* what, std::string& text, std::string& error) {
    // Opened without blocking and checked through the descriptor, so that a
    // FIFO without a writer cannot stall the caller and the file checked is
    // the one read.
    const std::string noun = std::string("the ") + what + " file";
    Descriptor fd{::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (fd.value < 0) {
        error = "cannot open " + noun;
        return VI_ERROR_FILE_ACCESS;
    }
    struct stat info {};
    if (::fstat(fd.value, &info) != 0) {
        error = "cannot open " + noun;
        return VI_ERROR_FILE_ACCESS;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "not a regular file";
        return VI_ERROR_FILE_ACCESS;
    }
    const std::string too_large =
        std::string(what) + " file larger than " + std::to_string(limit >> 20) + " MiB";
    if (static_cast<uint64_t>(info.st_size) > limit) {
        error = too_large;
        return VI_ERROR_FILE_IO;
    }
    text.clear();
    text.reserve(static_cast<size_t>(info.st_size));
    char buf[65536];
    for (;;) {
        ssize_t got = ::read(fd.value, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = "cannot read " + noun;
            return VI_ERROR_FILE_IO;
        }
        if (got == 0) return VI_SUCCESS;
        text.append(buf, static_cast<size_t>(got));
        if (text.size() > limit) {
            error = too_large;
            return VI_ERROR_FILE_IO;
        }
    }
}

ViStatus read_chassis_file(const char* path, std::string& text, std::string& error) {
    return read_text_file(path, kMaxText, "chassis", text, error);
}

std::optional<ChassisConfig> parse_chassis(std::string_view text, std::string& error) {
    if (text.size() > kMaxText) {
        error = "description larger than 1 MiB";
        return std::nullopt;
    }
    ChassisConfig config;
    size_t line_number = 0;
    while (!text.empty()) {
        ++line_number;
        size_t cut = text.find('\n');
        std::string_view line = text.substr(0, cut);
        text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
        try {
            if (line.size() > kMaxLine) throw BadLine{"line longer than 1024 characters"};
            if (line.find('\0') != std::string_view::npos) throw BadLine{"zero byte in the line"};
            std::string_view rest = line;
            std::string_view keyword = next_token(rest);
            if (keyword.empty() || keyword[0] == '#') continue;
            std::string k = upper(keyword);
            if (k == "INTERFACE")
                parse_interface(rest, config);
            else if (k == "KX720")
                parse_instrument(true, rest, config);
            else if (k == "DEVICE")
                parse_instrument(false, rest, config);
            else if (k == "INPUT")
                parse_input(rest, config);
            else if (k == "SETUP")
                parse_setup(rest, config);
            else if (k == "REPLAY")
                parse_replay_line(rest, config, line_number);
            else if (k == "AT")
                parse_at(rest, config);
            else
                throw BadLine{"unknown keyword '" + std::string(keyword) +
                           "' (expected interface, kx720, device, input, setup, replay or at)"};
        } catch (const BadLine& bad) {
            error = "line " + std::to_string(line_number) + ": " + bad.message;
            return std::nullopt;
        }
    }
    return config;
}

ViStatus load_replays(ChassisConfig& config, const std::string& base_dir, std::string& error) {
    for (InterfaceConfig& intf : config.interfaces)
        for (InstrumentConfig& inst : intf.instruments) {
            if (inst.replay.empty()) continue;
            const std::string path =
                inst.replay[0] == '/' || base_dir.empty() ? inst.replay : base_dir + "/" + inst.replay;
            std::string why;
            if (ViStatus st = read_replay_file(path, inst.replay_steps, why); st != VI_SUCCESS) {
                error = "line " + std::to_string(inst.replay_line) + ": replay " + inst.replay + ": " + why;
                return st;
            }
        }
    return VI_SUCCESS;
}

}  // namespace kxsim
