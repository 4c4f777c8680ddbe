// VXI and GPIB-VXI resource names: "VXI0::24::INSTR", "gpib-vxi1::8",
// "VXI::3" (board 0, class INSTR), "VXI0::MEMACC".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "chassis_config.h"
#include "visa_types.h"

namespace kxsim {

struct ResourceName {
    InterfaceType type = InterfaceType::vxi;
    uint16_t board = 0;
    uint8_t la = 0;               // INSTR (and an addressed BACKPLANE)
    std::string resource_class;   // "INSTR", "MEMACC", "SERVANT" or "BACKPLANE"
    std::string canonical;        // e.g. "VXI0::24::INSTR"
};

// VI_SUCCESS, VI_ERROR_INV_RSRC_NAME for bad syntax, or VI_ERROR_RSRC_NFOUND
// for a well-formed name of an interface type this library does not offer
// (GPIB, ASRL, TCPIP, USB, ...).
ViStatus parse_resource_name(std::string_view name, ResourceName& out);

}  // namespace kxsim
