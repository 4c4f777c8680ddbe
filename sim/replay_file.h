// Recordings played back into a simulated KX720: the CSV and VCD records
// that the panel and kxcmp monitor write, read back as the raw register and
// the interrupt at each recorded moment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "visa_types.h"

namespace kxsim {

struct ReplayStep {
    double at;           // seconds since the record began
    uint16_t raw;        // the raw register after the interrupt
    uint16_t status_id;  // the interrupt's Status/ID word as recorded
    uint16_t conditioned;  // the conditioned register: which levels had passed the debounce
};

// A parsed record: its steps in time order (times never go back).
using ReplaySteps = std::vector<ReplayStep>;

// Bounds that keep a playback's memory in check.
inline constexpr size_t kMaxReplayFile = size_t{256} << 20;  // bytes
inline constexpr size_t kMaxReplaySteps = size_t{1} << 22;   // interrupts

// The text of a CSV record (its header row first) or of a VCD record (it
// begins with "$"). On failure returns false with error naming the line
// ("line 7: ...").
bool parse_replay(std::string_view text, ReplaySteps& steps, std::string& error);

// Reads and parses the record at path: VI_SUCCESS, VI_ERROR_FILE_ACCESS
// (cannot open, not a regular file), VI_ERROR_FILE_IO (cannot read, larger
// than kMaxReplayFile) or VI_ERROR_INV_PARAMETER (not a record), with error
// set.
ViStatus read_replay_file(const std::string& path, std::shared_ptr<const ReplaySteps>& steps, std::string& error);

}  // namespace kxsim
