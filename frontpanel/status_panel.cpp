// The status panel: the status byte and the standard event status register
// bit by bit, polled once or continuously, one error-queue entry at a time,
// and the three enable masks. It leaves the main panel usable; only the
// error LED is dimmed while it is open.

#include <cstdio>
#include <iterator>

#include "soft.h"

namespace soft {

namespace {

struct LedBit {
    int control;
    ViInt32 bit;
};

constexpr LedBit kStatusByteLeds[] = {
    {STATUS_STB_EAV, 0x04}, {STATUS_STB_MAV, 0x10}, {STATUS_STB_ESB, 0x20},
    {STATUS_STB_RQS, 0x40}, {STATUS_STB_OPER, 0x80},
};
constexpr LedBit kEventStatusLeds[] = {
    {STATUS_ESR_OPC, 0x01}, {STATUS_ESR_RQC, 0x02}, {STATUS_ESR_QYE, 0x04}, {STATUS_ESR_DDE, 0x08},
    {STATUS_ESR_EXE, 0x10}, {STATUS_ESR_CME, 0x20}, {STATUS_ESR_URQ, 0x40}, {STATUS_ESR_PON, 0x80},
};
// Dimmed while the continuous poll runs.
constexpr int kPollDimmed[] = {STATUS_POLL, STATUS_ERROR_QUERY, STATUS_MASK_CLEAR, STATUS_MASK_UPDATE, STATUS_DONE};

// The LEDs stay lit; their colour tells the bit: green 1, red 0.
template <std::size_t N>
void colour(int panel, const LedBit (&leds)[N], ViInt32 value) {
    for (const LedBit& led : leds) SetCtrlAttribute(panel, led.control, ATTR_ON_COLOR, value & led.bit ? VAL_GREEN : VAL_RED);
}

// Reads one register into its number and LEDs; false (after the popup) when
// the read fails.
template <std::size_t N>
bool show_register(int panel, ViInt16 selector, int value_control, const LedBit (&leds)[N]) {
    ViInt32 value = 0;
    if (failed(kxcmp_query_device_status_reg(state().instr_hndl, selector, &value),
               "Error querying device status register"))
        return false;
    SetCtrlVal(panel, value_control, static_cast<int>(value));
    colour(panel, leds, value);
    return true;
}

// The status byte first: the driver's own "*ESR?" after it clears the event
// status register, which then shows what was set since. Under the module's
// lock; a pass another program keeps from the module shows nothing new and
// leaves the poll running.
bool poll_once(int panel) {
    const ModuleLock lock;
    if (!lock.held()) return true;
    return show_register(panel, kxcmp_STB_REG, STATUS_STB_VALUE, kStatusByteLeds) &&
           show_register(panel, kxcmp_ESR_REG, STATUS_ESR_VALUE, kEventStatusLeds);
}

void dim_poll_buttons(int panel, int dim) {
    for (int control : kPollDimmed) SetCtrlAttribute(panel, control, ATTR_DIMMED, dim);
}

}  // namespace

SOFT_CALLBACK(status_panel) {
    State& s = state();
    if (event != EVENT_COMMIT || s.status_model_hndl > 0) return 0;
    const int handle = load_sub_panel(s.main_panel_hndl, STATUS);
    if (handle < 0) return 0;
    s.status_model_hndl = handle;
    DisplayPanel(handle);
    SetCtrlAttribute(s.main_panel_hndl, MAIN_ERROR, ATTR_DIMMED, 1);
    return 0;
}

SOFT_CALLBACK(poll_status_query) {
    if (event != EVENT_COMMIT) return 0;
    poll_once(panel);
    return 0;
}

SOFT_CALLBACK(cpoll_status_query) {
    if (event != EVENT_COMMIT) return 0;
    int on = 0;
    GetCtrlVal(panel, STATUS_CONTINUOUS, &on);
    // Switching the toggle off is noticed by the running loop.
    if (on != 1) return 0;
    dim_poll_buttons(panel, 1);
    while (true) {
        int event_panel = 0;
        int event_control = 0;
        if (GetUserEvent(0, &event_panel, &event_control) == EVENT_COMMIT && event_panel == panel &&
            event_control == STATUS_CONTINUOUS) {
            GetCtrlVal(panel, STATUS_CONTINUOUS, &on);
            if (on == 0) break;
        }
        // Closed meanwhile (the program is quitting).
        if (state().status_model_hndl != panel) return 0;
        if (!poll_once(panel)) break;
        if (GetCtrlVal(panel, STATUS_CONTINUOUS, &on) < 0 || on == 0) break;
    }
    dim_poll_buttons(panel, 0);
    return 0;
}

SOFT_CALLBACK(error_query) {
    if (event != EVENT_COMMIT) return 0;
    ViInt32 code = 0;
    ViChar message[kReplySize] = {};
    const ModuleLock lock;
    if (!lock.held()) return 0;
    if (failed(kxcmp_error_query(state().instr_hndl, &code, message), "Error querying System Error Queue")) return 0;
    char text[kReplySize + 16];
    std::snprintf(text, sizeof text, "%d, %s", static_cast<int>(code), one_line(message).c_str());
    SetCtrlVal(panel, STATUS_ERROR_TEXT, text);
    return 0;
}

SOFT_CALLBACK(mask_clear) {
    if (event != EVENT_COMMIT) return 0;
    const ModuleLock lock;
    if (!lock.held()) return 0;
    if (failed(kxcmp_set_status_mask(state().instr_hndl, 0, 0, 0), "Error querying the Status Masks")) return 0;
    SetCtrlVal(panel, STATUS_SRE_MASK, 0);
    SetCtrlVal(panel, STATUS_OPER_MASK, 0);
    SetCtrlVal(panel, STATUS_ESE_MASK, 0);
    return 0;
}

SOFT_CALLBACK(mask_update) {
    if (event != EVENT_COMMIT) return 0;
    ViInt16 sre = 0;
    ViInt16 ese = 0;
    ViInt16 oper = 0;
    GetCtrlVal(panel, STATUS_SRE_MASK, &sre);
    GetCtrlVal(panel, STATUS_ESE_MASK, &ese);
    GetCtrlVal(panel, STATUS_OPER_MASK, &oper);
    const ModuleLock lock;
    if (!lock.held()) return 0;
    failed(kxcmp_set_status_mask(state().instr_hndl, sre, ese, oper), "Error setting the Status Masks");
    return 0;
}

void close_status_panel() {
    State& s = state();
    if (s.status_model_hndl <= 0) return;
    DiscardPanel(s.status_model_hndl);
    s.status_model_hndl = 0;
    SetCtrlAttribute(s.main_panel_hndl, MAIN_ERROR, ATTR_DIMMED, 0);
}

// Only the error LED is un-dimmed: the status panel never dims the main
// panel, so lifting that would end another sub-panel's dimming.
SOFT_CALLBACK(status_done) {
    if (event != EVENT_COMMIT) return 0;
    close_status_panel();
    return 0;
}

namespace {
const UiCallback kEntries[] = {
    {"status_panel", status_panel, nullptr},   {"poll_status_query", poll_status_query, nullptr},
    {"cpoll_status_query", cpoll_status_query, nullptr}, {"error_query", error_query, nullptr},
    {"mask_clear", mask_clear, nullptr},       {"mask_update", mask_update, nullptr},
    {"status_done", status_done, nullptr},
};
}  // namespace
CallbackTable status_callbacks() { return {kEntries, static_cast<int>(std::size(kEntries))}; }

}  // namespace soft
