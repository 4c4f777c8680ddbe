// A message-based instrument as the chassis drives it. Two kinds sit behind
// this interface: the simulated KX720 (sim/module/) and a small generic
// 488.2 device that stands in for the instruments of other makers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "module/kx720.h"

namespace kxsim {

// The event code (bits 8..14 of a Status/ID word) of the Request True signal
// a message-based device sends when it starts requesting service.
inline constexpr uint16_t kRequestTrueCode = 0x7D;

// Word-serial Response register values shared by both kinds of device.
inline constexpr uint16_t kResponseIdle = 0x5B80;     // ERR*, DIR, Write Ready; nothing to hand out
inline constexpr uint16_t kResponseReplyBits = 0x2400; // DOR and Read Ready: a reply waits

class Device {
public:
    virtual ~Device() = default;
    virtual void write(std::string_view bytes, bool end, double now) = 0;
    virtual size_t reply_pending() const = 0;
    virtual size_t read(char* buffer, size_t capacity, bool& end) = 0;
    virtual uint16_t response_register() const = 0;
    virtual uint8_t status_byte() const = 0;  // the word-serial Read STB: disturbs nothing
    virtual void device_clear() = 0;
    virtual void power_cycle(double now) = 0;
    virtual void raise_esr(uint8_t bits) = 0;
    virtual void advance(double now, std::vector<Interrupt>& raised) = 0;
    virtual double next_interrupt_time(double now) const = 0;
    // The KX720 behind this device, or nullptr for another maker's instrument.
    virtual Kx720* kx720() { return nullptr; }
};

std::unique_ptr<Device> make_kx720(uint8_t la, const std::string& idn);
std::unique_ptr<Device> make_generic_device(uint8_t la, const std::string& idn);

}  // namespace kxsim
