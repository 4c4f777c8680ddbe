// The channel selection panel: one check mark per channel, a ticked channel
// is enabled in the module; every change is sent as it is made.

#include <cstdio>
#include <iterator>

#include "soft.h"

namespace soft {

SOFT_CALLBACK(select_channels_panel) {
    State& s = state();
    if (event != EVENT_COMMIT || s.select_channel_hndl > 0) return 0;
    const ModuleLock lock;  // this callback's driver calls
    if (!lock.held()) return 0;
    const int handle = load_sub_panel(s.main_panel_hndl, SELECT);
    if (handle < 0) return 0;
    s.select_channel_hndl = handle;
    for (int n = 1; n <= kChannels; ++n) {
        char query[32];
        std::snprintf(query, sizeof query, "INP:MASK? %d", n);
        ViChar reply[kReplySize] = {};
        if (failed(kxcmp_direct_io(s.instr_hndl, query, reply), "Error querying the channel masks")) {
            discard_sub_panel(s.select_channel_hndl);
            return 0;
        }
        if (leading_integer(reply) == 1) CheckListItem(handle, SELECT_CHANNELS, n - 1, 1);
    }
    DisplayPanel(handle);
    SetPanelAttribute(s.main_panel_hndl, ATTR_DIMMED, 1);
    return 0;
}

SOFT_CALLBACK(channels_lbox) {
    if (event != EVENT_COMMIT) return 0;
    const ModuleLock lock;  // this callback's driver calls
    if (!lock.held()) return 0;
    int index = -1;
    int checked = 0;
    if (GetCtrlIndex(panel, SELECT_CHANNELS, &index) < 0 || index < 0 || index >= kChannels) return 0;
    IsListItemChecked(panel, SELECT_CHANNELS, index, &checked);
    const ViInt16 channel = static_cast<ViInt16>(index + 1);
    failed(kxcmp_enable_disable_channels(state().instr_hndl, checked ? 1 : 0, &channel, 1),
           "Error enabling/disabling channels");
    return 0;
}

// Enable All (SELECT_ALL) and Disable All (SELECT_NONE) reach the module as
// one command for the 16 channels, so that the ticks never claim what the
// module does not do; when it fails the ticks stay as they were.
SOFT_CALLBACK(selectDeselectAll) {
    if (event != EVENT_COMMIT) return 0;
    const ModuleLock lock;  // this callback's driver calls
    if (!lock.held()) return 0;
    const int all = control == SELECT_ALL ? 1 : 0;
    ViInt16 channels[kChannels];
    for (int i = 0; i < kChannels; ++i) channels[i] = static_cast<ViInt16>(i + 1);
    if (failed(kxcmp_enable_disable_channels(state().instr_hndl, static_cast<ViUInt16>(all), channels, kChannels),
               "Error enabling/disabling channels"))
        return 0;
    for (int i = 0; i < kChannels; ++i) CheckListItem(panel, SELECT_CHANNELS, i, all);
    return 0;
}

SOFT_CALLBACK(select_channel_cancel) {
    if (event != EVENT_COMMIT) return 0;
    close_sub_panel(state().select_channel_hndl, state().main_panel_hndl);
    return 0;
}

namespace {
const UiCallback kEntries[] = {
    {"select_channels_panel", select_channels_panel, nullptr},
    {"channels_lbox", channels_lbox, nullptr},
    {"selectDeselectAll", selectDeselectAll, nullptr},
    {"select_channel_cancel", select_channel_cancel, nullptr},
};
}  // namespace
CallbackTable select_callbacks() { return {kEntries, static_cast<int>(std::size(kEntries))}; }

}  // namespace soft
