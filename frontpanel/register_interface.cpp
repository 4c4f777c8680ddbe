// The four register-interface switches and the reset button of the main
// panel.

#include <cstdio>
#include <iterator>

#include "soft.h"

namespace soft {

// MAIN_IACK_RESPONSE shows the interrupt-acknowledge response parameter as
// the driver reads and sends it: the read-back puts the module's value into
// the switch, and this callback sends the switch's value. A parameter of 1
// first sets the latch bit (bit 0) of the service request enable register.
SOFT_CALLBACK(register_interface) {
    if (event != EVENT_COMMIT) return 0;
    const ModuleLock lock;  // this callback's driver calls
    if (!lock.held()) return 0;
    const ViSession session = state().instr_hndl;
    const int main = state().main_panel_hndl;
    ViUInt16 reg_interface = 0;
    ViUInt16 reg_mask = 0;
    ViUInt16 clear_latch = 0;
    ViUInt16 iack_response = 0;
    GetCtrlVal(main, MAIN_REG_INTERFACE, &reg_interface);
    GetCtrlVal(main, MAIN_REG_MASK, &reg_mask);
    GetCtrlVal(main, MAIN_CLEAR_LATCH, &clear_latch);
    GetCtrlVal(main, MAIN_IACK_RESPONSE, &iack_response);

    // The register interface the module works with now decides the dimming;
    // the switch's new value is what is sent (stored in the module, in force
    // after its next power cycle).
    int in_force = reg_interface;
    if (control == MAIN_REG_INTERFACE) {
        MessagePopup("Message", "The unit must be powered down for the change to take effect");
        ViChar reply[kReplySize] = {};
        if (failed(kxcmp_direct_io(session, "INHOUSE:PSEUDO?", reply), "Error querying the register interface"))
            return 0;
        in_force = leading_integer(reply);
    }

    const int dim = in_force == 1 ? 0 : 1;
    SetCtrlAttribute(main, MAIN_REG_MASK, ATTR_DIMMED, dim);
    SetCtrlAttribute(main, MAIN_CLEAR_LATCH, ATTR_DIMMED, dim);
    SetCtrlAttribute(main, MAIN_IACK_RESPONSE, ATTR_DIMMED, in_force == 1 && reg_mask == 1 ? 0 : 1);

    if (iack_response == 1) {
        ViChar reply[kReplySize] = {};
        if (failed(kxcmp_direct_io(session, "*SRE?", reply), "Error performing the *SRE? query")) return 0;
        char command[32];
        std::snprintf(command, sizeof command, "*SRE %d", leading_integer(reply) | 1);
        if (failed(kxcmp_direct_io(session, command, reply),
                   "Error enabling the Latch Bit in the Service Request Enable Register"))
            return 0;
    }

    failed(kxcmp_config_reg_interface(session, reg_interface, reg_mask, iack_response, clear_latch),
           "Error configuring register interface");
    return 0;
}

SOFT_CALLBACK(reset) {
    if (event != EVENT_COMMIT) return 0;
    const ModuleLock lock;  // this callback's driver calls
    if (!lock.held()) return 0;
    const int main = state().main_panel_hndl;
    if (state().connected == 0) {
        MessagePopup("ERROR", "Device not open");
        return 0;
    }
    if (failed(kxcmp_reset(state().instr_hndl), "Error resetting the instrument")) return 0;
    int slot = 0;
    int is_connected = 0;
    GetCtrlVal(main, MAIN_SLOT, &slot);
    GetCtrlVal(main, MAIN_CONNECTED, &is_connected);
    SetCtrlAttribute(main, MAIN_SLOT, ATTR_DFLT_VALUE, slot);
    SetCtrlAttribute(main, MAIN_CONNECTED, ATTR_DFLT_VALUE, is_connected);
    DefaultPanel(main);
    ClearListCtrl(main, MAIN_CHANNEL_TABLE);

    ViInt16 wait = 0;
    StartWait("Querying module configuration info. Please Wait...", &wait);
    read_back_configuration(true);
    StopWait(wait);
    return 0;
}

namespace {
const UiCallback kEntries[] = {
    {"register_interface", register_interface, nullptr},
    {"reset", reset, nullptr},
};
}  // namespace
CallbackTable module_callbacks() { return {kEntries, static_cast<int>(std::size(kEntries))}; }

}  // namespace soft
