// kxcmp scan: every KX720 the VISA library reaches.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "subcommands.h"
#include "session.h"

namespace kxtool {

namespace {

int run_scan(const Command& self, const Args& args) {
    if (!args.empty()) return usage_error(&self, "unexpected argument " + quoted(args[0]));

    // The scan has no capacity argument; the header promises one entry per
    // logical address of each VXI interface, and the count comes back in a
    // ViInt16, so arrays of INT16_MAX entries hold every answer it can give,
    // however many interfaces there are.
    constexpr size_t kCapacity = INT16_MAX;
    static_assert(kCapacity >= kxcmp_MAX_MODULES_PER_INTERFACE);
    std::vector<ViInt16> logical_address(kCapacity), slot(kCapacity), interface(kCapacity);
    ViInt16 count = 0;
    ViInt16 gpib_vxi = 0;
    if (!start_command_log()) return kExitDriver;
    if (!check("kxcmp_scan_chassis",
               kxcmp_scan_chassis(logical_address.data(), slot.data(), interface.data(), &count, &gpib_vxi)))
        return kExitDriver;
    if (count <= 0) {
        std::fputs("kxcmp: no KX720 found\n", stderr);
        return kExitOk;
    }
    for (ViInt16 i = 0; i < count; ++i) {
        std::printf(gpib_vxi == 1 ? "GPIB-VXI%d::%d::INSTR\t%d\t%d\n" : "VXI%d::%d::INSTR\t%d\t%d\n", interface[i],
                    logical_address[i], slot[i], logical_address[i]);
    }
    return kExitOk;
}

}  // namespace

const Command scan_command = {
    "scan", "kxcmp scan",
    "Lists every KX720 the VISA library reaches, one per line:\n"
    "  RESOURCE  SLOT  LOGICAL-ADDRESS\n"
    "RESOURCE is VXIn::LA::INSTR, or GPIB-VXIn::LA::INSTR behind a GPIB-VXI\n"
    "interface; SLOT is -1 when VISA cannot tell it. When the system has VXI\n"
    "instruments but no KX720, nothing is printed, stderr says so, and the\n"
    "exit status is 0. No VXI resource at all is a failure (exit status 1).\n"
    "Modules are only looked at: no command is sent to any of them.\n",
    run_scan};

}  // namespace kxtool
