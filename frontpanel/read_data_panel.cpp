// The read-data panel: the latched, raw and conditioned registers on 48
// LEDs, read once or after each of the module's interrupts; and the
// number-of-interrupts panel.
//
// The interrupt wait runs inside its callback and handles no user input
// until it ends but its Stop; the LEDs are painted all the same, at the
// display's pace.

#include <cstdio>
#include <iterator>

#include "clock.h"
#include "soft.h"
#include "visa_binding.h"
#include "vxi_signals.h"

namespace soft {

namespace {

// LED k shows bit k (channel k+1) of its register.
constexpr int kLatchedLeds[kChannels] = {READ_LATCHED_1, READ_LATCHED_2, READ_LATCHED_3, READ_LATCHED_4, READ_LATCHED_5, READ_LATCHED_6, READ_LATCHED_7, READ_LATCHED_8, READ_LATCHED_9, READ_LATCHED_10, READ_LATCHED_11, READ_LATCHED_12, READ_LATCHED_13, READ_LATCHED_14, READ_LATCHED_15, READ_LATCHED_16};
constexpr int kRawLeds[kChannels] = {READ_RAW_1, READ_RAW_2, READ_RAW_3, READ_RAW_4, READ_RAW_5, READ_RAW_6, READ_RAW_7, READ_RAW_8, READ_RAW_9, READ_RAW_10, READ_RAW_11, READ_RAW_12, READ_RAW_13, READ_RAW_14, READ_RAW_15, READ_RAW_16};
constexpr int kCondLeds[kChannels] = {READ_COND_1, READ_COND_2, READ_COND_3, READ_COND_4, READ_COND_5, READ_COND_6, READ_COND_7, READ_COND_8, READ_COND_9, READ_COND_10, READ_COND_11, READ_COND_12, READ_COND_13, READ_COND_14, READ_COND_15, READ_COND_16};

constexpr ViUInt32 kEventTimeoutMs = 5000;
constexpr double kSettleSeconds = 0.5;

// The Status/ID word of a signal; 0, which is no interrupt, when it cannot be
// read.
ViUInt16 status_id_of(ViEvent event) {
    ViUInt16 status_id = 0;
    visa::viGetAttribute(event, VI_ATTR_SIGP_STATUS_ID, &status_id);
    return status_id;
}

void show_registers(int panel, ViUInt16 latched, ViUInt16 raw, ViUInt16 cond) {
    for (int k = 0; k < kChannels; ++k) {
        SetCtrlVal(panel, kLatchedLeds[k], (latched >> k) & 1);
        SetCtrlVal(panel, kRawLeds[k], (raw >> k) & 1);
        SetCtrlVal(panel, kCondLeds[k], (cond >> k) & 1);
    }
}

void show_progress(int panel, const char* stage, ViUInt32 shown) {
    char text[96];
    std::snprintf(text, sizeof text, "%s: %u of %u interrupts shown.", stage, static_cast<unsigned>(shown),
                  static_cast<unsigned>(state().num_of_interrupts));
    SetCtrlVal(panel, READ_PROGRESS, text);
}

// A popup of the wait, or its end: the clicks and keys the user gave while
// the wait kept the panels from answering are dropped first, so that none
// of them acts afterwards (or answers the popup unseen).
void wait_popup(const char* text) {
    DiscardUserInput();
    MessagePopup("ERROR", text);
}

// The end of a wait, whatever ended it.
void end_wait(int panel, const char* stage, ViUInt32 shown) {
    SetCtrlVal(panel, READ_WAIT, 0);
    SetCtrlAttribute(panel, READ_STOP, ATTR_DIMMED, 1);
    show_progress(panel, stage, shown);
}

// The event a wait is handling, known to the state while the wait runs (a
// termination signal closes it).
class HandledEvent {
public:
    HandledEvent() { state().wait_event = &event_; }
    ~HandledEvent() { state().wait_event = nullptr; }
    HandledEvent(const HandledEvent&) = delete;
    HandledEvent& operator=(const HandledEvent&) = delete;
    visa::SignalEvent& get() { return event_; }

private:
    visa::SignalEvent event_;
};

}  // namespace

SOFT_CALLBACK(read_data_panel) {
    State& s = state();
    if (event != EVENT_COMMIT || s.read_panel_hndl > 0) return 0;
    const int handle = load_sub_panel(s.main_panel_hndl, READ);
    if (handle < 0) return 0;
    s.read_panel_hndl = handle;
    ViUInt16 reg_mask = 0;
    GetCtrlVal(s.main_panel_hndl, MAIN_REG_MASK, &reg_mask);
    if (reg_mask == 0) SetCtrlAttribute(handle, READ_WAIT, ATTR_DIMMED, 1);
    DisplayPanel(handle);
    SetPanelAttribute(s.main_panel_hndl, ATTR_DIMMED, 1);
    return 0;
}

SOFT_CALLBACK(read_data_apply) {
    if (event != EVENT_COMMIT) return 0;
    const ModuleLock lock;  // this callback's driver calls
    if (!lock.held()) return 0;
    DefaultPanel(panel);
    ViUInt16 latched = 0;
    ViUInt16 raw = 0;
    ViUInt16 cond = 0;
    const ViSession session = state().instr_hndl;
    if (failed(kxcmp_query_latched_reg(session, &latched), "Error querying latched register") ||
        failed(kxcmp_read_data(session, kxcmp_READ_RAW_DATA, &raw), "Error querying Raw Data") ||
        failed(kxcmp_read_data(session, kxcmp_READ_COND_DATA, &cond), "Error querying Conditioned Data"))
        return 0;
    show_registers(panel, latched, raw, cond);
    return 0;
}

// Each of the module's interrupts that a wait takes, with its Status/ID and
// the registers read after it, comes here: into the LEDs, which the wait
// paints at the display's pace.
void interrupt_taken(ViUInt16 status_id, double taken, ViUInt16 latched, ViUInt16 raw, ViUInt16 cond) {
    record_interrupt(status_id, taken, raw, cond, latched);
    show_registers(state().read_panel_hndl, latched, raw, cond);
}

// The driver statuses of the wait are not passed to set_error: the main
// panel's error LED does not change during a wait.
//
// The panels take no input while the wait runs, except its Stop button (and
// Esc), which ends it after the event being handled. Every interrupt is
// set into the LEDs and the count, which are painted at most at the
// display's pace (the Stop button is looked at then too); the end of the
// wait is always painted.
SOFT_CALLBACK(interrupt_read) {
    if (event != EVENT_COMMIT) return 0;
    int on = 0;
    GetCtrlVal(panel, READ_WAIT, &on);
    if (on != 1) return 0;
    const ViSession session = state().instr_hndl;
    // Start-up and a connection enable the queue; the wait only empties it
    // and takes from it.
    visa::SignalQueue queue(session);
    ViUInt32 shown = 0;
    if (!queue.discard().ok()) {
        wait_popup("Error discarding the current events in queue");
        end_wait(panel, "Stopped", shown);
        return 0;
    }
    SetCtrlAttribute(panel, READ_STOP, ATTR_DIMMED, 0);
    show_progress(panel, "Waiting", shown);
    ProcessDrawEvents();
    Delay(kSettleSeconds);
    ViChar reply[kReplySize] = {};
    // The module is locked for each exchange of the wait, never across it;
    // one another program keeps from the module ends the wait (the error
    // indicator says why).
    {
        const ModuleLock lock;
        if (!lock.held()) {
            end_wait(panel, "Stopped", shown);
            return 0;
        }
        if (kxcmp_direct_io(session, "FETC:LATC?", reply) < VI_SUCCESS) {
            wait_popup("Error enabling channel 1 for interrupts");
            end_wait(panel, "Stopped", shown);
            return 0;
        }
    }
    HandledEvent taken;
    bool stopped = false;
    while (shown < state().num_of_interrupts && !stopped) {
        if (queue.wait(kEventTimeoutMs, taken.get()) < VI_SUCCESS) {
            // A Stop given while no signal came ends the wait as Stop does.
            if (ProcessCtrlInput(panel, READ_STOP) == 1) break;
            wait_popup("Error attempting to wait for interrupt events");
            end_wait(panel, "Stopped", shown);
            return 0;
        }
        interrupt_hndlr(taken.get().get());
        if (kxcmp_IS_INTERRUPT(status_id_of(taken.get().get()))) ++shown;
        taken.get().close();
        show_progress(panel, "Waiting", shown);
        if (ProcessDrawEventsPaced() == 1) stopped = ProcessCtrlInput(panel, READ_STOP) == 1;
    }
    if (shown < state().num_of_interrupts) {
        end_wait(panel, "Stopped", shown);
        ProcessDrawEvents();
        DiscardUserInput();
        return 0;
    }
    end_wait(panel, "Done", shown);
    ProcessDrawEvents();
    ViUInt16 reg_interface = 0;
    ViUInt16 reg_mask = 0;
    ViUInt16 iack_response = 0;
    ViUInt16 clear_latch = 0;
    if (const ModuleLock lock;
        lock.held() &&
        kxcmp_query_reg_interface(session, &reg_interface, &reg_mask, &iack_response, &clear_latch) < VI_SUCCESS)
        wait_popup("Error reading the register interface params");
    DiscardUserInput();
    return 0;
}

int interrupt_hndlr(ViEvent event) {
    const ViUInt16 status_id = status_id_of(event);
    if (!kxcmp_IS_INTERRUPT(status_id)) return 0;
    const double taken = kxclock::monotonic_seconds();
    ViUInt16 raw = 0;
    ViUInt16 cond = 0;
    ViUInt16 latched = 0;
    const ViSession session = state().instr_hndl;
    const ModuleLock lock;  // for this readout only
    if (!lock.held()) return 0;
    if (kxcmp_read_data(session, kxcmp_READ_RAW_DATA, &raw) < VI_SUCCESS) {
        wait_popup("Error reading the raw data register");
        return 0;
    }
    if (kxcmp_read_data(session, kxcmp_READ_COND_DATA, &cond) < VI_SUCCESS) {
        wait_popup("Error reading the conditioned data register");
        return 0;
    }
    if (kxcmp_query_latched_reg(session, &latched) < VI_SUCCESS) {
        wait_popup("Error reading the first latched register");
        return 0;
    }
    interrupt_taken(status_id, taken, latched, raw, cond);
    return 0;
}

// Centred on the read-data panel, where the user just pressed its button.
SOFT_CALLBACK(setNumOfInts) {
    if (event != EVENT_COMMIT) return 0;
    const int handle = load_sub_panel(panel, NUMINTS);
    if (handle < 0) return 0;
    SetCtrlVal(handle, NUMINTS_COUNT, state().num_of_interrupts);
    DisplayPanel(handle);
    SetPanelAttribute(panel, ATTR_DIMMED, 1);
    SetActiveCtrl(handle, NUMINTS_COUNT);
    return 0;
}

SOFT_CALLBACK(numOfInterrupts) {
    if (event != EVENT_COMMIT) return 0;
    GetCtrlVal(panel, NUMINTS_COUNT, &state().num_of_interrupts);
    int numints = panel;
    close_sub_panel(numints, state().read_panel_hndl);
    return 0;
}

SOFT_CALLBACK(read_data_done) {
    if (event != EVENT_COMMIT) return 0;
    close_sub_panel(state().read_panel_hndl, state().main_panel_hndl);
    return 0;
}

namespace {
const UiCallback kEntries[] = {
    {"read_data_panel", read_data_panel, nullptr}, {"read_data_apply", read_data_apply, nullptr},
    {"interrupt_read", interrupt_read, nullptr},   {"setNumOfInts", setNumOfInts, nullptr},
    {"numOfInterrupts", numOfInterrupts, nullptr}, {"read_data_done", read_data_done, nullptr},
};
}  // namespace
CallbackTable read_callbacks() { return {kEntries, static_cast<int>(std::size(kEntries))}; }

}  // namespace soft
