#include "kx720_commands.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <type_traits>

#include "scpi_params.h"

namespace kxsim {

namespace {

using scpi::get_int;
using scpi::get_polarity;
using scpi::get_real;
using scpi::get_switch;
using scpi::Param;
using scpi::ParamKind;
using scpi::Unit;

constexpr int64_t kDebounceMaxSteps = 65536;
// The debounce time arrives with six decimals; accept what rounds to the
// limits 9.6e-06 and 0.6291456.
constexpr double kDebounceMin = 9.6e-6 - 0.5e-6;
constexpr double kDebounceMax = 0.6291456 + 0.5e-6;

using HandlerFunction = Error (*)(Module&, const Unit&);

// A handler and the number of parameters its form takes; dispatch checks
// the count before the handler runs.
struct Handler {
    HandlerFunction run = nullptr;
    uint8_t min_params = 0;
    uint8_t max_params = 0;
};

struct Command {
    std::string_view pattern;  // "INPut:MASK"; an optional node in brackets: "SYSTem:ERRor:[NEXT]"
    Handler set;
    Handler query;
};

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

// Applies a settings change to every channel the unit's parameter
// `list_index` names.
template <class Apply>
Error for_channels(Module& s, const Unit& u, size_t list_index, Apply apply, bool rebuild) {
    scpi::ChannelList list;
    if (Error e = get_channels(u, list_index, list); e != Error::no_error) return e;
    for (size_t i = 0; i < list.count; ++i) {
        Channel& ch = s.channels[list.channels[i] - 1];
        apply(ch.settings);
        s.retune(ch, rebuild, s.now);
    }
    return Error::no_error;
}

// ---- Handlers --------------------------------------------------------------

Error set_nothing(Module&, const Unit&) { return Error::no_error; }

Error set_cls(Module& s, const Unit&) {
    s.esr = 0;
    s.error_count = 0;
    return Error::no_error;
}

Error set_rst(Module& s, const Unit&) {
    s.reset_settings(s.now);
    return Error::no_error;
}

Error set_opc(Module& s, const Unit&) {
    s.esr |= kEsrOpc;  // no operation is ever left pending
    return Error::no_error;
}

template <auto Field, long Max, uint8_t Ignored = 0>
Error set_register(Module& s, const Unit& u) {
    long v = 0;
    if (Error e = get_int(u.params[0], 0, Max, v); e != Error::no_error) return e;
    s.*Field = static_cast<std::remove_reference_t<decltype(s.*Field)>>(v & ~long{Ignored});
    return Error::no_error;
}

template <auto Field>
Error query_register(Module& s, const Unit&) {
    s.reply_uint(s.*Field);
    return Error::no_error;
}

Error query_value(Module& s, unsigned long v) {
    s.reply_uint(v);
    return Error::no_error;
}

Error query_idn(Module& s, const Unit&) {
    s.reply_text(s.idn);
    return Error::no_error;
}

Error query_esr(Module& s, const Unit&) {
    Error e = query_value(s, s.esr);
    if (e == Error::no_error) s.esr = 0;
    return e;
}

Error query_stb(Module& s, const Unit&) { return query_value(s, s.status_byte()); }
Error query_opc(Module& s, const Unit&) { return query_value(s, 1); }
Error query_zero(Module& s, const Unit&) { return query_value(s, 0); }

Error query_tst(Module& s, const Unit&) {
    Error e = query_value(s, s.self_test_fails ? 1 : 0);
    if (e == Error::no_error && s.self_test_fails) s.push_error(Error::self_test_failed);
    return e;
}

Error query_error(Module& s, const Unit&) {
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

Error query_version(Module& s, const Unit&) {
    s.reply_text("1999.0");
    return Error::no_error;
}

Error set_status_preset(Module& s, const Unit&) {
    s.oper_enable = 0;
    return Error::no_error;
}

// -- INPut --

Error set_mask(Module& s, const Unit& u) {
    bool on = false;
    if (Error e = get_switch(u.params[0], on); e != Error::no_error) return e;
    return for_channels(s, u, 1, [on](ChannelSettings& c) { c.enabled = on; }, false);
}

// INPut:OFFSet: the comparator threshold, kept as a step code.
Error set_threshold(Module& s, const Unit& u) {
    double volts = 0;
    if (Error e = get_real(u.params[0], {{"V", 1.0}, {"MV", 1e-3}}, volts); e != Error::no_error) return e;
    if (!(volts >= kThresholdMin - 5e-7 && volts <= kThresholdMax + 5e-7)) return Error::data_out_of_range;
    int code = std::clamp(static_cast<int>(std::lround((volts - kThresholdMin) * (1.0 / kThresholdStep))), 0,
                          kThresholdCodes - 1);
    return for_channels(s, u, 1, [code](ChannelSettings& c) { c.threshold = code; }, true);
}

Error set_polarity(Module& s, const Unit& u) {
    bool inverted = false;
    if (Error e = get_polarity(u.params[0], inverted); e != Error::no_error) return e;
    return for_channels(s, u, 1, [inverted](ChannelSettings& c) { c.inverted = inverted; }, false);
}

Error set_range(Module& s, const Unit& u) {
    double volts = 0;
    if (Error e = get_real(u.params[0], {{"V", 1.0}}, volts); e != Error::no_error) return e;
    if (volts != 10.0 && volts != 100.0) return Error::illegal_parameter_value;
    bool range100 = volts == 100.0;
    return for_channels(s, u, 1, [range100](ChannelSettings& c) { c.range100 = range100; }, true);
}

// Channel queries answer one value per listed channel, joined by commas.
template <class Format>
Error query_channels(Module& s, const Unit& u, Format format) {
    scpi::ChannelList list;
    if (Error e = get_channels(u, 0, list); e != Error::no_error) return e;
    std::string& out = s.reply();
    for (size_t i = 0; i < list.count; ++i) {
        if (i) out += ',';
        format(out, s.channels[list.channels[i] - 1].settings);
    }
    return Error::no_error;
}

Error query_mask(Module& s, const Unit& u) {
    return query_channels(s, u, [](std::string& out, const ChannelSettings& c) { out += c.enabled ? '1' : '0'; });
}

Error query_threshold(Module& s, const Unit& u) {
    return query_channels(s, u, [](std::string& out, const ChannelSettings& c) {
        // Whole hundredths of a volt, so the stored code prints exactly.
        int centivolts = static_cast<int>(kThresholdMin * 100) + c.threshold * 4;
        char buf[16];
        std::snprintf(buf, sizeof buf, "%s%d.%02d", centivolts < 0 ? "-" : "", std::abs(centivolts) / 100,
                      std::abs(centivolts) % 100);
        out += buf;
    });
}

Error query_polarity(Module& s, const Unit& u) {
    return query_channels(s, u, [](std::string& out, const ChannelSettings& c) { out += c.inverted ? "INV" : "NORM"; });
}

Error query_range(Module& s, const Unit& u) {
    return query_channels(s, u, [](std::string& out, const ChannelSettings& c) { out += c.range100 ? "100" : "10"; });
}

Error set_debounce(Module& s, const Unit& u) {
    double seconds = 0;
    if (Error e = get_real(u.params[0], {{"S", 1.0}, {"MS", 1e-3}, {"US", 1e-6}}, seconds); e != Error::no_error)
        return e;
    if (!(seconds >= kDebounceMin && seconds <= kDebounceMax)) return Error::data_out_of_range;
    s.debounce_steps = std::clamp<int64_t>(std::llround(seconds / kDebounceStep), 1, kDebounceMaxSteps);
    return Error::no_error;
}

Error query_debounce(Module& s, const Unit&) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", static_cast<double>(s.debounce_steps * 96) / 1e7);
    s.reply_text(buf);
    return Error::no_error;
}

// -- OUTPut and INHOUSE switches --

template <bool Module::*Field>
Error set_output_polarity(Module& s, const Unit& u) {
    return get_polarity(u.params[0], s.*Field);
}

template <bool Module::*Field>
Error query_output_polarity(Module& s, const Unit&) {
    s.reply_text(s.*Field ? "INV" : "NORM");
    return Error::no_error;
}

template <bool Module::*Field>
Error set_switch(Module& s, const Unit& u) {
    return get_switch(u.params[0], s.*Field);
}

template <bool Module::*Field>
Error query_switch(Module& s, const Unit&) {
    return query_value(s, s.*Field ? 1 : 0);
}

// Writing 1 clears the latch once and leaves clear-on-read on.
Error set_clear_latch(Module& s, const Unit& u) {
    Error e = set_switch<&Module::clear_latch>(s, u);
    if (e == Error::no_error && s.clear_latch) s.latch = s.cond;
    return e;
}

// -- FETCh --

Error query_raw(Module& s, const Unit&) { return query_value(s, s.raw_bits()); }
Error query_cond(Module& s, const Unit&) { return query_value(s, s.cond); }

// With clear-latch on, reading the latch clears it: what stays latched is
// what is active at that moment.
Error query_latched(Module& s, const Unit&) {
    Error e = query_value(s, s.latch);
    if (e == Error::no_error && s.clear_latch) s.latch = s.cond;
    return e;
}

// ---- The table ---------------------------------------------------------------

// {handler, fewest, most parameters}; a form without a handler is an
// undefined header.
const Command kCommon[] = {
    {"*CLS", {set_cls}, {}},
    {"*ESE", {set_register<&Module::ese, 255>, 1, 1}, {query_register<&Module::ese>}},
    {"*ESR", {}, {query_esr}},
    {"*IDN", {}, {query_idn}},
    {"*OPC", {set_opc}, {query_opc}},
    {"*RST", {set_rst}, {}},
    {"*SRE", {set_register<&Module::sre, 255, kStbMss>, 1, 1}, {query_register<&Module::sre>}},
    {"*STB", {}, {query_stb}},
    {"*TST", {}, {query_tst}},
    {"*WAI", {set_nothing}, {}},
    {{}, {}, {}},
};

// Channel commands take a value and an optional channel list; their queries
// an optional channel list.
const Command kCommands[] = {
    {"INPut:MASK", {set_mask, 1, 2}, {query_mask, 0, 1}},
    {"INPut:OFFSet", {set_threshold, 1, 2}, {query_threshold, 0, 1}},
    {"INPut:POLarity", {set_polarity, 1, 2}, {query_polarity, 0, 1}},
    {"INPut:RANGe", {set_range, 1, 2}, {query_range, 0, 1}},
    {"INPut:DEBounce", {set_debounce, 1, 1}, {query_debounce}},
    {"FETCh:RAW", {}, {query_raw}},
    {"FETCh:CONDition", {}, {query_cond}},
    {"FETCh:LATChed", {}, {query_latched}},
    {"OUTPut:POLarity:EXTernal:LATChed", {set_output_polarity<&Module::latched_inverted>, 1, 1},
     {query_output_polarity<&Module::latched_inverted>}},
    {"OUTPut:POLarity:EXTernal:INTerrupt", {set_output_polarity<&Module::interrupt_inverted>, 1, 1},
     {query_output_polarity<&Module::interrupt_inverted>}},
    // PSEUDO? reports the setting in force; a new one waits for power-on.
    {"INHOUSE:PSEUDO", {set_switch<&Module::pseudo_stored>, 1, 1}, {query_switch<&Module::pseudo_active>}},
    {"INHOUSE:REG_ENABLE", {set_switch<&Module::reg_enable>, 1, 1}, {query_switch<&Module::reg_enable>}},
    {"INHOUSE:REGINT", {set_switch<&Module::regint>, 1, 1}, {query_switch<&Module::regint>}},
    {"INHOUSE:CLEAR_LATCH", {set_clear_latch, 1, 1}, {query_switch<&Module::clear_latch>}},
    {"STATus:OPERation:[EVENt]", {}, {query_zero}},
    {"STATus:OPERation:CONDition", {}, {query_zero}},
    {"STATus:OPERation:ENABle", {set_register<&Module::oper_enable, 65535>, 1, 1},
     {query_register<&Module::oper_enable>}},
    {"STATus:PRESet", {set_status_preset}, {}},
    {"SYSTem:ERRor:[NEXT]", {}, {query_error}},
    {"SYSTem:VERSion", {}, {query_version}},
    {{}, {}, {}},
};

}  // namespace

Error dispatch(Module& m, const Unit& u) {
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
            for (size_t i = 0; i < m.path_count; ++i) full[n++] = m.path[i];
        for (size_t i = 0; i < u.node_count; ++i) full[n++] = u.nodes[i];
        for (const Command* c = kCommands; !c->pattern.empty() && !found; ++c)
            if (scpi::header_matches(c->pattern, full.data(), n)) found = c;
        if (found) {
            m.path_count = std::min(n - 1, scpi::kMaxNodes);
            std::copy_n(full.begin(), m.path_count, m.path.begin());
        }
    }
    const Handler* h = found ? (u.query ? &found->query : &found->set) : nullptr;
    if (h == nullptr || h->run == nullptr) return Error::undefined_header;
    if (u.param_count < h->min_params) return Error::missing_parameter;
    if (u.param_count > h->max_params) return Error::parameter_not_allowed;
    return h->run(m, u);
}

}  // namespace kxsim
