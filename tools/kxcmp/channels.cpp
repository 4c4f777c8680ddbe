// kxcmp channels: the settings of the 16 channels, and changing one of them.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "subcommands.h"
#include "numbers.h"
#include "output.h"
#include "session.h"

namespace kxtool {

namespace {

struct ChannelSettings {
    ViUInt16 enable = 0;
    ViReal32 threshold = 0.0f;
    ViInt16 polarity = kxcmp_NORMAL_POLARITY;
    ViInt16 range = kxcmp_10VOLTS_RANGE;
};

bool query_channel(ViSession session, ViInt16 channel, ChannelSettings& settings) {
    return check("kxcmp_query_channel_params",
                 kxcmp_query_channel_params(session, channel, &settings.enable, &settings.threshold,
                                            &settings.polarity, &settings.range),
                 session);
}

// The listing's columns, one row per channel.
Table channel_table() { return Table({"channel", "enable", "threshold", "polarity", "range"}); }

void add_channel(Table& table, ViInt16 channel, const ChannelSettings& settings) {
    table.add({integer_cell(channel), flag_cell(settings.enable != 0),
               real_cell(static_cast<double>(settings.threshold), 6),
               text_cell(settings.polarity == kxcmp_NORMAL_POLARITY ? "norm" : "inv"),
               integer_cell(settings.range == kxcmp_100VOLTS_RANGE ? 100 : 10)});
}

// What "channels ... set" was asked to change; unset fields keep the module's.
struct ChannelChange {
    ViInt16 channel = 0;
    std::optional<ViUInt16> enable;
    std::optional<ViReal32> threshold;
    std::optional<ViInt16> polarity;
    std::optional<ViInt16> range;
};

// The words after "set": CH, then option and value pairs, each option once,
// taken in order so that the first bad word is the one reported.
int parse_channel_change(const Command& self, const Args& args, ChannelChange& change) {
    const std::optional<long> channel = parse_integer(args[0], 1, kChannels);
    if (!channel) return usage_error(&self, "CH must be a channel number 1..16, not " + quoted(args[0]));
    change.channel = static_cast<ViInt16>(*channel);
    if (args.size() == 1) return usage_error(&self, "set needs at least one setting to change");

    std::vector<std::string_view> given;
    for (size_t i = 1; i < args.size(); i += 2) {
        const std::string_view option = args[i];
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

// Reads the channel first, so that what is not being changed is sent back
// as the module has it, then reads the result back into `settings`.
bool set_channel(ViSession session, const ChannelChange& change, ChannelSettings& settings) {
    const ViInt16 channels[1] = {change.channel};
    if (!query_channel(session, change.channel, settings)) return false;
    if (change.enable &&
        !check("kxcmp_enable_disable_channels", kxcmp_enable_disable_channels(session, *change.enable, channels, 1),
               session))
        return false;
    if (change.threshold || change.polarity || change.range) {
        const ViReal32 thresholds[1] = {change.threshold.value_or(settings.threshold)};
        const ViInt16 polarities[1] = {change.polarity.value_or(settings.polarity)};
        const ViInt16 ranges[1] = {change.range.value_or(settings.range)};
        if (!check("kxcmp_config_channels",
                   kxcmp_config_channels(session, channels, 1, thresholds, polarities, ranges), session))
            return false;
    }
    return query_channel(session, change.channel, settings);
}

int run_channels(const Command& self, const Args& given) {
    Args args = given;
    OutputOptions output;
    if (const int usage = take_output_options(self, args, output)) return usage;
    if (args.empty()) return usage_error(&self, "missing RESOURCE");
    ChannelChange change;
    const bool setting = args.size() > 1;
    if (setting) {
        if (args[1] != "set") return usage_error(&self, "unexpected argument " + quoted(args[1]));
        if (args.size() == 2) return usage_error(&self, "set needs CH");
        const int parsed = parse_channel_change(self, Args(args.begin() + 2, args.end()), change);
        if (parsed != kExitOk) return parsed;
    }

    Session session;
    if (!session.open(args[0], false)) return kExitDriver;
    ChannelSettings settings[kChannels];
    if (setting) {
        if (!set_channel(session.get(), change, settings[change.channel - 1])) return kExitDriver;
    } else {
        for (ViInt16 channel = 1; channel <= kChannels; ++channel)
            if (!query_channel(session.get(), channel, settings[channel - 1])) return kExitDriver;
    }
    if (!session.close()) return kExitDriver;

    // Nothing goes to stdout before the session closed cleanly.
    Table table = channel_table();
    for (ViInt16 channel = 1; channel <= kChannels; ++channel)
        if (!setting || channel == change.channel) add_channel(table, channel, settings[channel - 1]);
    return print_output(output, table, JsonObject().add("channels", table.json_array())) ? kExitOk : kExitDriver;
}

}  // namespace

const Command channels_command = {
    "channels",
    "kxcmp channels RESOURCE " KXTOOL_FORMAT_USAGE "\n"
    "kxcmp channels RESOURCE set CH [--enable 0|1] [--threshold V] [--polarity norm|inv] [--range 10|100]",
    "Without \"set\": a header line (--no-header: none), then one line for each\n"
    "channel 1..16, tab-separated or, with --format csv, as CSV:\n"
    "  channel  enable(0|1)  threshold(volts)  polarity(norm|inv)  range(10|100)\n"
    "--format json prints one object: {\"channels\": [{\"channel\": N,\n"
    "\"enable\": true|false, \"threshold\": VOLTS, \"polarity\": \"norm\"|\"inv\",\n"
    "\"range\": 10|100}, ...]}.\n"
    "With \"set\": changes the given settings of channel CH (1..16); the\n"
    "others keep the module's current values. Then prints that channel's line\n"
    "(in the format asked for).\n"
    "THRESHOLD is -10.0 to 9.96 volts, in either range.\n"
    "The module is opened with an identity check and is not reset.\n",
    run_channels};

}  // namespace kxtool
