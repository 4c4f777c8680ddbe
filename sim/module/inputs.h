// The input side of the module: one comparator per channel, its debounce
// filter, and the way a channel's state is carried forward in time.
//
// A stimulus is turned into a periodic sequence of comparator levels (two
// half periods for a square wave, 1024 samples per period for a sine or a
// ramp), kept only as the short list of positions in a period where the
// level changes: the level of any sample follows from the level of the first
// and the number of edges before it, and advancing over hours costs no more
// than a few periods. A constant input has no edges and costs nothing.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kx720.h"

namespace kxsim {

inline constexpr int kChannels = 16;
inline constexpr double kDebounceStep = 9.6e-6;  // seconds per debounce step
inline constexpr int kSamplesPerPeriod = 1024;   // sine and ramp

// The comparator output of one channel as a function of a sample index n:
// sample n holds from origin + n dt to origin + (n + 1) dt, where origin is a
// start of a period, and the levels repeat every `np` samples.
struct Signal {
    double period = 1.0;
    double dt = 1.0;  // seconds per sample
    int64_t np = 1;
    bool periodic = false;   // false: the level never changes
    bool steady_on = false;  // the level when not periodic
    bool first_on = false;   // the level of sample 0 of a period
    std::vector<uint16_t> edges;  // positions m in [0, np) where level(m) != level(m - 1)

    // threshold: the voltage at the input above which the comparator is on.
    void build(const Stimulus& stimulus, double threshold);
    bool level(int64_t n) const;
    int64_t next_edge(int64_t n) const;  // first edge index after n
    int64_t prev_edge(int64_t n) const;  // last edge index at or before n (may be negative)
};

// What changes as time passes.
struct ChannelState {
    bool raw = false;        // comparator output
    bool debounced = false;  // comparator output after polarity and debounce
    double last_edge = 0.0;  // when the comparator output after polarity last changed
    // The start of a period of the stimulus, moved on as time passes so that
    // sample indices stay small; `next` counts from it.
    double origin = 0.0;
    int64_t next = 0;  // index of the next comparator edge (periodic signals)

    double time(const Signal& s, int64_t n) const { return origin + static_cast<double>(n) * s.dt; }
};

// Puts the channel at time t after its signal changed: the comparator level
// in force at t and the next edge after it. The caller decides whether the
// change is an edge.
void place(const Signal& signal, ChannelState& state, double t);

// Collects the rising edges of one channel's conditioned output.
struct Rises {
    std::vector<double>* times = nullptr;  // may be null: only count and note the first
    size_t cap = 0;                        // times beyond the first `cap` are dropped
    double limit = INFINITY;               // and so are times after this one
    bool stop_at_first = false;
    size_t count = 0;
    double first = -1.0;
    bool seen = false;        // the conditioned output was on at some moment
    bool past_limit = false;  // a rise after `limit` was seen: nothing later is kept

    void rise(double t);
    bool full() const { return count >= cap || past_limit; }
};

// Carries one channel from its present time forward to t1. debounce: seconds
// the polarity-corrected comparator output must hold before the conditioned
// output follows. enabled: the channel mask.
void run_channel(const Signal& signal, bool inverted, bool enabled, double debounce, ChannelState& state,
                 double t1, Rises& rises);

// A voltage that cannot take part in arithmetic (NaN, huge) made harmless.
Stimulus sanitize(const Stimulus& stimulus);

}  // namespace kxsim
