// Driver calls from kxcmp: reporting a failed one, the command log and the
// instrument session that closes itself.
#pragma once

#include <string>
#include <string_view>

#include "Kxcmp.h"
#include "module_lock.h"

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

// --lock-timeout: how long a command waits for another program's lock on
// the module before it gives up (ms).
void set_lock_timeout(ViUInt32 milliseconds);

// One instrument session, closed when it goes out of scope (silently: the
// failure that ended the command has been reported already).
//
// Other programs may share the module: the session holds an exclusive VISA
// lock on it from the open on, so that their exchanges never fall between a
// command and its reply. A command that waits (monitor between interrupts,
// shell for the next line) releases it while it waits and takes it again
// for its next exchanges. A lock not granted within the lock timeout is
// reported in one line that names the resource and, where the VISA library
// can say, the program holding it.
class Session {
public:
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    // Starts the command log, then opens with the identity check and takes
    // the lock; resets (under the lock) only when asked for.
    bool open(std::string_view resource, bool reset);

    // The lock for the next exchanges, and its release before a wait.
    bool lock();
    void unlock() { lock_.release(); }

    // The close of a command that succeeded so far, with its failure reported.
    bool close();

    ViSession get() const { return handle_; }

private:
    bool report_refusal(const std::string& holders) const;

    // The open when the driver's met another program's lock; false after
    // the failure was reported.
    bool open_with_lock();

    ViSession handle_ = VI_NULL;
    ViSession own_rm_ = VI_NULL;  // the resource manager of a session opened here with its lock
    std::string resource_;
    visa::ExclusiveLock lock_;
};

}  // namespace kxtool
