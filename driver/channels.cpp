// Channel enable flags, thresholds, polarities and input ranges (INPut
// subsystem). The module is the only store of these settings.
#include <cstring>

#include "checks.h"
#include "exchange.h"
#include "kxcmp_internal.h"
#include "refusals.h"

namespace {

constexpr ViInt16 kFirstChannel = 1;
constexpr ViInt16 kLastChannel = kxcmp_NUM_CHANNELS;

ViStatus check_channel(ViInt16 channel, kxcmp::Refusal refusal) {
    return kxcmp_invalid_integer_range(channel, kFirstChannel, kLastChannel, kxcmp::refused(refusal));
}

ViStatus check_count(ViInt16 count, kxcmp::Refusal refusal) {
    return kxcmp_invalid_integer_range(count, 1, kLastChannel, kxcmp::refused(refusal));
}

// The limits are single-precision constants, so a threshold equal to one of
// them passes.
ViStatus check_threshold(ViReal32 threshold, kxcmp::Refusal refusal) {
    return kxcmp_invalid_real_range(threshold, kxcmp_MIN_THRESHOLD, kxcmp_MAX_THRESHOLD, kxcmp::refused(refusal));
}

// A list of count channel numbers; NULL takes the code of its entries.
ViStatus check_channel_list(const ViInt16 channels[], ViInt16 count, kxcmp::Refusal refusal) {
    if (channels == nullptr) return kxcmp::refused(refusal);
    for (ViInt16 i = 0; i < count; ++i) {
        const ViStatus status = check_channel(channels[i], refusal);
        if (status != VI_SUCCESS) return status;
    }
    return VI_SUCCESS;
}

// Every list, then entry by entry every value, before anything is sent.
ViStatus check_channel_settings(const ViInt16 channels[], ViInt16 count, const ViReal32 thresholds[],
                                const ViInt16 polarities[], const ViInt16 ranges[]) {
    using namespace kxcmp;
    const ViStatus status = first_failure(required(channels, refusal::config_channel),
                                          required(thresholds, refusal::config_threshold),
                                          required(polarities, refusal::config_polarity),
                                          required(ranges, refusal::config_range));
    if (status != VI_SUCCESS) return status;
    for (ViInt16 i = 0; i < count; ++i) {
        const ViStatus entry = first_failure(check_channel(channels[i], refusal::config_channel),
                                             check_threshold(thresholds[i], refusal::config_threshold),
                                             zero_or_one(polarities[i], refusal::config_polarity),
                                             zero_or_one(ranges[i], refusal::config_range));
        if (entry != VI_SUCCESS) return entry;
    }
    return VI_SUCCESS;
}

}  // namespace

ViStatus kxcmp_enable_disable_channels(ViSession session, ViUInt16 channel_mask, const ViInt16 channel_list[],
                                       ViInt16 num_channels) {
    using namespace kxcmp;
    const ViStatus status =
        first_failure(kxcmp_invalid_session(session),
                      zero_or_one(channel_mask, refusal::enable_mask),
                      check_count(num_channels, refusal::enable_count),
                      [&] { return check_channel_list(channel_list, num_channels, refusal::enable_channel); });
    if (status != VI_SUCCESS) return status;

    // "INP:MASK 1, (@3,4,16)"
    CommandText text;
    format_command(text, "INP:MASK %d, (@", channel_mask);
    for (ViInt16 i = 0; i < num_channels; ++i) append(text, "%d,", channel_list[i]);
    text.text[std::strlen(text.text) - 1] = ')';
    return command(session, text.text);
}

ViStatus kxcmp_config_channels(ViSession session, const ViInt16 channel_list[], ViInt16 num_channels,
                               const ViReal32 threshold_list[], const ViInt16 polarity_list[],
                               const ViInt16 range_list[]) {
    using namespace kxcmp;
    const auto lists = [&] {
        return check_channel_settings(channel_list, num_channels, threshold_list, polarity_list, range_list);
    };
    ViStatus status = first_failure(kxcmp_invalid_session(session),
                                    check_count(num_channels, refusal::config_count),
                                    lists);
    if (status != VI_SUCCESS) return status;

    // One compound command per channel; POL and RANG after ";" stand in the
    // INPut node: "INP:OFFS -2.500000, (@5);POL NORM, (@5);RANG 100, (@5)".
    for (ViInt16 i = 0; i < num_channels; ++i) {
        const int channel = channel_list[i];
        CommandText text;
        format_command(text, "INP:OFFS ");
        append_fixed6(text, static_cast<double>(threshold_list[i]));
        append(text, ", (@%d);", channel);
        append(text, "POL %s, (@%d);", kPolarityText[polarity_list[i]], channel);
        append(text, "RANG %s, (@%d)", kRangeText[range_list[i]], channel);
        status = command(session, text.text);
        if (status != VI_SUCCESS) return status;
    }
    return VI_SUCCESS;
}

ViStatus kxcmp_query_channel_params(ViSession session, ViInt16 channel, ViPUInt16 channel_mask, ViPReal32 threshold,
                                    ViPInt16 polarity, ViPInt16 range) {
    using namespace kxcmp;
    ViStatus status = first_failure(kxcmp_invalid_session(session),
                                    check_channel(channel, refusal::query_channel),
                                    required(channel_mask, refusal::query_mask_out),
                                    required(threshold, refusal::query_threshold_out),
                                    required(polarity, refusal::query_polarity_out),
                                    required(range, refusal::query_range_out));
    if (status != VI_SUCCESS) return status;

    // Each value is stored only after its own exchange and check succeeded.
    CommandText text;
    format_command(text, "INP:MASK? %d", channel);
    status = query_int(session, text.text, channel_mask);
    if (status != VI_SUCCESS) return status;
    format_command(text, "INP:OFFS? %d", channel);
    status = query_real(session, text.text, threshold);
    if (status != VI_SUCCESS) return status;
    format_command(text, "INP:POL? %d", channel);
    status = query_keyword<ViInt16>(session, text.text, "NORM", polarity, kxcmp_NORMAL_POLARITY,
                                    kxcmp_INVERTED_POLARITY);
    if (status != VI_SUCCESS) return status;
    format_command(text, "INP:RANG? %d", channel);
    return query_keyword<ViInt16>(session, text.text, "10", range, kxcmp_10VOLTS_RANGE, kxcmp_100VOLTS_RANGE);
}
