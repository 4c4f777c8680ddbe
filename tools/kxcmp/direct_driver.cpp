#include "direct_driver.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "session.h"

namespace kxtool {

namespace {

constexpr const char* kDirectLibrary = "libkxcmp-direct.so.1";

// Beside libkxcmp.so when the loader says where that is, so that the two
// builds come from one installation; otherwise through the loader's search.
std::string direct_library_path() {
    Dl_info info = {};
    if (dladdr(reinterpret_cast<void*>(&kxcmp_init), &info) == 0 || info.dli_fname == nullptr) return kDirectLibrary;
    const std::string library(info.dli_fname);
    const size_t slash = library.rfind('/');
    if (slash == std::string::npos) return kDirectLibrary;
    return library.substr(0, slash + 1) + kDirectLibrary;
}

template <typename Function>
bool resolve(void* handle, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    if (function != nullptr) return true;
    std::fprintf(stderr, "kxcmp: %s lacks %s\n", kDirectLibrary, name);
    return false;
}

}  // namespace

std::optional<RegisterReads> direct_register_reads() {
    const std::string path = direct_library_path();
    // Local: its functions have the names of the linked libkxcmp.so's. It
    // stays loaded until exit.
    void* const handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "kxcmp: cannot load the direct driver: %s\n", dlerror());
        return std::nullopt;
    }
    RegisterReads reads;
    decltype(&kxcmp_enable_disable_SCPILog) enable_log = nullptr;
    if (!resolve(handle, "kxcmp_read_data", reads.read_data) ||
        !resolve(handle, "kxcmp_query_latched_reg", reads.query_latched_reg) ||
        !resolve(handle, "kxcmp_enable_disable_SCPILog", enable_log))
        return std::nullopt;
    // Its commands go to the same log, appended line by line as libkxcmp.so's.
    const std::string& log = command_log_path();
    if (!log.empty() && !check("kxcmp_enable_disable_SCPILog", enable_log(kxcmp_SCPI_LOG, log.c_str())))
        return std::nullopt;
    return reads;
}

}  // namespace kxtool
