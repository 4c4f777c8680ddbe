// The text of a VCD record (IEEE 1364 Value Change Dump) and of the GTKWave
// save file beside it; the Recorder writes them.
//
// Declared, in this order:
// - in the scopes raw, conditioned and latched, the 16 channels of each
//   register as one-bit wires raw_ch1..raw_ch16, cond_ch1..cond_ch16 and
//   latch_ch1..latch_ch16: names that stay unique for readers that drop the
//   scopes (sigrok), in the order of the register bits;
// - in each scope, the register as a 16-bit vector (raw, conditioned,
//   latched), written as its bits `raw [15]`..`raw [0]` under the
//   identifiers of the channel wires: GTKWave gathers such bits into one bus,
//   raw[15:0]. They are declared `tri`, not `wire`, and a multi-bit vector is
//   not used at all, because sigrok's reader takes only wire and reg scalars
//   and stops reading at the first multi-bit value it meets;
// - at the top, the interrupt as signals of its own, in the same bit form:
//   `interrupt [31:0]`, the interrupt's number, and `status_id [15:0]`.
// Time 0 is the first interrupt; a comment says when it was taken. The
// timescale is 1 us, the resolution of the record, and an interrupt taken in
// the same microsecond as the one before it is placed a microsecond later
// (Timeline). A last step with no changes, a microsecond after the last
// interrupt, closes the record so that viewers draw the last state too.
#pragma once

#include <cstdint>
#include <string>

#include "record.h"

namespace kxrecord::vcd {

// The declarations up to $enddefinitions. `first` is the first interrupt
// (null for a record without any) with its time since the record began;
// `began_at` the calendar time the record began (seconds since 1970, 0 when
// unknown).
std::string header(const Entry* first, double began_at);
// One interrupt at `step`: every signal for the first one (`previous` null),
// else those that changed since `previous`.
std::string step(std::uint64_t step, const Entry& entry, const Entry* previous);
// The closing step.
std::string closing(std::uint64_t step);

// The save file's path for a VCD's: its name with ".gtkw" for ".vcd".
std::string gtkw_path(const std::string& vcd_path);
// A GTKWave save file for the VCD at `vcd_path`, saved as `gtkw_path`: the
// interrupt number and Status/ID, then a group per register, its bus (hex)
// above its 16 channels, the view fitted to a record that ends at
// `end_step`. The paths are made absolute; GTKWave finds the VCD beside the
// save file even when both have moved.
std::string gtkw(const std::string& vcd_path, const std::string& gtkw_path, std::uint64_t end_step);

}  // namespace kxrecord::vcd
