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
};

struct InterfaceConfig {
    InterfaceType type = InterfaceType::vxi;
    uint16_t number = 0;
    std::vector<InstrumentConfig> instruments;  // in description order
};

struct ChassisConfig {
    std::vector<InterfaceConfig> interfaces;  // in description order
};

// The text of the built-in default chassis (identical to sim/chassis/default.chassis).
extern const char* const kDefaultChassisText;

// Reads a chassis file, refusing anything but a regular file and one larger
// than a description may be. Returns VI_SUCCESS, VI_ERROR_FILE_ACCESS (cannot
// open, or not a regular file) or VI_ERROR_FILE_IO (cannot read, or too
// large), with error set.
ViStatus read_chassis_file(const char* path, std::string& text, std::string& error);

// Parses a description. On failure returns nothing and sets error to a
// message naming the line ("line 4: ...").
std::optional<ChassisConfig> parse_chassis(std::string_view text, std::string& error);

}  // namespace kxsim
