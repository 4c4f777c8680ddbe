// The simulated KX720 itself: the 488.2 layer, the settings the module keeps,
// its sixteen channels and the interrupts they raise. Kx720 (kx720.h) is the
// face the chassis sees; the commands that change all this are in
// kx720_commands.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ieee488.h"
#include "inputs.h"
#include "kx720.h"

namespace kxsim {

inline constexpr size_t kMaxInterrupts = 1024;  // held for the chassis between two advances

// Thresholds: a DAC of 500 codes from -10.00 V in steps of 0.04 V, so that
// +9.96 V is the top code.
inline constexpr int kThresholdCodes = 500;
inline constexpr double kThresholdStep = 0.04;
inline constexpr double kThresholdMin = -10.0;
inline constexpr double kThresholdMax = 9.96;
inline constexpr int kThresholdZero = 250;  // 0.00 V

// The status byte bit the KX720 gives its latched register.
inline constexpr uint8_t kStbLatch = 0x01;
// The event code of the input interrupt in a Status/ID word.
inline constexpr uint8_t kCodeInputInterrupt = 0x7B;

inline double threshold_volts(int code) { return kThresholdMin + code * kThresholdStep; }

struct ChannelSettings {
    int threshold = kThresholdZero;  // DAC code
    bool inverted = false;
    bool range100 = false;
    bool enabled = false;
};

struct Channel {
    ChannelSettings settings;
    Stimulus stimulus;
    Signal signal;
    ChannelState state;
    // While a recording drives the channel, its comparator output as
    // recorded (0 or 1) instead of the stimulus; -1 otherwise.
    int8_t replayed = -1;

    bool polarized() const { return state.raw != settings.inverted; }
    // In the 100 V range the input passes a 10:1 divider before the
    // comparator, so the threshold stands for ten times its value.
    double input_threshold() const {
        return threshold_volts(settings.threshold) * (settings.range100 ? 10.0 : 1.0);
    }
};

// Aligned to a cache line: threads working on different modules never
// write to a common line.
struct alignas(64) Module : Ieee488 {
    uint8_t la = 0;
    std::string idn;
    bool self_test_fails = false;
    bool request = false;  // the status byte's request summary as last seen
    uint16_t oper_enable = 0;

    // Settings kept in the module.
    std::array<Channel, kChannels> channels{};
    int64_t debounce_steps = 1;
    bool interrupt_inverted = false;
    bool latched_inverted = false;
    bool pseudo_stored = false;  // INHOUSE:PSEUDO as written
    bool pseudo_active = false;  // the setting in force since power-on
    bool reg_enable = false;
    bool regint = true;
    bool clear_latch = false;
    // A recording is being played back: the interrupts it holds stand for
    // the module's own, which it therefore does not raise.
    bool replaying = false;

    // Inputs and interrupts.
    double now = 0.0;
    uint16_t cond = 0;
    uint16_t latch = 0;
    std::vector<Interrupt> pending;

    Module(uint8_t la_, std::string idn_);
    void power_on(double t);
    void reset_settings(double t);

    // A complete program message, executed unit by unit.
    void finish_message();
    void execute(std::string_view message);

    // Status.
    // The 488.2 summary bits and the latch bit; status_byte adds MSS.
    uint8_t summary() const { return static_cast<uint8_t>(status_summary() | (latch ? kStbLatch : 0)); }
    uint8_t status_byte() const;
    bool requesting() const { return (summary() & sre & ~kStbMss) != 0; }
    void check_request(double t);
    bool interrupts_allowed() const { return pseudo_active && reg_enable; }
    void raise(double t, uint8_t code);

    // Inputs.
    double debounce() const { return static_cast<double>(debounce_steps) * kDebounceStep; }
    uint16_t raw_bits() const;
    uint16_t cond_bits() const;
    void retune(Channel& ch, bool rebuild, double t);
    void settle(double t);
    // observed: the interrupts raised on the way are collected; otherwise
    // nobody can receive them and only the registers are carried forward.
    void sync(double t, bool observed = true);
    double first_rise(double t) const;
    void replay_raw(uint16_t raw, uint16_t conditioned, double t);
};

}  // namespace kxsim
