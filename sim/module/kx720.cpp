// First cut of the simulated KX720: message buffering, the reply queue, the
// standard event status register and the error queue, and a handful of
// common commands. Everything else is refused with -113.
#include "kx720.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "scpi_errors.h"

namespace kxsim {

namespace {
constexpr size_t kInputLimit = 4096;
constexpr size_t kErrorQueueSize = 16;

bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return s;
}
}  // namespace

struct Kx720::State {
    uint8_t la;
    std::string idn;
    std::string in;
    bool overrun = false;
    std::string out;
    size_t out_pos = 0;
    uint8_t esr = kEsrPowerOn;
    std::array<Error, kErrorQueueSize> errors{};
    size_t error_count = 0;

    void push_error(Error e) {
        esr |= esr_bit(e);
        if (error_count < kErrorQueueSize) {
            errors[error_count++] = e;
        } else {
            errors[kErrorQueueSize - 1] = Error::queue_overflow;
        }
    }
    Error pop_error() {
        if (error_count == 0) return Error::no_error;
        Error e = errors[0];
        std::copy(errors.begin() + 1, errors.begin() + error_count, errors.begin());
        --error_count;
        return e;
    }
    void reply(std::string_view text) {
        if (!out.empty()) out += ';';
        out += text;
    }
    void execute(std::string_view message);
};

void Kx720::State::execute(std::string_view message) {
    if (out_pos < out.size()) push_error(Error::query_interrupted);
    out.clear();
    out_pos = 0;
    while (!message.empty()) {
        size_t semi = message.find(';');
        std::string_view unit = trim(message.substr(0, semi));
        message = semi == std::string_view::npos ? std::string_view{} : message.substr(semi + 1);
        if (unit.empty()) continue;
        char buf[64];
        if (iequal(unit, "*IDN?")) {
            reply(idn);
        } else if (iequal(unit, "*RST")) {
        } else if (iequal(unit, "*ESR?")) {
            std::snprintf(buf, sizeof buf, "%u", esr);
            esr = 0;
            reply(buf);
        } else if (iequal(unit, "SYST:ERR?") || iequal(unit, "SYSTEM:ERROR?")) {
            Error e = pop_error();
            std::snprintf(buf, sizeof buf, "%d,\"", static_cast<int>(e));
            std::string_view text = error_text(e);
            std::string r = buf;
            r.append(text);
            r += '"';
            reply(r);
        } else {
            push_error(Error::undefined_header);
            break;
        }
    }
    if (!out.empty()) out += '\n';
}

Kx720::Kx720(uint8_t la, std::string idn) : state_(std::make_unique<State>()) {
    state_->la = la;
    if (idn.empty()) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "KX Instruments,KX720,0720%03u,2.10", la);
        idn = buf;
    }
    state_->idn = std::move(idn);
    state_->in.reserve(kInputLimit);
}

Kx720::~Kx720() = default;

void Kx720::write(std::string_view bytes, bool end, double now) {
    State& s = *state_;
    for (char c : bytes) {
        if (c == '\n') {
            if (s.overrun) {
                s.push_error(Error::input_buffer_overrun);
            } else {
                s.execute(s.in);
            }
            s.in.clear();
            s.overrun = false;
            continue;
        }
        if (s.in.size() < kInputLimit) {
            s.in += c;
        } else {
            s.overrun = true;
        }
    }
    if (end && (!s.in.empty() || s.overrun)) {
        if (s.overrun) {
            s.push_error(Error::input_buffer_overrun);
        } else {
            s.execute(s.in);
        }
        s.in.clear();
        s.overrun = false;
    }
}

size_t Kx720::reply_pending() const { return state_->out.size() - state_->out_pos; }

size_t Kx720::read(char* buffer, size_t capacity, bool& end) {
    State& s = *state_;
    end = false;
    size_t left = s.out.size() - s.out_pos;
    if (left == 0) {
        s.push_error(Error::query_unterminated);
        return 0;
    }
    size_t n = std::min(left, capacity);
    std::copy_n(s.out.data() + s.out_pos, n, buffer);
    s.out_pos += n;
    if (s.out_pos == s.out.size()) {
        end = true;
        s.out.clear();
        s.out_pos = 0;
    }
    return n;
}

uint16_t Kx720::response_register() const { return reply_pending() ? 0x7F80 : 0x5B80; }

void Kx720::device_clear() {
    state_->in.clear();
    state_->overrun = false;
    state_->out.clear();
    state_->out_pos = 0;
}

void Kx720::power_cycle(double now) {
    device_clear();
    state_->esr = kEsrPowerOn;
    state_->error_count = 0;
}

void Kx720::set_stimulus(int channel, const Stimulus& stimulus, double now) {}
void Kx720::fail_self_test(bool fail) {}
void Kx720::raise_esr(uint8_t bits) { state_->esr |= bits; }
void Kx720::advance(double now, std::vector<Interrupt>& raised) {}
double Kx720::next_interrupt_time(double now) const { return 1.0 / 0.0; }

}  // namespace kxsim
