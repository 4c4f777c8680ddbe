// kxcmp read: the three input registers.
#include <cstdio>

#include "subcommands.h"
#include "output.h"
#include "registers.h"
#include "session.h"

namespace kxtool {

namespace {

void add_register(Table& table, const char* name, ViUInt16 value) {
    table.add({text_cell(name), hex_cell(value, 4), text_cell(register_bits(value, '1', '0', ""))});
}

int run_read(const Command& self, const Args& given) {
    Args args = given;
    OutputOptions output;
    if (const int usage = take_report_arguments(self, args, output)) return usage;

    Session session;
    if (!session.open(args[0], false)) return kExitDriver;
    Registers registers;
    if (!read_registers(session.get(), registers)) return kExitDriver;
    if (!session.close()) return kExitDriver;

    Table table({"register", "value", "bits"});
    add_register(table, "raw", registers.raw);
    add_register(table, "conditioned", registers.conditioned);
    add_register(table, "latched", registers.latched);
    return print_output(output, table, JsonObject().add("registers", table.json_array())) ? kExitOk : kExitDriver;
}

}  // namespace

const Command read_command = {
    "read", "kxcmp read RESOURCE " KXTOOL_FORMAT_USAGE,
    "Reads the three input registers, one line each after a header line\n"
    "(--no-header: none), tab-separated or, with --format csv, as CSV:\n"
    "  register(raw|conditioned|latched)  value(0xHHHH)  bits\n"
    "bits is 16 digits 0/1, channel 1 first. --format json prints one object:\n"
    "{\"registers\": [{\"register\": \"raw\", \"value\": N, \"bits\": TEXT}, ...]}\n"
    "with the value as a number. Reading does not clear the\n"
    "latched register. The module is opened with an identity check and is\n"
    "not reset.\n",
    run_read};

}  // namespace kxtool
