// The choice of backend, made once: KXSIM_SERVER names a chassis server
// (the library is its client) or is unset (the chassis is in-process).
#include "backend.h"

#include <atomic>
#include <mutex>
#include <string>

#include "in_process.h"
#include "remote/served.h"
#include "socket_path.h"

namespace kxsim {

namespace {
std::atomic<Backend*> g_backend{nullptr};
}  // namespace

Backend& backend() {
    if (Backend* b = g_backend.load(std::memory_order_acquire)) return *b;
    static std::once_flag once;
    std::call_once(once, [] {
        if (g_backend.load() != nullptr) return;
        const std::string path = server_from_environment();
        g_backend.store(path.empty() ? &in_process_backend() : &remote::served_backend(path),
                        std::memory_order_release);
    });
    return *g_backend.load(std::memory_order_acquire);
}

void serve_in_process() { g_backend.store(&in_process_backend(), std::memory_order_release); }

}  // namespace kxsim
