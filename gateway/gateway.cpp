#include "gateway.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "devices.h"
#include "rpc_wire.h"
#include "visa_binding.h"

extern "C" {
#include <rpc/pmap_clnt.h>
}

namespace gw {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The longest a single VISA read or write waits before the gateway looks for
// an abort, a hung-up client or shutdown.
constexpr milliseconds kReadSlice{100};
// A connection that holds no link and sends nothing for this long is closed.
constexpr std::chrono::seconds kLinklessTimeout{30};
// A record must arrive whole within this time of its first byte.
constexpr std::chrono::seconds kRecordTimeout{10};
// Fragments one record may have (beyond: a stream that never ends a record).
constexpr std::size_t kMaxFragments = 4096;
// Bytes a record may carry beyond the largest message (header and arguments).
constexpr std::size_t kRecordOverhead = 1024;
// Longest line on the raw SCPI port.
constexpr std::size_t kMaxRawLine = 1 << 20;
// Raw SCPI port: how long a query waits for its reply, and a command for a
// lock another client holds.
constexpr milliseconds kRawTimeout{5000};

std::mutex log_mutex;

void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard lock(log_mutex);
    std::fprintf(stderr, "kxgateway: %s\n", text);
    std::fflush(stderr);
}

int stop_pipe[2] = {-1, -1};
std::atomic<bool> stopping{false};

void on_signal(int) {
    stopping.store(true);
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(stop_pipe[1], &byte, 1);
}

std::string address_text(std::uint32_t host_order) {
    in_addr a{};
    a.s_addr = htonl(host_order);
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// Waits (poll) until fd is readable/writable or the deadline passes.
bool wait_fd(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (r > 0) return (p.revents & (POLLERR | POLLNVAL)) == 0 || (p.revents & events) != 0;
        if (r < 0 && errno != EINTR) return false;
        if (stopping.load()) return false;
    }
}

bool send_all(int fd, const std::uint8_t* data, std::size_t size, Clock::time_point deadline) {
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (!wait_fd(fd, POLLOUT, deadline)) return false;
            continue;
        }
        return false;
    }
    return true;
}

bool peer_hung_up(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// The VISA timeout for the next slice of a transfer that ends at deadline.
ViUInt32 slice_until(bool forever, Clock::time_point deadline) {
    if (forever) return static_cast<ViUInt32>(kReadSlice.count());
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    return static_cast<ViUInt32>(std::clamp<long long>(left, 0, kReadSlice.count()));
}

// VISA statuses as VXI-11 errors.
long vxi_error(ViStatus status) {
    switch (status) {
    case VI_ERROR_TMO: return VXI11_ERR_IO_TIMEOUT;
    case VI_ERROR_RSRC_LOCKED: return VXI11_ERR_LOCKED;
    case VI_ERROR_ABORT: return VXI11_ERR_ABORT;
    case VI_ERROR_NSUP_OPER: return VXI11_ERR_NOT_SUPPORTED;
    default: return status < VI_SUCCESS ? VXI11_ERR_IO : VXI11_ERR_NONE;
    }
}

struct Connection;

struct Link {
    long id = 0;
    Device* device = nullptr;
    std::string name;  // as the client asked for it
    ViSession vi = VI_NULL;
    Connection* conn = nullptr;
    std::atomic<bool> abort{false};
    Clock::time_point last_used = Clock::now();
    // The session's attributes as last set, so that they are set only when
    // a request changes them.
    ViUInt32 tmo = 0xFFFFFFFEu;
    int termchar = -1;
    int termchar_en = -1;
    int send_end = -1;
    // Service requests.
    std::vector<char> srq_handle;
    std::thread srq_thread;
    std::atomic<bool> srq_stop{false};
    bool srq_on = false;
};

enum class Channel { core, abort, raw };

struct Connection {
    int fd = -1;
    Channel channel = Channel::core;
    std::uint32_t peer_address = 0;
    std::string peer;  // "a.b.c.d:port"
    std::vector<std::shared_ptr<Link>> links;
    std::atomic<bool> has_links{false};
    std::atomic<bool> done{false};
    std::atomic<bool> evicted{false};  // closed to make room for a newer connection
    Clock::time_point last_activity = Clock::now();  // guarded by the gateway mutex
    std::thread thread;
    std::vector<char> read_buffer;  // device_read's bytes until the reply is encoded
    // Interrupt channel (core connections).
    std::mutex intr_mutex;
    int intr_fd = -1;
    std::uint32_t intr_prog = 0;
    std::uint32_t intr_vers = 0;
    std::uint32_t intr_xid = 0;
};

class Gateway {
public:
    explicit Gateway(const Options& options) : options_(options) {}
    int run();

private:
    // Listeners.
    int open_listener(int port, int* bound_port);
    void accept_one(int listener, Channel channel);
    void reap(bool all);
    // Connections.
    void serve(Connection* conn);
    void serve_raw(Connection* conn);
    bool handle_record(Connection* conn, const std::vector<std::uint8_t>& record, std::vector<std::uint8_t>* reply);
    void housekeeping(Connection* conn);
    void close_connection(Connection* conn, const char* reason);
    // Core procedures.
    Create_LinkResp do_create_link(Connection* conn, const Create_LinkParms& p);
    Device_WriteResp do_write(Connection* conn, const Device_WriteParms& p);
    Device_ReadResp do_read(Connection* conn, const Device_ReadParms& p, std::vector<char>* buffer);
    Device_ReadStbResp do_readstb(Connection* conn, const Device_GenericParms& p);
    Device_Error do_generic(Connection* conn, std::uint32_t proc, const Device_GenericParms& p);
    Device_Error do_lock(Connection* conn, const Device_LockParms& p);
    Device_Error do_unlock(Connection* conn, long lid);
    Device_Error do_enable_srq(Connection* conn, const Device_EnableSrqParms& p);
    Device_Error do_destroy_link(Connection* conn, long lid);
    Device_Error do_create_intr_chan(Connection* conn, const Device_RemoteFunc& p);
    Device_Error do_destroy_intr_chan(Connection* conn);
    Device_Error do_abort(Connection* conn, long lid);
    // Links, locks, service requests.
    std::shared_ptr<Link> own_link(Connection* conn, long lid);
    // The link for an I/O request, once no other link's lock stands in the
    // way; nullptr with *error set otherwise.
    std::shared_ptr<Link> begin_io(Connection* conn, long lid, long flags, u_long lock_timeout, long* error);
    void destroy(Connection* conn, const std::shared_ptr<Link>& link, const char* reason);
    long acquire_lock(Device* device, long holder, std::uint32_t timeout_ms, const std::atomic<bool>* abort);
    long await_unlocked(Link& link, long flags, std::uint32_t lock_timeout_ms);
    void release_locks_of(long holder);
    void set_tmo(Link& link, ViUInt32 ms);
    void set_attr(Link& link, int* cache, ViAttr attr, int value);
    void srq_loop(Link* link);
    void stop_srq(Link& link);
    void send_srq(Connection* conn, const std::vector<char>& handle);
    void close_intr(Connection* conn);

    Options options_;
    Devices devices_;
    ViSession rm_ = VI_NULL;
    int core_port_ = 0;
    int abort_port_ = 0;
    int raw_port_ = 0;
    std::size_t max_record_ = 0;

    std::mutex mutex_;
    std::condition_variable lock_changed_;
    std::map<long, std::shared_ptr<Link>> links_;
    std::map<const Device*, long> lock_owner_;  // the id of the link holding each locked device
    std::map<const Device*, std::deque<long>> lock_queue_;  // links waiting for each device's lock
    int link_slots_ = 0;                          // links, and links being created
    long next_link_id_ = 1;
    std::list<std::unique_ptr<Connection>> connections_;
    std::atomic<int> visa_sessions_{0};
};

// ---------------------------------------------------------------- listeners

int Gateway::open_listener(int port, int* bound_port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, options_.listen.c_str(), &a.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 128) != 0) {
        close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *bound_port = ntohs(a.sin_port);
    return fd;
}

void Gateway::accept_one(int listener, Channel channel) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
    if (fd < 0) return;
    const std::uint32_t address = ntohl(a.sin_addr.s_addr);
    const std::string peer = address_text(address) + ":" + std::to_string(ntohs(a.sin_port));
    if (!options_.allow.empty() &&
        std::none_of(options_.allow.begin(), options_.allow.end(),
                     [&](const Cidr& c) { return cidr_contains(c, address); })) {
        log_line("refused connection from %s (not in --allow)", peer.c_str());
        close(fd);
        return;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto conn = std::make_unique<Connection>();
    conn->fd = fd;
    conn->channel = channel;
    conn->peer_address = address;
    conn->peer = peer;
    std::lock_guard lock(mutex_);
    int live = 0;
    for (auto& c : connections_) live += c->done.load() ? 0 : 1;
    if (live >= options_.max_connections) {
        // Make room by dropping the connection that has been silent longest
        // among those that hold no link; links are few (--max-links), so
        // well-behaved clients are never crowded out by idle sockets.
        Connection* victim = nullptr;
        for (auto& c : connections_) {
            if (c->done.load() || c->has_links.load() || c->fd < 0) continue;
            if (victim == nullptr || c->last_activity < victim->last_activity) victim = c.get();
        }
        if (victim == nullptr) {
            log_line("refused connection from %s (too many connections)", peer.c_str());
            close(fd);
            return;
        }
        victim->evicted.store(true);
        victim->has_links.store(true);  // not chosen twice
        shutdown(victim->fd, SHUT_RDWR);
    }
    Connection* raw = conn.get();
    connections_.push_back(std::move(conn));
    try {
        raw->thread = std::thread([this, raw] {
            if (raw->channel == Channel::raw) {
                serve_raw(raw);
            } else {
                serve(raw);
            }
        });
    } catch (const std::system_error&) {  // no thread to be had: this connection only is refused
        log_line("refused connection from %s (no thread available)", peer.c_str());
        close(raw->fd);
        raw->fd = -1;
        raw->done.store(true);
    }
}

void Gateway::reap(bool all) {
    std::list<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (all || (*it)->done.load()) {
                if (all && (*it)->fd >= 0) shutdown((*it)->fd, SHUT_RDWR);
                finished.splice(finished.end(), connections_, it++);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : finished) {
        if (c->thread.joinable()) c->thread.join();
    }
}

// -------------------------------------------------------------- connections

void Gateway::close_connection(Connection* conn, const char* reason) {
    std::vector<std::shared_ptr<Link>> links;
    {
        std::lock_guard lock(mutex_);
        links = conn->links;
    }
    for (auto& link : links) destroy(conn, link, reason);
    close_intr(conn);
    std::lock_guard lock(mutex_);
    close(conn->fd);
    conn->fd = -1;
    conn->done.store(true);
}

void Gateway::housekeeping(Connection* conn) {
    if (options_.idle_timeout_s <= 0) return;
    const auto limit = Clock::now() - std::chrono::seconds(options_.idle_timeout_s);
    std::vector<std::shared_ptr<Link>> idle;
    {
        std::lock_guard lock(mutex_);
        for (auto& link : conn->links) {
            if (link->last_used < limit) idle.push_back(link);
        }
    }
    for (auto& link : idle) destroy(conn, link, "idle");
}

void Gateway::serve(Connection* conn) {
    const timeval receive_tick{1, 0};
    setsockopt(conn->fd, SOL_SOCKET, SO_RCVTIMEO, &receive_tick, sizeof receive_tick);
    RecordReader reader(max_record_, kMaxFragments);
    std::vector<std::uint8_t> buffer(64 * 1024);
    std::vector<std::uint8_t> reply, framed;
    Clock::time_point record_start{};
    Clock::time_point last_housekeeping = Clock::now();
    const char* reason = "connection closed";
    while (!stopping.load()) {
        // A blocking receive with a one-second timeout (SO_RCVTIMEO, set
        // below): one system call per request, and a tick when idle.
        const ssize_t n = recv(conn->fd, buffer.data(), buffer.size(), 0);
        const bool tick = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        const auto now = Clock::now();
        // Idle links are looked for once a second, busy connection or not
        // (another link of the connection may be the busy one).
        if (now - last_housekeeping >= std::chrono::seconds(1)) {
            last_housekeeping = now;
            housekeeping(conn);
        }
        if (tick) {
            bool linkless = false;
            Clock::time_point last;
            {
                std::lock_guard lock(mutex_);
                linkless = conn->links.empty();
                last = conn->last_activity;
            }
            if (reader.in_record() && now - record_start > kRecordTimeout) {
                reason = "incomplete record";
                break;
            }
            if (linkless && now - last > kLinklessTimeout) {
                reason = "idle connection";
                break;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bool broken = false;
        std::size_t pos = 0;
        while (pos < static_cast<std::size_t>(n) && !broken) {
            const bool was_in_record = reader.in_record();
            std::size_t used = 0;
            const auto result = reader.feed(buffer.data() + pos, static_cast<std::size_t>(n) - pos, &used);
            if (!was_in_record && used > 0) record_start = Clock::now();
            pos += used;
            if (result == RecordReader::Result::broken) {
                reason = "record too long";
                broken = true;
            } else if (result == RecordReader::Result::record) {
                {
                    std::lock_guard lock(mutex_);
                    conn->last_activity = Clock::now();
                }
                reply.clear();
                if (!handle_record(conn, reader.record(), &reply)) {
                    reason = "not an RPC call";
                    broken = true;
                } else if (!reply.empty()) {
                    frame_record(framed, reply);
                    if (!send_all(conn->fd, framed.data(), framed.size(), Clock::now() + std::chrono::seconds(30))) {
                        reason = "reply not accepted";
                        broken = true;
                    }
                }
            }
        }
        if (broken) break;
        if (reader.in_record() && Clock::now() - record_start > kRecordTimeout) {
            reason = "incomplete record";
            break;
        }
    }
    if (conn->evicted.load()) reason = "silent longest while connections ran out (--max-connections)";
    if (stopping.load()) reason = "shutdown";
    if (std::strcmp(reason, "connection closed") != 0 && std::strcmp(reason, "shutdown") != 0) {
        log_line("connection from %s dropped: %s", conn->peer.c_str(), reason);
    }
    close_connection(conn, reason);
}

bool Gateway::handle_record(Connection* conn, const std::vector<std::uint8_t>& record,
                            std::vector<std::uint8_t>* reply) {
    Call call;
    switch (decode_call(record, &call)) {
    case HeaderStatus::not_a_call: return false;
    case HeaderStatus::rpc_mismatch: *reply = encode_rpc_mismatch(call.xid); return true;
    case HeaderStatus::ok: break;
    }
    const bool abort_channel = conn->channel == Channel::abort;
    const std::uint32_t prog = abort_channel ? DEVICE_ASYNC : DEVICE_CORE;
    if (call.prog != prog) {
        *reply = encode_reply(call.xid, Accept::prog_unavail, nullptr, nullptr);
        return true;
    }
    if (call.vers != 1) {
        *reply = encode_reply(call.xid, Accept::prog_mismatch, nullptr, nullptr);
        return true;
    }
    if (!(abort_channel ? known_abort_proc(call.proc) : known_core_proc(call.proc))) {
        *reply = encode_reply(call.xid, Accept::proc_unavail, nullptr, nullptr);
        return true;
    }
    Args args;
    if (!decode_args(abort_channel, call.proc, record, call.args_offset, &args)) {
        *reply = encode_reply(call.xid, Accept::garbage_args, nullptr, nullptr);
        return true;
    }
    auto answer = [&](xdrproc_t encode, const void* result) {
        *reply = encode_reply(call.xid, Accept::success, encode, result);
    };
    // Answers with a procedure's result and the XDR routine that encodes it.
    auto send = [&](auto encode, const auto& result) { answer(reinterpret_cast<xdrproc_t>(encode), &result); };
    if (call.proc == kProcNull) {
        answer(nullptr, nullptr);  // a void result
        return true;
    }
    if (abort_channel) {
        send(xdr_Device_Error, do_abort(conn, args.u.lid));
        return true;
    }
    auto& u = args.u;
    switch (call.proc) {
    case create_link: send(xdr_Create_LinkResp, do_create_link(conn, u.link_parms)); break;
    case device_write: send(xdr_Device_WriteResp, do_write(conn, u.write_parms)); break;
    case device_read: send(xdr_Device_ReadResp, do_read(conn, u.read_parms, &conn->read_buffer)); break;
    case device_readstb: send(xdr_Device_ReadStbResp, do_readstb(conn, u.generic_parms)); break;
    case device_trigger:
    case device_clear:
    case device_remote:
    case device_local: send(xdr_Device_Error, do_generic(conn, call.proc, u.generic_parms)); break;
    case device_lock: send(xdr_Device_Error, do_lock(conn, u.lock_parms)); break;
    case device_unlock: send(xdr_Device_Error, do_unlock(conn, u.lid)); break;
    case device_enable_srq: send(xdr_Device_Error, do_enable_srq(conn, u.srq_parms)); break;
    case device_docmd: {
        // No command of the docmd family has a meaning for a VISA resource.
        Device_DocmdResp r{};
        r.error = own_link(conn, u.docmd_parms.lid) ? VXI11_ERR_NOT_SUPPORTED : VXI11_ERR_INVALID_LINK;
        send(xdr_Device_DocmdResp, r);
        break;
    }
    case destroy_link: send(xdr_Device_Error, do_destroy_link(conn, u.lid)); break;
    case create_intr_chan: send(xdr_Device_Error, do_create_intr_chan(conn, u.remote_parms)); break;
    case destroy_intr_chan: send(xdr_Device_Error, do_destroy_intr_chan(conn)); break;
    default: *reply = encode_reply(call.xid, Accept::proc_unavail, nullptr, nullptr);
    }
    if (reply->empty()) *reply = encode_reply(call.xid, Accept::system_err, nullptr, nullptr);
    return true;
}

// ---------------------------------------------------------- links and locks

std::shared_ptr<Link> Gateway::own_link(Connection* conn, long lid) {
    std::lock_guard lock(mutex_);
    for (auto& link : conn->links) {
        if (link->id == lid) {
            link->last_used = Clock::now();
            return link;
        }
    }
    return nullptr;
}

// Locks are granted in the order they were asked for, so that a client that
// unlocks and locks again at once cannot starve the others waiting.
long Gateway::acquire_lock(Device* device, long holder, std::uint32_t timeout_ms, const std::atomic<bool>* abort) {
    const auto deadline = Clock::now() + milliseconds(timeout_ms);
    std::unique_lock lock(mutex_);
    auto owner = lock_owner_.find(device);
    if (owner != lock_owner_.end() && owner->second == holder) return VXI11_ERR_NONE;
    auto& queue = lock_queue_[device];
    queue.push_back(holder);
    for (;;) {
        if (lock_owner_.count(device) == 0 && queue.front() == holder) {
            queue.pop_front();
            lock_owner_[device] = holder;
            return VXI11_ERR_NONE;
        }
        long error = VXI11_ERR_NONE;
        if (abort != nullptr && abort->load()) error = VXI11_ERR_ABORT;
        if (stopping.load() || Clock::now() >= deadline) error = VXI11_ERR_LOCKED;
        if (error != VXI11_ERR_NONE) {
            queue.erase(std::find(queue.begin(), queue.end(), holder));
            lock_changed_.notify_all();  // the next in line may be free to go
            return error;
        }
        lock_changed_.wait_until(lock, std::min(deadline, Clock::now() + kReadSlice));
    }
}

// Before I/O: waits (with the wait-lock flag, up to the lock timeout) while
// another holder has the link's device locked.
long Gateway::await_unlocked(Link& link, long flags, std::uint32_t lock_timeout_ms) {
    const auto deadline = Clock::now() + milliseconds((flags & VXI11_FLAG_WAITLOCK) ? lock_timeout_ms : 0);
    std::unique_lock lock(mutex_);
    for (;;) {
        auto it = lock_owner_.find(link.device);
        if (it == lock_owner_.end() || it->second == link.id) return VXI11_ERR_NONE;
        if (link.abort.load()) return VXI11_ERR_ABORT;
        if (stopping.load() || Clock::now() >= deadline) return VXI11_ERR_LOCKED;
        lock_changed_.wait_until(lock, std::min(deadline, Clock::now() + kReadSlice));
    }
}

void Gateway::release_locks_of(long holder) {
    std::lock_guard lock(mutex_);
    for (auto it = lock_owner_.begin(); it != lock_owner_.end();) {
        it = it->second == holder ? lock_owner_.erase(it) : std::next(it);
    }
    lock_changed_.notify_all();
}

void Gateway::set_tmo(Link& link, ViUInt32 ms) {
    if (link.tmo == ms) return;
    if (visa::viSetAttribute(link.vi, VI_ATTR_TMO_VALUE, ms) >= VI_SUCCESS) link.tmo = ms;
}

void Gateway::set_attr(Link& link, int* cache, ViAttr attr, int value) {
    if (*cache == value) return;
    if (visa::viSetAttribute(link.vi, attr, static_cast<ViAttrState>(value)) >= VI_SUCCESS) *cache = value;
}

Create_LinkResp Gateway::do_create_link(Connection* conn, const Create_LinkParms& p) {
    Create_LinkResp r{};
    r.abortPort = static_cast<u_short>(abort_port_);
    r.maxRecvSize = options_.max_message;
    const std::string name = p.device != nullptr ? p.device : "";
    Device* device = devices_.find(name);
    if (device == nullptr) {
        log_line("create_link from %s refused: device \"%s\" not accessible", conn->peer.c_str(), name.c_str());
        r.error = VXI11_ERR_NOT_ACCESSIBLE;
        return r;
    }
    {
        std::lock_guard lock(mutex_);
        if (link_slots_ >= options_.max_links) {
            log_line("create_link from %s refused: %d links in use (--max-links)", conn->peer.c_str(), link_slots_);
            r.error = VXI11_ERR_OUT_OF_RESOURCES;
            return r;
        }
        ++link_slots_;
    }
    auto give_back = [this] {
        std::lock_guard lock(mutex_);
        --link_slots_;
    };
    auto link = std::make_shared<Link>();
    {
        std::lock_guard lock(mutex_);
        link->id = next_link_id_++;
    }
    link->device = device;
    link->name = name;
    link->conn = conn;
    const ViStatus st = visa::viOpen(rm_, device->resource.c_str(), VI_NULL, 0, &link->vi);
    if (st < VI_SUCCESS) {
        give_back();
        log_line("create_link from %s: %s (%s) does not open: VISA status 0x%08X", conn->peer.c_str(), name.c_str(),
                 device->resource.c_str(), static_cast<unsigned>(st));
        r.error = st == VI_ERROR_RSRC_LOCKED ? VXI11_ERR_LOCKED : VXI11_ERR_NOT_ACCESSIBLE;
        return r;
    }
    ++visa_sessions_;
    set_attr(*link, &link->termchar_en, VI_ATTR_TERMCHAR_EN, 0);
    if (p.lockDevice) {
        const long e = acquire_lock(device, link->id, static_cast<std::uint32_t>(p.lock_timeout), nullptr);
        if (e != VXI11_ERR_NONE) {
            visa::viClose(link->vi);
            --visa_sessions_;
            give_back();
            r.error = e;
            return r;
        }
    }
    int links_open = 0;
    {
        std::lock_guard lock(mutex_);
        links_[link->id] = link;
        conn->links.push_back(link);
        conn->has_links.store(true);
        links_open = static_cast<int>(links_.size());
    }
    log_line("link %ld created: peer %s, device %s (%s); %d links open, %d VISA sessions", link->id,
             conn->peer.c_str(), name.c_str(), device->resource.c_str(), links_open, visa_sessions_.load());
    r.error = VXI11_ERR_NONE;
    r.lid = link->id;
    return r;
}

void Gateway::destroy(Connection* conn, const std::shared_ptr<Link>& link, const char* reason) {
    {
        std::lock_guard lock(mutex_);
        auto it = std::find(conn->links.begin(), conn->links.end(), link);
        if (it == conn->links.end()) return;
        conn->links.erase(it);
        links_.erase(link->id);
        conn->has_links.store(!conn->links.empty());
    }
    link->abort.store(true);
    stop_srq(*link);
    release_locks_of(link->id);
    visa::viClose(link->vi);
    --visa_sessions_;
    int links_open = 0;
    {
        std::lock_guard lock(mutex_);
        --link_slots_;
        links_open = static_cast<int>(links_.size());
    }
    log_line("link %ld destroyed: peer %s, device %s, reason %s; %d links open, %d VISA sessions", link->id,
             conn->peer.c_str(), link->name.c_str(), reason, links_open, visa_sessions_.load());
}

Device_Error Gateway::do_destroy_link(Connection* conn, long lid) {
    auto link = own_link(conn, lid);
    if (!link) return {VXI11_ERR_INVALID_LINK};
    destroy(conn, link, "destroy_link");
    return {VXI11_ERR_NONE};
}

std::shared_ptr<Link> Gateway::begin_io(Connection* conn, long lid, long flags, u_long lock_timeout, long* error) {
    auto link = own_link(conn, lid);
    if (!link) {
        *error = VXI11_ERR_INVALID_LINK;
        return nullptr;
    }
    link->abort.store(false);
    *error = await_unlocked(*link, flags, static_cast<std::uint32_t>(lock_timeout));
    return *error == VXI11_ERR_NONE ? link : nullptr;
}

Device_WriteResp Gateway::do_write(Connection* conn, const Device_WriteParms& p) {
    Device_WriteResp r{};
    auto link = begin_io(conn, p.lid, p.flags, p.lock_timeout, &r.error);
    if (!link) return r;
    if (p.data.data_len > options_.max_message) {
        r.error = VXI11_ERR_PARAMETER;  // longer than the maxRecvSize create_link gave
        return r;
    }
    set_attr(*link, &link->send_end, VI_ATTR_SEND_END_EN, (p.flags & VXI11_FLAG_END) ? 1 : 0);
    // In slices, as reads are, so that an abort or a hung-up client ends a
    // write the device does not take; a slice that times out has not sent
    // the last byte, so END still goes with the last byte of the whole.
    const bool forever = p.io_timeout == VI_TMO_INFINITE;
    const auto deadline = Clock::now() + milliseconds(forever ? 0 : p.io_timeout);
    const auto* data = reinterpret_cast<ViConstBuf>(p.data.data_val);
    std::size_t done = 0;
    ViStatus st = VI_SUCCESS;
    for (;;) {
        set_tmo(*link, slice_until(forever, deadline));
        ViUInt32 written = 0;
        st = visa::viWrite(link->vi, data + done, static_cast<ViUInt32>(p.data.data_len - done), &written);
        done += written;
        if (st != VI_ERROR_TMO || done == p.data.data_len) break;
        if (link->abort.load() || stopping.load() || peer_hung_up(conn->fd)) {
            st = VI_ERROR_ABORT;
            break;
        }
        if (!forever && Clock::now() >= deadline) break;
    }
    r.error = vxi_error(st);
    r.size = static_cast<u_long>(done);
    return r;
}

Device_ReadResp Gateway::do_read(Connection* conn, const Device_ReadParms& p, std::vector<char>* buffer) {
    Device_ReadResp r{};
    auto link = begin_io(conn, p.lid, p.flags, p.lock_timeout, &r.error);
    if (!link) return r;
    const std::size_t want = std::min<std::size_t>(p.requestSize, options_.max_message);
    if (want == 0) {
        r.reason = VXI11_REASON_REQCNT;
        return r;
    }
    const bool termchar = (p.flags & VXI11_FLAG_TERMCHRSET) != 0;
    set_attr(*link, &link->termchar_en, VI_ATTR_TERMCHAR_EN, termchar ? 1 : 0);
    if (termchar) set_attr(*link, &link->termchar, VI_ATTR_TERMCHAR, static_cast<unsigned char>(p.termChar));
    // The connection's buffer is kept from read to read: filling a fresh
    // maxRecvSize buffer for every read (pyvisa-py asks for that much) would
    // cost more than the read.
    if (buffer->size() < want) buffer->resize(want);
    const auto start = Clock::now();
    const bool forever = p.io_timeout == VI_TMO_INFINITE;
    const auto deadline = start + milliseconds(forever ? 0 : p.io_timeout);
    std::size_t got = 0;
    for (;;) {
        set_tmo(*link, slice_until(forever, deadline));
        ViUInt32 n = 0;
        const ViStatus st = visa::viRead(link->vi, reinterpret_cast<ViPBuf>(buffer->data() + got),
                                         static_cast<ViUInt32>(want - got), &n);
        got += n;
        // Several reasons may hold at once (a reply that ends exactly at the
        // requested size).
        if (st == VI_SUCCESS) {
            r.reason = VXI11_REASON_END | (got == want ? VXI11_REASON_REQCNT : 0);
            break;
        }
        if (st == VI_SUCCESS_TERM_CHAR) {
            r.reason = VXI11_REASON_CHR | (got == want ? VXI11_REASON_REQCNT : 0);
            break;
        }
        if (st == VI_SUCCESS_MAX_CNT || (st >= VI_SUCCESS && got == want)) {
            r.reason = VXI11_REASON_REQCNT;
            break;
        }
        if (st != VI_ERROR_TMO) {
            r.error = vxi_error(st);
            break;
        }
        if (got == want) {
            r.reason = VXI11_REASON_REQCNT;
            break;
        }
        if (link->abort.load()) {
            r.error = VXI11_ERR_ABORT;
            break;
        }
        if (stopping.load() || peer_hung_up(conn->fd)) {
            r.error = VXI11_ERR_ABORT;
            break;
        }
        if (!forever && Clock::now() >= deadline) {
            r.error = VXI11_ERR_IO_TIMEOUT;
            break;
        }
    }
    r.data.data_len = static_cast<u_int>(got);
    r.data.data_val = buffer->data();
    return r;
}

Device_ReadStbResp Gateway::do_readstb(Connection* conn, const Device_GenericParms& p) {
    Device_ReadStbResp r{};
    auto link = begin_io(conn, p.lid, p.flags, p.lock_timeout, &r.error);
    if (!link) return r;
    set_tmo(*link, static_cast<ViUInt32>(p.io_timeout));
    ViUInt16 stb = 0;
    r.error = vxi_error(visa::viReadSTB(link->vi, &stb));
    r.stb = static_cast<u_char>(stb);
    return r;
}

Device_Error Gateway::do_generic(Connection* conn, std::uint32_t proc, const Device_GenericParms& p) {
    Device_Error error{};
    auto link = begin_io(conn, p.lid, p.flags, p.lock_timeout, &error.error);
    if (!link) return error;
    set_tmo(*link, static_cast<ViUInt32>(p.io_timeout));
    switch (proc) {
    case device_trigger: return {vxi_error(visa::viAssertTrigger(link->vi, VI_TRIG_PROT_DEFAULT))};
    case device_clear: return {vxi_error(visa::viClear(link->vi))};
    default:
        // Remote and local are GPIB states (REN); a VXI resource has none, so
        // there is nothing to change.
        return {VXI11_ERR_NONE};
    }
}

Device_Error Gateway::do_lock(Connection* conn, const Device_LockParms& p) {
    auto link = own_link(conn, p.lid);
    if (!link) return {VXI11_ERR_INVALID_LINK};
    link->abort.store(false);
    const std::uint32_t timeout = (p.flags & VXI11_FLAG_WAITLOCK) ? static_cast<std::uint32_t>(p.lock_timeout) : 0;
    return {acquire_lock(link->device, link->id, timeout, &link->abort)};
}

Device_Error Gateway::do_unlock(Connection* conn, long lid) {
    auto link = own_link(conn, lid);
    if (!link) return {VXI11_ERR_INVALID_LINK};
    {
        std::lock_guard lock(mutex_);
        auto it = lock_owner_.find(link->device);
        if (it == lock_owner_.end() || it->second != link->id) return {VXI11_ERR_NO_LOCK};
        lock_owner_.erase(it);
    }
    lock_changed_.notify_all();
    return {VXI11_ERR_NONE};
}

Device_Error Gateway::do_abort(Connection* conn, long lid) {
    // A link may be aborted from the host that made it: link ids are small
    // numbers, and no other client should be able to break its I/O.
    std::lock_guard lock(mutex_);
    auto it = links_.find(lid);
    if (it == links_.end() || it->second->conn->peer_address != conn->peer_address) return {VXI11_ERR_INVALID_LINK};
    it->second->abort.store(true);
    lock_changed_.notify_all();
    return {VXI11_ERR_NONE};
}

// --------------------------------------------------------- service requests

Device_Error Gateway::do_enable_srq(Connection* conn, const Device_EnableSrqParms& p) {
    auto link = own_link(conn, p.lid);
    if (!link) return {VXI11_ERR_INVALID_LINK};
    if (!p.enable) {
        stop_srq(*link);
        return {VXI11_ERR_NONE};
    }
    if (link->srq_on) {
        // A new handle for the requests still to come.
        std::lock_guard lock(conn->intr_mutex);
        link->srq_handle.assign(p.handle.handle_val, p.handle.handle_val + p.handle.handle_len);
        return {VXI11_ERR_NONE};
    }
    link->srq_handle.assign(p.handle.handle_val, p.handle.handle_val + p.handle.handle_len);
    const ViStatus st = visa::viEnableEvent(link->vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL);
    if (st < VI_SUCCESS) return {vxi_error(st)};
    link->srq_stop.store(false);
    link->srq_on = true;
    Link* raw = link.get();
    link->srq_thread = std::thread([this, raw] { srq_loop(raw); });
    return {VXI11_ERR_NONE};
}

void Gateway::srq_loop(Link* link) {
    while (!link->srq_stop.load() && !stopping.load()) {
        ViEventType type = 0;
        ViEvent event = VI_NULL;
        const ViStatus st = visa::viWaitOnEvent(link->vi, VI_EVENT_SERVICE_REQ, 200, &type, &event);
        if (st >= VI_SUCCESS) {
            visa::viClose(event);
            std::vector<char> handle;
            {
                std::lock_guard lock(link->conn->intr_mutex);
                handle = link->srq_handle;
            }
            send_srq(link->conn, handle);
        } else if (st != VI_ERROR_TMO) {
            // Disabled under us (stop_srq) or the session is gone.
            if (!link->srq_stop.load()) std::this_thread::sleep_for(kReadSlice);
        }
    }
}

void Gateway::stop_srq(Link& link) {
    if (!link.srq_on) return;
    link.srq_stop.store(true);
    visa::viDisableEvent(link.vi, VI_EVENT_SERVICE_REQ, VI_QUEUE);
    if (link.srq_thread.joinable()) link.srq_thread.join();
    visa::viDiscardEvents(link.vi, VI_EVENT_SERVICE_REQ, VI_QUEUE);
    link.srq_on = false;
}

Device_Error Gateway::do_create_intr_chan(Connection* conn, const Device_RemoteFunc& p) {
    if (p.progFamily != DEVICE_TCP) return {VXI11_ERR_NOT_SUPPORTED};
    // The channel goes back to the host that asked for it, never to a third
    // address a client names.
    if (static_cast<std::uint32_t>(p.hostAddr) != conn->peer_address) {
        log_line("create_intr_chan from %s refused: address %s is not the client's", conn->peer.c_str(),
                 address_text(static_cast<std::uint32_t>(p.hostAddr)).c_str());
        return {VXI11_ERR_PARAMETER};
    }
    std::lock_guard lock(conn->intr_mutex);
    if (conn->intr_fd >= 0) return {VXI11_ERR_CHANNEL_ESTABLISHED};
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return {VXI11_ERR_OUT_OF_RESOURCES};
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(p.hostPort);
    a.sin_addr.s_addr = htonl(conn->peer_address);
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (rc != 0 && errno == EINPROGRESS && wait_fd(fd, POLLOUT, Clock::now() + std::chrono::seconds(2))) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        rc = err == 0 ? 0 : -1;
    }
    if (rc != 0) {
        close(fd);
        return {VXI11_ERR_NO_CHANNEL};
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    conn->intr_fd = fd;
    conn->intr_prog = static_cast<std::uint32_t>(p.progNum);
    conn->intr_vers = static_cast<std::uint32_t>(p.progVers);
    return {VXI11_ERR_NONE};
}

void Gateway::close_intr(Connection* conn) {
    std::lock_guard lock(conn->intr_mutex);
    if (conn->intr_fd >= 0) close(conn->intr_fd);
    conn->intr_fd = -1;
}

Device_Error Gateway::do_destroy_intr_chan(Connection* conn) {
    std::lock_guard lock(conn->intr_mutex);
    if (conn->intr_fd < 0) return {VXI11_ERR_NO_CHANNEL};
    close(conn->intr_fd);
    conn->intr_fd = -1;
    return {VXI11_ERR_NONE};
}

void Gateway::send_srq(Connection* conn, const std::vector<char>& handle) {
    std::lock_guard lock(conn->intr_mutex);
    if (conn->intr_fd < 0) return;
    // The client's interrupt server may answer the call; nobody waits for
    // that answer, so drop whatever has come back.
    std::uint8_t sink[512];
    for (;;) {
        const ssize_t n = recv(conn->intr_fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n == 0) {  // the client closed its interrupt server
            close(conn->intr_fd);
            conn->intr_fd = -1;
            return;
        }
        break;
    }
    Device_SrqParms parms{};
    parms.handle.handle_len = static_cast<u_int>(handle.size());
    parms.handle.handle_val = const_cast<char*>(handle.data());
    const auto body = encode_call(++conn->intr_xid, conn->intr_prog, conn->intr_vers, device_intr_srq,
                                  reinterpret_cast<xdrproc_t>(xdr_Device_SrqParms), &parms);
    std::vector<std::uint8_t> framed;
    frame_record(framed, body);
    if (!send_all(conn->intr_fd, framed.data(), framed.size(), Clock::now() + std::chrono::seconds(1))) {
        log_line("interrupt channel to %s lost", conn->peer.c_str());
        close(conn->intr_fd);
        conn->intr_fd = -1;
    }
}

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

// ------------------------------------------------------------------ running

int Gateway::run() {
    max_record_ = static_cast<std::size_t>(options_.max_message) + kRecordOverhead;
    const ViStatus st = visa::viOpenDefaultRM(&rm_);
    if (st < VI_SUCCESS) {
        log_line("no VISA library could be used (status 0x%08X); KXCMP_VISA_LIBRARY names one",
                 static_cast<unsigned>(st));
        return 1;
    }
    devices_.scan(rm_, options_.resources);
    for (const auto& d : devices_.all()) log_line("%s: %s", d->resource.c_str(), d->names_text().c_str());
    if (devices_.all().empty()) log_line("no INSTR resource matches \"%s\"", options_.resources.c_str());

    if (pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const int core = open_listener(options_.core_port, &core_port_);
    const int abort = open_listener(options_.abort_port, &abort_port_);
    const int raw = options_.socket_port >= 0 ? open_listener(options_.socket_port, &raw_port_) : -1;
    if (core < 0 || abort < 0 || (options_.socket_port >= 0 && raw < 0)) {
        log_line("cannot listen on %s (core port %d, abort port %d, socket port %d): %s", options_.listen.c_str(),
                 options_.core_port, options_.abort_port, options_.socket_port, std::strerror(errno));
        return 1;
    }
    bool registered = false;
    if (options_.portmap) {
        pmap_unset(DEVICE_CORE, DEVICE_CORE_VERSION);
        registered = pmap_set(DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_TCP, static_cast<u_short>(core_port_));
        if (!registered) log_line("not registered with the portmapper (is rpcbind running?)");
    }
    log_line("listening on %s: core channel port %d, abort channel port %d, raw SCPI port %s; VISA library %s",
             options_.listen.c_str(), core_port_, abort_port_,
             raw >= 0 ? std::to_string(raw_port_).c_str() : "off", visa::bound_library());

    while (!stopping.load()) {
        pollfd p[4] = {{core, POLLIN, 0}, {abort, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}, {raw, POLLIN, 0}};
        const int r = poll(p, raw >= 0 ? 4 : 3, 1000);
        if (r > 0) {
            if (p[0].revents & POLLIN) accept_one(core, Channel::core);
            if (p[1].revents & POLLIN) accept_one(abort, Channel::abort);
            if (raw >= 0 && (p[3].revents & POLLIN)) accept_one(raw, Channel::raw);
        }
        reap(false);
    }
    log_line("shutting down");
    close(core);
    close(abort);
    if (raw >= 0) close(raw);
    reap(true);
    // Unregistered only while the entry is still ours: a gateway started
    // after this one has taken it over.
    if (registered) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (pmap_getport(&local, DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_TCP) == core_port_) {
            pmap_unset(DEVICE_CORE, DEVICE_CORE_VERSION);
        }
    }
    visa::viClose(rm_);
    return 0;
}

}  // namespace

bool parse_cidr(const std::string& text, Cidr* out) {
    const auto slash = text.find('/');
    const std::string address = text.substr(0, slash);
    int bits = 32;
    if (slash != std::string::npos) {
        const std::string b = text.substr(slash + 1);
        if (b.empty() || b.size() > 2 || !std::all_of(b.begin(), b.end(), ::isdigit)) return false;
        bits = std::stoi(b);
        if (bits > 32) return false;
    }
    in_addr a{};
    if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
    out->mask = bits == 0 ? 0 : ~std::uint32_t(0) << (32 - bits);
    out->network = ntohl(a.s_addr) & out->mask;
    return true;
}

bool cidr_contains(const Cidr& cidr, std::uint32_t address) { return (address & cidr.mask) == cidr.network; }

int run_gateway(const Options& options) {
    Gateway gateway(options);
    return gateway.run();
}

}  // namespace gw
