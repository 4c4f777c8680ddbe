// The instrument selection panel: lists every KX720 of a new scan and
// connects to the one the user highlights; and MAIN_CLOSE, which ends the
// connection.

#include <cstdio>
#include <iterator>

#include "kxcmp_internal.h"
#include "soft.h"

namespace soft {

int init_hndl = 0;

namespace {

void discard_selection_panel() {
    if (init_hndl > 0) DiscardPanel(init_hndl);
    init_hndl = 0;
}

// What a failed connection attempt leaves: no session, instrument controls
// dimmed, the selection panel still open over a dimmed main panel.
void show_disconnected() {
    connected = 0;
    SetPanelAttribute(main_panel_hndl, ATTR_DIMMED, 1);
    enable_or_disable_ctrls(1);
    SetCtrlVal(main_panel_hndl, MAIN_CONNECTED, 0);
    show_connection("");
}

// A connection attempt ends the session that is open, whatever its outcome:
// a session left open behind a panel that shows another one, or none, would
// be invisible to the user and never closed.
void end_current_session() {
    if (instr_hndl == 0) return;
    close_session();
    instr_hndl = 0;
}

}  // namespace

SOFT_CALLBACK(initialize_panel) {
    if (event != EVENT_COMMIT || init_hndl > 0) return 0;
    const int handle = load_sub_panel(main_panel_hndl, INIT);
    if (handle < 0) return 0;
    init_hndl = handle;

    const ViStatus status = kxcmp_scan_chassis_bounded(la_array, slot_array, intf_array, kScanCapacity, &num_found,
                                                       &gpib_vxi);
    set_error(status);
    if (status < VI_SUCCESS) {
        MessagePopup("ERROR", "Error scanning chassis");
        SetPanelAttribute(main_panel_hndl, ATTR_DIMMED, 0);
        discard_selection_panel();
        return 0;
    }
    if (num_found == 0) {
        MessagePopup("ERROR", "No KX720 modules found");
        discard_selection_panel();
        return 0;
    }
    ClearListCtrl(handle, INIT_MODULES);
    for (int i = 0; i < num_found; ++i) {
        char label[64];
        std::snprintf(label, sizeof label, "\033p25lSlot %d\033p125lLA %d", slot_array[i], la_array[i]);
        InsertListItem(handle, INIT_MODULES, i, label, i);
    }
    DisplayPanel(handle);
    SetPanelAttribute(main_panel_hndl, ATTR_DIMMED, 1);
    return 0;
}

SOFT_CALLBACK(init_connect) {
    if (event != EVENT_COMMIT || init_hndl <= 0) return 0;
    int reset = 0;
    int id_query = 0;
    int row = -1;
    GetCtrlVal(init_hndl, INIT_RESET, &reset);
    GetCtrlVal(init_hndl, INIT_ID_QUERY, &id_query);
    GetCtrlIndex(init_hndl, INIT_MODULES, &row);
    end_current_session();
    if (row < 0 || row >= num_found) {
        MessagePopup("ERROR", "Model 720 not found");
        show_disconnected();
        return 0;
    }

    const std::string name = resource_name(row);
    const ViStatus status = kxcmp_init(name.c_str(), static_cast<ViBoolean>(id_query & 0xFFFF),
                                       static_cast<ViBoolean>(reset & 0xFFFF), &instr_hndl);
    set_error(status);
    if (status < VI_SUCCESS) {
        MessagePopup("ERROR", "Error initializing the instrument.");
        show_disconnected();
        return 0;
    }

    const int main = main_panel_hndl;
    connected = 1;
    SetCtrlVal(main, MAIN_CONNECTED, 1);
    SetCtrlVal(main, MAIN_SLOT, slot_array[row]);
    discard_selection_panel();
    SetPanelAttribute(main, ATTR_DIMMED, 0);
    enable_or_disable_ctrls(0);
    SetCtrlAttribute(main, MAIN_SLOT, ATTR_DFLT_VALUE, slot_array[row]);
    SetCtrlAttribute(main, MAIN_CONNECTED, ATTR_DFLT_VALUE, 1);
    if (reset == 1) DefaultPanel(main);
    // The read-data panel waits on this session's queue, as on the one
    // start-up opens.
    enable_event_queue();

    ViInt16 wait = 0;
    StartWait("Querying module configuration info. Please Wait...", &wait);
    read_back_configuration(false);
    SetCtrlIndex(main, MAIN_CHANNEL_TABLE, 0);
    StopWait(wait);
    show_connection(name);
    return 0;
}

SOFT_CALLBACK(init_cancel) {
    if (event != EVENT_COMMIT) return 0;
    discard_selection_panel();
    SetPanelAttribute(main_panel_hndl, ATTR_DIMMED, 0);
    return 0;
}

SOFT_CALLBACK(close) {
    if (event != EVENT_COMMIT) return 0;
    const ViStatus status = close_instrument();
    if (status < VI_SUCCESS) return status;
    enable_or_disable_ctrls(1);
    SetCtrlVal(main_panel_hndl, MAIN_CONNECTED, 0);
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
const CallbackTable kInitCallbacks{kEntries, static_cast<int>(std::size(kEntries))};

}  // namespace soft
