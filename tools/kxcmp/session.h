// Driver calls from kxcmp: reporting a failed one, the command log and the
// instrument session that closes itself.
#pragma once

#include <string>
#include <string_view>

#include "Kxcmp.h"

namespace kxtool {

// True when the call succeeded; otherwise says on stderr which function
// failed, with the status in hex and its text (and, for an instrument error,
// the oldest entry of the module's error queue).
bool check(const char* function, ViStatus status, ViSession session = VI_NULL);

// After the module objected (an instrument error, a refused or unanswered
// query): every entry of its error queue on stderr, oldest first, read to
// the end, which also leaves its event status register cleared (each
// error query reads it), so that the next program starts clean; then one
// line that says so. Quiet about a queue that cannot be read: the failure
// in hand has been reported already.
void take_module_errors(ViSession session);

// Appends one command the tool wrote to the module itself to the --log file,
// as the driver logs the commands it writes; true when logging is off.
bool log_sent(std::string_view command);

// The --log file; switched on by start_command_log, just before the first
// driver call that reaches a module, so that a usage error creates no file.
void set_command_log(std::string_view path);
// The --log file; empty when none was given.
const std::string& command_log_path();
bool start_command_log();

// One instrument session, closed when it goes out of scope (silently: the
// failure that ended the command has been reported already).
class Session {
public:
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    // Starts the command log, then opens with the identity check; resets
    // only when asked for.
    bool open(std::string_view resource, bool reset);

    // The close of a command that succeeded so far, with its failure reported.
    bool close();

    ViSession get() const { return handle_; }

private:
    ViSession handle_ = VI_NULL;
};

}  // namespace kxtool
