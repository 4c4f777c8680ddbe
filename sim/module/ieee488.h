// The IEEE 488.2 layer of the simulated module: the message exchange (input
// buffer, reply queue, the current node of a compound header), the standard
// event status register with its enable register, the service request enable
// register and the SCPI error queue. The device built on it adds its own
// status byte bits and executes the units of each message.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "scpi_errors.h"
#include "scpi_parse.h"

namespace kxsim {

inline constexpr size_t kInputLimit = 4096;    // bytes of one program message
inline constexpr size_t kOutputLimit = 65536;  // bytes of one reply message
inline constexpr size_t kErrorQueueSize = 16;

// Status byte bits of the 488.2 structure.
inline constexpr uint8_t kStbErrorQueue = 0x04;
inline constexpr uint8_t kStbMav = 0x10;
inline constexpr uint8_t kStbEsb = 0x20;
inline constexpr uint8_t kStbMss = 0x40;

struct Ieee488 {
    // Message exchange.
    std::string in;
    bool overrun = false;
    std::string out;
    size_t out_pos = 0;
    size_t reply_units = 0;  // replies in the message being executed
    bool deadlocked = false;
    std::array<std::string_view, scpi::kMaxNodes> path{};  // the current node of a compound command
    size_t path_count = 0;

    // Status structure.
    uint8_t esr = 0, ese = 0, sre = 0;
    std::array<Error, kErrorQueueSize> errors{};
    size_t error_count = 0;

    Ieee488();

    void push_error(Error e);
    Error pop_error();

    // Bytes of a message up to (not including) its terminator.
    void take(const char* bytes, size_t n);
    // Input and output emptied (device clear, power-on).
    void clear_buffers();
    // Before the units of a message are executed: an unread reply is lost.
    void begin_message();
    // After each unit: a reply grown beyond kOutputLimit deadlocks the rest.
    void end_unit();
    void end_message();

    // The reply of the next query unit: units are joined by ';'.
    std::string& reply();
    void reply_uint(unsigned long v);
    void reply_text(std::string_view text) { reply().append(text); }

    // Error queue, MAV and ESB; the device adds its own bits.
    uint8_t status_summary() const;
};

}  // namespace kxsim
