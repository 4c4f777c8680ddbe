#include "version.h"

#include <dlfcn.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "session.h"

namespace kxtool {

namespace {

// The file of the driver library this process runs on, links resolved (its
// name carries the library's version), or "" when it cannot be told.
std::string driver_library() {
    Dl_info info = {};
    if (dladdr(reinterpret_cast<void*>(&kxcmp_init), &info) == 0 || info.dli_fname == nullptr) return "";
    char resolved[PATH_MAX];
    return realpath(info.dli_fname, resolved) ? std::string(resolved) : std::string(info.dli_fname);
}

}  // namespace

int run_version(const Args& args) {
    if (args.size() > 1) return usage_error(nullptr, "--version takes at most RESOURCE, not " + quoted(args[1]));
    std::string revisions;
    if (args.size() == 1) {
        Session session;
        if (!session.open(args[0], false)) return kExitDriver;
        ViChar driver_revision[kTextSize] = {};
        ViChar instrument_revision[kTextSize] = {};
        if (!check("kxcmp_revision_query",
                   kxcmp_revision_query(session.get(), driver_revision, instrument_revision), session.get()))
            return kExitDriver;
        if (!session.close()) return kExitDriver;
        driver_revision[kTextSize - 1] = instrument_revision[kTextSize - 1] = '\0';
        revisions = std::string("driver revision ") + driver_revision + "\n" + "instrument revision " +
                    instrument_revision + " (" + std::string(args[0]) + ")\n";
    }
    const std::string library = driver_library();
    std::printf("kxcmp %s\n", KXCMP_TOOL_VERSION);
    if (!library.empty()) std::printf("driver library %s\n", library.c_str());
    std::fputs(revisions.c_str(), stdout);
    return kExitOk;
}

}  // namespace kxtool
