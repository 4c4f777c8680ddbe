// The simulated KX720: the word-serial message exchange (input buffer, reply
// queue, Response register), the IEEE 488.2 status structure with its SCPI
// error queue, the command set, and the glue between commands, inputs and
// interrupts. The parser lives in scpi_parse.cpp, the channel model in
// inputs.cpp.
#include "kx720.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "inputs.h"
#include "scpi_errors.h"
#include "scpi_parse.h"

namespace kxsim {

namespace {

using scpi::Param;
using scpi::ParamKind;
using scpi::Unit;

constexpr size_t kInputLimit = 4096;    // bytes of one program message
constexpr size_t kOutputLimit = 65536;  // bytes of one reply message
constexpr size_t kErrorQueueSize = 16;
constexpr size_t kMaxInterrupts = 1024;  // held for the chassis between two advances

// Thresholds: a DAC of 500 codes from -10.00 V in steps of 0.04 V, so that
// +9.96 V is the top code.
constexpr int kThresholdCodes = 500;
constexpr double kThresholdStep = 0.04;
constexpr double kThresholdMin = -10.0;
constexpr double kThresholdMax = 9.96;
constexpr int kThresholdZero = 250;  // 0.00 V

constexpr int64_t kDebounceMaxSteps = 65536;
// The debounce time arrives with six decimals; accept what rounds to the
// limits 9.6e-06 and 0.6291456.
constexpr double kDebounceMin = 9.6e-6 - 0.5e-6;
constexpr double kDebounceMax = 0.6291456 + 0.5e-6;

constexpr uint16_t kResponseIdle = 0x5B80;
constexpr uint16_t kResponseReplyWaiting = 0x2000 | 0x0400;  // DOR and Read Ready

constexpr uint8_t kCodeInputInterrupt = 0x7B;
constexpr uint8_t kCodeServiceRequest = 0x7D;

constexpr uint8_t kStbLatch = 0x01;
constexpr uint8_t kStbErrorQueue = 0x04;
constexpr uint8_t kStbMav = 0x10;
constexpr uint8_t kStbEsb = 0x20;
constexpr uint8_t kStbMss = 0x40;

double threshold_volts(int code) { return kThresholdMin + code * kThresholdStep; }

bool is_command_error(Error e) { return esr_bit(e) == kEsrCommandError; }

Error wrong_type(const Param& p) {
    switch (p.kind) {
    case ParamKind::number: return Error::numeric_data_not_allowed;
    case ParamKind::chars: return Error::character_data_not_allowed;
    case ParamKind::string: return Error::string_data_not_allowed;
    case ParamKind::list: return Error::expression_data_not_allowed;
    }
    return Error::data_type_error;
}

Error count_params(const Unit& u, size_t min, size_t max) {
    if (u.param_count < min) return Error::missing_parameter;
    if (u.param_count > max) return Error::parameter_not_allowed;
    return Error::no_error;
}

// A number in a unit: `units` lists the suffixes allowed and their factors.
struct SuffixFactor {
    std::string_view suffix;
    double factor;
};

Error get_real(const Param& p, std::initializer_list<SuffixFactor> units, double& value) {
    if (p.kind != ParamKind::number) return wrong_type(p);
    value = p.number;
    if (p.suffix.empty()) return Error::no_error;
    if (units.size() == 0) return Error::suffix_not_allowed;
    for (const SuffixFactor& u : units) {
        if (scpi::iequal(p.suffix, u.suffix)) {
            value *= u.factor;
            return Error::no_error;
        }
    }
    return Error::invalid_suffix;
}

Error get_int(const Param& p, long min, long max, long& value) {
    double v = 0;
    if (Error e = get_real(p, {}, v); e != Error::no_error) return e;
    if (!(v >= min - 0.5 && v < max + 0.5)) return Error::data_out_of_range;
    value = std::lround(v);
    return Error::no_error;
}

// 0/1, or ON/OFF.
Error get_switch(const Param& p, bool& value) {
    if (p.kind == ParamKind::chars) {
        if (scpi::iequal(p.text, "ON") || scpi::iequal(p.text, "OFF")) {
            value = scpi::iequal(p.text, "ON");
            return Error::no_error;
        }
        return Error::illegal_parameter_value;
    }
    long v = 0;
    if (Error e = get_int(p, 0, 1, v); e != Error::no_error) return e;
    value = v == 1;
    return Error::no_error;
}

// NORMal or INVerted; true for inverted.
Error get_polarity(const Param& p, bool& inverted) {
    if (p.kind != ParamKind::chars) return wrong_type(p);
    if (scpi::mnemonic_matches("NORMal", p.text)) {
        inverted = false;
    } else if (scpi::mnemonic_matches("INVerted", p.text)) {
        inverted = true;
    } else {
        return Error::illegal_parameter_value;
    }
    return Error::no_error;
}

// The channels a unit names with its parameter `index`: a channel list, a
// single channel number, or every channel when the parameter is absent.
Error get_channels(const Unit& u, size_t index, scpi::ChannelList& list) {
    if (index >= u.param_count) {
        list.count = kChannels;
        for (int c = 0; c < kChannels; ++c) list.channels[c] = static_cast<uint8_t>(c + 1);
        return Error::no_error;
    }
    const Param& p = u.params[index];
    if (p.kind == ParamKind::list) return scpi::parse_channel_list(p.text, 1, kChannels, list);
    long channel = 0;
    if (Error e = get_int(p, 1, kChannels, channel); e != Error::no_error) return e;
    list.count = 1;
    list.channels[0] = static_cast<uint8_t>(channel);
    return Error::no_error;
}

struct ChannelSettings {
    int threshold = kThresholdZero;  // DAC code
    bool inverted = false;
    bool range100 = false;
    bool enabled = false;
};

struct Channel {
    ChannelSettings settings;
    Stimulus stimulus;
    Signal signal;
    ChannelState state;

    bool polarized() const { return state.raw != settings.inverted; }
    // In the 100 V range the input passes a 10:1 divider before the
    // comparator, so the threshold stands for ten times its value.
    double input_threshold() const {
        return threshold_volts(settings.threshold) * (settings.range100 ? 10.0 : 1.0);
    }
};



// Everything the module is and does; Kx720::State is this under the name the
// header declares.
struct Module {
    using Handler = Error (*)(Module&, const Unit&);
    struct Command {
        std::string_view pattern;  // "INPut:MASK"; an optional node in brackets: "SYSTem:ERRor:[NEXT]"
        Handler set;
        Handler query;
    };
    static const Command kCommon[];
    static const Command kCommands[];

    uint8_t la = 0;
    std::string idn;
    bool self_test_fails = false;

    // Message exchange.
    std::string in;
    bool overrun = false;
    std::string out;
    size_t out_pos = 0;
    size_t reply_units = 0;  // replies in the message being executed
    bool deadlocked = false;
    std::array<std::string_view, scpi::kMaxNodes> path{};  // the current node of a compound command
    size_t path_count = 0;

    // Status structure.
    uint8_t esr = 0, ese = 0, sre = 0;
    uint16_t oper_enable = 0;
    std::array<Error, kErrorQueueSize> errors{};
    size_t error_count = 0;
    bool request = false;  // the status byte's request summary as last seen

    // Settings kept in the module.
    std::array<Channel, kChannels> channels{};
    int64_t debounce_steps = 1;
    bool interrupt_inverted = false;
    bool latched_inverted = false;
    bool pseudo_stored = false;  // INHOUSE:PSEUDO as written
    bool pseudo_active = false;  // the setting in force since power-on
    bool reg_enable = false;
    bool regint = true;
    bool clear_latch = false;

    // Inputs and interrupts.
    double now = 0.0;
    uint16_t cond = 0;
    uint16_t latch = 0;
    std::vector<Interrupt> pending;
    std::vector<double> rise_times;

    Module(uint8_t la_, std::string idn_);
    void power_on(double t);
    void reset_settings(double t);

    void push_error(Error e);
    Error pop_error();

    // Message exchange.
    void take(const char* bytes, size_t n);
    void finish_message();
    void execute(std::string_view message);
    Error dispatch(const Unit& u);
    std::string& reply();
    void reply_uint(unsigned long v);
    void reply_text(std::string_view text) { reply().append(text); }

    // Status.
    uint8_t status_summary() const;
    uint8_t status_byte() const;
    bool requesting() const { return (status_summary() & sre & ~kStbMss) != 0; }
    void check_request(double t);
    bool interrupts_allowed() const { return pseudo_active && reg_enable; }
    void raise(double t, uint8_t code);

    // Inputs.
    double debounce() const { return static_cast<double>(debounce_steps) * kDebounceStep; }
    uint16_t raw_bits() const;
    uint16_t cond_bits() const;
    void retune(Channel& ch, bool rebuild, double t);
    void settle(double t);
    void sync(double t);
    double first_rise(double t) const;

    template <class Apply>
    Error for_channels(const Unit& u, size_t list_index, Apply apply, bool rebuild);
};

Module::Module(uint8_t la_, std::string idn_) : la(la_), idn(std::move(idn_)) {
    if (idn.empty()) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "KX Instruments,KX720,0720%03u,2.10", la);
        idn = buf;
    }
    idn = idn.substr(0, std::min(idn.find('\n'), size_t{256}));
    in.reserve(kInputLimit);
    out.reserve(1024);
    pending.reserve(64);
    for (Channel& ch : channels) ch.signal.edges.reserve(4);
    power_on(0.0);
}

// Power on: every setting at its power-on value, the stored register-
// interface setting in force, Power On in the event status register.
void Module::power_on(double t) {
    in.clear();
    overrun = false;
    out.clear();
    out_pos = 0;
    esr = kEsrPowerOn;
    ese = sre = 0;
    oper_enable = 0;
    error_count = 0;
    pseudo_active = pseudo_stored;
    reg_enable = false;
    regint = true;
    clear_latch = false;
    reset_settings(t);
    request = requesting();
}

// *RST: channels, debounce, output polarities and the latch. The status
// structure, the register-interface switches and the inputs stay.
void Module::reset_settings(double t) {
    debounce_steps = 1;
    interrupt_inverted = latched_inverted = false;
    for (Channel& ch : channels) {
        ch.settings = ChannelSettings{};
        retune(ch, true, t);
        ch.state.debounced = ch.polarized();
        ch.state.last_edge = t;
    }
    cond = cond_bits();
    latch = cond;
}

void Module::push_error(Error e) {
    esr |= esr_bit(e);
    if (error_count < kErrorQueueSize)
        errors[error_count++] = e;
    else
        errors[kErrorQueueSize - 1] = Error::queue_overflow;
}

Error Module::pop_error() {
    if (error_count == 0) return Error::no_error;
    Error e = errors[0];
    std::copy(errors.begin() + 1, errors.begin() + static_cast<long>(error_count), errors.begin());
    --error_count;
    return e;
}

// ---- Message exchange ------------------------------------------------------

// Bytes of a message up to (not including) its terminator.
void Module::take(const char* bytes, size_t n) {
    if (in.empty() && !overrun) {
        while (n > 0 && static_cast<unsigned char>(*bytes) <= ' ') {
            ++bytes;
            --n;
        }
        if (n == 0) return;
        // A new message while a reply is still unread: the reply is lost.
        if (out_pos < out.size()) {
            push_error(Error::query_interrupted);
            out.clear();
            out_pos = 0;
        }
    }
    size_t room = kInputLimit - in.size();
    if (n > room) overrun = true;
    in.append(bytes, std::min(n, room));
}

void Module::finish_message() {
    if (overrun)
        push_error(Error::input_buffer_overrun);  // the whole message is dropped
    else if (!in.empty())
        execute(in);
    in.clear();
    overrun = false;
}

void Module::execute(std::string_view message) {
    if (out_pos < out.size()) push_error(Error::query_interrupted);
    out.clear();
    out_pos = 0;
    reply_units = 0;
    deadlocked = false;
    path_count = 0;
    Unit u;
    size_t pos = 0;
    while (pos < message.size()) {
        Error e = scpi::parse_unit(message, pos, u);
        if (e == Error::no_error && !u.empty) e = dispatch(u);
        settle(now);
        if (out.size() > kOutputLimit && !deadlocked) {
            deadlocked = true;
            push_error(Error::query_deadlocked);
        }
        if (deadlocked) out.clear();
        if (e == Error::no_error) continue;
        push_error(e);
        // After a command error the rest of the message cannot be trusted.
        if (is_command_error(e)) break;
    }
    if (!out.empty()) out += '\n';
}

Error Module::dispatch(const Unit& u) {
    const Command* found = nullptr;
    if (u.common) {
        for (const Command* c = kCommon; !c->pattern.empty() && !found; ++c)
            if (scpi::iequal(c->pattern.substr(1), u.nodes[0])) found = c;
    } else {
        // A header without a leading colon after ';' continues from the
        // current node of the previous header.
        std::array<std::string_view, 2 * scpi::kMaxNodes> full{};
        size_t n = 0;
        if (!u.absolute)
            for (size_t i = 0; i < path_count; ++i) full[n++] = path[i];
        for (size_t i = 0; i < u.node_count; ++i) full[n++] = u.nodes[i];
        auto matches = [&](auto& self, std::string_view pattern, size_t at) -> bool {
            if (pattern.empty()) return at == n;
            size_t colon = pattern.find(':');
            std::string_view word = pattern.substr(0, colon);
            std::string_view rest = colon == std::string_view::npos ? std::string_view{} : pattern.substr(colon + 1);
            bool optional = word.front() == '[';
            if (optional) word = word.substr(1, word.size() - 2);
            if (at < n && scpi::mnemonic_matches(word, full[at]) && self(self, rest, at + 1)) return true;
            return optional && self(self, rest, at);
        };
        for (const Command* c = kCommands; !c->pattern.empty() && !found; ++c)
            if (matches(matches, c->pattern, 0)) found = c;
        if (found) {
            path_count = std::min(n - 1, scpi::kMaxNodes);
            std::copy_n(full.begin(), path_count, path.begin());
        }
    }
    Handler h = found ? (u.query ? found->query : found->set) : nullptr;
    if (!h) return Error::undefined_header;
    return h(*this, u);
}

std::string& Module::reply() {
    if (reply_units++ > 0) out += ';';
    return out;
}

void Module::reply_uint(unsigned long v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    reply().append(buf, r.ptr);
}

// ---- Status ----------------------------------------------------------------

uint8_t Module::status_summary() const {
    uint8_t v = 0;
    if (latch) v |= kStbLatch;
    if (error_count) v |= kStbErrorQueue;
    if (!out.empty()) v |= kStbMav;
    if (esr & ese) v |= kStbEsb;
    return v;
}

uint8_t Module::status_byte() const {
    uint8_t v = status_summary();
    return requesting() ? static_cast<uint8_t>(v | kStbMss) : v;
}

void Module::raise(double t, uint8_t code) {
    if (pending.size() < kMaxInterrupts)
        pending.push_back({t, static_cast<uint16_t>((code << 8) | la)});
}

// The service request goes out as an interrupt when the status byte starts
// requesting and the module answers through the status byte (REGINT 0).
void Module::check_request(double t) {
    bool r = requesting();
    if (r && !request && interrupts_allowed() && !regint) raise(t, kCodeServiceRequest);
    request = r;
}

// ---- Inputs ----------------------------------------------------------------

uint16_t Module::raw_bits() const {
    uint16_t v = 0;
    for (int c = 0; c < kChannels; ++c)
        if (channels[c].state.raw) v |= static_cast<uint16_t>(1u << c);
    return v;
}

uint16_t Module::cond_bits() const {
    uint16_t v = 0;
    for (int c = 0; c < kChannels; ++c)
        if (channels[c].state.debounced && channels[c].settings.enabled) v |= static_cast<uint16_t>(1u << c);
    return v;
}

// After a change of a channel's settings or stimulus at time t: the
// comparator is re-evaluated, and a change of its output after polarity
// starts a new debounce interval.
void Module::retune(Channel& ch, bool rebuild, double t) {
    bool before = ch.polarized();
    if (rebuild) ch.signal.build(ch.stimulus, ch.input_threshold());
    place(ch.signal, ch.state, t);
    if (ch.polarized() != before) ch.state.last_edge = t;
}

// After a command at time t: a channel whose conditioned output turned on
// raises the input interrupt and enters the latch.
void Module::settle(double t) {
    uint16_t c = cond_bits();
    uint16_t rising = c & ~cond;
    cond = c;
    latch |= c;
    if (rising && interrupts_allowed() && regint) raise(t, kCodeInputInterrupt);
}

// Brings the inputs from `now` up to t, collecting the interrupts raised on
// the way.
void Module::sync(double t) {
    if (!(t > now) || !std::isfinite(t)) return;
    bool record = interrupts_allowed() && regint;
    rise_times.clear();
    uint16_t seen = 0;
    double first = INFINITY;
    for (int c = 0; c < kChannels; ++c) {
        Channel& ch = channels[c];
        Rises r;
        if (record) {
            r.times = &rise_times;
            r.cap = kMaxInterrupts;
        }
        run_channel(ch.signal, ch.settings.inverted, ch.settings.enabled, debounce(), ch.state, t, r);
        if (r.seen) seen |= static_cast<uint16_t>(1u << c);
        if (r.count) first = std::min(first, r.first);
    }
    now = t;
    uint16_t latch_before = latch;
    cond = cond_bits();
    latch |= seen | cond;
    if (record && !rise_times.empty()) {
        // Channels rising at the same moment make one interrupt.
        std::sort(rise_times.begin(), rise_times.end());
        auto end = std::unique(rise_times.begin(), rise_times.end());
        for (auto it = rise_times.begin(); it != end; ++it) raise(*it, kCodeInputInterrupt);
    }
    check_request(latch_before == 0 && latch != 0 && std::isfinite(first) ? first : t);
}

// The first moment after t at which a conditioned output turns on, looking
// far enough ahead for every channel to have shown its periodic behaviour.
double Module::first_rise(double t) const {
    double first = INFINITY;
    for (const Channel& ch : channels) {
        if (!ch.settings.enabled) continue;
        double horizon = now + debounce() + (ch.signal.periodic ? 4.0 * ch.signal.period : 0.0);
        ChannelState copy = ch.state;
        Rises r;
        r.stop_at_first = true;
        run_channel(ch.signal, ch.settings.inverted, true, debounce(), copy, std::nextafter(horizon, INFINITY), r);
        if (r.count) first = std::min(first, r.first);
    }
    return std::max(first, t);
}

template <class Apply>
Error Module::for_channels(const Unit& u, size_t list_index, Apply apply, bool rebuild) {
    scpi::ChannelList list;
    if (Error e = get_channels(u, list_index, list); e != Error::no_error) return e;
    for (size_t i = 0; i < list.count; ++i) {
        Channel& ch = channels[list.channels[i] - 1];
        apply(ch.settings);
        retune(ch, rebuild, now);
    }
    return Error::no_error;
}

// ---- Commands --------------------------------------------------------------



using State = Module;

Error set_nothing(State&, const Unit& u) { return count_params(u, 0, 0); }

Error set_cls(State& s, const Unit& u) {
    if (Error e = count_params(u, 0, 0); e != Error::no_error) return e;
    s.esr = 0;
    s.error_count = 0;
    return Error::no_error;
}

Error set_rst(State& s, const Unit& u) {
    if (Error e = count_params(u, 0, 0); e != Error::no_error) return e;
    s.reset_settings(s.now);
    return Error::no_error;
}

Error set_opc(State& s, const Unit& u) {
    if (Error e = count_params(u, 0, 0); e != Error::no_error) return e;
    s.esr |= kEsrOpc;  // no operation is ever left pending
    return Error::no_error;
}

template <auto Field, long Max, uint8_t Ignored = 0>
Error set_register(State& s, const Unit& u) {
    if (Error e = count_params(u, 1, 1); e != Error::no_error) return e;
    long v = 0;
    if (Error e = get_int(u.params[0], 0, Max, v); e != Error::no_error) return e;
    s.*Field = static_cast<std::remove_reference_t<decltype(s.*Field)>>(v & ~long{Ignored});
    return Error::no_error;
}

template <auto Field>
Error query_register(State& s, const Unit& u) {
    if (Error e = count_params(u, 0, 0); e != Error::no_error) return e;
    s.reply_uint(s.*Field);
    return Error::no_error;
}

Error query_value(State& s, const Unit& u, unsigned long v) {
    if (Error e = count_params(u, 0, 0); e != Error::no_error) return e;
    s.reply_uint(v);
    return Error::no_error;
}

Error query_idn(State& s, const Unit& u) {
    if (Error e = count_params(u, 0, 0); e != Error::no_error) return e;
    s.reply_text(s.idn);
    return Error::no_error;
}

Error query_esr(State& s, const Unit& u) {
    Error e = query_value(s, u, s.esr);
    if (e == Error::no_error) s.esr = 0;
    return e;
}

Error query_stb(State& s, const Unit& u) { return query_value(s, u, s.status_byte()); }
Error query_opc(State& s, const Unit& u) { return query_value(s, u, 1); }
Error query_zero(State& s, const Unit& u) { return query_value(s, u, 0); }

Error query_tst(State& s, const Unit& u) {
    Error e = query_value(s, u, s.self_test_fails ? 1 : 0);
    if (e == Error::no_error && s.self_test_fails) s.push_error(Error::self_test_failed);
    return e;
}

Error query_error(State& s, const Unit& u) {
    if (Error e = count_params(u, 0, 0); e != Error::no_error) return e;
    Error err = s.pop_error();
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<int>(err));
    std::string& out = s.reply();
    out.append(buf, r.ptr);
    out += ",\"";
    out += error_text(err);
    out += '"';
    return Error::no_error;
}

Error query_version(State& s, const Unit& u) {
    if (Error e = count_params(u, 0, 0); e != Error::no_error) return e;
    s.reply_text("1999.0");
    return Error::no_error;
}

Error set_status_preset(State& s, const Unit& u) {
    if (Error e = count_params(u, 0, 0); e != Error::no_error) return e;
    s.oper_enable = 0;
    return Error::no_error;
}

// -- INPut --

Error set_mask(State& s, const Unit& u) {
    if (Error e = count_params(u, 1, 2); e != Error::no_error) return e;
    bool on = false;
    if (Error e = get_switch(u.params[0], on); e != Error::no_error) return e;
    return s.for_channels(u, 1, [on](ChannelSettings& c) { c.enabled = on; }, false);
}

Error set_offset(State& s, const Unit& u) {
    if (Error e = count_params(u, 1, 2); e != Error::no_error) return e;
    double volts = 0;
    if (Error e = get_real(u.params[0], {{"V", 1.0}, {"MV", 1e-3}}, volts); e != Error::no_error) return e;
    if (!(volts >= kThresholdMin - 5e-7 && volts <= kThresholdMax + 5e-7)) return Error::data_out_of_range;
    int code = std::clamp(static_cast<int>(std::lround((volts - kThresholdMin) * (1.0 / kThresholdStep))), 0,
                          kThresholdCodes - 1);
    return s.for_channels(u, 1, [code](ChannelSettings& c) { c.threshold = code; }, true);
}

Error set_polarity(State& s, const Unit& u) {
    if (Error e = count_params(u, 1, 2); e != Error::no_error) return e;
    bool inverted = false;
    if (Error e = get_polarity(u.params[0], inverted); e != Error::no_error) return e;
    return s.for_channels(u, 1, [inverted](ChannelSettings& c) { c.inverted = inverted; }, false);
}

Error set_range(State& s, const Unit& u) {
    if (Error e = count_params(u, 1, 2); e != Error::no_error) return e;
    double volts = 0;
    if (Error e = get_real(u.params[0], {{"V", 1.0}}, volts); e != Error::no_error) return e;
    if (volts != 10.0 && volts != 100.0) return Error::illegal_parameter_value;
    bool range100 = volts == 100.0;
    return s.for_channels(u, 1, [range100](ChannelSettings& c) { c.range100 = range100; }, true);
}

// Channel queries answer one value per listed channel, joined by commas.
template <class Format>
Error query_channels(State& s, const Unit& u, Format format) {
    if (Error e = count_params(u, 0, 1); e != Error::no_error) return e;
    scpi::ChannelList list;
    if (Error e = get_channels(u, 0, list); e != Error::no_error) return e;
    std::string& out = s.reply();
    for (size_t i = 0; i < list.count; ++i) {
        if (i) out += ',';
        format(out, s.channels[list.channels[i] - 1].settings);
    }
    return Error::no_error;
}

Error query_mask(State& s, const Unit& u) {
    return query_channels(s, u, [](std::string& out, const ChannelSettings& c) { out += c.enabled ? '1' : '0'; });
}

Error query_offset(State& s, const Unit& u) {
    return query_channels(s, u, [](std::string& out, const ChannelSettings& c) {
        // Whole hundredths of a volt, so the stored code prints exactly.
        int centivolts = static_cast<int>(kThresholdMin * 100) + c.threshold * 4;
        char buf[16];
        std::snprintf(buf, sizeof buf, "%s%d.%02d", centivolts < 0 ? "-" : "", std::abs(centivolts) / 100,
                      std::abs(centivolts) % 100);
        out += buf;
    });
}

Error query_polarity(State& s, const Unit& u) {
    return query_channels(s, u, [](std::string& out, const ChannelSettings& c) { out += c.inverted ? "INV" : "NORM"; });
}

Error query_range(State& s, const Unit& u) {
    return query_channels(s, u, [](std::string& out, const ChannelSettings& c) { out += c.range100 ? "100" : "10"; });
}

Error set_debounce(State& s, const Unit& u) {
    if (Error e = count_params(u, 1, 1); e != Error::no_error) return e;
    double seconds = 0;
    if (Error e = get_real(u.params[0], {{"S", 1.0}, {"MS", 1e-3}, {"US", 1e-6}}, seconds); e != Error::no_error)
        return e;
    if (!(seconds >= kDebounceMin && seconds <= kDebounceMax)) return Error::data_out_of_range;
    s.debounce_steps = std::clamp<int64_t>(std::llround(seconds / kDebounceStep), 1, kDebounceMaxSteps);
    return Error::no_error;
}

Error query_debounce(State& s, const Unit& u) {
    if (Error e = count_params(u, 0, 0); e != Error::no_error) return e;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", static_cast<double>(s.debounce_steps * 96) / 1e7);
    s.reply_text(buf);
    return Error::no_error;
}

// -- OUTPut and INHOUSE switches --

template <bool State::*Field>
Error set_output_polarity(State& s, const Unit& u) {
    if (Error e = count_params(u, 1, 1); e != Error::no_error) return e;
    return get_polarity(u.params[0], s.*Field);
}

template <bool State::*Field>
Error query_output_polarity(State& s, const Unit& u) {
    if (Error e = count_params(u, 0, 0); e != Error::no_error) return e;
    s.reply_text(s.*Field ? "INV" : "NORM");
    return Error::no_error;
}

template <bool State::*Field>
Error set_switch(State& s, const Unit& u) {
    if (Error e = count_params(u, 1, 1); e != Error::no_error) return e;
    return get_switch(u.params[0], s.*Field);
}

template <bool State::*Field>
Error query_switch(State& s, const Unit& u) {
    return query_value(s, u, s.*Field ? 1 : 0);
}

// Writing 1 clears the latch once and leaves clear-on-read on.
Error set_clear_latch(State& s, const Unit& u) {
    Error e = set_switch<&State::clear_latch>(s, u);
    if (e == Error::no_error && s.clear_latch) s.latch = s.cond;
    return e;
}

// -- FETCh --

Error query_raw(State& s, const Unit& u) { return query_value(s, u, s.raw_bits()); }
Error query_cond(State& s, const Unit& u) { return query_value(s, u, s.cond); }

// With clear-latch on, reading the latch clears it: what stays latched is
// what is active at that moment.
Error query_latched(State& s, const Unit& u) {
    Error e = query_value(s, u, s.latch);
    if (e == Error::no_error && s.clear_latch) s.latch = s.cond;
    return e;
}



const Module::Command Module::kCommon[] = {
    {"*CLS", set_cls, nullptr},
    {"*ESE", set_register<&State::ese, 255>, query_register<&State::ese>},
    {"*ESR", nullptr, query_esr},
    {"*IDN", nullptr, query_idn},
    {"*OPC", set_opc, query_opc},
    {"*RST", set_rst, nullptr},
    {"*SRE", set_register<&State::sre, 255, kStbMss>, query_register<&State::sre>},
    {"*STB", nullptr, query_stb},
    {"*TST", nullptr, query_tst},
    {"*WAI", set_nothing, nullptr},
    {{}, nullptr, nullptr},
};

const Module::Command Module::kCommands[] = {
    {"INPut:MASK", set_mask, query_mask},
    {"INPut:OFFSet", set_offset, query_offset},
    {"INPut:POLarity", set_polarity, query_polarity},
    {"INPut:RANGe", set_range, query_range},
    {"INPut:DEBounce", set_debounce, query_debounce},
    {"FETCh:RAW", nullptr, query_raw},
    {"FETCh:CONDition", nullptr, query_cond},
    {"FETCh:LATChed", nullptr, query_latched},
    {"OUTPut:POLarity:EXTernal:LATChed", set_output_polarity<&State::latched_inverted>,
     query_output_polarity<&State::latched_inverted>},
    {"OUTPut:POLarity:EXTernal:INTerrupt", set_output_polarity<&State::interrupt_inverted>,
     query_output_polarity<&State::interrupt_inverted>},
    // PSEUDO? reports the setting in force; a new one waits for power-on.
    {"INHOUSE:PSEUDO", set_switch<&State::pseudo_stored>, query_switch<&State::pseudo_active>},
    {"INHOUSE:REG_ENABLE", set_switch<&State::reg_enable>, query_switch<&State::reg_enable>},
    {"INHOUSE:REGINT", set_switch<&State::regint>, query_switch<&State::regint>},
    {"INHOUSE:CLEAR_LATCH", set_clear_latch, query_switch<&State::clear_latch>},
    {"STATus:OPERation:[EVENt]", nullptr, query_zero},
    {"STATus:OPERation:CONDition", nullptr, query_zero},
    {"STATus:OPERation:ENABle", set_register<&State::oper_enable, 65535>, query_register<&State::oper_enable>},
    {"STATus:PRESet", set_status_preset, nullptr},
    {"SYSTem:ERRor:[NEXT]", nullptr, query_error},
    {"SYSTem:VERSion", nullptr, query_version},
    {{}, nullptr, nullptr},
};

}  // namespace

struct Kx720::State : Module {
    using Module::Module;
};

// ---- The chassis' interface --------------------------------------------------

Kx720::Kx720(uint8_t la, std::string idn) : state_(std::make_unique<State>(la, std::move(idn))) {}

Kx720::~Kx720() = default;

void Kx720::write(std::string_view bytes, bool end, double now) {
    State& s = *state_;
    s.sync(now);
    const char* p = bytes.data();
    size_t n = bytes.size();
    // A line feed ends a program message as END does.
    while (n > 0) {
        const void* lf = std::memchr(p, '\n', n);
        size_t chunk = lf ? static_cast<size_t>(static_cast<const char*>(lf) - p) : n;
        s.take(p, chunk);
        if (!lf) break;
        s.finish_message();
        p += chunk + 1;
        n -= chunk + 1;
    }
    if (end) s.finish_message();
    s.check_request(s.now);
}

size_t Kx720::reply_pending() const { return state_->out.size() - state_->out_pos; }

size_t Kx720::read(char* buffer, size_t capacity, bool& end) {
    State& s = *state_;
    end = false;
    size_t left = s.out.size() - s.out_pos;
    if (left == 0) {
        // Reading with no query sent.
        s.push_error(Error::query_unterminated);
        s.check_request(s.now);
        return 0;
    }
    size_t n = std::min(left, capacity);
    std::memcpy(buffer, s.out.data() + s.out_pos, n);
    s.out_pos += n;
    if (s.out_pos == s.out.size()) {
        end = true;
        s.out.clear();
        s.out_pos = 0;
        s.check_request(s.now);
    }
    return n;
}

uint16_t Kx720::response_register() const {
    return reply_pending() ? kResponseIdle | kResponseReplyWaiting : kResponseIdle;
}

void Kx720::device_clear() {
    State& s = *state_;
    s.in.clear();
    s.overrun = false;
    s.out.clear();
    s.out_pos = 0;
    s.check_request(s.now);
}

void Kx720::power_cycle(double now) {
    State& s = *state_;
    s.sync(now);
    s.power_on(s.now);
}

void Kx720::set_stimulus(int channel, const Stimulus& stimulus, double now) {
    if (channel < 1 || channel > kChannels) return;
    State& s = *state_;
    s.sync(now);
    Channel& ch = s.channels[channel - 1];
    ch.stimulus = sanitize(stimulus);
    ch.state.origin = s.now;  // phase zero
    s.retune(ch, true, s.now);
    s.settle(s.now);
    s.check_request(s.now);
}

void Kx720::fail_self_test(bool fail) { state_->self_test_fails = fail; }

uint8_t Kx720::status_byte() const { return state_->status_byte(); }

void Kx720::raise_esr(uint8_t bits) {
    state_->esr |= bits;
    state_->check_request(state_->now);
}

void Kx720::advance(double now, std::vector<Interrupt>& raised) {
    State& s = *state_;
    s.sync(now);
    raised.insert(raised.end(), s.pending.begin(), s.pending.end());
    s.pending.clear();
}

double Kx720::next_interrupt_time(double now) const {
    const State& s = *state_;
    if (!s.pending.empty()) return std::max(now, s.pending.front().time);
    if (!s.interrupts_allowed()) return INFINITY;
    if (s.regint) return s.first_rise(now);
    // Through the status byte only the latch can start a request by itself.
    bool latch_would_request = s.latch == 0 && (s.sre & kStbLatch) && !s.requesting();
    return latch_would_request ? s.first_rise(now) : INFINITY;
}

}  // namespace kxsim
