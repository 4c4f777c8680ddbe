// One channel's settings as the module has them, read with the driver.
#pragma once

#include "Kxcmp.h"

namespace kxtool {

struct ChannelSettings {
    ViUInt16 enable = 0;
    ViReal32 threshold = 0.0f;
    ViInt16 polarity = kxcmp_NORMAL_POLARITY;
    ViInt16 range = kxcmp_10VOLTS_RANGE;
};

// kxcmp_query_channel_params, its failure reported.
bool query_channel(ViSession session, ViInt16 channel, ChannelSettings& settings);

}  // namespace kxtool
