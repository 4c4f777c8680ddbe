#include "visa_binding.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace visa {
namespace {

// Tried in this order when KXCMP_VISA_LIBRARY is unset: the generic name that
// NI-VISA and others install, the Keysight and Rohde & Schwarz libraries, and
// last the build's fallback (by default the simulated chassis next to the
// driver, found through the driver's run path).
constexpr const char* kDefaultLibraries[] = {
    "libvisa.so", "libvisa.so.0", "libktvisa32.so", "librsvisa.so", KXCMP_FALLBACK_VISA,
};

struct Operations {
#define KX_VISA_POINTER(name, params, args) ViStatus(*name) params = nullptr;
    KX_VISA_OPERATIONS(KX_VISA_POINTER)
    KX_VISA_OPTIONAL_OPERATIONS(KX_VISA_POINTER)
#undef KX_VISA_POINTER
};

template <typename Fn>
bool resolve(void* handle, const char* symbol, Fn& slot) {
    slot = reinterpret_cast<Fn>(dlsym(handle, symbol));
    return slot != nullptr;
}

// A library counts only when it exports every operation we use. Returns the
// first one it lacks, or nullptr.
const char* resolve_all(void* handle, Operations& ops) {
#define KX_VISA_RESOLVE(name, params, args) \
    if (!resolve(handle, #name, ops.name)) return #name;
    KX_VISA_OPERATIONS(KX_VISA_RESOLVE)
#undef KX_VISA_RESOLVE
#define KX_VISA_RESOLVE_OPTIONAL(name, params, args) resolve(handle, #name, ops.name);
    KX_VISA_OPTIONAL_OPERATIONS(KX_VISA_RESOLVE_OPTIONAL)
#undef KX_VISA_RESOLVE_OPTIONAL
    return nullptr;
}

// The loader's reason without the file name it starts with: the text after
// the last ": " of dlerror ("No such file or directory", "invalid ELF header").
std::string load_failure() {
    const char* error = dlerror();
    if (error == nullptr) return "cannot be loaded";
    const std::string text(error);
    const size_t colon = text.rfind(": ");
    return colon == std::string::npos ? text : text.substr(colon + 2);
}

// Resource-manager sessions opened through the binding and not yet closed.
// kxcmp_init leaves its resource manager open for as long as the instrument
// session lives; these are closed when the binding goes away.
class RmRecord {
public:
    static constexpr int kCapacity = 256;

    void add(ViSession rm) {
        std::lock_guard lock(mutex_);
        if (count_ < kCapacity) sessions_[count_++] = rm;
    }
    void remove(ViObject object) {
        std::lock_guard lock(mutex_);
        for (int i = 0; i < count_; ++i) {
            if (sessions_[i] == object) {
                sessions_[i] = sessions_[--count_];
                return;
            }
        }
    }
    // Hands the sessions over and forgets them.
    int take(ViSession (&out)[kCapacity]) {
        std::lock_guard lock(mutex_);
        const int n = count_;
        for (int i = 0; i < n; ++i) out[i] = sessions_[i];
        count_ = 0;
        return n;
    }

private:
    std::mutex mutex_;
    ViSession sessions_[kCapacity] = {};
    int count_ = 0;
};

struct Binding {
    Operations ops;
    std::string library;
    bool bound = false;
    std::vector<LibraryAttempt> attempts;
    RmRecord rm_sessions;
};

void close_recorded_sessions();

Binding* load() {
    auto* b = new Binding;  // never freed: it must outlive every caller, including exit handlers
    const char* named = std::getenv("KXCMP_VISA_LIBRARY");
    const bool explicit_choice = named != nullptr && named[0] != '\0';
    auto try_library = [b](const char* name) {
        void* handle = dlopen(name, RTLD_LAZY | RTLD_LOCAL);
        if (handle == nullptr) {
            b->attempts.push_back({name, load_failure()});
            return false;
        }
        Operations ops;
        if (const char* missing = resolve_all(handle, ops)) {
            b->attempts.push_back({name, std::string("lacks ") + missing});
            dlclose(handle);
            return false;
        }
        b->attempts.push_back({name, ""});
        b->ops = ops;
        b->library = name;
        b->bound = true;
        return true;
    };
    if (explicit_choice) {
        try_library(named);
    } else {
        for (const char* name : kDefaultLibraries) {
            if (try_library(name)) break;
        }
    }
    // Registered after the VISA library was loaded, so it runs before that
    // library's own exit-time destructors (and at dlclose of the driver).
    if (b->bound) std::atexit(close_recorded_sessions);
    return b;
}

Binding& binding() {
    static Binding* const instance = load();  // thread-safe, once
    return *instance;
}

void close_recorded_sessions() {
    Binding& b = binding();
    ViSession open[RmRecord::kCapacity];
    const int n = b.rm_sessions.take(open);
    for (int i = 0; i < n; ++i) b.ops.viClose(open[i]);
}

template <typename Fn, typename... Args>
ViStatus forward(Fn Operations::*op, Args... args) {
    const Binding& b = binding();
    if (!b.bound) return VI_ERROR_LIBRARY_NFOUND;
    if (b.ops.*op == nullptr) return VI_ERROR_NSUP_OPER;  // an optional operation the library lacks
    return (b.ops.*op)(args...);
}

}  // namespace

const char* bound_library() { return binding().library.c_str(); }

const std::vector<LibraryAttempt>& library_attempts() { return binding().attempts; }

ViStatus viOpenDefaultRM(ViPSession vi) {
    const ViStatus status = forward(&Operations::viOpenDefaultRM, vi);
    if (status >= VI_SUCCESS && vi != nullptr) binding().rm_sessions.add(*vi);
    return status;
}

ViStatus viClose(ViObject vi) {
    const ViStatus status = forward(&Operations::viClose, vi);
    if (status >= VI_SUCCESS) binding().rm_sessions.remove(vi);
    return status;
}

ViStatus viOpen(ViSession sesn, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout, ViPSession vi) {
    return forward(&Operations::viOpen, sesn, name, mode, timeout, vi);
}
ViStatus viSetAttribute(ViObject vi, ViAttr attr, ViAttrState value) {
    return forward(&Operations::viSetAttribute, vi, attr, value);
}
ViStatus viGetAttribute(ViObject vi, ViAttr attr, void* value) {
    return forward(&Operations::viGetAttribute, vi, attr, value);
}
ViStatus viFindRsrc(ViSession sesn, ViConstString expr, ViPFindList list, ViPUInt32 count, ViChar desc[]) {
    return forward(&Operations::viFindRsrc, sesn, expr, list, count, desc);
}
ViStatus viFindNext(ViFindList list, ViChar desc[]) { return forward(&Operations::viFindNext, list, desc); }
ViStatus viWrite(ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 written) {
    return forward(&Operations::viWrite, vi, buf, count, written);
}
ViStatus viRead(ViSession vi, ViPBuf buf, ViUInt32 count, ViPUInt32 received) {
    return forward(&Operations::viRead, vi, buf, count, received);
}
ViStatus viIn16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt16 value) {
    return forward(&Operations::viIn16, vi, space, offset, value);
}
ViStatus viClear(ViSession vi) { return forward(&Operations::viClear, vi); }
ViStatus viStatusDesc(ViObject vi, ViStatus status, ViChar desc[]) {
    return forward(&Operations::viStatusDesc, vi, status, desc);
}
ViStatus viEnableEvent(ViSession vi, ViEventType type, ViUInt16 mechanism, ViEventFilter context) {
    return forward(&Operations::viEnableEvent, vi, type, mechanism, context);
}
ViStatus viDisableEvent(ViSession vi, ViEventType type, ViUInt16 mechanism) {
    return forward(&Operations::viDisableEvent, vi, type, mechanism);
}
ViStatus viDiscardEvents(ViSession vi, ViEventType type, ViUInt16 mechanism) {
    return forward(&Operations::viDiscardEvents, vi, type, mechanism);
}
ViStatus viWaitOnEvent(ViSession vi, ViEventType type, ViUInt32 timeout, ViPEventType out_type, ViPEvent out_event) {
    return forward(&Operations::viWaitOnEvent, vi, type, timeout, out_type, out_event);
}

ViStatus viReadSTB(ViSession vi, ViPUInt16 status) { return forward(&Operations::viReadSTB, vi, status); }
ViStatus viAssertTrigger(ViSession vi, ViUInt16 protocol) {
    return forward(&Operations::viAssertTrigger, vi, protocol);
}
ViStatus viLock(ViSession vi, ViAccessMode lock_type, ViUInt32 timeout, ViConstString requested_key,
                ViChar access_key[]) {
    return forward(&Operations::viLock, vi, lock_type, timeout, requested_key, access_key);
}
ViStatus viUnlock(ViSession vi) { return forward(&Operations::viUnlock, vi); }

}  // namespace visa
