// sigrok session files (.sr, the srzip format that sigrok-cli and PulseView
// open): a zip archive of the members `version` ("2"), `metadata` (the
// capture's sample rate, unit size and probe names) and `logic-1-1`,
// `logic-1-2`, ... (the samples, `unitsize` bytes each, probe 1 in bit 0 of
// the first byte).
//
// Probes: raw_ch1..raw_ch16, cond_ch1..cond_ch16, latch_ch1..latch_ch16, the
// names of the VCD's wires, then `interrupt`, which changes level at every
// interrupt (the lowest bit of the interrupt's number in the record), so
// that each interrupt shows as an edge even when the registers stay. The
// last sample repeats the state after the last interrupt.
//
// The sample rate keeps every interrupt at its own time to the record's
// resolution (1 us, placed as in the VCD): 1 MHz divided by the largest
// whole number of microseconds that divides every interrupt's time and
// 1,000,000 (so a module that interrupts every 10 ms exactly gives a
// 100 Hz capture). A capture would be kMaxSamples samples at most: a record
// too long for that at its resolution is sampled at the fastest rate of the
// 1-2-5 steps that fits, each interrupt at the sample it falls in (one
// sample after the one before it at the least), and `warning` says so.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "record.h"

namespace kxrecord::srzip {

// 16 Mi samples of 7 bytes: 112 MiB for a reader to hold, a few hundred kB
// in the file.
constexpr std::uint64_t kMaxSamples = std::uint64_t{1} << 24;

// What a capture of a record looks like.
struct Capture {
    std::uint64_t period_us = 1;  // the sample period
    std::uint64_t samples = 0;
    bool coarse = false;  // coarser than the record's resolution
};
Capture plan(std::span<const Entry> entries, std::uint64_t max_samples = kMaxSamples);

// Writes the session file to `path` (an existing file there is replaced by
// libzip, which the first call loads). False with `reason` set on failure:
// libzip's account, or why libzip could not be loaded; `warning` is set when
// the capture is coarser than the record.
bool write(const std::string& path, std::span<const Entry> entries, std::string& reason, std::string& warning,
           std::uint64_t max_samples = kMaxSamples);

}  // namespace kxrecord::srzip
