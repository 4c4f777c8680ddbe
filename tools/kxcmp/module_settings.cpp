// kxcmp settings: what kxcmp set changes, read back through the driver's
// queries, one row per setting named as set's options, each value in the
// notation set takes, so that the rows can be given back to set.
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "subcommands.h"
#include "output.h"
#include "session.h"

namespace kxtool {

namespace {

struct ModuleSettings {
    ViReal64 debounce = 0.0;
    ViUInt16 irq_polarity = kxcmp_NORMAL_POLARITY, latched_irq_polarity = kxcmp_NORMAL_POLARITY;
    // The driver reads the switches below the register interface only while
    // it is in force, and the acknowledge response only while the mask is on
    // too; those it did not read stay unset.
    ViUInt16 reg_interface = 0;
    std::optional<ViUInt16> reg_mask, clear_latch, iack_response;
    ViInt32 sre = 0, ese = 0, oper_enable = 0;
};

bool read_settings(ViSession session, ModuleSettings& settings) {
    if (!check("kxcmp_query_debounce", kxcmp_query_debounce(session, &settings.debounce), session)) return false;
    if (!check("kxcmp_query_interrupt_polarity",
               kxcmp_query_interrupt_polarity(session, &settings.irq_polarity, &settings.latched_irq_polarity),
               session))
        return false;
    ViUInt16 mask = 0, iack = 0, clear = 0;
    if (!check("kxcmp_query_reg_interface",
               kxcmp_query_reg_interface(session, &settings.reg_interface, &mask, &iack, &clear), session))
        return false;
    if (settings.reg_interface == 1) {
        settings.reg_mask = mask;
        settings.clear_latch = clear;
        if (mask == 1) settings.iack_response = iack;
    }
    const struct {
        ViInt32& value;
        ViInt16 selector;
    } masks[] = {{settings.sre, kxcmp_SRE_REG}, {settings.ese, kxcmp_ESE_REG}, {settings.oper_enable, kxcmp_OPER_ENAB_REG}};
    for (const auto& entry : masks)
        if (!check("kxcmp_query_device_status_reg",
                   kxcmp_query_device_status_reg(session, entry.selector, &entry.value), session))
            return false;
    return true;
}

// The shortest text that reads back as the same number: set takes it, and
// it keeps every digit the module gave.
Cell seconds_cell(double value) {
    char text[32] = {};
    const auto result = std::to_chars(text, text + sizeof text - 1, value);
    const std::string digits(text, result.ptr);
    return {digits, std::isfinite(value) ? digits : "null"};
}

Cell polarity_cell(ViUInt16 polarity) { return text_cell(polarity == kxcmp_NORMAL_POLARITY ? "norm" : "inv"); }

// A switch as 0 or 1, in JSON too (set takes the number); empty, and null in
// JSON, when the driver did not read it.
Cell switch_cell(std::optional<ViUInt16> value) { return value ? integer_cell(*value) : Cell{"", "null"}; }

int run_settings(const Command& self, const Args& given) {
    Args args = given;
    OutputOptions output;
    if (const int usage = take_report_arguments(self, args, output, true)) return usage;

    Session session;
    if (!session.open(args[0], false)) return kExitDriver;
    ModuleSettings settings;
    if (!read_settings(session.get(), settings)) return kExitDriver;
    if (!session.close()) return kExitDriver;

    // Nothing goes to stdout before the session closed cleanly.
    const NamedCell rows[] = {
        {"debounce", seconds_cell(settings.debounce)},
        {"irq-polarity", polarity_cell(settings.irq_polarity)},
        {"latched-irq-polarity", polarity_cell(settings.latched_irq_polarity)},
        {"reg-interface", integer_cell(settings.reg_interface)},
        {"reg-mask", switch_cell(settings.reg_mask)},
        {"clear-latch", switch_cell(settings.clear_latch)},
        {"iack-response", switch_cell(settings.iack_response)},
        {"sre", hex_cell(static_cast<unsigned>(settings.sre), 2)},
        {"ese", hex_cell(static_cast<unsigned>(settings.ese), 2)},
        {"oper-enable", hex_cell(static_cast<unsigned>(settings.oper_enable), 2)},
    };
    return print_named_values(output, "setting", rows) ? kExitOk : kExitDriver;
}

}  // namespace

const Command settings_command = {
    "settings", "kxcmp settings RESOURCE " KXTOOL_FORMAT_USAGE,
    "Prints the settings of the whole module that kxcmp set changes, as the\n"
    "driver's queries read them: after a header line (setting value;\n"
    "--no-header: none), one line for each, tab-separated or, with\n"
    "--format csv, as CSV, named as set's options and in the notation set\n"
    "takes: every line with a value, given back to set as --NAME VALUE,\n"
    "keeps the module as it is (but see reg-interface below):\n"
    "  debounce              SECONDS (as the module reports it, e.g. 9.6e-06)\n"
    "  irq-polarity          norm|inv\n"
    "  latched-irq-polarity  norm|inv\n"
    "  reg-interface         0|1, the setting in force\n"
    "  reg-mask              0|1, empty while reg-interface is not 1\n"
    "  clear-latch           0|1, empty while reg-interface is not 1\n"
    "  iack-response         0|1, empty while reg-mask is not 1\n"
    "  sre, ese, oper-enable 0xHH\n"
    "--format json prints one object with these names as members: seconds and\n"
    "masks as numbers, polarities as \"norm\"|\"inv\", the switches as 0|1, or\n"
    "null where the line is empty.\n"
    "reg-interface is the register interface in force since the module was\n"
    "powered on (INHOUSE:PSEUDO? reports that one): one given to set takes\n"
    "effect only at the next power-on, so until then this shows the old one,\n"
    "and giving it back to set stores the old one again. The driver reads\n"
    "the switches below the interface only while it is in force (and the\n"
    "acknowledge response only while the mask is on), as set takes them only\n"
    "then. The module is opened with an identity check and is not reset.\n",
    run_settings};

}  // namespace kxtool
