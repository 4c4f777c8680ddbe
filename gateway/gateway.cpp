// The gateway as a whole: the listeners, the accept loop with its limits
// (--allow, --max-connections), the reaping of finished connections, start
// and shutdown.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "gateway_internal.h"
#include "http.h"

extern "C" {
#include <rpc/pmap_clnt.h>
}

namespace gw {

std::atomic<bool> stopping{false};

namespace {

// Bytes a record may carry beyond the largest message (header and arguments).
constexpr std::size_t kRecordOverhead = 1024;

int stop_pipe[2] = {-1, -1};

void on_signal(int) {
    stopping.store(true);
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(stop_pipe[1], &byte, 1);
}

}  // namespace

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
            } else if (raw->channel == Channel::hislip) {
                serve_hislip(raw);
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
    const int hislip = options_.hislip_port >= 0 ? open_listener(options_.hislip_port, &hislip_port_) : -1;
    if (core < 0 || abort < 0 || (options_.socket_port >= 0 && raw < 0) || (options_.hislip_port >= 0 && hislip < 0)) {
        log_line("cannot listen on %s (core port %d, abort port %d, socket port %d, HiSLIP port %d): %s",
                 options_.listen.c_str(), options_.core_port, options_.abort_port, options_.socket_port,
                 options_.hislip_port, std::strerror(errno));
        return 1;
    }
    bool registered = false;
    if (options_.portmap) {
        pmap_unset(DEVICE_CORE, DEVICE_CORE_VERSION);
        registered = pmap_set(DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_TCP, static_cast<u_short>(core_port_));
        if (!registered) log_line("not registered with the portmapper (is rpcbind running?)");
    }
    log_line("listening on %s: core channel port %d, abort channel port %d, raw SCPI port %s, HiSLIP port %s; VISA "
             "library %s",
             options_.listen.c_str(), core_port_, abort_port_, raw >= 0 ? std::to_string(raw_port_).c_str() : "off",
             hislip >= 0 ? std::to_string(hislip_port_).c_str() : "off", visa::bound_library());

    bool web_failed = false;
    std::unique_ptr<WebServer> web = start_web(&web_failed);
    if (web_failed) return 1;
    http_port_ = web ? web->port() : -1;

    // Published once every listener is up, the web pages' among them.
    Mdns mdns;
    if (options_.mdns) publish_services(mdns, registered);

    while (!stopping.load()) {
        // A listener that is off is -1, which poll passes over.
        pollfd p[5] = {{core, POLLIN, 0}, {abort, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}, {raw, POLLIN, 0},
                       {hislip, POLLIN, 0}};
        const int r = poll(p, 5, 1000);
        if (r > 0) {
            if (p[0].revents & POLLIN) accept_one(core, Channel::core);
            if (p[1].revents & POLLIN) accept_one(abort, Channel::abort);
            if (raw >= 0 && (p[3].revents & POLLIN)) accept_one(raw, Channel::raw);
            if (hislip >= 0 && (p[4].revents & POLLIN)) accept_one(hislip, Channel::hislip);
        }
        reap(false);
    }
    log_line("shutting down");
    mdns.stop();
    close(core);
    close(abort);
    if (raw >= 0) close(raw);
    if (hislip >= 0) close(hislip);
    web.reset();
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
