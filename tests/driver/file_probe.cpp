// The fortified inline wrappers of <fcntl.h> would clash with the
// definitions below.
#undef _FORTIFY_SOURCE
#include "file_probe.h"

#include <dlfcn.h>
#include <fcntl.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace drvt {
namespace {
std::atomic<unsigned long> opens{0};

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
}  // namespace

unsigned long file_opens() { return opens.load(); }
}  // namespace drvt

namespace {
// The mode argument is there only when the flags create a file.
bool has_mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }
}  // namespace

// Counts the call, then forwards it with the mode argument when there is one.
#define DRVT_FORWARD_OPEN(name, last, ...)                                             \
    ++drvt::opens;                                                                     \
    mode_t mode = 0;                                                                   \
    if (has_mode(flags)) {                                                             \
        va_list args;                                                                  \
        va_start(args, last);                                                          \
        mode = va_arg(args, mode_t);                                                   \
        va_end(args);                                                                  \
    }                                                                                  \
    static auto real = drvt::next<decltype(&name)>(#name);                             \
    return real(__VA_ARGS__, mode)

extern "C" {

FILE* fopen(const char* __restrict path, const char* __restrict mode) {
    ++drvt::opens;
    static auto real = drvt::next<FILE* (*)(const char*, const char*)>("fopen");
    return real(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    ++drvt::opens;
    static auto real = drvt::next<FILE* (*)(const char*, const char*)>("fopen64");
    return real(path, mode);
}

int open(const char* path, int flags, ...) { DRVT_FORWARD_OPEN(open, flags, path, flags); }

int open64(const char* path, int flags, ...) { DRVT_FORWARD_OPEN(open64, flags, path, flags); }

int openat(int dir, const char* path, int flags, ...) { DRVT_FORWARD_OPEN(openat, flags, dir, path, flags); }

int creat(const char* path, mode_t mode) {
    ++drvt::opens;
    static auto real = drvt::next<int (*)(const char*, mode_t)>("creat");
    return real(path, mode);
}
}
