#include "device.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace kxsim {
namespace {

class Kx720Device final : public Device {
public:
    Kx720Device(uint8_t la, const std::string& idn) : module_(la, idn) {}
    void write(std::string_view bytes, bool end, double now) override { module_.write(bytes, end, now); }
    size_t reply_pending() const override { return module_.reply_pending(); }
    size_t read(char* buffer, size_t capacity, bool& end) override { return module_.read(buffer, capacity, end); }
    uint16_t response_register() const override { return module_.response_register(); }
    void device_clear() override { module_.device_clear(); }
    void power_cycle(double now) override { module_.power_cycle(now); }
    void raise_esr(uint8_t bits) override { module_.raise_esr(bits); }
    void advance(double now, std::vector<Interrupt>& raised) override { module_.advance(now, raised); }
    double next_interrupt_time(double now) const override { return module_.next_interrupt_time(now); }
    Kx720* kx720() override { return &module_; }

private:
    Kx720 module_;
};

// Another maker's instrument: just enough IEEE 488.2 for a driver to open,
// reset and error-check it. Commands are split at ';' and compared without
// regard to case; anything it does not know sets Command Error.
class GenericDevice final : public Device {
public:
    explicit GenericDevice(std::string idn) : idn_(std::move(idn)) {}

    void write(std::string_view bytes, bool end, double) override {
        size_t room = kInputLimit - input_.size();
        if (bytes.size() > room) {
            esr_ |= kCommandError;
            bytes = bytes.substr(0, room);
        }
        input_.append(bytes);
        if (!end) return;
        reply_.clear();
        reply_pos_ = 0;
        std::string_view message(input_);
        while (!message.empty()) {
            size_t cut = message.find(';');
            execute(trim(message.substr(0, cut)));
            message = cut == std::string_view::npos ? std::string_view() : message.substr(cut + 1);
        }
        input_.clear();
    }

    size_t reply_pending() const override { return reply_.size() - reply_pos_; }

    size_t read(char* buffer, size_t capacity, bool& end) override {
        size_t n = std::min(capacity, reply_pending());
        std::copy_n(reply_.data() + reply_pos_, n, buffer);
        reply_pos_ += n;
        end = n > 0 && reply_pending() == 0;
        return n;
    }

    uint16_t response_register() const override {
        return reply_pending() > 0 ? uint16_t(kResponseIdle | kResponseReplyBits) : kResponseIdle;
    }

    void device_clear() override {
        input_.clear();
        reply_.clear();
        reply_pos_ = 0;
    }
    void power_cycle(double) override {
        device_clear();
        esr_ = kPowerOn;
    }
    void raise_esr(uint8_t bits) override { esr_ |= bits; }
    void advance(double, std::vector<Interrupt>&) override {}
    double next_interrupt_time(double) const override { return std::numeric_limits<double>::infinity(); }

private:
    static constexpr size_t kInputLimit = 4096;
    static constexpr uint8_t kCommandError = 0x20;
    static constexpr uint8_t kPowerOn = 0x80;

    static std::string_view trim(std::string_view s) {
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
        return s;
    }
    static bool same(std::string_view a, std::string_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
               });
    }

    void execute(std::string_view command) {
        if (command.empty()) return;
        if (same(command, "*IDN?")) {
            reply_ += idn_;
            reply_ += '\n';
        } else if (same(command, "*ESR?")) {
            reply_ += std::to_string(esr_);
            reply_ += '\n';
            esr_ = 0;
        } else if (same(command, "*RST")) {
            // Nothing to reset beyond the (empty) device settings.
        } else if (same(command, "*CLS")) {
            esr_ = 0;
        } else {
            esr_ |= kCommandError;
        }
    }

    std::string idn_;
    std::string input_;
    std::string reply_;
    size_t reply_pos_ = 0;
    uint8_t esr_ = kPowerOn;
};

}  // namespace

std::unique_ptr<Device> make_kx720(uint8_t la, const std::string& idn) {
    return std::make_unique<Kx720Device>(la, idn);
}

std::unique_ptr<Device> make_generic_device(const std::string& idn) {
    return std::make_unique<GenericDevice>(idn);
}

}  // namespace kxsim
