#include "channel_list.h"

#include "command.h"
#include "numbers.h"

namespace kxtool {

namespace {

std::optional<long> channel_number(std::string_view text) { return parse_integer(text, 1, kChannels); }

}  // namespace

std::optional<std::vector<ViInt16>> parse_channel_list(std::string_view text, std::string& problem) {
    const std::string shown = "CHANNELS " + quoted(text);
    bool chosen[kChannels] = {};
    if (text == "all") {
        for (bool& channel : chosen) channel = true;
    } else {
        std::string_view rest = text;
        while (true) {
            const size_t comma = rest.find(',');
            const std::string_view entry = rest.substr(0, comma);
            if (entry.empty()) {
                problem = shown + " has an empty entry";
                return std::nullopt;
            }
            const size_t dash = entry.find('-');
            const std::string_view first_text = entry.substr(0, dash);
            const std::string_view last_text = dash == std::string_view::npos ? first_text : entry.substr(dash + 1);
            const std::optional<long> first = channel_number(first_text);
            const std::optional<long> last = channel_number(last_text);
            if (!first || !last) {
                problem = shown + ": " + quoted(first ? last_text : first_text) + " is not a channel 1..16";
                return std::nullopt;
            }
            if (*first > *last) {
                problem = shown + ": the range " + quoted(entry) + " runs backwards";
                return std::nullopt;
            }
            for (long channel = *first; channel <= *last; ++channel) chosen[channel - 1] = true;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    std::vector<ViInt16> channels;
    for (int k = 0; k < kChannels; ++k)
        if (chosen[k]) channels.push_back(static_cast<ViInt16>(k + 1));
    return channels;
}

}  // namespace kxtool
