// kxcmp: the KX720 driver from a shell. Every subcommand is a thin layer over
// the exported functions of libkxcmp.so, in a file of its own that declares
// its row (name, usage, help, run); this file only assembles them. Output is
// one item per line with tab-separated fields under a header line, so that
// scripts can cut and read it, or CSV or JSON (output.h).
//
// monitor also needs VISA events, which the driver does not offer: it reaches
// the VISA library through the same run-time binding as the driver, which
// loads the same library (KXCMP_VISA_LIBRARY or the same list of names), so
// the driver's session is a session of that library here too.
#include <cstdio>
#include <exception>

#include "subcommands.h"

namespace {

const kxtool::Command* const kCommands[] = {
    &kxtool::scan_command, &kxtool::query_command,  &kxtool::info_command,    &kxtool::channels_command,
    &kxtool::read_command, &kxtool::status_command, &kxtool::monitor_command,
    &kxtool::set_command,  &kxtool::shell_command,
    &kxtool::settings_command,
};

// "kxcmp --help" and "kxcmp help".
constexpr const char* kOverview =
    "Usage: kxcmp [--log FILE] [--lock-timeout MS] COMMAND [ARGUMENTS]\n"
    "       kxcmp --version [RESOURCE]\n"
    "\n"
    "Works KX720 comparator modules through the instrument driver libkxcmp.so,\n"
    "on the VISA library that KXCMP_VISA_LIBRARY names (a path or a library\n"
    "name; unset: an installed VISA library, else the simulated chassis).\n"
    "\n"
    "Commands:\n"
    "  scan                       list every KX720: resource, slot, logical address\n"
    "  query [--timeout MS] [--reset] RESOURCE TEXT\n"
    "                             send TEXT, print the reply (waited for at most\n"
    "                             MS milliseconds, default 2000)\n"
    "  info RESOURCE              driver and instrument revision, self-test\n"
    "  channels RESOURCE          the settings of the 16 channels\n"
    "  read RESOURCE              raw, conditioned and latched input registers\n"
    "  status RESOURCE            status byte, event status register, error queue\n"
    "  monitor RESOURCE [--count N] [--timeout MS] [--record FILE]\n"
    "                             each interrupt and the registers after it, live;\n"
    "                             recorded to FILE as CSV, or VCD for FILE.vcd\n"
    "  channels RESOURCE set|enable|disable CHANNELS ...\n"
    "                             change a list of channels, e.g. 1,3,5-16 or all\n"
    "  set RESOURCE OPTIONS       debounce, output polarities, register interface,\n"
    "                             status masks (see kxcmp set --help)\n"
    "  settings RESOURCE          what set changes, as the module reports it\n"
    "  shell RESOURCE             an interactive prompt that sends each line\n"
    "  help [COMMAND]             this text, or one command's\n"
    "\n"
    "RESOURCE is a VISA resource name such as VXI0::24::INSTR (see kxcmp scan).\n"
    "Every command opens the module with an identity check and does not reset\n"
    "it; query --reset asks for a reset first. Only channels ... set|enable|\n"
    "disable and set change the module's settings (and whatever TEXT query or\n"
    "a shell line sends); scan, info, channels RESOURCE, read, status, settings\n"
    "and monitor only read, and so does a query.\n"
    "\n"
    "Options (before COMMAND):\n"
    "  --log FILE   write every command sent to the module to FILE, one per line\n"
    "               (FILE is emptied first; at most 127 characters)\n"
    "  --lock-timeout MS\n"
    "               wait at most MS milliseconds (default 2000) for another\n"
    "               program's lock on the module: every command holds the\n"
    "               module's VISA lock for its exchanges (monitor for each\n"
    "               readout, shell for each line); a lock not had in time ends\n"
    "               it with exit status 1 and a line naming the holder\n"
    "  -h, --help   this text; \"kxcmp COMMAND --help\" explains one command\n"
    "  --version [RESOURCE]\n"
    "               the tool's version and the driver library's; with RESOURCE\n"
    "               also the driver's and the module's revisions\n"
    "\n"
    "Output: one item per line, fields separated by a tab, after a header line.\n"
    "scan, channels, read, status, info, settings and monitor also take, after\n"
    "COMMAND, --format tsv|csv|json and --no-header (see kxcmp COMMAND --help).\n"
    "Exit status: 0 success; 1 a driver call failed (the function, the status\n"
    "in hex and its text go to stderr); 2 usage error; monitor has more.\n";

}  // namespace

int main(int argc, char** argv) {
    try {
        return kxtool::run_program(kCommands, kOverview, kxtool::Args(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        // Only allocation can throw here.
        std::fprintf(stderr, "kxcmp: %s\n", error.what());
        return kxtool::kExitDriver;
    }
}
