#include "hislip_wire.h"

#include <sys/time.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace gw::hislip {
namespace {

// Bytes taken from the socket at once.
constexpr std::size_t kReadChunk = 64 * 1024;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

}  // namespace

std::uint64_t get_u64(const std::uint8_t* b) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | b[i];
    return v;
}

void put_u64(std::uint8_t* b, std::uint64_t v) {
    for (int i = 7; i >= 0; --i, v >>= 8) b[i] = static_cast<std::uint8_t>(v);
}

bool decode_header(const std::uint8_t* b, Header* out) {
    if (b[0] != 'H' || b[1] != 'S') return false;
    out->type = b[2];
    out->control = b[3];
    out->parameter = (std::uint32_t(b[4]) << 24) | (std::uint32_t(b[5]) << 16) | (std::uint32_t(b[6]) << 8) | b[7];
    out->length = get_u64(b + 8);
    return true;
}

void encode(std::vector<std::uint8_t>& out, std::uint8_t type, std::uint8_t control, std::uint32_t parameter,
            const void* payload, std::size_t length) {
    out.resize(kHeaderSize + length);
    std::uint8_t* b = out.data();
    b[0] = 'H';
    b[1] = 'S';
    b[2] = type;
    b[3] = control;
    for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<std::uint8_t>(parameter >> (24 - 8 * i));
    put_u64(b + 8, length);
    if (length > 0) std::memcpy(b + kHeaderSize, payload, length);
}

Reader::Reader(int fd, const std::atomic<bool>* stop) : fd_(fd), stop_(stop), buffer_(kReadChunk) {
    // Receives block for at most a tick, so that a wait looks at its
    // deadline and at `stop` while a message arriving costs one call.
    const timeval tick{0, 200 * 1000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
}

Reader::Status Reader::fill(Clock::time_point until) {
    if (begin_ == end_) begin_ = end_ = 0;
    if (end_ == buffer_.size()) {  // room at the end for the next receive
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    for (;;) {
        const ssize_t n = recv(fd_, buffer_.data() + end_, buffer_.size() - end_, 0);
        if (n > 0) {
            end_ += static_cast<std::size_t>(n);
            return Status::ok;
        }
        if (n == 0) return Status::closed;
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return Status::closed;
        if (Clock::now() >= until) return Status::timeout;
        if (stop_ != nullptr && stop_->load()) return Status::closed;
    }
}

Reader::Status Reader::header(Header* out, Clock::time_point idle_until, Clock::time_point message_until) {
    while (buffered() < kHeaderSize) {
        const Status s = fill(buffered() == 0 ? idle_until : message_until);
        if (s == Status::timeout) return buffered() == 0 ? Status::idle : Status::timeout;
        if (s != Status::ok) return s;
        // A wrong prologue shows in the first two bytes: no need to wait
        // for the rest of a header that is not one.
        if (buffer_[begin_] != 'H' || (buffered() > 1 && buffer_[begin_ + 1] != 'S')) return Status::bad_header;
    }
    if (!decode_header(buffer_.data() + begin_, out)) return Status::bad_header;
    begin_ += kHeaderSize;
    return Status::ok;
}

Reader::Status Reader::payload(std::size_t length, std::vector<std::uint8_t>* out, Clock::time_point until) {
    out->clear();
    out->reserve(length);
    while (out->size() < length) {
        if (buffered() == 0) {
            const Status s = fill(until);
            if (s != Status::ok) return s;
        }
        const std::size_t n = std::min(buffered(), length - out->size());
        out->insert(out->end(), buffer_.begin() + static_cast<long>(begin_),
                    buffer_.begin() + static_cast<long>(begin_ + n));
        begin_ += n;
    }
    return Status::ok;
}

Reader::Status Reader::skip(std::uint64_t length, Clock::time_point until) {
    while (length > 0) {
        if (buffered() == 0) {
            const Status s = fill(until);
            if (s != Status::ok) return s;
        }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffered(), length));
        begin_ += n;
        length -= n;
    }
    return Status::ok;
}

std::string device_name(const std::string& sub_address) {
    const std::string s = lower(sub_address);
    if (s.empty()) return "inst0";
    if (s.rfind("hislip_", 0) == 0) {
        // hislip_vxi0_24: the VXI-11 name with its comma as an underscore
        // (a comma after a HiSLIP device name is a port in VISA's resource
        // names).
        std::string name = s.substr(7);
        const auto underscore = name.rfind('_');
        if (underscore == std::string::npos || (name.rfind("vxi", 0) != 0 && name.rfind("gpib-vxi", 0) != 0)) return "";
        name[underscore] = ',';
        return name;
    }
    if (s.rfind("hislip", 0) == 0 && s.size() > 6 &&
        std::all_of(s.begin() + 6, s.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
        return "inst" + s.substr(6);
    }
    return "";
}

}  // namespace gw::hislip
