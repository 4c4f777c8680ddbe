// Register access to the A16 configuration space.
#include "chassis.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "chassis_util.h"

namespace kxsim {

uint16_t Chassis::response_register(const Instrument& inst) const {
    if (inst.stuck_response >= 0) return static_cast<uint16_t>(inst.stuck_response);
    uint16_t value = inst.device->response_register();
    if (inst.forced_active) value |= kResponseReplyBits;
    return value;
}

ViStatus Chassis::in16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt16 value) {
    Object* o = nullptr;
    if (ViStatus st = session_of(vi, o); st != VI_SUCCESS) return st;
    if (space != VI_A16_SPACE) return VI_ERROR_INV_SPACE;  // the devices have no A24/A32 memory
    if (offset > 0x3E) return VI_ERROR_INV_OFFSET;         // beyond the 64-byte configuration space
    if (offset % 2 != 0) return VI_ERROR_NSUP_ALIGN_OFFSET;
    if (!value) return VI_ERROR_INV_PARAMETER;
    const Instrument& inst = *o->inst;
    switch (offset) {
    case 0x00:  // ID: message-based device class, A16 only, manufacturer
        *value = static_cast<ViUInt16>(0xB000 | (inst.config.manufacturer_id & 0x0FFF));
        break;
    case 0x02:  // Device Type: the model code
        *value = inst.config.model_code;
        break;
    case 0x04:  // Status: MODID* high, Ready, Passed (clear after a failed self-test)
        *value = inst.self_test_failed ? 0x4008 : 0x400C;
        break;
    case 0x0A:
        *value = response_register(inst);
        break;
    default:  // offset, protocol, data and device-dependent registers: not modelled
        *value = 0xFFFF;
    }
    return VI_SUCCESS;
}

}  // namespace kxsim
