// The SCPI command log: every command written to a module, one per line, in a
// plain text file that is opened and closed for every line. The path is
// process-wide; one lock guards it and every write to the file, so a line is
// written whole even when it is longer than the stdio buffer, lines of
// threads sending at once follow each other, and switching logging waits for
// the line being written. The send path first reads an atomic switch, so
// that with logging off no send takes the lock: threads sending to
// different modules never meet here.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "kxcmp_internal.h"
#include "log.h"
#include "refusals.h"

namespace {

constexpr size_t kPathField = 128;  // 127 characters and the terminator

std::mutex log_mutex;
char log_path[kPathField] = "";  // empty: logging is off
// Whether log_path is set; written only under log_mutex. A send that reads
// it as set takes the lock and looks at the path again, so that logging
// switched off meanwhile lets the send through unlogged rather than failing.
std::atomic<bool> log_on{false};

// The open log file: closed when it leaves scope, or by close(), which
// reports whether the close (and so the last write) succeeded.
class LogFile {
public:
    explicit LogFile(FILE* file) : file_(file) {}
    ~LogFile() {
        if (file_ != nullptr) std::fclose(file_);
    }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    bool is_open() const { return file_ != nullptr; }
    FILE* get() const { return file_; }
    bool close() {
        FILE* const file = file_;
        file_ = nullptr;
        return std::fclose(file) == 0;
    }

private:
    FILE* file_;
};

// Appends one line to the file at path; the caller holds log_mutex.
ViStatus append_line(const char* path, ViConstString command) {
    std::string line;
    try {
        line.reserve(std::strlen(command) + 1);
        line.append(command).push_back('\n');
    } catch (const std::bad_alloc&) {
        return kxcmp_ERROR_LOW_RESOURCES;
    }
    LogFile file(std::fopen(path, "a"));
    if (!file.is_open()) return kxcmp_ERROR_OPENING_LOG;
    if (std::fputs(line.c_str(), file.get()) == EOF) return kxcmp_ERROR_END_OF_LOG;
    if (!file.close()) return kxcmp_ERROR_CLOSING_LOG;
    return VI_SUCCESS;
}

}  // namespace

namespace kxcmp {
ViStatus log_if_enabled(ViConstString command) {
    if (!log_on.load(std::memory_order_acquire)) return VI_SUCCESS;
    std::lock_guard lock(log_mutex);
    if (log_path[0] == '\0') return VI_SUCCESS;
    return append_line(log_path, command);
}
}  // namespace kxcmp

// Called directly it logs whatever the switch says: with logging off there
// is no file to open.
ViStatus kxcmp_log_cmd(ViConstString command) {
    using namespace kxcmp;
    if (command == nullptr || command[0] == '\0') return refused(refusal::log_empty_command);
    std::lock_guard lock(log_mutex);
    return append_line(log_path, command);
}

ViStatus kxcmp_enable_disable_SCPILog(ViInt16 logging, ViConstString log_file_path) {
    using namespace kxcmp;
    const ViStatus status = kxcmp_invalid_integer_range(logging, kxcmp_SCPI_LOG, kxcmp_NO_SCPI_LOG,
                                                        refused(refusal::log_switch));
    if (status != VI_SUCCESS) return status;

    if (logging == kxcmp_NO_SCPI_LOG) {
        std::lock_guard lock(log_mutex);
        log_path[0] = '\0';
        log_on.store(false, std::memory_order_release);
        return VI_SUCCESS;
    }

    // A path that does not fit is refused rather than cut: a cut path would
    // log into a file the caller never named.
    if (log_file_path == nullptr || std::strlen(log_file_path) >= kPathField) return refused(refusal::log_path);
    std::lock_guard lock(log_mutex);
    std::memset(log_path, 0, kPathField);
    std::memcpy(log_path, log_file_path, std::strlen(log_file_path) + 1);
    log_on.store(log_path[0] != '\0', std::memory_order_release);
    // Creates the file or empties it; the path stays recorded either way.
    LogFile file(std::fopen(log_path, "w"));
    if (!file.is_open()) return kxcmp_ERROR_OPENING_LOG;
    if (!file.close()) return kxcmp_ERROR_CLOSING_LOG;
    return VI_SUCCESS;
}
