#include "inputs.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kxsim {

namespace {
constexpr double kMaxVolts = 1e6;
constexpr double kMinPeriod = 1e-6;
constexpr double kMaxPeriod = 1e9;
constexpr double kMaxIndex = 4e18;  // keeps sample indices inside int64_t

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

void Signal::build(const Stimulus& s, double start_time, double threshold) {
    start = start_time;
    period = s.period;
    levels.reset();
    edges.clear();
    switch (s.waveform) {
    case Waveform::constant:
        np = 1;
        levels[0] = s.offset > threshold;
        break;
    case Waveform::square:
        np = 2;
        levels[0] = s.offset + s.amplitude > threshold;
        levels[1] = s.offset - s.amplitude > threshold;
        break;
    case Waveform::sine:
        np = kSamplesPerPeriod;
        for (int m = 0; m < kSamplesPerPeriod; ++m)
            levels[m] = s.offset + s.amplitude * std::sin(2.0 * std::numbers::pi * m / kSamplesPerPeriod) > threshold;
        break;
    case Waveform::ramp:
        np = kSamplesPerPeriod;
        for (int m = 0; m < kSamplesPerPeriod; ++m)
            levels[m] = s.offset - s.amplitude + 2.0 * s.amplitude * m / kSamplesPerPeriod > threshold;
        break;
    }
    dt = period / static_cast<double>(np);
    for (int64_t m = 0; m < np; ++m)
        if (levels[m] != levels[floor_mod(m - 1, np)]) edges.push_back(static_cast<uint16_t>(m));
    periodic = !edges.empty();
    steady_level = levels[0];
}

bool Signal::level(int64_t n) const { return periodic ? levels[floor_mod(n, np)] : steady_level; }

int64_t Signal::index(double t) const {
    double n = std::floor((t - start) / dt);
    return static_cast<int64_t>(std::clamp(n, 0.0, kMaxIndex));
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

void Rises::rise(double t) {
    if (count == 0) first = t;
    if (times && count < cap) times->push_back(t);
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
        int64_t n = sig.index(t1);
        if (n >= st.next) {
            st.raw = sig.level(n);
            st.last_edge = std::max(st.last_edge, sig.time(sig.prev_edge(n)));
            st.next = sig.next_edge(n);
        }
        return;
    }

    const size_t per_period = sig.edges.size();
    size_t edges_done = 0;
    size_t since_rise = 0;
    bool skipped = false;
    for (;;) {
        double te = sig.periodic ? sig.time(st.next) : INFINITY;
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
        ++edges_done;
        ++since_rise;
        // After three periods the channel repeats itself. Once nothing more
        // of it can be recorded (no rise for a whole period, or the caller's
        // list is full), whole periods are skipped at once, leaving the last
        // one or two to run edge by edge.
        if (!skipped && edges_done >= 3 * per_period && (rises.full() || since_rise > per_period)) {
            skipped = true;
            double periods = std::floor((t1 - sig.time(st.next)) / sig.period) - 1.0;
            if (periods >= 1.0) {
                auto k = static_cast<int64_t>(std::min(periods, kMaxIndex / static_cast<double>(sig.np)));
                st.next += k * sig.np;
                st.last_edge += static_cast<double>(k) * sig.period;
            }
        }
    }
}

}  // namespace kxsim
