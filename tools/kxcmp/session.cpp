#include "session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "command.h"

namespace kxtool {

namespace {

// kxcmp_error_message writes at most a VISA status description.
constexpr size_t kMessageSize = 256;

std::string log_path;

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
    // "Instrument error" alone does not say what the module objected to: show
    // the oldest entry of its error queue, as the front panel does.
    if (status == kxcmp_ERROR_INSTRUMENT_ERROR && session != VI_NULL) {
        ViInt32 code = 0;
        ViChar text[kTextSize] = {};
        if (kxcmp_error_query(session, &code, text) >= VI_SUCCESS && code != 0) {
            text[kTextSize - 1] = '\0';
            text[std::strcspn(text, "\r\n")] = '\0';
            std::fprintf(stderr, "kxcmp: module error: %d %s\n", static_cast<int>(code), text);
        }
    }
}

}  // namespace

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

Session::~Session() {
    if (handle_ != VI_NULL) kxcmp_close(handle_);
}

bool Session::open(std::string_view resource, bool reset) {
    if (!start_command_log()) return false;
    const std::string name(resource);
    ViSession opened = VI_NULL;
    const ViStatus status = kxcmp_init(name.c_str(), VI_TRUE, reset ? VI_TRUE : VI_FALSE, &opened);
    if (!check("kxcmp_init", status)) {
        // Without a VISA library there is nothing to scan either.
        if (status != VI_ERROR_LIBRARY_NFOUND)
            std::fprintf(stderr, "kxcmp: cannot open %s; 'kxcmp scan' lists the KX720s the VISA library reaches\n",
                         quoted(resource).c_str());
        return false;
    }
    handle_ = opened;
    return true;
}

bool Session::close() {
    const ViSession closing = handle_;
    handle_ = VI_NULL;
    return check("kxcmp_close", kxcmp_close(closing));
}

}  // namespace kxtool
