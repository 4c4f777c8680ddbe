// kxcmp channels: the settings of the 16 channels, and changing a list of them.
#include <cstdio>

#include "subcommands.h"
#include "channel_change.h"
#include "output.h"
#include "session.h"

namespace kxtool {

namespace {

// The listing's columns, one row per channel.
Table channel_table() { return Table({"channel", "enable", "threshold", "polarity", "range"}); }

void add_channel(Table& table, ViInt16 channel, const ChannelSettings& settings) {
    table.add({integer_cell(channel), flag_cell(settings.enable != 0),
               real_cell(static_cast<double>(settings.threshold), 6),
               text_cell(settings.polarity == kxcmp_NORMAL_POLARITY ? "norm" : "inv"),
               integer_cell(settings.range == kxcmp_100VOLTS_RANGE ? 100 : 10)});
}

int run_channels(const Command& self, const Args& given) {
    Args args = given;
    OutputOptions output;
    if (const int usage = take_output_options(self, args, output)) return usage;
    if (args.empty()) return usage_error(&self, "missing RESOURCE");
    ChannelChange change;
    const bool setting = args.size() > 1;
    if (setting) {
        const int parsed = parse_channel_change(self, Args(args.begin() + 1, args.end()), change);
        if (parsed != kExitOk) return parsed;
    }

    Session session;
    if (!session.open(args[0], false)) return kExitDriver;
    ChannelSettings settings[kChannels];
    if (setting) {
        if (!apply_channel_change(session.get(), change, settings)) return kExitDriver;
    } else {
        for (ViInt16 channel = 1; channel <= kChannels; ++channel)
            if (!query_channel(session.get(), channel, settings[channel - 1])) return kExitDriver;
    }
    if (!session.close()) return kExitDriver;

    // Nothing goes to stdout before the session closed cleanly.
    Table table = channel_table();
    for (ViInt16 channel = 1; channel <= kChannels; ++channel)
        if (!setting || change.includes(channel)) add_channel(table, channel, settings[channel - 1]);
    return print_output(output, table, JsonObject().add("channels", table.json_array())) ? kExitOk : kExitDriver;
}

}  // namespace

const Command channels_command = {
    "channels",
    "kxcmp channels RESOURCE " KXTOOL_FORMAT_USAGE "\n"
    "kxcmp channels RESOURCE set CHANNELS [--threshold V] [--polarity norm|inv] [--range 10|100] [--enable 0|1]\n"
    "kxcmp channels RESOURCE enable|disable CHANNELS",
    "Without a change: a header line (--no-header: none), then one line for\n"
    "each channel 1..16, tab-separated or, with --format csv, as CSV:\n"
    "  channel  enable(0|1)  threshold(volts)  polarity(norm|inv)  range(10|100)\n"
    "--format json prints one object: {\"channels\": [{\"channel\": N,\n"
    "\"enable\": true|false, \"threshold\": VOLTS, \"polarity\": \"norm\"|\"inv\",\n"
    "\"range\": 10|100}, ...]}.\n"
    "With \"set\": changes the given settings of the listed channels; the\n"
    "others keep the module's current values. \"enable\" and \"disable\" switch\n"
    "the listed channels on or off. Then prints the lines of those channels\n"
    "(in the format asked for).\n"
    "CHANNELS is a channel 1..16, a range such as 1-8, several of these joined\n"
    "by commas (1,3,5-16), or all. THRESHOLD is -10.0 to 9.96 volts, in\n"
    "either range. Every value is checked before anything is sent; each kind\n"
    "of setting then goes to all the listed channels in one driver call.\n"
    "The module is opened with an identity check and is not reset.\n",
    run_channels};

}  // namespace kxtool
