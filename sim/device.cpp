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
    uint8_t status_byte() const override { return module_.status_byte(); }
    void device_clear() override { module_.device_clear(); }
    void power_cycle(double now) override { module_.power_cycle(now); }
    void raise_esr(uint8_t bits) override { module_.raise_esr(bits); }
    void advance(double now, std::vector<Interrupt>& raised) override { module_.advance(now, raised); }
    void catch_up(double now) override { module_.catch_up(now); }
    double next_interrupt_time(double now) const override { return module_.next_interrupt_time(now); }
    Kx720* kx720() override { return &module_; }

private:
    Kx720 module_;
};

// Another maker's instrument: just enough IEEE 488.2 for a driver to open,
// reset, error-check and poll it. Commands are split at ';' and compared
// without regard to case; anything it does not know sets Command Error. It
// sends Request True when its status byte starts requesting service.
class GenericDevice final : public Device {
public:
    GenericDevice(uint8_t la, std::string idn) : la_(la), idn_(std::move(idn)) {}

    void write(std::string_view bytes, bool end, double now) override {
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
        check_request(now);
    }

    size_t reply_pending() const override { return reply_.size() - reply_pos_; }

    size_t read(char* buffer, size_t capacity, bool& end) override {
        size_t n = std::min(capacity, reply_pending());
        std::copy_n(reply_.data() + reply_pos_, n, buffer);
        reply_pos_ += n;
        end = n > 0 && reply_pending() == 0;
        if (end) requesting_ = requesting();  // MAV went off
        return n;
    }

    uint8_t status_byte() const override {
        uint8_t v = summary();
        return requesting() ? static_cast<uint8_t>(v | kMss) : v;
    }

    uint16_t response_register() const override {
        return reply_pending() > 0 ? uint16_t(kResponseIdle | kResponseReplyBits) : kResponseIdle;
    }

    void device_clear() override {
        input_.clear();
        reply_.clear();
        reply_pos_ = 0;
        requesting_ = requesting();
    }
    void power_cycle(double) override {
        device_clear();
        esr_ = kPowerOn;
        ese_ = sre_ = 0;
        requesting_ = false;
        raised_.clear();
    }
    void raise_esr(uint8_t bits) override {
        esr_ |= bits;
        check_request(last_now_);
    }
    void advance(double now, std::vector<Interrupt>& raised) override {
        last_now_ = now;
        if (raised_.empty()) return;
        raised.insert(raised.end(), raised_.begin(), raised_.end());
        raised_.clear();
    }
    void catch_up(double now) override {
        last_now_ = now;
        raised_.clear();
    }
    double next_interrupt_time(double) const override { return std::numeric_limits<double>::infinity(); }

private:
    static constexpr size_t kInputLimit = 4096;
    static constexpr uint8_t kCommandError = 0x20;
    static constexpr uint8_t kPowerOn = 0x80;
    static constexpr uint8_t kMav = 0x10, kEsb = 0x20, kMss = 0x40;
    static constexpr size_t kMaxRaised = 1024;

    uint8_t summary() const {
        uint8_t v = 0;
        if (reply_pending() > 0) v |= kMav;
        if (esr_ & ese_) v |= kEsb;
        return v;
    }
    bool requesting() const { return (summary() & sre_ & ~kMss) != 0; }
    // Request True goes out each time the status byte starts requesting.
    void check_request(double now) {
        bool r = requesting();
        if (r && !requesting_ && raised_.size() < kMaxRaised)
            raised_.push_back({now, static_cast<uint16_t>((kRequestTrueCode << 8) | la_)});
        requesting_ = r;
        last_now_ = now;
    }
    // "*SRE 16", "*ESE 32": a decimal value 0..255.
    static bool parse_register(std::string_view command, std::string_view header, uint8_t& value) {
        if (command.size() <= header.size() || !same(command.substr(0, header.size()), header) ||
            !std::isspace(static_cast<unsigned char>(command[header.size()])))
            return false;
        std::string_view digits = trim(command.substr(header.size()));
        if (digits.empty() || digits.size() > 3) return false;
        unsigned v = 0;
        for (char c : digits) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
            v = v * 10 + static_cast<unsigned>(c - '0');
        }
        if (v > 255) return false;
        value = static_cast<uint8_t>(v);
        return true;
    }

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
        } else if (same(command, "*STB?")) {
            reply_ += std::to_string(status_byte());
            reply_ += '\n';
        } else if (same(command, "*SRE?")) {
            reply_ += std::to_string(sre_);
            reply_ += '\n';
        } else if (same(command, "*ESE?")) {
            reply_ += std::to_string(ese_);
            reply_ += '\n';
        } else if (uint8_t v = 0; parse_register(command, "*SRE", v)) {
            sre_ = static_cast<uint8_t>(v & ~kMss);
        } else if (parse_register(command, "*ESE", v)) {
            ese_ = v;
        } else {
            esr_ |= kCommandError;
        }
    }

    uint8_t la_;
    std::string idn_;
    std::string input_;
    std::string reply_;
    size_t reply_pos_ = 0;
    uint8_t esr_ = kPowerOn;
    uint8_t ese_ = 0, sre_ = 0;
    bool requesting_ = false;
    double last_now_ = 0;
    std::vector<Interrupt> raised_;  // Request True signals not yet handed to the chassis
};

}  // namespace

std::unique_ptr<Device> make_kx720(uint8_t la, const std::string& idn) {
    return std::make_unique<Kx720Device>(la, idn);
}

std::unique_ptr<Device> make_generic_device(uint8_t la, const std::string& idn) {
    return std::make_unique<GenericDevice>(la, idn);
}

}  // namespace kxsim
