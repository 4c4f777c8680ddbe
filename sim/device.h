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
#include "module/registers.h"

namespace kxsim {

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
    // advance with nobody to receive the interrupts: they are dropped.
    virtual void catch_up(double now) = 0;
    virtual double next_interrupt_time(double now) const = 0;
    // The KX720 behind this device, or nullptr for another maker's instrument.
    virtual Kx720* kx720() { return nullptr; }
};

std::unique_ptr<Device> make_kx720(uint8_t la, const std::string& idn);
std::unique_ptr<Device> make_generic_device(uint8_t la, const std::string& idn);

}  // namespace kxsim
