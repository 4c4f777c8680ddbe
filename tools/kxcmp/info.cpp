// kxcmp info: the revisions and the module's self-test.
#include <cstdio>
#include <utility>

#include "subcommands.h"
#include "output.h"
#include "session.h"

namespace kxtool {

namespace {

int run_info(const Command& self, const Args& given) {
    Args args = given;
    OutputOptions output;
    if (const int usage = take_report_arguments(self, args, output)) return usage;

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
    // One line per field in TSV and CSV, one member per field in JSON.
    const NamedCell fields[] = {
        {"driver_revision", text_cell(driver_revision)},
        {"instrument_revision", text_cell(instrument_revision)},
        {"self_test_result", integer_cell(self_test_result)},
        {"self_test_message", text_cell(self_test_message)},
    };
    return print_named_values(output, "field", fields) ? kExitOk : kExitDriver;
}

}  // namespace

const Command info_command = {
    "info", "kxcmp info RESOURCE " KXTOOL_FORMAT_USAGE,
    "Prints the driver and instrument revisions and runs the module's\n"
    "self-test (it takes about 5 seconds), after a header line (field value;\n"
    "--no-header: none), tab-separated or, with --format csv, as CSV:\n"
    "  driver_revision      TEXT\n"
    "  instrument_revision  TEXT\n"
    "  self_test_result     0..255 (0: passed)\n"
    "  self_test_message    PASSED or FAILED\n"
    "--format json prints one object with these four members (the result as\n"
    "a number, the others as text).\n"
    "A failed self-test is reported in the output; the exit status stays 0.\n"
    "The module is opened with an identity check and is not reset.\n",
    run_info};

}  // namespace kxtool
