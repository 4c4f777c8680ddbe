// Socket helpers the connections share: sends that give up at a deadline,
// the wait they use, the hang-up check a long transfer makes, and peer
// addresses as text for the log.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

#include "gateway_internal.h"

namespace gw {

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

bool send_parts(int fd, iovec* parts, int count, Clock::time_point deadline) {
    for (;;) {
        while (count > 0 && parts->iov_len == 0) {
            ++parts;
            --count;
        }
        if (count == 0) return true;
        msghdr m{};
        m.msg_iov = parts;
        m.msg_iovlen = static_cast<std::size_t>(count);
        const ssize_t n = sendmsg(fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (!wait_fd(fd, POLLOUT, deadline)) return false;
            continue;
        }
        if (n <= 0) return false;
        // Past what went out: whole parts, then part of one.
        auto sent = static_cast<std::size_t>(n);
        while (sent > 0) {
            const std::size_t step = std::min(sent, parts->iov_len);
            parts->iov_base = static_cast<std::uint8_t*>(parts->iov_base) + step;
            parts->iov_len -= step;
            sent -= step;
            if (parts->iov_len == 0 && sent > 0) {
                ++parts;
                --count;
            }
        }
    }
}

bool send_record(int fd, const std::vector<std::uint8_t>& body, const ReplyTail& tail, Clock::time_point deadline) {
    // Record mark, body, tail and its padding in one gather: a reply of a
    // megabyte is not copied again to put four bytes in front of it.
    std::uint8_t mark[4];
    const std::uint32_t word = last_fragment_mark(body.size() + tail.size + tail.padding());
    for (int i = 0; i < 4; ++i) mark[i] = static_cast<std::uint8_t>(word >> (24 - 8 * i));
    static const std::uint8_t zeros[4] = {};
    iovec parts[4] = {{mark, sizeof mark},
                      {const_cast<std::uint8_t*>(body.data()), body.size()},
                      {const_cast<std::uint8_t*>(tail.data), tail.size},
                      {const_cast<std::uint8_t*>(zeros), tail.padding()}};
    return send_parts(fd, parts, 4, deadline);
}

bool peer_hung_up(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace gw
