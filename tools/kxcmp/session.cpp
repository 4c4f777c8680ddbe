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
