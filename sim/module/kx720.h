// The simulated KX720 as the chassis sees it: a word-serial message-based
// device with a Response register, a device clear, a power cycle, input
// stimuli and interrupts. Everything SCPI (parsing, the status structure, the
// error queue, the channel settings and input registers) lives behind this
// interface in sim/module/.
//
// Not thread-safe: the chassis serialises the calls on one module under that
// module's lock; different modules may be called from different threads.
// Time is passed in by the chassis (seconds since the simulator started,
// virtual or real); the module never reads a clock itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kxsim {

enum class Waveform { constant, square, sine, ramp };

struct Stimulus {
    Waveform waveform = Waveform::constant;
    double offset = 0.0;     // volts
    double amplitude = 0.0;  // volts
    double period = 1.0;     // seconds
};

struct Interrupt {
    double time;         // when the module raised it
    uint16_t status_id;  // Status/ID word: logical address in bits 0..7, code in bits 8..14
};

struct Module;  // the model behind the interface (module.h)

class Kx720 {
public:
    // la: the module's logical address (it goes into the Status/ID word).
    // idn: the *IDN? text without line end; empty for the built-in one.
    Kx720(uint8_t la, std::string idn);
    ~Kx720();
    Kx720(const Kx720&) = delete;
    Kx720& operator=(const Kx720&) = delete;

    // Bytes of one viWrite. end: the last byte carries END (the message is
    // complete and is executed now). Input beyond the module's buffer limit is
    // dropped with an SCPI error, never stored without bound.
    void write(std::string_view bytes, bool end, double now);

    // Reply bytes waiting to be read (0 when none).
    size_t reply_pending() const;
    // Takes up to capacity reply bytes; end is set when the last byte of the
    // reply message was taken.
    size_t read(char* buffer, size_t capacity, bool& end);

    // The word-serial Response register (A16 offset 0x0A): 0x5B80 idle with
    // nothing to hand out; DOR and Read Ready added while a reply waits.
    uint16_t response_register() const;
    // The IEEE 488.2 status byte (MSS in bit 6), as the word-serial Read STB
    // query returns it: reading it changes nothing.
    uint8_t status_byte() const;

    // viClear: input and output buffers emptied, parser reset.
    void device_clear();
    // Power off and on: power-on defaults, the stored register-interface
    // setting comes into force, Power On set in the event status register.
    void power_cycle(double now);

    void set_stimulus(int channel, const Stimulus& stimulus, double now);  // channel 1..16
    void fail_self_test(bool fail);
    void raise_esr(uint8_t bits);  // as if the module had raised those events

    // Brings the inputs up to `now` and appends the interrupts raised since
    // the previous call, in time order.
    void advance(double now, std::vector<Interrupt>& raised);
    // The same when nobody can receive the module's interrupts: the
    // registers, latch and status byte move on exactly as with advance, and
    // the interrupts raised meanwhile are dropped.
    void catch_up(double now);
    // The earliest time after `now` at which an interrupt may be raised with
    // the present settings and stimuli (infinity when none can be), so that an
    // event wait in virtual time can jump straight to it.
    double next_interrupt_time(double now) const;

    // Playback of a recording. While it runs the module raises no interrupt
    // of its own (the chassis sends the recorded ones); replay_raw sets
    // every channel's comparator output to the recorded raw word at `now`,
    // the recorded conditioned word saying which levels had passed the
    // debounce time, and each channel keeps its level after the playback
    // ends until its stimulus is set again.
    void set_replaying(bool on, double now);
    void replay_raw(uint16_t raw, uint16_t conditioned, double now);
    // Interrupts can reach the bus (register interface and REG_ENABLE on).
    bool interrupts_enabled() const;

private:
    std::unique_ptr<Module> state_;
};

// The identity the module reports in its VXI configuration registers (the
// same values as the driver's identity constants).
inline constexpr uint16_t kManufacturerId = 0xD61;
inline constexpr uint16_t kModelCode = 0x2D0;

}  // namespace kxsim
