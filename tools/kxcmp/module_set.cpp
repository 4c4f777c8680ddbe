// kxcmp set: the settings of the whole module (debounce, the two interrupt
// output polarities, the register-interface switches, the status masks),
// without a reset. Every value is checked against the driver's limits before
// anything is sent; a setting the driver takes together with others that were
// not given is completed from the module's current values, read first.
#include <charconv>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>

#include "subcommands.h"
#include "numbers.h"
#include "session.h"

namespace kxtool {

namespace {

struct ModuleChange {
    std::optional<double> debounce;
    std::optional<ViUInt16> irq_polarity, latched_irq_polarity;
    std::optional<ViUInt16> reg_interface, reg_mask, iack_response, clear_latch;
    std::optional<ViInt16> sre, ese, oper_enable;
};

enum class Kind { seconds, polarity, switch_value, mask };

// One option of the command: its name, what it takes, where it goes.
struct Option {
    const char* name;
    Kind kind;
    std::optional<ViUInt16> ModuleChange::*switch_field;  // polarity and switch_value
    std::optional<ViInt16> ModuleChange::*mask_field;     // mask
};

constexpr Option kOptions[] = {
    {"--debounce", Kind::seconds, nullptr, nullptr},
    {"--irq-polarity", Kind::polarity, &ModuleChange::irq_polarity, nullptr},
    {"--latched-irq-polarity", Kind::polarity, &ModuleChange::latched_irq_polarity, nullptr},
    {"--reg-interface", Kind::switch_value, &ModuleChange::reg_interface, nullptr},
    {"--reg-mask", Kind::switch_value, &ModuleChange::reg_mask, nullptr},
    {"--iack-response", Kind::switch_value, &ModuleChange::iack_response, nullptr},
    {"--clear-latch", Kind::switch_value, &ModuleChange::clear_latch, nullptr},
    {"--sre", Kind::mask, nullptr, &ModuleChange::sre},
    {"--ese", Kind::mask, nullptr, &ModuleChange::ese},
    {"--oper-enable", Kind::mask, nullptr, &ModuleChange::oper_enable},
};

// A status mask 0..255, in decimal or as 0xHH.
std::optional<long> parse_mask(std::string_view text) {
    if (!text.starts_with("0x") && !text.starts_with("0X")) return parse_integer(text, 0, 255);
    text.remove_prefix(2);
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0 || value > 255)
        return std::nullopt;
    return value;
}

int parse_value(const Command& self, const Option& option, std::string_view value, ModuleChange& change) {
    const std::string refusal = std::string(option.name) + " takes ";
    switch (option.kind) {
        case Kind::seconds: {
            // The driver's own comparison, in double precision; NaN fails it.
            const std::optional<double> seconds = parse_real(value);
            if (!seconds || !(*seconds >= kxcmp_MIN_DEBOUNCE && *seconds <= kxcmp_MAX_DEBOUNCE))
                return usage_error(&self, refusal + "seconds from 9.6e-06 to 0.6291456, not " + quoted(value));
            change.debounce = *seconds;
            return kExitOk;
        }
        case Kind::polarity:
            if (value == "norm") change.*option.switch_field = kxcmp_NORMAL_POLARITY;
            else if (value == "inv") change.*option.switch_field = kxcmp_INVERTED_POLARITY;
            else return usage_error(&self, refusal + "norm or inv, not " + quoted(value));
            return kExitOk;
        case Kind::switch_value: {
            const std::optional<long> on = parse_integer(value, 0, 1);
            if (!on) return usage_error(&self, refusal + "0 or 1, not " + quoted(value));
            change.*option.switch_field = static_cast<ViUInt16>(*on);
            return kExitOk;
        }
        case Kind::mask: {
            const std::optional<long> mask = parse_mask(value);
            if (!mask) return usage_error(&self, refusal + "a mask 0..255 (or 0x00..0xFF), not " + quoted(value));
            change.*option.mask_field = static_cast<ViInt16>(*mask);
            return kExitOk;
        }
    }
    return kExitOk;
}

// The register-interface switches go to the driver in one call that always
// sends the interface switch itself, and the module reports only the setting
// in force, not one stored for the next power-on. So the switches are given
// as the driver takes them: the interface always, below it the mask and the
// clear-latch switch when it is 1, below the mask the acknowledge response
// when the mask is 1; nothing below a switch that is 0.
int check_register_interface(const Command& self, const ModuleChange& change) {
    const bool below_interface = change.reg_mask || change.clear_latch || change.iack_response;
    if (!change.reg_interface) {
        if (!below_interface) return kExitOk;
        return usage_error(&self, "--reg-mask, --clear-latch and --iack-response go with --reg-interface 1");
    }
    if (*change.reg_interface == 0) {
        if (below_interface)
            return usage_error(&self, "--reg-interface 0 conflicts with --reg-mask, --clear-latch and "
                                      "--iack-response: they count only while the register interface is on");
        return kExitOk;
    }
    if (!change.reg_mask || !change.clear_latch)
        return usage_error(&self, "--reg-interface 1 needs --reg-mask and --clear-latch too");
    if (*change.reg_mask == 0 && change.iack_response)
        return usage_error(&self, "--reg-mask 0 conflicts with --iack-response: it counts only while the mask is on");
    if (*change.reg_mask == 1 && !change.iack_response)
        return usage_error(&self, "--reg-mask 1 needs --iack-response too");
    return kExitOk;
}

// RESOURCE, then option and value pairs, each option once, in any order;
// the first bad word is the one reported.
int parse_module_change(const Command& self, const Args& args, ModuleChange& change) {
    if (args.empty()) return usage_error(&self, "missing RESOURCE");
    if (args.size() == 1) return usage_error(&self, "set needs at least one setting to change");
    bool given[std::size(kOptions)] = {};
    for (size_t i = 1; i < args.size(); i += 2) {
        const std::string_view name = args[i];
        size_t k = 0;
        while (k < std::size(kOptions) && name != kOptions[k].name) ++k;
        if (k == std::size(kOptions)) return usage_error(&self, "unknown option " + quoted(name));
        if (given[k]) return usage_error(&self, std::string(name) + " given twice");
        given[k] = true;
        if (i + 1 == args.size()) return usage_error(&self, std::string(name) + " needs a value");
        if (const int refused = parse_value(self, kOptions[k], args[i + 1], change)) return refused;
    }
    return check_register_interface(self, change);
}

// What was not given of a setting the driver takes as a whole, read from
// the module.
bool complete_from_module(ViSession session, ModuleChange& change) {
    if (change.irq_polarity.has_value() != change.latched_irq_polarity.has_value()) {
        ViUInt16 irq = 0, latched = 0;
        if (!check("kxcmp_query_interrupt_polarity", kxcmp_query_interrupt_polarity(session, &irq, &latched),
                   session))
            return false;
        if (!change.irq_polarity) change.irq_polarity = irq;
        if (!change.latched_irq_polarity) change.latched_irq_polarity = latched;
    }
    const struct {
        std::optional<ViInt16>& mask;
        ViInt16 selector;
    } masks[] = {{change.sre, kxcmp_SRE_REG}, {change.ese, kxcmp_ESE_REG}, {change.oper_enable, kxcmp_OPER_ENAB_REG}};
    const bool some_mask = change.sre || change.ese || change.oper_enable;
    for (const auto& entry : masks) {
        if (!some_mask || entry.mask) continue;
        ViInt32 value = 0;
        if (!check("kxcmp_query_device_status_reg", kxcmp_query_device_status_reg(session, entry.selector, &value),
                   session))
            return false;
        entry.mask = static_cast<ViInt16>(value);
    }
    return true;
}

bool apply(ViSession session, const ModuleChange& change) {
    if (change.debounce &&
        !check("kxcmp_config_debounce", kxcmp_config_debounce(session, *change.debounce), session))
        return false;
    if (change.irq_polarity &&
        !check("kxcmp_config_interrupt_polarity",
               kxcmp_config_interrupt_polarity(session, *change.irq_polarity, *change.latched_irq_polarity), session))
        return false;
    // Below a switch that is 0 the driver neither looks at nor sends a value.
    if (change.reg_interface &&
        !check("kxcmp_config_reg_interface",
               kxcmp_config_reg_interface(session, *change.reg_interface, change.reg_mask.value_or(0),
                                          change.iack_response.value_or(0), change.clear_latch.value_or(0)),
               session))
        return false;
    if (change.sre && !check("kxcmp_set_status_mask",
                             kxcmp_set_status_mask(session, *change.sre, *change.ese, *change.oper_enable), session))
        return false;
    return true;
}

int run_set(const Command& self, const Args& args) {
    ModuleChange change;
    if (const int refused = parse_module_change(self, args, change)) return refused;

    Session session;
    if (!session.open(args[0], false)) return kExitDriver;
    if (!complete_from_module(session.get(), change) || !apply(session.get(), change)) return kExitDriver;
    if (!session.close()) return kExitDriver;
    return kExitOk;
}

}  // namespace

const Command set_command = {
    "set",
    "kxcmp set RESOURCE [--debounce SECONDS] [--irq-polarity norm|inv] [--latched-irq-polarity norm|inv]\n"
    "                   [--reg-interface 0|1 [--reg-mask 0|1 --clear-latch 0|1 [--iack-response 0|1]]]\n"
    "                   [--sre MASK] [--ese MASK] [--oper-enable MASK]",
    "Changes the given settings of the whole module and prints nothing\n"
    "(kxcmp settings shows them):\n"
    "  --debounce SECONDS         the input debounce time, 9.6e-06 to 0.6291456\n"
    "                             (sent with six decimals; the module keeps\n"
    "                             whole steps of 9.6 us)\n"
    "  --irq-polarity             the interrupt output's polarity\n"
    "  --latched-irq-polarity     the latched interrupt output's polarity\n"
    "  --reg-interface 0|1        the register interface (in force only after\n"
    "                             the module has been powered down and up)\n"
    "  --reg-mask 0|1             the register mask (interrupts to the controller)\n"
    "  --clear-latch 0|1          reading the latched register clears it\n"
    "  --iack-response 0|1        the interrupt-acknowledge response\n"
    "  --sre, --ese, --oper-enable MASK\n"
    "                             the service request, standard event status\n"
    "                             and operation status enable masks, 0..255\n"
    "                             or 0x00..0xFF\n"
    "The register-interface switches form a hierarchy and go to the module\n"
    "together: give --reg-interface whenever one of them changes; with 1, also\n"
    "--reg-mask and --clear-latch; with --reg-mask 1, also --iack-response.\n"
    "Nothing may stand below a switch that is 0.\n"
    "One polarity, or one or two masks, given alone: the others are read from\n"
    "the module first and sent back as they are. Every value is checked before\n"
    "anything is sent. The module is opened with an identity check and is\n"
    "not reset.\n",
    run_set};

}  // namespace kxtool
