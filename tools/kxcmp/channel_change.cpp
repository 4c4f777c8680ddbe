/*
 * Turns the words of a set, enable or disable command into a ChannelChange, then carries that
 * change out on the device. Parsing makes no driver calls: it records the channel list and just
 * the settings the user named, and an optional left empty means "keep what the channel has".
 * Applying fills those gaps from the device where needed, writes the result and reads it back into
 * the caller's settings array.
 */
#include "channel_change.h"

#include <algorithm>
#include <string>
#include <utility>

#include "channel_list.h"
#include "numbers.h"
#include "session.h"

namespace kxtool {

namespace {

// "set CHANNELS", then option and value pairs, each option once, taken in
// order so that the first bad word is the one reported.
int parse_settings(const Command& self, const Args& args, ChannelChange& change) {
    if (args.empty()) return usage_error(&self, "set needs at least one setting to change");
    std::vector<std::string_view> given;
    for (size_t i = 0; i < args.size(); i += 2) {
        const std::string_view option = args[i];
        // Guards the args[i + 1] read below. With three words, i reaches 2 and 2 + 1 equals the
        // size, so the third word is reported as lacking its value.
        if (i + 1 == args.size()) return usage_error(&self, std::string(option) + " needs a value");
        if (std::find(given.begin(), given.end(), option) != given.end())
            return usage_error(&self, std::string(option) + " given twice");
        given.push_back(option);
        const std::string_view value = args[i + 1];
        if (option == "--enable") {
            const std::optional<long> enable = parse_integer(value, 0, 1);
            if (!enable) return usage_error(&self, "--enable takes 0 or 1, not " + quoted(value));
            change.enable = static_cast<ViUInt16>(*enable);
        } else if (option == "--threshold") {
            // The driver compares in single precision; so do we, to refuse
            // here, with a clear message, what it would refuse. NaN fails
            // both comparisons and is refused with the rest.
            const std::optional<double> volts = parse_real(value);
            // The 0.0f just avoids reading an empty optional; !volts below rejects that case
            // whatever the range.
            const float threshold = volts ? static_cast<float>(*volts) : 0.0f;
            if (!volts || !(threshold >= kxcmp_MIN_THRESHOLD && threshold <= kxcmp_MAX_THRESHOLD))
                return usage_error(&self, "--threshold takes volts from -10.0 to 9.96, not " + quoted(value));
            change.threshold = threshold;
        } else if (option == "--polarity") {
            if (value == "norm") change.polarity = kxcmp_NORMAL_POLARITY;
            else if (value == "inv") change.polarity = kxcmp_INVERTED_POLARITY;
            else return usage_error(&self, "--polarity takes norm or inv, not " + quoted(value));
        } else if (option == "--range") {
            if (value == "10") change.range = kxcmp_10VOLTS_RANGE;
            else if (value == "100") change.range = kxcmp_100VOLTS_RANGE;
            else return usage_error(&self, "--range takes 10 or 100, not " + quoted(value));
        } else {
            return usage_error(&self, "unknown option " + quoted(option));
        }
    }
    return kExitOk;
}

// Tests presence, not value, so a threshold of 0.0 counts as a change. Enable is left out because
// it has its own driver call.
bool configures(const ChannelChange& change) { return change.threshold || change.polarity || change.range; }

}  // namespace

bool ChannelChange::includes(ViInt16 channel) const {
    // The search needs channels in ascending order, and parse_channel_change stores the list as
    // parse_channel_list returns it.
    return std::binary_search(channels.begin(), channels.end(), channel);
}

// Reads args[0] unchecked, so the caller must pass at least one word. After a usage error change
// may be partly filled.
int parse_channel_change(const Command& self, const Args& args, ChannelChange& change) {
    const std::string_view action = args[0];
    if (action != "set" && action != "enable" && action != "disable")
        return usage_error(&self, "unexpected argument " + quoted(action));
    if (args.size() == 1) return usage_error(&self, std::string(action) + " needs CHANNELS");
    std::string problem;
    std::optional<std::vector<ViInt16>> channels = parse_channel_list(args[1], problem);
    if (!channels) return usage_error(&self, problem);
    change.channels = std::move(*channels);
    const Args rest(args.begin() + 2, args.end());
    if (action == "set") return parse_settings(self, rest, change);
    if (!rest.empty()) return usage_error(&self, "unexpected argument " + quoted(rest[0]));
    // Disable stores 0 in the optional, which still counts as present, so it is sent to the
    // device.
    change.enable = action == "enable" ? 1 : 0;
    return kExitOk;
}

// Stops at the first failed call without undoing earlier ones: channels may already be enabled
// when configuring fails. Channel numbers start at 1, hence the channel - 1 index.
bool apply_channel_change(ViSession session, const ChannelChange& change, ChannelSettings (&settings)[kChannels]) {
    const std::vector<ViInt16>& channels = change.channels;
    const auto count = static_cast<ViInt16>(channels.size());
    // The configure call takes all three values for each channel, so a change naming only
    // --threshold must first read the other two. Naming all three skips the read.
    if (configures(change) && !(change.threshold && change.polarity && change.range)) {
        for (const ViInt16 channel : channels)
            if (!query_channel(session, channel, settings[channel - 1])) return false;
    }
    if (change.enable &&
        !check("kxcmp_enable_disable_channels",
               kxcmp_enable_disable_channels(session, *change.enable, channels.data(), count), session))
        return false;
    if (configures(change)) {
        std::vector<ViReal32> thresholds;
        std::vector<ViInt16> polarities, ranges;
        // Builds parallel arrays in channel order. With --threshold 2.5 on two channels, both get
        // 2.5 while each keeps its own polarity and range.
        for (const ViInt16 channel : channels) {
            const ChannelSettings& current = settings[channel - 1];
            thresholds.push_back(change.threshold.value_or(current.threshold));
            polarities.push_back(change.polarity.value_or(current.polarity));
            ranges.push_back(change.range.value_or(current.range));
        }
        if (!check("kxcmp_config_channels",
                   kxcmp_config_channels(session, channels.data(), count, thresholds.data(), polarities.data(),
                                         ranges.data()),
                   session))
            return false;
    }
    for (const ViInt16 channel : channels)
        if (!query_channel(session, channel, settings[channel - 1])) return false;
    return true;
}

}  // namespace kxtool
