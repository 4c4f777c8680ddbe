// kxcmp query: one command text sent as it stands; the module is reset
// first only when --reset asks for it. A query's reply is waited for at most
// --timeout milliseconds (prompt_query.h), so a query the module refuses
// ends as soon as the module says so.
#include <cstdio>
#include <string>

#include "monitor_wait.h"
#include "numbers.h"
#include "prompt_query.h"
#include "session.h"
#include "subcommands.h"

namespace kxtool {

namespace {

bool stop_requested() { return stop_signal_received() != 0; }

int run_query(const Command& self, const Args& given) {
    // The options may stand anywhere; no command text is one of these words.
    Args args;
    bool reset = false, reset_given = false, no_reset_given = false, timeout_given = false;
    long timeout_ms = kDefaultQueryTimeoutMs;
    for (size_t k = 0; k < given.size(); ++k) {
        const std::string_view arg = given[k];
        if (arg == "--reset" || arg == "--no-reset") {
            bool& seen = arg == "--reset" ? reset_given : no_reset_given;
            if (seen) return usage_error(&self, std::string(arg) + " given twice");
            seen = true;
            if (reset_given && no_reset_given) return usage_error(&self, "--reset and --no-reset exclude each other");
            reset = arg == "--reset";
        } else if (arg == "--timeout") {
            if (timeout_given) return usage_error(&self, "--timeout given twice");
            if (k + 1 == given.size()) return usage_error(&self, "--timeout needs MS");
            const std::optional<long> ms = parse_integer(given[k + 1], 1, kMaxQueryTimeoutMs);
            if (!ms)
                return usage_error(&self, "--timeout takes milliseconds 1.." + std::to_string(kMaxQueryTimeoutMs) +
                                              ", not " + quoted(given[k + 1]));
            timeout_ms = *ms;
            timeout_given = true;
            ++k;
        } else {
            args.push_back(arg);
        }
    }
    if (args.size() != 2) return usage_error(&self, "query needs RESOURCE and TEXT");
    if (args[1].empty()) return usage_error(&self, "TEXT must not be empty");

    Session session;
    if (!session.open(args[0], reset)) return kExitDriver;
    // From here a stop signal ends the wait for the reply, and the session is
    // closed on the way out. During the opening, a driver call that cannot be
    // cut short, it ends the program at once as it always has.
    catch_stop_signals();
    std::string reply;
    switch (prompt_query(session.get(), args[1], timeout_ms, stop_requested, reply)) {
        case QueryEnd::done: break;
        case QueryEnd::failed: return kExitDriver;
        case QueryEnd::timed_out: return kExitTimeout;
        case QueryEnd::stopped: {
            const int signal_number = stop_signal_received();
            std::fprintf(stderr, "kxcmp: stopped by %s\n", signal_name(signal_number));
            return 128 + signal_number;  // the session closes on the way out
        }
    }
    if (!session.close()) return kExitDriver;

    if (!reply.empty()) {
        std::fwrite(reply.data(), 1, reply.size(), stdout);
        if (reply.back() != '\n') std::fputc('\n', stdout);
    }
    return kExitOk;
}

}  // namespace

const Command query_command = {
    "query", "kxcmp query [--timeout MS] [--reset] RESOURCE TEXT",
    "Opens RESOURCE with an identity check, sends TEXT as it stands and,\n"
    "when TEXT contains a question mark, prints the first line of the reply.\n"
    "The module is not reset and keeps its settings: a query changes nothing.\n"
    "--reset: reset the module (*RST) before TEXT is sent.\n"
    "--no-reset: accepted, and the default.\n"
    "--timeout MS: wait at most MS milliseconds for the reply (default 2000).\n"
    "A query the module refuses ends as soon as the module has queued its\n"
    "error. After any error the module's error queue is read to its end and\n"
    "shown on stderr, which also clears its event status register, so the\n"
    "next program starts clean.\n"
    "Exit status: 0; 1 the module refused TEXT or a driver call failed;\n"
    "2 usage error; 3 no reply within the timeout (the pending query is\n"
    "cleared); 128 + the signal when SIGINT, SIGTERM or SIGHUP ended the wait\n"
    "(the session is closed first).\n",
    run_query};

}  // namespace kxtool
