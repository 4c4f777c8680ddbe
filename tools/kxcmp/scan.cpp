// kxcmp scan: every KX720 the VISA library reaches.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "subcommands.h"
#include "output.h"
#include "session.h"

namespace kxtool {

namespace {

int run_scan(const Command& self, const Args& given) {
    Args args = given;
    OutputOptions output;
    if (const int usage = take_output_options(self, args, output)) return usage;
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
    if (count <= 0) std::fputs("kxcmp: no KX720 found\n", stderr);
    Table modules({"resource", "slot", "logical_address"});
    for (ViInt16 i = 0; i < count; ++i) {
        const std::string resource = std::string(gpib_vxi == 1 ? "GPIB-VXI" : "VXI") + std::to_string(interface[i]) +
                                     "::" + std::to_string(logical_address[i]) + "::INSTR";
        modules.add({text_cell(resource), integer_cell(slot[i]), integer_cell(logical_address[i])});
    }
    return print_output(output, modules, JsonObject().add("modules", modules.json_array())) ? kExitOk : kExitDriver;
}

}  // namespace

const Command scan_command = {
    "scan", "kxcmp scan " KXTOOL_FORMAT_USAGE,
    "Lists every KX720 the VISA library reaches, one per line after a header\n"
    "line (--no-header: none), tab-separated or, with --format csv, as CSV:\n"
    "  resource  slot  logical_address\n"
    "The resource is VXIn::LA::INSTR, or GPIB-VXIn::LA::INSTR behind a GPIB-VXI\n"
    "interface; the slot is -1 when VISA cannot tell it. When the system has\n"
    "VXI instruments but no KX720, only the header line is printed, stderr\n"
    "says so, and the exit status is 0. No VXI resource at all is a failure (exit status 1).\n"
    "--format json prints one object: {\"modules\": [{\"resource\": TEXT,\n"
    "\"slot\": N, \"logical_address\": N}, ...]}.\n"
    "Modules are only looked at: no command is sent to any of them.\n",
    run_scan};

}  // namespace kxtool
