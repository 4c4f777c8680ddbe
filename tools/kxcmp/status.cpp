// kxcmp status: the status byte, the standard event status register and the
// module's error queue.
#include <cstdio>

#include "subcommands.h"
#include "status_report.h"
#include "session.h"

namespace kxtool {

namespace {

int run_status(const Command& self, const Args& args) {
    if (const int usage = expect_resource_only(self, args)) return usage;

    Session session;
    if (!session.open(args[0], false)) return kExitDriver;
    StatusReport report;
    if (!read_status_report(session.get(), report)) return kExitDriver;
    if (!session.close()) return kExitDriver;

    const ViInt32 stb = report.stb, esr = report.esr;
    std::printf("stb\t0x%02X\t%d\n", static_cast<unsigned>(stb), static_cast<int>(stb));
    std::printf("esr\t0x%02X\t%d\n", static_cast<unsigned>(esr), static_cast<int>(esr));
    for (const ErrorEntry& entry : report.errors)
        std::printf("error\t%d\t%s\n", static_cast<int>(entry.code), entry.text.c_str());
    if (!report.emptied) std::fprintf(stderr, "kxcmp: error queue still not empty after %d entries\n", kMaxErrorEntries);
    return kExitOk;
}

}  // namespace

const Command status_command = {
    "status", "kxcmp status RESOURCE",
    "Prints the status byte and the standard event status register, then\n"
    "each entry of the module's error queue, oldest first, until it is empty:\n"
    "  stb    0xHH  DECIMAL\n"
    "  esr    0xHH  DECIMAL\n"
    "  error  CODE  \"TEXT\"\n"
    "Reading the event status register clears it, and so does the check\n"
    "that follows every exchange; it is therefore read before the status\n"
    "byte. Reading the error queue empties it. The module is opened with an\n"
    "identity check and is not reset.\n",
    run_status};

}  // namespace kxtool
