// The web side started beside the VXI-11 listeners, on the same listen
// address and --allow rules, sharing the device lock table.
#include <unistd.h>

#include "gateway_internal.h"
#include "http.h"

namespace gw {

std::unique_ptr<WebServer> Gateway::start_web(bool* failed) {
    *failed = false;
    if (options_.http_port == -1) return nullptr;
    WebSetup setup;
    setup.listen = options_.listen;
    setup.allow = options_.allow;
    setup.port = options_.http_port == kHttpPortDefault ? (geteuid() == 0 ? 80 : 8080) : options_.http_port;
    setup.core_port = core_port_;
    setup.raw_port = options_.socket_port >= 0 ? raw_port_ : -1;
    setup.hislip_port = options_.hislip_port >= 0 ? hislip_port_ : -1;
    setup.devices = &devices_;
    if (!options_.http_password_file.empty()) {
        std::string error;
        if (!read_password_file(options_.http_password_file, &setup.password, &error)) {
            log_line("%s", error.c_str());
            *failed = true;
            return nullptr;
        }
    }
    setup.lock = [this](const Device* device, long holder, std::uint32_t timeout_ms) {
        return acquire_lock(const_cast<Device*>(device), holder, timeout_ms, nullptr) == VXI11_ERR_NONE;
    };
    setup.unlock = [this](long holder) { release_locks_of(holder); };
    setup.wait_unlocked = [this](const Device* device, std::uint32_t timeout_ms) {
        std::unique_lock lock(mutex_);
        return lock_changed_.wait_for(lock, milliseconds(timeout_ms), [&] {
            return lock_owner_.count(device) == 0 || stopping.load();
        }) && !stopping.load();
    };
    const bool writable = !setup.password.empty();
    auto web = std::make_unique<WebServer>(std::move(setup));
    std::string error;
    if (!web->start(&error)) {
        log_line("cannot serve the web pages on %s port %d: %s (--http-port, --no-http)", options_.listen.c_str(),
                 options_.http_port == kHttpPortDefault ? (geteuid() == 0 ? 80 : 8080) : options_.http_port,
                 error.c_str());
        *failed = true;
        return nullptr;
    }
    // The panels first: a reader of the log that has the line below has them too.
    for (const auto& d : devices_.all()) {
        for (const auto& n : d->names) {
            if (n.rfind("inst", 0) == 0)
                log_line("live panel of %s: http://%s:%d/modules/%s", n.c_str(), options_.listen.c_str(), web->port(),
                         n.c_str());
        }
    }
    log_line("web pages at http://%s:%d/ (%s)", options_.listen.c_str(), web->port(),
             writable ? "writes with the password" : "read-only: no --http-password-file");
    return web;
}

}  // namespace gw
