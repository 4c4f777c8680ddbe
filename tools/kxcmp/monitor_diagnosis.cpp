#include "monitor_diagnosis.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "channel_query.h"
#include "command.h"
#include "session.h"

namespace kxtool {

namespace {

// The settings that decide whether the module can interrupt at all.
struct InterruptSettings {
    ViUInt16 reg_interface = 0;  // in force (INHOUSE:PSEUDO? gives the setting in force)
    ViUInt16 reg_mask = 0;
    ViUInt16 iack_response = 0;  // 1: through the status byte (INHOUSE:REGINT 0)
    ViUInt16 clear_latch = 0;
    long service_request_enable = -1;  // read only when it matters
    int channels_enabled = 0;
};

bool read_interrupt_settings(ViSession session, InterruptSettings& settings) {
    if (!check("kxcmp_query_reg_interface",
               kxcmp_query_reg_interface(session, &settings.reg_interface, &settings.reg_mask,
                                         &settings.iack_response, &settings.clear_latch),
               session))
        return false;
    if (settings.reg_interface == 1 && settings.reg_mask == 1 && settings.iack_response == 1) {
        ViChar reply[kTextSize] = {};
        if (!check("kxcmp_direct_io", kxcmp_direct_io(session, "*SRE?", reply), session)) return false;
        reply[kTextSize - 1] = '\0';
        settings.service_request_enable = std::strtol(reply, nullptr, 10);
    }
    for (ViInt16 channel = 1; channel <= kChannels; ++channel) {
        ChannelSettings channel_settings;
        if (!query_channel(session, channel, channel_settings)) return false;
        if (channel_settings.enable != 0) ++settings.channels_enabled;
    }
    return true;
}

}  // namespace

bool explain_quiet_module(ViSession session) {
    InterruptSettings settings;
    if (!read_interrupt_settings(session, settings)) {
        std::fputs("kxcmp: the module's settings could not be read to tell why no interrupt came\n", stderr);
        return false;
    }
    // The switches below the register interface count only while it is in
    // force, and the driver reads them only then.
    std::vector<std::string> blockers;
    if (settings.reg_interface != 1) {
        blockers.push_back(
            "the register interface is not in force (INHOUSE:PSEUDO? answers 0; INHOUSE:PSEUDO 1 takes effect "
            "at the next power-on)");
    } else if (settings.reg_mask != 1) {
        blockers.push_back("the register mask is off (INHOUSE:REG_ENABLE 0)");
    } else if (settings.iack_response == 1 && settings.service_request_enable == 0) {
        blockers.push_back(
            "interrupts come through the status byte (INHOUSE:REGINT 0) and the service request enable mask "
            "is 0 (*SRE 0)");
    }
    if (settings.channels_enabled == 0) blockers.push_back("no channel is enabled (INP:MASK 0 on all 16)");

    for (const std::string& blocker : blockers) std::fprintf(stderr, "kxcmp: prevents interrupts: %s\n", blocker.c_str());
    if (blockers.empty())
        std::fprintf(stderr,
                     "kxcmp: no setting of the module prevents interrupts (register interface in force, register "
                     "mask on, %d channels enabled): the enabled inputs did not change\n",
                     settings.channels_enabled);
    return true;
}

}  // namespace kxtool
