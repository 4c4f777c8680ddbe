// kxcmp read: the three input registers.
#include <cstdio>

#include "subcommands.h"
#include "registers.h"
#include "session.h"

namespace kxtool {

namespace {

void print_register(const char* name, ViUInt16 value) {
    std::printf("%s\t0x%04X\t%s\n", name, static_cast<unsigned>(value), register_bits(value, '1', '0', "").c_str());
}

int run_read(const Command& self, const Args& args) {
    if (const int usage = expect_resource_only(self, args)) return usage;

    Session session;
    if (!session.open(args[0], false)) return kExitDriver;
    Registers registers;
    if (!read_registers(session.get(), registers)) return kExitDriver;
    if (!session.close()) return kExitDriver;

    print_register("raw", registers.raw);
    print_register("conditioned", registers.conditioned);
    print_register("latched", registers.latched);
    return kExitOk;
}

}  // namespace

const Command read_command = {
    "read", "kxcmp read RESOURCE",
    "Reads the three input registers, one line each:\n"
    "  raw|conditioned|latched  0xHHHH  BITS\n"
    "BITS is 16 digits 0/1, channel 1 first. Reading does not clear the\n"
    "latched register. The module is opened with an identity check and is\n"
    "not reset.\n",
    run_read};

}  // namespace kxtool
