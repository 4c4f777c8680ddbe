// Locks on a module for the exchanges of one program. The driver takes no
// lock (its functions keep no state); a program that shares a module with
// other programs holds an exclusive VISA lock on the driver's session around
// the exchanges it makes, so that no other program's message falls between
// a command and its reply. A VISA library without viLock is taken as one
// that shares nothing: the exchanges then go unlocked.
#pragma once

#include <string>

#include "visa_binding.h"

namespace visa {

// How long a program waits for another program's lock by default (ms).
constexpr ViUInt32 kDefaultLockTimeoutMs = 2000;

// The status of a lock that was not granted within its timeout: the
// resource is another session's.
inline bool lock_refused(ViStatus status) { return status == VI_ERROR_TMO || status == VI_ERROR_RSRC_LOCKED; }

// The programs holding a lock on the session's resource, as the VISA library
// can say ("kxcmp (pid 4711)"); "" when it cannot. The simulated chassis
// says it through its vendor attribute, read only where the session's
// VI_ATTR_RSRC_MANF_ID is that library's.
std::string lock_holders(ViSession session);

// "VXI0::24::INSTR is in use by kxcmp (pid 4711); no lock within 2000 ms",
// without the holder when it is not known.
std::string refusal_text(const std::string& resource, const std::string& holders, ViUInt32 timeout_ms);

// An exclusive lock on one session, released when it goes out of scope.
class ExclusiveLock {
public:
    ExclusiveLock() = default;
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;
    ~ExclusiveLock() { release(); }

    // Waits at most timeout_ms for the lock. VI_SUCCESS (or a nested
    // success) when it is held, also when the library has no locks; a
    // refusal (lock_refused) or another failure otherwise.
    ViStatus take(ViSession session, ViUInt32 timeout_ms);
    void release();
    // Takes over the lock a session was opened with (viOpen with
    // VI_EXCLUSIVE_LOCK), released like one taken here.
    void adopt(ViSession session) {
        release();
        session_ = session;
    }
    bool held() const { return session_ != VI_NULL; }

private:
    ViSession session_ = VI_NULL;
};

// Waits at most timeout_ms until no other program holds a lock on the
// resource, on a session of its own (a session that another program's lock
// shuts out fails its first I/O at once, with VI_ERROR_RSRC_LOCKED, so a
// program that meets that while it opens waits here and tries again).
// VI_SUCCESS when the resource was free for a moment; a refusal with the
// holders when not.
ViStatus wait_for_resource(const char* resource, ViUInt32 timeout_ms, std::string& holders);

// A session of its own on the resource that holds the exclusive lock from
// its first moment (viOpen with VI_EXCLUSIVE_LOCK, waiting at most
// timeout_ms), with the resource manager opened for it: for a program whose
// open another program's lock keeps refusing, since the open of a session
// without a lock must find the resource unlocked for an instant, which a
// program that locks it back to back never leaves. On a refusal (lock_refused)
// `holders` names the programs holding the lock where the library can say.
ViStatus open_locked(const char* resource, ViUInt32 timeout_ms, ViSession& rm, ViSession& session,
                     std::string& holders);

}  // namespace visa
