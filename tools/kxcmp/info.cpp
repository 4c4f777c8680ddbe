// kxcmp info: the revisions and the module's self-test.
#include <cstdio>

#include "subcommands.h"
#include "session.h"

namespace kxtool {

namespace {

int run_info(const Command& self, const Args& args) {
    if (const int usage = expect_resource_only(self, args)) return usage;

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
    std::printf("driver_revision\t%s\n", driver_revision);
    std::printf("instrument_revision\t%s\n", instrument_revision);
    std::printf("self_test_result\t%d\n", self_test_result);
    std::printf("self_test_message\t%s\n", self_test_message);
    return kExitOk;
}

}  // namespace

const Command info_command = {
    "info", "kxcmp info RESOURCE",
    "Prints the driver and instrument revisions and runs the module's\n"
    "self-test (it takes about 5 seconds):\n"
    "  driver_revision      TEXT\n"
    "  instrument_revision  TEXT\n"
    "  self_test_result     0..255 (0: passed)\n"
    "  self_test_message    PASSED or FAILED\n"
    "A failed self-test is reported in the output; the exit status stays 0.\n"
    "The module is opened with an identity check and is not reset.\n",
    run_info};

}  // namespace kxtool
