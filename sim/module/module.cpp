#include "module.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "kx720_commands.h"
#include "registers.h"
#include "thread_scratch.h"

namespace kxsim {

namespace {
struct SyncScratch {
    std::vector<double> kept, mine, merged;
};
}  // namespace

Module::Module(uint8_t la_, std::string idn_) : la(la_), idn(std::move(idn_)) {
    if (idn.empty()) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "KX Instruments,KX720,0720%03u,2.10", la);
        idn = buf;
    }
    idn = idn.substr(0, std::min(idn.find('\n'), size_t{256}));
    for (Channel& ch : channels) ch.signal.edges.reserve(4);
    power_on(0.0);
}

// Power on: every setting at its power-on value, the stored register-
// interface setting in force, Power On in the event status register.
void Module::power_on(double t) {
    clear_buffers();
    esr = kEsrPowerOn;
    ese = sre = 0;
    oper_enable = 0;
    error_count = 0;
    pseudo_active = pseudo_stored;
    reg_enable = false;
    regint = true;
    clear_latch = false;
    reset_settings(t);
    request = requesting();
}

// *RST: channels, debounce, output polarities and the latch. The status
// structure, the register-interface switches and the inputs stay.
void Module::reset_settings(double t) {
    debounce_steps = 1;
    interrupt_inverted = latched_inverted = false;
    for (Channel& ch : channels) {
        ch.settings = ChannelSettings{};
        retune(ch, true, t);
        ch.state.debounced = ch.polarized();
        ch.state.last_edge = t;
    }
    cond = cond_bits();
    latch = cond;
}

// ---- Message execution -----------------------------------------------------

void Module::finish_message() {
    if (overrun)
        push_error(Error::input_buffer_overrun);  // the whole message is dropped
    else if (!in.empty())
        execute(in);
    in.clear();
    overrun = false;
}

void Module::execute(std::string_view message) {
    begin_message();
    scpi::Unit u;
    size_t pos = 0;
    while (pos < message.size()) {
        Error e = scpi::parse_unit(message, pos, u);
        if (e == Error::no_error && !u.empty) e = dispatch(*this, u);
        settle(now);
        end_unit();
        if (e == Error::no_error) continue;
        push_error(e);
        // After a command error the rest of the message cannot be trusted.
        if (esr_bit(e) == kEsrCommandError) break;
    }
    end_message();
}

// ---- Status ----------------------------------------------------------------

uint8_t Module::status_byte() const {
    uint8_t v = summary();
    return requesting() ? static_cast<uint8_t>(v | kStbMss) : v;
}

void Module::raise(double t, uint8_t code) {
    if (replaying) return;
    if (pending.size() < kMaxInterrupts)
        pending.push_back({t, static_cast<uint16_t>((code << 8) | la)});
}

// The service request goes out as an interrupt when the status byte starts
// requesting and the module answers through the status byte (REGINT 0).
void Module::check_request(double t) {
    bool r = requesting();
    if (r && !request && interrupts_allowed() && !regint) raise(t, static_cast<uint8_t>(kRequestTrueCode));
    request = r;
}

// ---- Inputs ----------------------------------------------------------------

uint16_t Module::raw_bits() const {
    uint16_t v = 0;
    for (int c = 0; c < kChannels; ++c)
        if (channels[c].state.raw) v |= static_cast<uint16_t>(1u << c);
    return v;
}

uint16_t Module::cond_bits() const {
    uint16_t v = 0;
    for (int c = 0; c < kChannels; ++c)
        if (channels[c].state.debounced && channels[c].settings.enabled) v |= static_cast<uint16_t>(1u << c);
    return v;
}

// After a change of a channel's settings or stimulus at time t: the
// comparator is re-evaluated, and a change of its output after polarity
// starts a new debounce interval.
void Module::retune(Channel& ch, bool rebuild, double t) {
    bool before = ch.polarized();
    if (rebuild) ch.signal.build(ch.stimulus, ch.input_threshold());
    if (ch.replayed >= 0) {  // the recorded level, whatever the threshold
        ch.signal.edges.clear();
        ch.signal.periodic = false;
        ch.signal.steady_on = ch.signal.first_on = ch.replayed == 1;
    }
    place(ch.signal, ch.state, t);
    if (ch.polarized() != before) ch.state.last_edge = t;
}

// After a command at time t: a channel whose conditioned output turned on
// raises the input interrupt and enters the latch.
void Module::settle(double t) {
    uint16_t c = cond_bits();
    uint16_t rising = c & ~cond;
    cond = c;
    latch |= c;
    if (rising && interrupts_allowed() && regint) raise(t, kCodeInputInterrupt);
}

// Brings the inputs from `now` up to t, collecting the interrupts raised on
// the way. Only the earliest `room` distinct rise times can still be raised
// (the rest would find the interrupt list full), so each channel keeps at
// most that many and none later than the latest of those kept so far; the
// channels' lists, each in time order, are merged as they come. The lists
// are scratch space of the calling thread, not of the module.
void Module::sync(double t, bool observed) {
    if (!(t > now) || !std::isfinite(t)) return;
    const size_t room = pending.size() < kMaxInterrupts ? kMaxInterrupts - pending.size() : 0;
    const bool record = observed && interrupts_allowed() && regint && room > 0;
    SyncScratch fallback;
    SyncScratch& scratch = ThreadScratch<SyncScratch>::get(fallback);
    std::vector<double>& kept = scratch.kept;
    std::vector<double>& mine = scratch.mine;
    std::vector<double>& merged = scratch.merged;
    kept.clear();
    uint16_t seen = 0;
    double first = INFINITY;
    for (int c = 0; c < kChannels; ++c) {
        Channel& ch = channels[c];
        // A constant input whose conditioned output already follows it has
        // nothing to carry forward.
        if (!ch.signal.periodic && ch.state.debounced == ch.polarized()) {
            if (ch.state.debounced && ch.settings.enabled) seen |= static_cast<uint16_t>(1u << c);
            continue;
        }
        Rises r;
        if (record) {
            mine.clear();
            r.times = &mine;
            r.cap = room;
            if (kept.size() == room) r.limit = kept.back();
        }
        run_channel(ch.signal, ch.settings.inverted, ch.settings.enabled, debounce(), ch.state, t, r);
        if (r.seen) seen |= static_cast<uint16_t>(1u << c);
        if (r.count) first = std::min(first, r.first);
        if (record && !mine.empty()) {
            // Channels rising at the same moment make one interrupt.
            merged.clear();
            std::set_union(kept.begin(), kept.end(), mine.begin(), mine.end(), std::back_inserter(merged));
            if (merged.size() > room) merged.resize(room);
            kept.swap(merged);
        }
    }
    now = t;
    uint16_t latch_before = latch;
    cond = cond_bits();
    latch |= seen | cond;
    for (double rise : kept) raise(rise, kCodeInputInterrupt);
    check_request(latch_before == 0 && latch != 0 && std::isfinite(first) ? first : t);
}

// The first moment after t at which a conditioned output turns on, looking
// far enough ahead for every channel to have shown its periodic behaviour.
double Module::first_rise(double t) const {
    double first = INFINITY;
    for (const Channel& ch : channels) {
        if (!ch.settings.enabled) continue;
        double horizon = now + debounce() + (ch.signal.periodic ? 4.0 * ch.signal.period : 0.0);
        ChannelState copy = ch.state;
        Rises r;
        r.stop_at_first = true;
        run_channel(ch.signal, ch.settings.inverted, true, debounce(), copy, std::nextafter(horizon, INFINITY), r);
        if (r.count) first = std::min(first, r.first);
    }
    return std::max(first, t);
}

}  // namespace kxsim

namespace kxsim {

// One recorded step at t: the raw word, and the conditioned register as
// recorded, which shows where each enabled channel's debounce stood then.
// A channel whose recorded bit shows its present level (after this
// module's polarity) has held it for the debounce time; one whose bit does
// not had its level change within the debounce time, and its debounce runs
// from t unless it already runs here. Between steps the module's own
// debounce, mask and latch go on, so its conditioned and latched registers
// read as they did when the record was taken when the settings match.
void Module::replay_raw(uint16_t raw, uint16_t conditioned, double t) {
    sync(t);
    for (int c = 0; c < kChannels; ++c) {
        Channel& ch = channels[c];
        const int8_t level = (raw >> c) & 1;
        if (ch.replayed != level) {
            ch.replayed = level;
            retune(ch, true, t);
        }
        if (!ch.settings.enabled) continue;  // its conditioned bit tells nothing
        const bool recorded = ((conditioned >> c) & 1) != 0;
        if (ch.state.debounced == recorded) continue;
        ch.state.debounced = recorded;
        ch.state.last_edge = recorded == ch.polarized() ? std::min(ch.state.last_edge, t - debounce()) : t;
    }
    settle(t);
    check_request(t);
}

}  // namespace kxsim
