// Service requests: the thread that waits for a link's VISA event and the
// interrupt channel that carries device_intr_srq back to the client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "gateway_internal.h"

namespace gw {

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
    if (!send_record(conn->intr_fd, body, {}, Clock::now() + std::chrono::seconds(1))) {
        log_line("interrupt channel to %s lost", conn->peer.c_str());
        close(conn->intr_fd);
        conn->intr_fd = -1;
    }
}

}  // namespace gw
