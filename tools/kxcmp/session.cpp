#include "session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "command.h"

namespace kxtool {

namespace {

constexpr size_t kMessageSize = kxcmp_MESSAGE_SIZE;

std::string log_path;
ViUInt32 lock_timeout_ms = visa::kDefaultLockTimeoutMs;

void report_failure(const char* function, ViStatus status, ViSession session) {
    ViChar message[kMessageSize] = {};
    kxcmp_error_message(session, status, message);
    message[kMessageSize - 1] = '\0';
    std::fprintf(stderr, "kxcmp: %s failed: 0x%08X %s\n", function, static_cast<unsigned>(status), message);
    if (status == VI_ERROR_LIBRARY_NFOUND) {
        const char* named = std::getenv("KXCMP_VISA_LIBRARY");
        std::fprintf(stderr, "kxcmp: no VISA library could be loaded (KXCMP_VISA_LIBRARY=%s)\n",
                     named ? named : "(unset)");
    }
    // "Instrument error" alone does not say what the module objected to.
    if (status == kxcmp_ERROR_INSTRUMENT_ERROR && session != VI_NULL) take_module_errors(session);
}

}  // namespace

void take_module_errors(ViSession session) {
    // The queue holds a few dozen entries at most; this only stops a module
    // that never reports an empty one.
    constexpr int kMaxEntries = 64;
    int taken = 0;
    bool emptied = false;
    while (taken < kMaxEntries && !emptied) {
        ViInt32 code = 0;
        ViChar text[kTextSize] = {};
        if (kxcmp_error_query(session, &code, text) < VI_SUCCESS) return;
        text[kTextSize - 1] = '\0';
        text[std::strcspn(text, "\r\n")] = '\0';
        emptied = code == 0;
        if (emptied) break;
        std::fprintf(stderr, "kxcmp: module error: %d %s\n", static_cast<int>(code), text);
        ++taken;
    }
    if (emptied)
        std::fprintf(stderr, "kxcmp: %d error queue entr%s taken; the event status register is clear\n", taken,
                     taken == 1 ? "y" : "ies");
}

bool log_sent(std::string_view command) {
    if (log_path.empty()) return true;
    FILE* file = std::fopen(log_path.c_str(), "a");
    const bool written = file != nullptr && std::fprintf(file, "%.*s\n", static_cast<int>(command.size()),
                                                         command.data()) >= 0;
    const bool closed = file != nullptr && std::fclose(file) == 0;
    if (!written || !closed) std::fprintf(stderr, "kxcmp: cannot write the log %s\n", quoted(log_path).c_str());
    return written && closed;
}

bool check(const char* function, ViStatus status, ViSession session) {
    if (status >= VI_SUCCESS) return true;
    report_failure(function, status, session);
    return false;
}

void set_command_log(std::string_view path) { log_path = path; }

const std::string& command_log_path() { return log_path; }

bool start_command_log() {
    return log_path.empty() ||
           check("kxcmp_enable_disable_SCPILog", kxcmp_enable_disable_SCPILog(kxcmp_SCPI_LOG, log_path.c_str()));
}

void set_lock_timeout(ViUInt32 milliseconds) { lock_timeout_ms = milliseconds; }

Session::~Session() {
    lock_.release();
    if (handle_ != VI_NULL) kxcmp_close(handle_);
    if (own_rm_ != VI_NULL) visa::viClose(own_rm_);
}

bool Session::report_refusal(const std::string& holders) const {
    std::fprintf(stderr, "kxcmp: %s\n", visa::refusal_text(resource_, holders, lock_timeout_ms).c_str());
    return false;
}

// The driver's open clears the module's interface, which a session that
// another program's lock shuts out cannot do: then the lock is waited for on
// a session of the tool's own, opened with the lock, which takes the
// driver's place for this command (the library build's steps: no I/O
// timeout, the identity check, the clear). The reset waits for the lock, so
// that it cannot fall into another program's exchange.
bool Session::open(std::string_view resource, bool reset) {
    if (!start_command_log()) return false;
    resource_ = resource;
    ViSession opened = VI_NULL;
    const ViStatus status = kxcmp_init(resource_.c_str(), VI_TRUE, VI_FALSE, &opened);
    if (status == VI_ERROR_RSRC_LOCKED) {
        if (!open_with_lock()) return false;
    } else {
        if (!check("kxcmp_init", status)) {
            // Without a VISA library there is nothing to scan either.
            if (status != VI_ERROR_LIBRARY_NFOUND)
                std::fprintf(stderr,
                             "kxcmp: cannot open %s; 'kxcmp scan' lists the KX720s the VISA library reaches\n",
                             quoted(resource).c_str());
            return false;
        }
        handle_ = opened;
        if (!lock()) return false;
    }
    return !reset || check("kxcmp_reset", kxcmp_reset(handle_), handle_);
}

bool Session::open_with_lock() {
    // kxcmp_init's identity check: the maker and the model in the
    // configuration registers.
    constexpr ViUInt16 kIdentityBits = 0xFFF, kMaker = 0xD61, kModel = 0x2D0;
    ViSession rm = VI_NULL, session = VI_NULL;
    std::string holders;
    const ViStatus opened = visa::open_locked(resource_.c_str(), lock_timeout_ms, rm, session, holders);
    if (visa::lock_refused(opened)) return report_refusal(holders);
    if (!check("viOpen", opened)) return false;
    own_rm_ = rm;
    handle_ = session;
    lock_.adopt(session);
    ViUInt16 maker = 0, model = 0;
    ViStatus status = visa::viSetAttribute(session, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE);
    if (status >= VI_SUCCESS) status = visa::viGetAttribute(session, VI_ATTR_MANF_ID, &maker);
    if (status >= VI_SUCCESS && (maker & kIdentityBits) != kMaker) status = kxcmp_ERROR_INVALID_MANF_ID;
    if (status >= VI_SUCCESS) status = visa::viGetAttribute(session, VI_ATTR_MODEL_CODE, &model);
    if (status >= VI_SUCCESS && (model & kIdentityBits) != kModel) status = kxcmp_ERROR_INVALID_MODEL_CODE;
    if (status >= VI_SUCCESS) status = visa::viClear(session);
    return check("kxcmp_init", status, session);
}

bool Session::lock() {
    const ViStatus locked = lock_.take(handle_, lock_timeout_ms);
    if (visa::lock_refused(locked)) return report_refusal(visa::lock_holders(handle_));
    return check("viLock", locked, handle_);
}

bool Session::close() {
    lock_.release();
    const ViSession closing = handle_;
    handle_ = VI_NULL;
    const bool closed = check("kxcmp_close", kxcmp_close(closing));
    if (own_rm_ != VI_NULL) visa::viClose(own_rm_);
    own_rm_ = VI_NULL;
    return closed;
}

}  // namespace kxtool
