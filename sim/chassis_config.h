// The description of a simulated system: interfaces, the instruments on
// each, and the input stimulus of every KX720 channel. Parsed from the
// line-based chassis format documented in sim/README.md.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "module/kx720.h"
#include "replay_file.h"
#include "visa_types.h"

namespace kxsim {

enum class InterfaceType { vxi, gpib_vxi };

struct InstrumentConfig {
    bool is_kx720 = false;
    uint8_t la = 0;
    int16_t slot = -1;  // -1: not known
    uint16_t manufacturer_id = 0;
    uint16_t model_code = 0;
    std::string idn;  // *IDN? text without line end; empty: the KX720's own
    std::array<Stimulus, 16> inputs{};
    // KX720: the register-interface setting stored in the module before it
    // was first powered on (so it is in force from the start), and program
    // messages it is sent once it is up, as a station's start-up script does.
    bool register_interface = false;
    std::vector<std::string> setup;
    // KX720: a recording its inputs play back from the start (`replay`
    // line: the path as written, its line, and whether it loops), read by
    // load_replays.
    std::string replay;
    size_t replay_line = 0;
    bool replay_loop = false;
    std::shared_ptr<const ReplaySteps> replay_steps;
};

// A fault the chassis injects by itself at a time after it was loaded
// (`at` lines), through the same means as the control functions.
struct ScheduledFault {
    enum class Action { fail, short_write, stick_response, raise_esr, self_test, signal, power_cycle, clear_faults };
    double at = 0;  // seconds after the chassis was loaded
    Action action = Action::fail;
    int op = 0;                    // fail
    unsigned nth = 1;              // fail, short_write
    ViStatus status = 0;           // fail
    long value = 0;                // short_write: bytes; stick_response: the value (-1 released); raise_esr:
                                   // bits; self_test: 1 fail, 0 pass; signal: the Status/ID word
    bool on_instrument = false;    // acts on the instrument described above the line
    InterfaceType type = InterfaceType::vxi;
    uint16_t intf = 0;
    uint8_t la = 0;
};

struct InterfaceConfig {
    InterfaceType type = InterfaceType::vxi;
    uint16_t number = 0;
    std::vector<InstrumentConfig> instruments;  // in description order
};

struct ChassisConfig {
    std::vector<InterfaceConfig> interfaces;  // in description order
    std::vector<ScheduledFault> schedule;     // in time order (lines of one time in description order)
};

// The text of the built-in default chassis (identical to sim/chassis/default.chassis).
extern const char* const kDefaultChassisText;

// Reads a chassis file, refusing anything but a regular file and one larger
// than a description may be. Returns VI_SUCCESS, VI_ERROR_FILE_ACCESS (cannot
// open, or not a regular file) or VI_ERROR_FILE_IO (cannot read, or too
// large), with error set.
ViStatus read_chassis_file(const char* path, std::string& text, std::string& error);
// The same for any text file of at most `limit` bytes; `what` names it in
// the messages ("chassis", "record").
ViStatus read_text_file(const char* path, size_t limit, const char* what, std::string& text, std::string& error);

// Parses a description. On failure returns nothing and sets error to a
// message naming the line ("line 4: ...").
std::optional<ChassisConfig> parse_chassis(std::string_view text, std::string& error);

// Reads the recording of every `replay` line, a relative path taken from
// `base_dir` (empty: the working directory). On failure returns the status
// of read_replay_file with error naming the line.
ViStatus load_replays(ChassisConfig& config, const std::string& base_dir, std::string& error);

}  // namespace kxsim
