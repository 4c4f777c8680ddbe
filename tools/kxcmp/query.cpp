// kxcmp query: one command text sent as it stands, after a reset unless
// --no-reset says otherwise.
#include <cstdio>
#include <cstring>
#include <string>

#include "subcommands.h"
#include "session.h"

namespace kxtool {

namespace {

int run_query(const Command& self, const Args& given) {
    // --no-reset may stand anywhere; no command text is that word.
    Args args;
    bool reset = true;
    for (const std::string_view arg : given) {
        if (arg != "--no-reset") args.push_back(arg);
        else if (!reset) return usage_error(&self, "--no-reset given twice");
        else reset = false;
    }
    if (args.size() != 2) return usage_error(&self, "query needs RESOURCE and TEXT");
    if (args[1].empty()) return usage_error(&self, "TEXT must not be empty");

    Session session;
    if (!session.open(args[0], reset)) return kExitDriver;
    const std::string command(args[1]);
    ViChar reply[kTextSize] = {};
    if (!check("kxcmp_direct_io", kxcmp_direct_io(session.get(), command.c_str(), reply), session.get()))
        return kExitDriver;
    if (!session.close()) return kExitDriver;

    reply[kTextSize - 1] = '\0';
    const size_t length = std::strlen(reply);
    if (length > 0) {
        std::fwrite(reply, 1, length, stdout);
        if (reply[length - 1] != '\n') std::fputc('\n', stdout);
    }
    return kExitOk;
}

}  // namespace

const Command query_command = {
    "query", "kxcmp query [--no-reset] RESOURCE TEXT",
    "Opens RESOURCE with an identity check and a reset, sends TEXT as it\n"
    "stands and, when TEXT contains a question mark, prints the first line\n"
    "of the reply.\n"
    "--no-reset: the module is not reset and keeps its settings.\n",
    run_query};

}  // namespace kxtool
