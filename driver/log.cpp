// The SCPI command log: every command written to a module, one per line, in a
// plain text file that is opened and closed for every line. The path is the
// only process-wide state of the driver; a lock keeps it whole while one
// thread switches logging and another sends.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kxcmp_internal.h"
#include "log.h"
#include "refusals.h"

namespace {

constexpr size_t kPathField = 128;  // 127 characters and the terminator

std::mutex path_mutex;
char log_path[kPathField] = "";

// A copy of the path, taken under the lock.
void current_path(char (&out)[kPathField]) {
    std::lock_guard lock(path_mutex);
    std::memcpy(out, log_path, kPathField);
}

}  // namespace

namespace kxcmp {
bool log_enabled() {
    std::lock_guard lock(path_mutex);
    return log_path[0] != '\0';
}
}  // namespace kxcmp

ViStatus kxcmp_log_cmd(ViConstString command) {
    using namespace kxcmp;
    if (command == nullptr || command[0] == '\0') return refused(refusal::log_empty_command);
    char path[kPathField];
    current_path(path);

    FILE* file = std::fopen(path, "a");
    if (file == nullptr) return kxcmp_ERROR_OPENING_LOG;
    const size_t length = std::strlen(command);
    char* line = static_cast<char*>(std::malloc(length + 5));
    if (line == nullptr) {
        std::fclose(file);
        return kxcmp_ERROR_LOW_RESOURCES;
    }
    std::memcpy(line, command, length);
    std::memcpy(line + length, "\n", 2);
    // One write per line, so lines from separate calls never interleave.
    if (std::fputs(line, file) == EOF) {
        std::fclose(file);
        std::free(line);
        return kxcmp_ERROR_END_OF_LOG;
    }
    if (std::fclose(file) != 0) {
        std::free(line);
        return kxcmp_ERROR_CLOSING_LOG;
    }
    std::free(line);
    return VI_SUCCESS;
}

ViStatus kxcmp_enable_disable_SCPILog(ViInt16 logging, ViConstString log_file_path) {
    using namespace kxcmp;
    const ViStatus status = kxcmp_invalid_integer_range(logging, kxcmp_SCPI_LOG, kxcmp_NO_SCPI_LOG,
                                                        refused(refusal::log_switch));
    if (status != VI_SUCCESS) return status;

    if (logging == kxcmp_NO_SCPI_LOG) {
        std::lock_guard lock(path_mutex);
        log_path[0] = '\0';
        return VI_SUCCESS;
    }

    // A path that does not fit is refused rather than cut: a cut path would
    // log into a file the caller never named.
    if (log_file_path == nullptr || std::strlen(log_file_path) >= kPathField) return refused(refusal::log_path);
    char path[kPathField] = {};
    std::memcpy(path, log_file_path, std::strlen(log_file_path) + 1);
    {
        std::lock_guard lock(path_mutex);
        std::memcpy(log_path, path, kPathField);
    }
    // Creates the file or empties it; the path stays recorded either way.
    FILE* file = std::fopen(path, "w");
    if (file == nullptr) return kxcmp_ERROR_OPENING_LOG;
    if (std::fclose(file) != 0) return kxcmp_ERROR_CLOSING_LOG;
    return VI_SUCCESS;
}
