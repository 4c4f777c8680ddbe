// HiSLIP's wire format (IVI-6.1): the 16-byte message header, the message
// types and the error codes, and the buffered reader a channel's thread
// takes its messages from. No gateway state; the fuzz and wire tests link it
// as the gateway does.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gw::hislip {

// The protocol version this server speaks (major 1, minor 1): the whole of
// 1.1; 2.0's encryption and authentication are not offered.
constexpr std::uint16_t kVersion = 0x0101;
// The server's vendor ID in AsyncInitializeResponse (two ASCII letters).
constexpr std::uint16_t kVendorId = ('K' << 8) | 'X';
constexpr std::size_t kHeaderSize = 16;
// The first MessageID a client uses, after Initialize and after each device
// clear; each message adds 2.
constexpr std::uint32_t kFirstMessageId = 0xFFFFFF00u;

enum Type : std::uint8_t {
    Initialize = 0,
    InitializeResponse = 1,
    FatalError = 2,
    Error = 3,
    AsyncLock = 4,
    AsyncLockResponse = 5,
    Data = 6,
    DataEnd = 7,
    DeviceClearComplete = 8,
    DeviceClearAcknowledge = 9,
    AsyncRemoteLocalControl = 10,
    AsyncRemoteLocalResponse = 11,
    Trigger = 12,
    Interrupted = 13,
    AsyncInterrupted = 14,
    AsyncMaximumMessageSize = 15,
    AsyncMaximumMessageSizeResponse = 16,
    AsyncInitialize = 17,
    AsyncInitializeResponse = 18,
    AsyncDeviceClear = 19,
    AsyncServiceRequest = 20,
    AsyncStatusQuery = 21,
    AsyncStatusResponse = 22,
    AsyncDeviceClearAcknowledge = 23,
    AsyncLockInfo = 24,
    AsyncLockInfoResponse = 25,
    // 26 and above are 2.0's (descriptors, TLS, SASL), 128 and above a
    // vendor's: all of them unrecognized here.
    FirstVendorType = 128,
};

// FatalError control codes.
enum Fatal : std::uint8_t {
    fatal_unidentified = 0,
    fatal_bad_header = 1,
    fatal_no_async_channel = 2,  // a channel used before both are established
    fatal_bad_initialization = 3,
    fatal_too_many_clients = 4,
};

// Error control codes.
enum NonFatal : std::uint8_t {
    error_unidentified = 0,
    error_unrecognized_type = 1,
    error_unrecognized_control = 2,
    error_unrecognized_vendor_type = 3,
    error_message_too_large = 4,
};

// AsyncLockResponse control codes.
enum LockResult : std::uint8_t {
    lock_failure = 0,          // not granted within the timeout
    lock_success = 1,          // granted, or the exclusive lock released
    lock_shared_released = 2,  // a shared lock released
    lock_error = 3,            // already held, or nothing to release
};

struct Header {
    std::uint8_t type = 0;
    std::uint8_t control = 0;
    std::uint32_t parameter = 0;
    std::uint64_t length = 0;  // of the payload that follows
};

// False when the bytes do not start with the "HS" prologue.
bool decode_header(const std::uint8_t* bytes, Header* out);
// The message as sent: header and payload in one buffer (one send).
void encode(std::vector<std::uint8_t>& out, std::uint8_t type, std::uint8_t control, std::uint32_t parameter,
            const void* payload = nullptr, std::size_t length = 0);
inline void encode(std::vector<std::uint8_t>& out, std::uint8_t type, std::uint8_t control, std::uint32_t parameter,
                   const std::string& text) {
    encode(out, type, control, parameter, text.data(), text.size());
}
std::uint64_t get_u64(const std::uint8_t* bytes);
void put_u64(std::uint8_t* bytes, std::uint64_t value);

// A channel's incoming bytes. Reads as much as the socket has (one receive
// for a header and a small payload together); every wait ends at a deadline
// or when `stop` is set.
class Reader {
public:
    using Clock = std::chrono::steady_clock;
    enum class Status { ok, idle, closed, timeout, bad_header };
    Reader(int fd, const std::atomic<bool>* stop);
    // The next header. `idle` when not a byte of it comes before idle_until;
    // once its first byte is here the rest must come before message_until.
    Status header(Header* out, Clock::time_point idle_until, Clock::time_point message_until);
    Status payload(std::size_t length, std::vector<std::uint8_t>* out, Clock::time_point until);
    Status skip(std::uint64_t length, Clock::time_point until);
    // Bytes received and not yet taken.
    std::size_t buffered() const { return end_ - begin_; }
    int fd() const { return fd_; }

private:
    Status fill(Clock::time_point until);
    int fd_;
    const std::atomic<bool>* stop_;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0, end_ = 0;
};

// The VXI-11 device name a HiSLIP sub-address stands for: "hislip0" ->
// "inst0", "hislip_vxi0_24" -> "vxi0,24", "hislip_gpib-vxi0_24" ->
// "gpib-vxi0,24" (without regard to case; "" is "hislip0"); "" for anything
// else.
std::string device_name(const std::string& sub_address);

}  // namespace gw::hislip
