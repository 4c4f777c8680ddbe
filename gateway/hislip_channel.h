// What both HiSLIP channels of a session share (hislip.cpp: the handshake
// and the synchronous channel; hislip_async.cpp: the asynchronous channel):
// the protocol's time limits, the status byte's bits and the writes of
// whole messages.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <functional>
#include <string>

#include "hislip.h"

namespace gw::hislip_channel {
namespace hs = hislip;

// The first message after a connection is made.
constexpr std::chrono::seconds kInitTimeout{10};
// A message must arrive whole within this time of its first byte.
constexpr std::chrono::seconds kMessageTimeout{10};
// A synchronous channel's asynchronous partner must come within this time.
constexpr std::chrono::seconds kPairTimeout{10};
// A reply whose next byte takes longer than this is given up.
constexpr std::chrono::seconds kResponseWait{60};
// Payload of anything but Data and DataEnd: sub-addresses, lock keys, sizes.
constexpr std::uint64_t kMaxControlPayload = 256;
// How long a lock release or a device clear waits for the synchronous
// channel to finish what it has in hand.
constexpr milliseconds kCatchUp{5000};
// How often a session looks for its device's service requests.
constexpr milliseconds kSrqPoll{10};
// Status byte bits: message available, requesting service.
constexpr std::uint8_t kMav = 0x10;
constexpr std::uint8_t kRqs = 0x40;
// Control code bit of the client's Data, DataEnd, Trigger and AsyncStatusQuery:
// it has taken the last reply whole (RMT-delivered).
constexpr std::uint8_t kRmtDelivered = 0x01;

inline bool send_message(int fd, std::uint8_t type, std::uint8_t control, std::uint32_t parameter, const void* payload = nullptr,
                  std::size_t length = 0) {
    // The header (as hs::encode writes it) and the payload in one gathering
    // write: a reply's data goes out from the read buffer, not copied.
    std::uint8_t header[hs::kHeaderSize] = {'H', 'S', type, control};
    for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<std::uint8_t>(parameter >> (24 - 8 * i));
    hs::put_u64(header + 8, length);
    iovec parts[2] = {{header, sizeof header}, {const_cast<void*>(payload), length}};
    return send_parts(fd, parts, 2, Clock::now() + std::chrono::seconds(30));
}

inline bool send_text(int fd, std::uint8_t type, std::uint8_t control, const std::string& text) {
    return send_message(fd, type, control, 0, text.data(), text.size());
}

inline bool send_async(HislipSession& s, std::uint8_t type, std::uint8_t control, std::uint32_t parameter,
                const void* payload = nullptr, std::size_t length = 0) {
    std::lock_guard lock(s.async_mutex);
    return s.async_fd >= 0 && send_message(s.async_fd, type, control, parameter, payload, length);
}

inline bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

inline std::string status_text(ViStatus st) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(st));
    return text;
}

// The device's one I/O lock (Device::io), taken as a VXI-11 link takes it:
// for one slice of a transfer or one operation, so that no raw line's query
// and reply have a HiSLIP transfer between them. Waited for at most `wait`.
inline std::unique_lock<FifoLock> device_turn(const HislipSession& s, Clock::duration wait) {
    return std::unique_lock(s.device->io, Clock::now() + wait);
}

// Before a slice's transfer that another program's VISA lock kept out, with
// the device's I/O lock held: the slice asks for the lock and makes its
// transfer under it once it is had. VI_SUCCESS when the transfer may go
// ahead; VI_ERROR_RSRC_LOCKED while the other program keeps the module.
inline ViStatus borrow_lock(HislipSession& s, visa::ExclusiveLock& borrowed, const std::function<bool()>& give_up) {
    const ViStatus st = lock_session(s.vi, VI_EXCLUSIVE_LOCK, VI_NULL, Clock::now() + kReadSlice, give_up);
    if (st == VI_ERROR_NSUP_OPER) return VI_SUCCESS;
    if (st < VI_SUCCESS) return visa::lock_refused(st) ? VI_ERROR_RSRC_LOCKED : st;
    borrowed.adopt(s.vi);
    s.refusal_logged.clear();
    return VI_SUCCESS;
}

// Whether a transfer's status says that another program holds the module:
// the session's own VISA lock would have let it through. Logged once while
// the holders stay the same.
inline bool kept_out(HislipSession& s, ViStatus st) {
    if (st != VI_ERROR_RSRC_LOCKED || s.visa_exclusive.load() || s.visa_shared.load()) return false;
    std::string holders = visa::lock_holders(s.vi);
    if (holders.empty()) holders = "another program";
    if (holders != s.refusal_logged) {
        s.refusal_logged = holders;
        log_line("HiSLIP session %u waits: %s is in use by %s", static_cast<unsigned>(s.id), s.device->resource.c_str(),
                 holders.c_str());
    }
    return true;
}

}  // namespace gw::hislip_channel
