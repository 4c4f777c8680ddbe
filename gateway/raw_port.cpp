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

// The device for one raw line: its I/O lock, taken once no VXI-11 link holds
// the device's lock. A VXI-11 lock is waited for up to kRawTimeout; a line
// that meets one held longer is dropped (and logged), as is a line at
// shutdown, and the lock returned is then not owned. The VXI-11 lock is
// looked at again once the I/O lock is held, since a link may have taken it
// while this line waited.
std::unique_lock<FifoLock> Gateway::raw_turn(Connection* conn, Device* device) {
    const auto deadline = Clock::now() + kRawTimeout;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            lock_changed_.wait_until(lock, deadline,
                                     [&] { return lock_owner_.count(device) == 0 || stopping.load(); });
            if (lock_owner_.count(device) != 0) {
                lock.unlock();
                log_line("raw connection from %s: inst0 locked, line dropped", conn->peer.c_str());
                return {};
            }
        }
        // Other clients' exchanges are waited for however long they take
        // (each is bounded by its own timeouts): a line dropped here would
        // leave a client that did nothing wrong waiting for its reply.
        std::unique_lock io(device->io, std::defer_lock);
        while (!io.try_lock_for(kReadSlice)) {
            if (stopping.load()) return {};
        }
        {
            std::lock_guard lock(mutex_);
            if (lock_owner_.count(device) == 0) return io;
        }
    }
}

// One line's exchange: the write and, for a query, its reply, with the
// device's I/O lock held across both so that no other client's transfer
// comes between them, and an exclusive VISA lock on the connection's session
// so that no other program's does. Another program's lock is waited for up
// to kRawTimeout; a line it keeps out longer is dropped and logged. A query
// that gets no reply in kRawTimeout (one the module refused, such as a line
// longer than its input buffer) gets nothing back, as on an instrument's own
// raw socket, and is logged. False when the client does not take the reply.
bool Gateway::raw_line(Connection* conn, Device* device, ViSession vi, const std::string& line,
                       std::vector<char>& reply) {
    auto io = raw_turn(conn, device);
    if (!io.owns_lock()) return true;
    visa::ExclusiveLock module;
    const ViStatus locked = lock_session(vi, VI_EXCLUSIVE_LOCK, VI_NULL, Clock::now() + kRawTimeout, nullptr);
    if (locked >= VI_SUCCESS) {
        module.adopt(vi);
    } else if (locked == VI_ERROR_ABORT) {
        return true;  // shutdown
    } else if (locked != VI_ERROR_NSUP_OPER) {
        const std::string holders = visa::lock_holders(vi);
        log_line("raw connection from %s: inst0 (%s) in use by %s, line dropped", conn->peer.c_str(),
                 device->resource.c_str(), holders.empty() ? "another program" : holders.c_str());
        return true;
    }
    ViUInt32 written = 0;
    ViStatus st = visa::viWrite(vi, reinterpret_cast<ViConstBuf>(line.data()), static_cast<ViUInt32>(line.size()),
                                &written);
    const bool query = line.find('?') != std::string::npos;
    if (st < VI_SUCCESS || !query) return true;
    std::string answer;
    for (;;) {
        ViUInt32 got = 0;
        st = visa::viRead(vi, reinterpret_cast<ViPBuf>(reply.data()), static_cast<ViUInt32>(reply.size()), &got);
        answer.append(reply.data(), got);
        if (st != VI_SUCCESS_MAX_CNT || answer.size() > kMaxRawLine) break;
    }
    module.release();
    io.unlock();
    if (st < VI_SUCCESS && answer.empty()) {
        log_line("raw connection from %s: no reply to a query line of %zu bytes (VISA status 0x%08X), nothing sent",
                 conn->peer.c_str(), line.size(), static_cast<unsigned>(st));
        return true;
    }
    if (answer.empty() || answer.back() != '\n') answer.push_back('\n');
    return send_all(conn->fd, reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size(),
                    Clock::now() + std::chrono::seconds(30));
}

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
            const bool sent = raw_line(conn, device, vi, line, reply);
            line.clear();
            if (!sent) {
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
