// What "kxcmp channels RESOURCE set|enable|disable ..." changes, and how it
// reaches the module: one driver call per kind of setting for all the listed
// channels.
#pragma once

#include <optional>
#include <vector>

#include "command.h"
#include "channel_query.h"

namespace kxtool {

// Unset fields keep the module's values.
struct ChannelChange {
    std::vector<ViInt16> channels;  // ascending, each once
    std::optional<ViUInt16> enable;
    std::optional<ViReal32> threshold;
    std::optional<ViInt16> polarity;
    std::optional<ViInt16> range;

    bool includes(ViInt16 channel) const;
};

// The words after RESOURCE: "set CHANNELS OPTION VALUE ...", "enable
// CHANNELS" or "disable CHANNELS". Every word is checked, in order, before
// anything is sent; returns kExitOk or the usage error's status.
int parse_channel_change(const Command& self, const Args& args, ChannelChange& change);

// The enable flags in one kxcmp_enable_disable_channels call, then
// threshold, polarity and range in one kxcmp_config_channels call (the
// listed channels are read first when one of the three is not given, so
// that it is sent back as the module has it); then each listed channel is
// read back into settings[channel - 1]. Stops at the first failure, which
// it reports.
bool apply_channel_change(ViSession session, const ChannelChange& change, ChannelSettings (&settings)[kChannels]);

}  // namespace kxtool
