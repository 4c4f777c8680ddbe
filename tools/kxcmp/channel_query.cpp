#include "channel_query.h"

#include "session.h"

namespace kxtool {

bool query_channel(ViSession session, ViInt16 channel, ChannelSettings& settings) {
    return check("kxcmp_query_channel_params",
                 kxcmp_query_channel_params(session, channel, &settings.enable, &settings.threshold,
                                            &settings.polarity, &settings.range),
                 session);
}

}  // namespace kxtool
