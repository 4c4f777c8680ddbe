// The channel table, the three channel fields, the debounce time and the two
// output polarities on the main panel.

#include <iterator>

#include "soft.h"

namespace soft {

namespace {

// The panel's own limits, the driver's: a threshold beyond them is sent as
// the nearest limit, while the arrays keep what was entered.
constexpr ViReal32 kHighestThreshold = kxcmp_MAX_THRESHOLD;
constexpr ViReal32 kLowestThreshold = kxcmp_MIN_THRESHOLD;

bool valid_channel_index(int k) { return k >= 0 && k < kChannels; }

}  // namespace

SOFT_CALLBACK(input_channel) {
    if (event != EVENT_COMMIT) return 0;
    int k = -1;
    GetCtrlIndex(main_panel_hndl, MAIN_CHANNEL, &k);
    if (!valid_channel_index(k)) return 0;
    show_channel(k);
    SetCtrlIndex(main_panel_hndl, MAIN_CHANNEL_TABLE, k);
    return 0;
}

SOFT_CALLBACK(review_table) {
    if (event != EVENT_VAL_CHANGED) return 0;
    int k = -1;
    GetCtrlIndex(main_panel_hndl, MAIN_CHANNEL_TABLE, &k);
    if (!valid_channel_index(k)) return 0;
    SetCtrlVal(main_panel_hndl, MAIN_CHANNEL, k + 1);
    show_channel(k);
    return 0;
}

SOFT_CALLBACK(main_update) {
    if (event != EVENT_COMMIT) return 0;
    const int main = main_panel_hndl;
    int k = -1;
    GetCtrlIndex(main, MAIN_CHANNEL, &k);
    if (!valid_channel_index(k)) return 0;
    ViInt16 range = 0;
    ViInt16 polarity = 0;
    ViReal32 threshold = 0.0f;
    GetCtrlVal(main, MAIN_RANGE, &range);
    GetCtrlVal(main, MAIN_POLARITY, &polarity);
    GetCtrlVal(main, MAIN_THRESHOLD, &threshold);
    range_array[k] = range;
    polarity_array[k] = polarity;
    offset_array[k] = threshold;
    ReplaceListItem(main, MAIN_CHANNEL_TABLE, k, channel_row(k).c_str(), k);

    const ViInt16 channel = static_cast<ViInt16>(k + 1);
    ViReal32 to_send = threshold;
    if (threshold > kHighestThreshold) to_send = kHighestThreshold;
    else if (threshold < kLowestThreshold) to_send = kLowestThreshold;
    ViStatus status = kxcmp_config_channels(instr_hndl, &channel, 1, &to_send, &polarity, &range);
    set_error(status);
    if (status < VI_SUCCESS) {
        MessagePopup("ERROR", "Error configuring Channels");
        return 0;
    }

    ViUInt16 channel_mask = 0;
    status = kxcmp_query_channel_params(instr_hndl, channel, &channel_mask, &offset_array[k], &polarity, &range);
    set_error(status);
    if (status < VI_SUCCESS) {
        MessagePopup("ERROR", "Error querying channel parameters");
        return 0;
    }
    polarity_array[k] = polarity != 0 ? 1 : 0;
    range_array[k] = range != 0 ? 1 : 0;
    enter_global_vals_in_rt(1);
    int j = -1;
    GetCtrlIndex(main, MAIN_CHANNEL_TABLE, &j);
    if (valid_channel_index(j)) {
        SetCtrlVal(main, MAIN_CHANNEL, j + 1);
        show_channel(j);
    }
    return 0;
}

SOFT_CALLBACK(debounce_time) {
    if (event != EVENT_COMMIT) return 0;
    ViReal64 seconds = 0.0;
    GetCtrlVal(main_panel_hndl, MAIN_DEBOUNCE, &seconds);
    ViStatus status = kxcmp_config_debounce(instr_hndl, seconds);
    set_error(status);
    if (status < VI_SUCCESS) {
        MessagePopup("ERROR", "Error Configuring Debounce Time");
        return 0;
    }
    status = kxcmp_query_debounce(instr_hndl, &seconds);
    set_error(status);
    if (status < VI_SUCCESS) {
        MessagePopup("ERROR", "Error Querying Debounce Time");
        return 0;
    }
    SetCtrlVal(main_panel_hndl, MAIN_DEBOUNCE, seconds);
    return 0;
}

SOFT_CALLBACK(interrupt_polarity) {
    if (event != EVENT_COMMIT) return 0;
    ViUInt16 irq_polarity = 0;
    ViUInt16 latched_irq_polarity = 0;
    GetCtrlVal(panel, MAIN_IRQ_POLARITY, &irq_polarity);
    GetCtrlVal(panel, MAIN_LATCHED_POLARITY, &latched_irq_polarity);
    const ViStatus status = kxcmp_config_interrupt_polarity(instr_hndl, irq_polarity, latched_irq_polarity);
    set_error(status);
    if (status < VI_SUCCESS) MessagePopup("ERROR", "Error configuring Interrupt Polarity");
    return 0;
}

namespace {
const UiCallback kEntries[] = {
    {"input_channel", input_channel, nullptr},   {"review_table", review_table, nullptr},
    {"main_update", main_update, nullptr},       {"debounce_time", debounce_time, nullptr},
    {"interrupt_polarity", interrupt_polarity, nullptr},
};
}  // namespace
const CallbackTable kChannelCallbacks{kEntries, static_cast<int>(std::size(kEntries))};

}  // namespace soft
