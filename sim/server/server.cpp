// The chassis server's life: its socket (the path, the lock file beside it,
// a stale socket replaced), the accept loop and the admission of each
// connection (the peer's user, the connection limit), the monitor of every
// connection's peer, and the end.
#include "server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "backend.h"
#include "server_internal.h"
#include "socket_path.h"

namespace kxsim::server {

namespace {

constexpr size_t kMaxConnections = 256;

}  // namespace

Server* g_server = nullptr;

namespace {

// Watches the peers of every connection: a process that ends loses what it
// opened at once, even while one of its calls waits inside the chassis.
void monitor() {
    for (;;) {
        std::vector<std::shared_ptr<Connection>> watched;
        {
            std::lock_guard<std::mutex> guard(g_server->mutex);
            for (const auto& c : g_server->connections)
                if (!c->hung_up) watched.push_back(c);
        }
        std::vector<pollfd> fds;
        fds.push_back({g_server->wake[0], POLLIN, 0});
        for (const auto& c : watched) fds.push_back({c->fd, POLLRDHUP, 0});
        int r = poll(fds.data(), fds.size(), 100);
        if (g_server->stopping) return;
        if (r <= 0) continue;
        for (size_t i = 1; i < fds.size(); ++i)
            if (fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) connection_ended(watched[i - 1]);
    }
}

void admit(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        close(fd);
        return;
    }
    if (cred.uid != getuid() && cred.uid != 0) {
        log_line("refused a connection from uid %u (pid %d): only uid %u and root may use this chassis",
                 static_cast<unsigned>(cred.uid), static_cast<int>(cred.pid), static_cast<unsigned>(getuid()));
        close(fd);
        return;
    }
    auto conn = std::make_shared<Connection>();
    conn->fd = fd;
    conn->pid = cred.pid;
    {
        std::lock_guard<std::mutex> guard(g_server->mutex);
        auto& list = g_server->connections;
        if (list.size() >= kMaxConnections) {
            auto oldest = std::find_if(list.begin(), list.end(), [](const auto& c) { return !c->introduced && !c->evicted; });
            if (oldest == list.end()) {
                log_line("refused a connection from pid %d: %zu connections already", static_cast<int>(cred.pid),
                         kMaxConnections);
                return;  // conn's destructor closes the socket
            }
            (*oldest)->evicted = true;
            shutdown((*oldest)->fd, SHUT_RDWR);
        }
        list.push_back(conn);
    }
    try {
        std::thread(serve_connection, conn).detach();
    } catch (...) {
        std::lock_guard<std::mutex> guard(g_server->mutex);
        auto& list = g_server->connections;
        list.erase(std::remove(list.begin(), list.end(), conn), list.end());
    }
}

void on_signal(int) {
    if (g_server) {
        g_server->stopping = true;
        (void)!write(g_server->wake[1], "s", 1);
    }
}

}  // namespace

// ---- The program ------------------------------------------------------------------

int serve(const Options& options) {
    kxsim::serve_in_process();
    const bool is_default = options.socket_path.empty();
    const std::string path = is_default ? default_socket_path() : options.socket_path;
    std::string error;
    if (!prepare_socket_directory(path, is_default, error)) {
        log_line("%s", error.c_str());
        return 1;
    }
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) {
        log_line("socket path too long (at most %zu bytes): %s", sizeof addr.sun_path - 1, path.c_str());
        return 1;
    }
    // One server per path: the lock file beside the socket is held for the
    // server's life, so that two servers starting at once cannot both
    // replace a stale socket.
    const std::string lock_path = path + ".lock";
    int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) {
        log_line("cannot open %s: %s", lock_path.c_str(), std::strerror(errno));
        return 1;
    }
    if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        std::fprintf(stderr, "kxsim: a chassis server already answers on %s\n", path.c_str());
        return 1;
    }
    struct stat st{};
    if (lstat(path.c_str(), &st) == 0) {
        int probe = connect_socket(path);
        if (probe >= 0) {
            close(probe);
            std::fprintf(stderr, "kxsim: a chassis server already answers on %s\n", path.c_str());
            return 1;
        }
        if (!S_ISSOCK(st.st_mode)) {
            log_line("%s exists and is not a socket", path.c_str());
            return 1;
        }
        unlink(path.c_str());  // stale: its server is gone
    }
    if (!options.chassis_file.empty()) {
        if (kxsim_load_chassis_file(options.chassis_file.c_str()) != VI_SUCCESS) return 1;
    } else {
        control([](Chassis& c) { return c.open_handles(KXSIM_HANDLE_ALL); }, 0);  // the chassis is up
    }

    static Server server;
    g_server = &server;
    server.path = path;
    if (pipe2(server.wake, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    server.listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const mode_t old_mask = umask(077);
    const int bound = bind(server.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    umask(old_mask);
    if (bound != 0 || listen(server.listen_fd, 1024) != 0) {
        log_line("cannot listen on %s: %s", path.c_str(), std::strerror(errno));
        return 1;
    }
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    std::thread watcher(monitor);
    std::fprintf(stderr, "kxsim: serving the chassis on %s\n", path.c_str());

    while (!server.stopping) {
        pollfd fds[2] = {{server.listen_fd, POLLIN, 0}, {server.wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (server.stopping) break;
        if (fds[0].revents & POLLIN) {
            int fd = accept4(server.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                admit(fd);
            } else if (errno == EMFILE || errno == ENFILE) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }
    // Every client sees its connection end (VI_ERROR_CONN_LOST), then the
    // socket goes. Threads still inside the chassis end with the process.
    unlink(path.c_str());
    close(server.listen_fd);
    {
        std::lock_guard<std::mutex> guard(server.mutex);
        for (const auto& c : server.connections) shutdown(c->fd, SHUT_RDWR);
    }
    server.notes_changed.notify_all();
    watcher.join();
    std::fflush(stderr);
    _exit(0);
}

}  // namespace kxsim::server
