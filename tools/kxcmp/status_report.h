// The module's status byte, event status register and error queue, as
// kxcmp status and the shell's :status read them.
#pragma once

#include <string>
#include <vector>

#include "Kxcmp.h"

namespace kxtool {

struct ErrorEntry {
    ViInt32 code;
    std::string text;  // the text field as the module sent it, cut at its line end
};

// Reads entries with kxcmp_error_query, oldest first, until the module
// reports an empty queue or kMaxErrorEntries have come (a module that never
// reports an empty queue): `emptied` says which. False when a read failed
// (reported); the entries read before it are kept.
bool read_error_queue(ViSession session, std::vector<ErrorEntry>& entries, bool& emptied);

// The module's error queue is short; this only stops a module that never
// reports an empty queue.
constexpr int kMaxErrorEntries = 64;

struct StatusReport {
    ViInt32 stb = 0;
    ViInt32 esr = 0;
    std::vector<ErrorEntry> errors;
    bool emptied = false;
};

// The event status register first (reading it clears it, and so does the
// check after every exchange), then the status byte, then the error queue
// to its end. Stops at the first failure, which it reports.
bool read_status_report(ViSession session, StatusReport& report);

}  // namespace kxtool
