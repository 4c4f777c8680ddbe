// libFuzzer target for HiSLIP's message reader: the input is a byte stream
// as a client would send it on a channel, read message by message with the
// gateway's limits (a Data payload up to the maximum message size, skipped
// beyond; other payloads up to 256 bytes) until it ends or breaks.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hislip_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    // The socket holds a whole input of -max_len (4096) bytes.
    if (write(fds[0], data, size) != static_cast<ssize_t>(size)) {
        close(fds[0]);
        close(fds[1]);
        return 0;
    }
    shutdown(fds[0], SHUT_WR);
    gw::hislip::Reader reader(fds[1], nullptr);
    std::vector<std::uint8_t> payload, reply;
    const auto until = gw::hislip::Reader::Clock::now() + std::chrono::seconds(5);
    for (;;) {
        gw::hislip::Header h;
        if (reader.header(&h, until, until) != gw::hislip::Reader::Status::ok) break;
        const bool data_message = h.type == gw::hislip::Data || h.type == gw::hislip::DataEnd;
        if (data_message && h.length > 1024) {
            if (reader.skip(h.length, until) != gw::hislip::Reader::Status::ok) break;
            continue;
        }
        if (!data_message && h.length > 256) break;
        if (reader.payload(static_cast<std::size_t>(h.length), &payload, until) != gw::hislip::Reader::Status::ok) break;
        if (h.type == gw::hislip::Initialize) gw::hislip::device_name(std::string(payload.begin(), payload.end()));
        gw::hislip::encode(reply, gw::hislip::DataEnd, 0, h.parameter, payload.data(), payload.size());
    }
    close(fds[0]);
    close(fds[1]);
    return 0;
}
