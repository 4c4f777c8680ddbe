// The instrument selection panel: lists every KX720 of a new scan and
// connects to the one the user highlights; and MAIN_CLOSE, which ends the
// connection.

#include <cstdio>
#include <iterator>

#include "kxcmp_bounded_scan.h"
#include "soft.h"

namespace soft {

namespace {

// What a failed connection attempt leaves: no session, instrument controls
// dimmed, the selection panel still open over a dimmed main panel.
void show_disconnected() {
    State& s = state();
    s.connected = 0;
    SetPanelAttribute(s.main_panel_hndl, ATTR_DIMMED, 1);
    enable_or_disable_ctrls(1);
    SetCtrlVal(s.main_panel_hndl, MAIN_CONNECTED, 0);
    show_connection("");
}

// A connection attempt ends the session that is open, whatever its outcome:
// a session left open behind a panel that shows another one, or none, would
// be invisible to the user and never closed.
void end_current_session() {
    if (state().instr_hndl == 0) return;
    close_session();
    state().instr_hndl = 0;
}

}  // namespace

SOFT_CALLBACK(initialize_panel) {
    State& s = state();
    if (event != EVENT_COMMIT || s.init_hndl > 0) return 0;
    const int handle = load_sub_panel(s.main_panel_hndl, INIT);
    if (handle < 0) return 0;
    s.init_hndl = handle;

    const ViStatus status = kxcmp_scan_chassis_bounded(s.la_array, s.slot_array, s.intf_array, kScanCapacity,
                                                       &s.num_found, &s.gpib_vxi);
    if (failed(status, "Error scanning chassis")) {
        close_sub_panel(s.init_hndl, s.main_panel_hndl);
        return 0;
    }
    if (s.num_found == 0) {
        MessagePopup("ERROR", "No KX720 modules found");
        discard_sub_panel(s.init_hndl);
        return 0;
    }
    ClearListCtrl(handle, INIT_MODULES);
    for (int i = 0; i < s.num_found; ++i) {
        char label[64];
        std::snprintf(label, sizeof label, "\033p25lSlot %d\033p125lLA %d", s.slot_array[i], s.la_array[i]);
        InsertListItem(handle, INIT_MODULES, i, label, i);
    }
    DisplayPanel(handle);
    SetPanelAttribute(s.main_panel_hndl, ATTR_DIMMED, 1);
    return 0;
}

SOFT_CALLBACK(init_connect) {
    State& s = state();
    if (event != EVENT_COMMIT || s.init_hndl <= 0) return 0;
    int reset = 0;
    int id_query = 0;
    int row = -1;
    GetCtrlVal(s.init_hndl, INIT_RESET, &reset);
    GetCtrlVal(s.init_hndl, INIT_ID_QUERY, &id_query);
    GetCtrlIndex(s.init_hndl, INIT_MODULES, &row);
    end_current_session();
    if (row < 0 || row >= s.num_found) {
        MessagePopup("ERROR", "Model 720 not found");
        show_disconnected();
        return 0;
    }

    const std::string name = resource_name(row);
    const ViStatus status = open_module(name, static_cast<ViBoolean>(id_query & 0xFFFF),
                                        static_cast<ViBoolean>(reset & 0xFFFF), &s.instr_hndl);
    if (failed(status, "Error initializing the instrument.")) {
        show_disconnected();
        return 0;
    }

    const int main = s.main_panel_hndl;
    s.connected = 1;
    SetCtrlVal(main, MAIN_CONNECTED, 1);
    SetCtrlVal(main, MAIN_SLOT, s.slot_array[row]);
    discard_sub_panel(s.init_hndl);
    SetPanelAttribute(main, ATTR_DIMMED, 0);
    enable_or_disable_ctrls(0);
    SetCtrlAttribute(main, MAIN_SLOT, ATTR_DFLT_VALUE, s.slot_array[row]);
    SetCtrlAttribute(main, MAIN_CONNECTED, ATTR_DFLT_VALUE, 1);
    if (reset == 1) DefaultPanel(main);
    // The read-data panel waits on this session's queue, as on the one
    // start-up opens.
    enable_event_queue();

    ViInt16 wait = 0;
    StartWait("Querying module configuration info. Please Wait...", &wait);
    {
        const ModuleLock lock;
        if (lock.held()) read_back_configuration(false);
    }
    SetCtrlIndex(main, MAIN_CHANNEL_TABLE, 0);
    StopWait(wait);
    show_connection(name);
    return 0;
}

SOFT_CALLBACK(init_cancel) {
    if (event != EVENT_COMMIT) return 0;
    close_sub_panel(state().init_hndl, state().main_panel_hndl);
    return 0;
}

SOFT_CALLBACK(close) {
    if (event != EVENT_COMMIT) return 0;
    const ViStatus status = close_instrument();
    if (status < VI_SUCCESS) return status;
    enable_or_disable_ctrls(1);
    SetCtrlVal(state().main_panel_hndl, MAIN_CONNECTED, 0);
    show_connection("");
    return 0;
}

namespace {
const UiCallback kEntries[] = {
    {"initialize_panel", initialize_panel, nullptr},
    {"init_connect", init_connect, nullptr},
    {"init_cancel", init_cancel, nullptr},
    {"close", close, nullptr},
};
}  // namespace
CallbackTable init_callbacks() { return {kEntries, static_cast<int>(std::size(kEntries))}; }

}  // namespace soft
