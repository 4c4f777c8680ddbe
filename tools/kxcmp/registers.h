// The module's three input registers, as read and shown by read and monitor.
#pragma once

#include <string>

#include "Kxcmp.h"

namespace kxtool {

struct Registers {
    ViUInt16 raw = 0;
    ViUInt16 conditioned = 0;
    ViUInt16 latched = 0;
};

// The driver functions the registers are read with: by default those of the
// linked libkxcmp.so; monitor's come from the direct driver (direct_driver.h).
struct RegisterReads {
    decltype(&kxcmp_read_data) read_data = kxcmp_read_data;
    decltype(&kxcmp_query_latched_reg) query_latched_reg = kxcmp_query_latched_reg;
};

// Raw, conditioned, latched: the order in which the front panel reads them
// after an interrupt. Stops at the first failure, which it reports.
bool read_registers(ViSession session, Registers& registers, const RegisterReads& through = {});

// One character per channel, channel 1 first, `separator` between them.
std::string register_bits(ViUInt16 value, char set, char clear, const char* separator);

}  // namespace kxtool
