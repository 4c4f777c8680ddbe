// The about panel: the driver's and the module's revisions; a click anywhere
// on it closes it.

#include <iterator>
#include <string>

#include "soft.h"

namespace soft {

namespace {
// What a 20-character revision field holds: longer texts are cut, never
// written past it.
constexpr std::size_t kRevisionLength = 19;

std::string revision_text(const ViChar* revision) { return std::string(revision).substr(0, kRevisionLength); }
}  // namespace

SOFT_CALLBACK(about_panel) {
    State& s = state();
    if (event != EVENT_COMMIT || s.about_hndl > 0) return 0;
    const int handle = load_sub_panel(s.main_panel_hndl, ABOUT);
    if (handle < 0) return 0;
    s.about_hndl = handle;
    DisplayPanel(handle);
    SetPanelAttribute(s.main_panel_hndl, ATTR_DIMMED, 1);

    // The driver writes up to a whole reply field into each.
    ViChar driver_revision[kReplySize] = {};
    ViChar instrument_revision[kReplySize] = {};
    if (failed(kxcmp_revision_query(s.instr_hndl, driver_revision, instrument_revision),
               "Error querying revision information"))
        return 0;
    SetCtrlVal(handle, ABOUT_DRIVER_REV, revision_text(driver_revision).c_str());
    SetCtrlVal(handle, ABOUT_OTHER_REV, "Not Available");
    SetCtrlVal(handle, ABOUT_INSTR_REV, revision_text(instrument_revision).c_str());
    return 0;
}

SOFT_PANEL_CALLBACK(about_panel_exit) {
    State& s = state();
    if (event != EVENT_LEFT_CLICK || panel != s.about_hndl) return 0;
    close_sub_panel(s.about_hndl, s.main_panel_hndl);
    return 0;
}

namespace {
const UiCallback kEntries[] = {
    {"about_panel", about_panel, nullptr},
    {"about_panel_exit", nullptr, about_panel_exit},
};
}  // namespace
CallbackTable about_callbacks() { return {kEntries, static_cast<int>(std::size(kEntries))}; }

}  // namespace soft
