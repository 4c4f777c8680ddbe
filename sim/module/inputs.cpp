#include "inputs.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kxsim {

namespace {
constexpr double kMaxVolts = 1e6;
constexpr double kMinPeriod = 1e-6;
constexpr double kMaxPeriod = 1e9;

double finite_or(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

int64_t floor_mod(int64_t n, int64_t m) {
    int64_t r = n % m;
    return r < 0 ? r + m : r;
}
}  // namespace

Stimulus sanitize(const Stimulus& s) {
    Stimulus out = s;
    out.offset = std::clamp(finite_or(s.offset, 0.0), -kMaxVolts, kMaxVolts);
    out.amplitude = std::clamp(finite_or(s.amplitude, 0.0), -kMaxVolts, kMaxVolts);
    out.period = std::clamp(finite_or(s.period, 1.0) > 0 ? finite_or(s.period, 1.0) : 1.0, kMinPeriod, kMaxPeriod);
    return out;
}

void Signal::build(const Stimulus& s, double threshold) {
    period = s.period;
    edges.clear();
    // The comparator level of sample m of a period.
    auto on = [&](int64_t m) {
        switch (s.waveform) {
        case Waveform::constant: return s.offset > threshold;
        case Waveform::square: return (m == 0 ? s.offset + s.amplitude : s.offset - s.amplitude) > threshold;
        case Waveform::sine:
            return s.offset + s.amplitude * std::sin(2.0 * std::numbers::pi * m / kSamplesPerPeriod) > threshold;
        case Waveform::ramp: return s.offset - s.amplitude + 2.0 * s.amplitude * m / kSamplesPerPeriod > threshold;
        }
        return false;
    };
    np = s.waveform == Waveform::constant ? 1 : s.waveform == Waveform::square ? 2 : kSamplesPerPeriod;
    dt = period / static_cast<double>(np);
    bool previous = on(np - 1);
    first_on = on(0);
    for (int64_t m = 0; m < np; ++m) {
        bool level = m == 0 ? first_on : on(m);
        if (level != previous) edges.push_back(static_cast<uint16_t>(m));
        previous = level;
    }
    periodic = !edges.empty();
    steady_on = first_on;
}

// The level of sample 0 changed by every edge in (0, m].
bool Signal::level(int64_t n) const {
    if (!periodic) return steady_on;
    int64_t m = floor_mod(n, np);
    auto count = std::upper_bound(edges.begin(), edges.end(), m) - edges.begin();
    if (edges.front() == 0) --count;
    return first_on != ((count & 1) != 0);
}

int64_t Signal::next_edge(int64_t n) const {
    int64_t m = floor_mod(n, np);
    int64_t base = n - m;
    auto it = std::upper_bound(edges.begin(), edges.end(), m);
    return it != edges.end() ? base + *it : base + np + edges.front();
}

int64_t Signal::prev_edge(int64_t n) const {
    int64_t m = floor_mod(n, np);
    int64_t base = n - m;
    auto it = std::upper_bound(edges.begin(), edges.end(), m);
    return it != edges.begin() ? base + *(it - 1) : base - np + edges.back();
}

namespace {

// The sample in force at t, with the origin moved to the period holding t.
int64_t rebase(const Signal& sig, ChannelState& st, double t) {
    double periods = std::floor((t - st.origin) / sig.period);
    if (std::isfinite(periods) && periods != 0.0) st.origin += periods * sig.period;
    double n = std::floor((t - st.origin) / sig.dt);
    return std::isfinite(n) ? static_cast<int64_t>(std::clamp(n, 0.0, static_cast<double>(sig.np - 1))) : 0;
}

// Straight to t without looking at the edges between: the level at t, and
// the last edge before it as the start of the present run.
void jump(const Signal& sig, ChannelState& st, double t) {
    int64_t n = rebase(sig, st, t);
    st.raw = sig.level(n);
    st.last_edge = std::max(st.last_edge, std::min(t, st.time(sig, sig.prev_edge(n))));
    st.next = sig.next_edge(n);
}

}  // namespace

void place(const Signal& sig, ChannelState& st, double t) {
    if (!sig.periodic) {
        st.raw = sig.steady_on;
        st.next = 0;
        return;
    }
    int64_t n = rebase(sig, st, t);
    st.raw = sig.level(n);
    st.next = sig.next_edge(n);
}

void Rises::rise(double t) {
    if (count == 0) first = t;
    if (t > limit)
        past_limit = true;
    else if (times && count < cap)
        times->push_back(t);
    ++count;
    seen = true;
}

void run_channel(const Signal& sig, bool inverted, bool enabled, double debounce, ChannelState& st, double t1,
                 Rises& rises) {
    auto polarized = [&] { return st.raw != inverted; };
    if (st.debounced && enabled) rises.seen = true;

    // When every run of the comparator output is shorter than the debounce
    // time, the conditioned output can never follow: only the raw level moves.
    if (sig.periodic && 2.0 * sig.period <= debounce) {
        if (st.time(sig, st.next) <= t1) jump(sig, st, t1);
        return;
    }

    const size_t per_period = sig.edges.size();
    // A bound on the edges looked at one by one, whatever the arithmetic does
    // with extreme times; past it the channel jumps to t1.
    size_t budget = 4096 + (rises.cap + 8) * per_period;
    size_t since_skip = 0;
    size_t since_rise = 0;
    for (;;) {
        double te = sig.periodic ? st.time(sig, st.next) : INFINITY;
        if (st.debounced != polarized()) {
            double tc = st.last_edge + debounce;
            if (tc <= te && tc <= t1) {
                st.debounced = polarized();
                if (st.debounced && enabled) {
                    rises.rise(tc);
                    since_rise = 0;
                    if (rises.stop_at_first) return;
                }
            }
        }
        if (te > t1) break;
        st.raw = sig.level(st.next);
        st.last_edge = te;
        st.next = sig.next_edge(st.next);
        if (st.next >= 2 * sig.np) {  // keep indices small
            st.next -= sig.np;
            st.origin += sig.period;
        }
        ++since_skip;
        ++since_rise;
        // After three periods the channel repeats itself. Once nothing more
        // of it can be recorded (no rise for a whole period, or the caller's
        // list is full), whole periods are skipped at once, leaving the last
        // one or two to run edge by edge.
        if (since_skip >= 3 * per_period && (rises.full() || since_rise > per_period)) {
            since_skip = 0;
            double periods = std::floor((t1 - st.time(sig, st.next)) / sig.period) - 1.0;
            if (periods >= 1.0) {
                st.origin += periods * sig.period;
                st.last_edge += periods * sig.period;
            }
        }
        if (--budget == 0) {
            jump(sig, st, t1);
            if (st.last_edge + debounce <= t1) st.debounced = polarized();
            if (st.debounced && enabled) rises.seen = true;
            return;
        }
    }
}

}  // namespace kxsim
