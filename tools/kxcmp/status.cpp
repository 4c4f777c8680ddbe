// kxcmp status: the status byte, the standard event status register and the
// module's error queue.
#include <cstdio>
#include <string_view>

#include "subcommands.h"
#include "output.h"
#include "status_report.h"
#include "session.h"

namespace kxtool {

namespace {

// The module gives its message in quotes; JSON has it without them.
std::string_view unquoted(std::string_view text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
    return text;
}

int run_status(const Command& self, const Args& given) {
    Args args = given;
    OutputOptions output;
    if (const int usage = take_report_arguments(self, args, output)) return usage;

    Session session;
    if (!session.open(args[0], false)) return kExitDriver;
    StatusReport report;
    if (!read_status_report(session.get(), report)) return kExitDriver;
    if (!session.close()) return kExitDriver;

    const ViInt32 stb = report.stb, esr = report.esr;
    Table table({"field", "value", "detail"});
    table.add({text_cell("stb"), hex_cell(static_cast<unsigned>(stb), 2), integer_cell(stb)});
    table.add({text_cell("esr"), hex_cell(static_cast<unsigned>(esr), 2), integer_cell(esr)});
    Table queue({"code", "text"});
    for (const ErrorEntry& entry : report.errors) {
        table.add({text_cell("error"), integer_cell(entry.code), text_cell(entry.text)});
        queue.add({integer_cell(entry.code), text_cell(unquoted(entry.text))});
    }
    const JsonObject object =
        JsonObject().add("stb", integer_cell(stb).json).add("esr", integer_cell(esr).json).add("errors", queue.json_array());
    if (!print_output(output, table, object)) return kExitDriver;
    if (!report.emptied) std::fprintf(stderr, "kxcmp: error queue still not empty after %d entries\n", kMaxErrorEntries);
    return kExitOk;
}

}  // namespace

const Command status_command = {
    "status", "kxcmp status RESOURCE " KXTOOL_FORMAT_USAGE,
    "Prints the status byte and the standard event status register, then\n"
    "each entry of the module's error queue, oldest first, until it is empty;\n"
    "after a header line (field value detail; --no-header: none),\n"
    "tab-separated or, with --format csv, as CSV:\n"
    "  stb    0xHH  DECIMAL\n"
    "  esr    0xHH  DECIMAL\n"
    "  error  CODE  \"TEXT\"\n"
    "--format json prints one object: {\"stb\": N, \"esr\": N, \"errors\":\n"
    "[{\"code\": N, \"text\": TEXT}, ...]}, each text without its quotes.\n"
    "Reading the event status register clears it, and so does the check\n"
    "that follows every exchange; it is therefore read before the status\n"
    "byte. Reading the error queue empties it. The module is opened with an\n"
    "identity check and is not reset.\n",
    run_status};

}  // namespace kxtool
