#include "program_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace kxlog {

void log_line(const char* format, ...) {
    char text[kMaxLine];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    static std::mutex one_at_a_time;
    std::lock_guard lock(one_at_a_time);
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text);
    std::fflush(stderr);
}

}  // namespace kxlog
