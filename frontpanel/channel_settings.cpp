// The channel table, the three channel fields, the debounce time and the two
// output polarities on the main panel.

#include <iterator>

#include "soft.h"

namespace soft {

namespace {

bool valid_channel_index(int k) { return k >= 0 && k < kChannels; }

}  // namespace

SOFT_CALLBACK(input_channel) {
    if (event != EVENT_COMMIT) return 0;
    const int main = state().main_panel_hndl;
    int k = -1;
    GetCtrlIndex(main, MAIN_CHANNEL, &k);
    if (!valid_channel_index(k)) return 0;
    show_channel(k);
    SetCtrlIndex(main, MAIN_CHANNEL_TABLE, k);
    return 0;
}

SOFT_CALLBACK(review_table) {
    if (event != EVENT_VAL_CHANGED) return 0;
    const int main = state().main_panel_hndl;
    int k = -1;
    GetCtrlIndex(main, MAIN_CHANNEL_TABLE, &k);
    if (!valid_channel_index(k)) return 0;
    SetCtrlVal(main, MAIN_CHANNEL, k + 1);
    show_channel(k);
    return 0;
}

SOFT_CALLBACK(main_update) {
    if (event != EVENT_COMMIT) return 0;
    const ModuleLock lock;  // this callback's driver calls
    if (!lock.held()) return 0;
    State& s = state();
    const int main = s.main_panel_hndl;
    int k = -1;
    GetCtrlIndex(main, MAIN_CHANNEL, &k);
    if (!valid_channel_index(k)) return 0;
    ChannelSettings& settings = s.channels[k];
    ViInt16 range = 0;
    ViInt16 polarity = 0;
    ViReal32 threshold = 0.0f;
    GetCtrlVal(main, MAIN_RANGE, &range);
    GetCtrlVal(main, MAIN_POLARITY, &polarity);
    GetCtrlVal(main, MAIN_THRESHOLD, &threshold);
    settings = {polarity, range, threshold};
    ReplaceListItem(main, MAIN_CHANNEL_TABLE, k, channel_row(k).c_str(), k);

    const ViInt16 channel = static_cast<ViInt16>(k + 1);
    // A threshold beyond the driver's limits is sent as the nearest limit,
    // while the channel's settings keep what was entered.
    ViReal32 to_send = threshold;
    if (threshold > kxcmp_MAX_THRESHOLD) to_send = kxcmp_MAX_THRESHOLD;
    else if (threshold < kxcmp_MIN_THRESHOLD) to_send = kxcmp_MIN_THRESHOLD;
    if (failed(kxcmp_config_channels(s.instr_hndl, &channel, 1, &to_send, &polarity, &range),
               "Error configuring Channels"))
        return 0;

    ViUInt16 channel_mask = 0;
    if (failed(kxcmp_query_channel_params(s.instr_hndl, channel, &channel_mask, &settings.threshold, &polarity, &range),
               "Error querying channel parameters"))
        return 0;
    settings.polarity = polarity != 0 ? 1 : 0;
    settings.range = range != 0 ? 1 : 0;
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
    const ModuleLock lock;  // this callback's driver calls
    if (!lock.held()) return 0;
    const State& s = state();
    ViReal64 seconds = 0.0;
    GetCtrlVal(s.main_panel_hndl, MAIN_DEBOUNCE, &seconds);
    if (failed(kxcmp_config_debounce(s.instr_hndl, seconds), "Error Configuring Debounce Time")) return 0;
    if (failed(kxcmp_query_debounce(s.instr_hndl, &seconds), "Error Querying Debounce Time")) return 0;
    SetCtrlVal(s.main_panel_hndl, MAIN_DEBOUNCE, seconds);
    return 0;
}

SOFT_CALLBACK(interrupt_polarity) {
    if (event != EVENT_COMMIT) return 0;
    const ModuleLock lock;  // this callback's driver calls
    if (!lock.held()) return 0;
    ViUInt16 irq_polarity = 0;
    ViUInt16 latched_irq_polarity = 0;
    GetCtrlVal(panel, MAIN_IRQ_POLARITY, &irq_polarity);
    GetCtrlVal(panel, MAIN_LATCHED_POLARITY, &latched_irq_polarity);
    failed(kxcmp_config_interrupt_polarity(state().instr_hndl, irq_polarity, latched_irq_polarity),
           "Error configuring Interrupt Polarity");
    return 0;
}

namespace {
const UiCallback kEntries[] = {
    {"input_channel", input_channel, nullptr},   {"review_table", review_table, nullptr},
    {"main_update", main_update, nullptr},       {"debounce_time", debounce_time, nullptr},
    {"interrupt_polarity", interrupt_polarity, nullptr},
};
}  // namespace
CallbackTable channel_callbacks() { return {kEntries, static_cast<int>(std::size(kEntries))}; }

}  // namespace soft
