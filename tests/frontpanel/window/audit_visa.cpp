// An auditing VISA library for the window tests: every operation is forwarded
// to the VISA library named by KX_AUDIT_VISA_TARGET, and the instrument
// sessions (viOpen), find lists (viFindRsrc) and events (viWaitOnEvent) that
// succeed are counted against the viClose of each. When the process exits the
// count still open is written to the file named by KX_AUDIT_VISA_REPORT:
//
//   <number still open>
//   sessions opened S left s; find lists opened F left f; events opened E left e
//
// Only an explicit viClose of the object counts: closing the resource manager
// (as the binding does at exit) releases its sessions inside VISA, but a
// program that leaves it to that has left them open.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include "visa_api.h"

#define AUDIT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Target {
#define AUDIT_POINTER(name, params, args) ViStatus(*name) params = nullptr;
    KX_VISA_OPERATIONS(AUDIT_POINTER)
#undef AUDIT_POINTER
    bool bound = false;
};

enum Kind { kSession, kFindList, kEvent, kKinds };

struct Count {
    const char* label;
    std::set<ViObject> open;
    unsigned long opened = 0;
};

// Loads the target when this library is loaded, so that the target's own
// exit-time destructors run after this one's report, and after the exit
// handlers of whoever loaded this library (the binding closes its resource
// managers in one).
class Audit {
public:
    Audit() {
        const char* path = std::getenv("KX_AUDIT_VISA_TARGET");
        void* handle = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
        if (handle == nullptr) {
            std::fprintf(stderr, "audit_visa: cannot load KX_AUDIT_VISA_TARGET (%s): %s\n", path ? path : "unset",
                         path ? dlerror() : "");
            return;
        }
        bool all = true;
#define AUDIT_RESOLVE(name, params, args)                                             \
    target_.name = reinterpret_cast<decltype(target_.name)>(dlsym(handle, #name)); \
    all = all && target_.name != nullptr;
        KX_VISA_OPERATIONS(AUDIT_RESOLVE)
#undef AUDIT_RESOLVE
        if (!all) std::fprintf(stderr, "audit_visa: %s lacks a VISA operation\n", path);
        target_.bound = all;
    }

    ~Audit() {
        const char* path = std::getenv("KX_AUDIT_VISA_REPORT");
        if (path == nullptr) return;
        FILE* f = std::fopen(path, "w");
        if (f == nullptr) {
            std::fprintf(stderr, "audit_visa: cannot write %s\n", path);
            return;
        }
        std::lock_guard lock(mutex_);
        size_t left = 0;
        for (const Count& count : counts_) left += count.open.size();
        std::fprintf(f, "%zu\n", left);
        for (int k = 0; k < kKinds; ++k)
            std::fprintf(f, "%s%s opened %lu left %zu", k ? "; " : "", counts_[k].label, counts_[k].opened,
                         counts_[k].open.size());
        std::fprintf(f, "\n");
        std::fclose(f);
    }

    const Target& target() const { return target_; }

    void opened(Kind kind, ViObject object) {
        std::lock_guard lock(mutex_);
        counts_[kind].open.insert(object);
        ++counts_[kind].opened;
    }
    void closed(ViObject object) {
        std::lock_guard lock(mutex_);
        for (Count& count : counts_) count.open.erase(object);
    }

private:
    Target target_;
    std::mutex mutex_;
    Count counts_[kKinds] = {{"sessions", {}, 0}, {"find lists", {}, 0}, {"events", {}, 0}};
};

Audit audit;

// What a successful call adds to or removes from the count; one overload per
// operation that matters, the template for the rest.
#define AUDIT_TAG(name, params, args) \
    struct name##_tag {};
KX_VISA_OPERATIONS(AUDIT_TAG)
#undef AUDIT_TAG

template <typename Tag, typename... Args>
void observe(Tag, Args...) {}

void observe(viOpen_tag, ViSession, ViConstRsrc, ViAccessMode, ViUInt32, ViPSession vi) {
    audit.opened(kSession, *vi);
}
void observe(viFindRsrc_tag, ViSession, ViConstString, ViPFindList list, ViPUInt32, ViChar[]) {
    // A find list is created only when the caller asked for one.
    if (list != nullptr) audit.opened(kFindList, *list);
}
void observe(viWaitOnEvent_tag, ViSession, ViEventType, ViUInt32, ViPEventType, ViPEvent event) {
    if (event != nullptr) audit.opened(kEvent, *event);
}
void observe(viClose_tag, ViObject vi) { audit.closed(vi); }

}  // namespace

#define AUDIT_FORWARD(name, params, args)                              \
    AUDIT_EXPORT ViStatus name params {                                \
        if (!audit.target().bound) return VI_ERROR_LIBRARY_NFOUND;     \
        const ViStatus audited = audit.target().name args;             \
        if (audited >= VI_SUCCESS) observe(name##_tag{}, KX_AUDIT_UNPAREN args); \
        return audited;                                                \
    }
#define KX_AUDIT_UNPAREN(...) __VA_ARGS__
KX_VISA_OPERATIONS(AUDIT_FORWARD)
#undef AUDIT_FORWARD
