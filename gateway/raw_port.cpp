// The raw SCPI port: lines to inst0, the replies to queries back.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "gateway_internal.h"

namespace gw {
namespace {

// Longest line on the raw SCPI port.
constexpr std::size_t kMaxRawLine = 1 << 20;
// Raw SCPI port: how long a query waits for its reply, and a command for a
// lock another client holds.
constexpr milliseconds kRawTimeout{5000};

}  // namespace

// ------------------------------------------------------------- raw SCPI port

void Gateway::serve_raw(Connection* conn) {
    Device* device = devices_.find("inst0");
    ViSession vi = VI_NULL;
    if (device == nullptr || visa::viOpen(rm_, device->resource.c_str(), VI_NULL, 0, &vi) < VI_SUCCESS) {
        log_line("raw connection from %s closed: no inst0", conn->peer.c_str());
        std::lock_guard lock(mutex_);
        close(conn->fd);
        conn->fd = -1;
        conn->done.store(true);
        return;
    }
    ++visa_sessions_;
    log_line("raw connection from %s to inst0 (%s)", conn->peer.c_str(), device->resource.c_str());
    visa::viSetAttribute(vi, VI_ATTR_TMO_VALUE, static_cast<ViAttrState>(kRawTimeout.count()));
    visa::viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, 0);
    std::string line;
    std::vector<char> buffer(4096);
    std::vector<char> reply(64 * 1024);
    const char* reason = "connection closed";
    auto last = Clock::now();
    while (!stopping.load()) {
        pollfd p{conn->fd, POLLIN, 0};
        const int r = poll(&p, 1, 1000);
        if (r == 0) {
            if (options_.idle_timeout_s > 0 && Clock::now() - last > std::chrono::seconds(options_.idle_timeout_s)) {
                reason = "idle";
                break;
            }
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        const ssize_t n = r < 0 ? -1 : recv(conn->fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        last = Clock::now();
        {
            std::lock_guard lock(mutex_);
            conn->last_activity = last;  // a busy raw connection is not the one dropped for room
        }
        bool broken = false;
        for (ssize_t i = 0; i < n && !broken; ++i) {
            if (buffer[i] != '\n') {
                if (line.size() >= kMaxRawLine) {
                    reason = "line too long";
                    broken = true;
                }
                line.push_back(buffer[i]);
                continue;
            }
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            // Another client's lock is honoured: wait for it, then give up
            // on this line.
            {
                std::unique_lock lock(mutex_);
                const auto deadline = Clock::now() + kRawTimeout;
                lock_changed_.wait_until(lock, deadline, [&] {
                    auto it = lock_owner_.find(device);
                    return it == lock_owner_.end() || stopping.load();
                });
                if (lock_owner_.count(device) != 0) {
                    lock.unlock();
                    log_line("raw connection from %s: inst0 locked, line dropped", conn->peer.c_str());
                    line.clear();
                    continue;
                }
            }
            ViUInt32 written = 0;
            ViStatus st = visa::viWrite(vi, reinterpret_cast<ViConstBuf>(line.data()),
                                        static_cast<ViUInt32>(line.size()), &written);
            const bool query = line.find('?') != std::string::npos;
            line.clear();
            if (st < VI_SUCCESS || !query) continue;
            std::string answer;
            for (;;) {
                ViUInt32 got = 0;
                st = visa::viRead(vi, reinterpret_cast<ViPBuf>(reply.data()), static_cast<ViUInt32>(reply.size()),
                                  &got);
                answer.append(reply.data(), got);
                if (st != VI_SUCCESS_MAX_CNT || answer.size() > kMaxRawLine) break;
            }
            if (st < VI_SUCCESS && answer.empty()) continue;
            if (answer.empty() || answer.back() != '\n') answer.push_back('\n');
            if (!send_all(conn->fd, reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size(),
                          Clock::now() + std::chrono::seconds(30))) {
                reason = "reply not accepted";
                broken = true;
            }
        }
        if (broken) break;
    }
    visa::viClose(vi);
    --visa_sessions_;
    log_line("raw connection from %s closed (%s)", conn->peer.c_str(), stopping.load() ? "shutdown" : reason);
    std::lock_guard lock(mutex_);
    close(conn->fd);
    conn->fd = -1;
    conn->done.store(true);
}

}  // namespace gw
