// A query whose refusal costs no more than the user's timeout. The library
// build of the driver waits up to 20 s for a reply a module will never send
// (it polls the Response register, and a module that refused a query shows
// nothing to read); here the tool writes the query itself and watches the
// module's status byte (viReadSTB, the word-serial Read STB, which leaves the
// message exchange alone) until it shows a message available, a new entry in
// the error queue, or the timeout passes. Only a reply that is there is read;
// the driver's own "*ESR?" check follows, as after every driver exchange.
#pragma once

#include <string>
#include <string_view>

#include "Kxcmp.h"

namespace kxtool {

// --timeout / :timeout when not given, as VISA programs are used to.
constexpr long kDefaultQueryTimeoutMs = 2000;
constexpr long kMaxQueryTimeoutMs = 3600000;

// The exit status of a query that got no reply within the timeout, as for
// monitor's timeout.
constexpr int kExitTimeout = 3;

enum class QueryEnd {
    done,       // a command, or a query and its reply (in `reply`)
    failed,     // reported on stderr; the module's error queue was emptied
    timed_out,  // no reply and no error within the timeout; reported, the
                // waiting reply cleared
    stopped,    // a stop signal came during the wait; the query was cleared
};

// Sends `text` (a query when it holds a '?', as the driver decides) and waits
// at most `timeout_ms` for its reply. `stop_requested` is looked at every
// millisecond of the wait. A library without viReadSTB gets the driver's own
// exchange instead. `reply` is its first line, cut as the driver's direct
// I/O cuts it.
QueryEnd prompt_query(ViSession session, std::string_view text, long timeout_ms, bool (*stop_requested)(),
                      std::string& reply);

}  // namespace kxtool
