// kxcmp status: the status byte, the standard event status register and the
// module's error queue.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "subcommands.h"
#include "session.h"

namespace kxtool {

namespace {

// The module's error queue is short; this only stops a module that never
// reports an empty queue.
constexpr int kMaxErrorEntries = 64;

struct ErrorEntry {
    ViInt32 code;
    std::string text;
};

int run_status(const Command& self, const Args& args) {
    if (const int usage = expect_resource_only(self, args)) return usage;

    Session session;
    if (!session.open(args[0], false)) return kExitDriver;
    ViInt32 esr = 0, stb = 0;
    if (!check("kxcmp_query_device_status_reg", kxcmp_query_device_status_reg(session.get(), kxcmp_ESR_REG, &esr),
               session.get()) ||
        !check("kxcmp_query_device_status_reg", kxcmp_query_device_status_reg(session.get(), kxcmp_STB_REG, &stb),
               session.get()))
        return kExitDriver;

    std::vector<ErrorEntry> errors;
    bool emptied = false;
    for (int i = 0; i < kMaxErrorEntries && !emptied; ++i) {
        ViInt32 code = 0;
        ViChar text[kTextSize] = {};
        if (!check("kxcmp_error_query", kxcmp_error_query(session.get(), &code, text), session.get()))
            return kExitDriver;
        text[kTextSize - 1] = '\0';
        text[std::strcspn(text, "\r\n")] = '\0';
        emptied = code == 0;
        if (!emptied) errors.push_back({code, text});
    }
    if (!session.close()) return kExitDriver;

    std::printf("stb\t0x%02X\t%d\n", static_cast<unsigned>(stb), static_cast<int>(stb));
    std::printf("esr\t0x%02X\t%d\n", static_cast<unsigned>(esr), static_cast<int>(esr));
    for (const ErrorEntry& entry : errors)
        std::printf("error\t%d\t%s\n", static_cast<int>(entry.code), entry.text.c_str());
    if (!emptied) std::fprintf(stderr, "kxcmp: error queue still not empty after %d entries\n", kMaxErrorEntries);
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
