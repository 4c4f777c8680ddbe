// The simulated KX720 as the chassis sees it: the input glue between the
// chassis' transfers, stimuli and clock and the module model (module.h). The
// layers behind it: scpi_parse and scpi_params (the message parser and
// parameter reading), ieee488 (message exchange, status structure, error
// queue), kx720_commands (the command table and its handlers), inputs (the
// channel model).
#include "kx720.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "module.h"
#include "registers.h"

namespace kxsim {

// ---- The chassis' interface --------------------------------------------------

namespace {
// A burst of interrupts leaves no lasting list behind.
void drop_pending(Module& s) {
    s.pending.clear();
    if (s.pending.capacity() > 64) std::vector<Interrupt>().swap(s.pending);
}
}  // namespace

Kx720::Kx720(uint8_t la, std::string idn) : state_(std::make_unique<Module>(la, std::move(idn))) {}

Kx720::~Kx720() = default;

void Kx720::write(std::string_view bytes, bool end, double now) {
    Module& s = *state_;
    s.sync(now);
    const char* p = bytes.data();
    size_t n = bytes.size();
    // A line feed ends a program message as END does.
    while (n > 0) {
        const void* lf = std::memchr(p, '\n', n);
        size_t chunk = lf ? static_cast<size_t>(static_cast<const char*>(lf) - p) : n;
        s.take(p, chunk);
        if (!lf) break;
        s.finish_message();
        p += chunk + 1;
        n -= chunk + 1;
    }
    if (end) s.finish_message();
    s.check_request(s.now);
}

size_t Kx720::reply_pending() const { return state_->out.size() - state_->out_pos; }

size_t Kx720::read(char* buffer, size_t capacity, bool& end) {
    Module& s = *state_;
    end = false;
    size_t left = s.out.size() - s.out_pos;
    if (left == 0) {
        // Reading with no query sent.
        s.push_error(Error::query_unterminated);
        s.check_request(s.now);
        return 0;
    }
    size_t n = std::min(left, capacity);
    std::memcpy(buffer, s.out.data() + s.out_pos, n);
    s.out_pos += n;
    if (s.out_pos == s.out.size()) {
        end = true;
        s.out.clear();
        s.out_pos = 0;
        s.check_request(s.now);
    }
    return n;
}

uint16_t Kx720::response_register() const {
    return reply_pending() ? kResponseIdle | kResponseReplyBits : kResponseIdle;
}

void Kx720::device_clear() {
    Module& s = *state_;
    s.clear_buffers();
    s.check_request(s.now);
}

void Kx720::power_cycle(double now) {
    Module& s = *state_;
    s.sync(now);
    s.power_on(s.now);
}

void Kx720::set_stimulus(int channel, const Stimulus& stimulus, double now) {
    if (channel < 1 || channel > kChannels) return;
    Module& s = *state_;
    s.sync(now);
    Channel& ch = s.channels[channel - 1];
    ch.replayed = -1;
    ch.stimulus = sanitize(stimulus);
    ch.state.origin = s.now;  // phase zero
    s.retune(ch, true, s.now);
    s.settle(s.now);
    s.check_request(s.now);
}

void Kx720::fail_self_test(bool fail) { state_->self_test_fails = fail; }

uint8_t Kx720::status_byte() const { return state_->status_byte(); }

void Kx720::raise_esr(uint8_t bits) {
    state_->esr |= bits;
    state_->check_request(state_->now);
}

void Kx720::advance(double now, std::vector<Interrupt>& raised) {
    Module& s = *state_;
    s.sync(now);
    raised.insert(raised.end(), s.pending.begin(), s.pending.end());
    drop_pending(s);
}

void Kx720::catch_up(double now) {
    Module& s = *state_;
    s.sync(now, false);
    drop_pending(s);
}

double Kx720::next_interrupt_time(double now) const {
    const Module& s = *state_;
    if (!s.pending.empty()) return std::max(now, s.pending.front().time);
    if (!s.interrupts_allowed() || s.replaying) return INFINITY;
    if (s.regint) return s.first_rise(now);
    // Through the status byte only the latch can start a request by itself.
    bool latch_would_request = s.latch == 0 && (s.sre & kStbLatch) && !s.requesting();
    return latch_would_request ? s.first_rise(now) : INFINITY;
}

void Kx720::set_replaying(bool on, double now) {
    Module& s = *state_;
    s.sync(now);
    s.replaying = on;
}

void Kx720::replay_raw(uint16_t raw, uint16_t conditioned, double now) {
    state_->replay_raw(raw, conditioned, now);
}

bool Kx720::interrupts_enabled() const { return state_->interrupts_allowed(); }

}  // namespace kxsim
