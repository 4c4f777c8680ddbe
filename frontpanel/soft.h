// The soft front panel: the routines every panel uses and the callbacks the
// forms name. The program has one thread; callbacks run one at a time from
// the user-interface event loop and every driver call is synchronous.
#pragma once

#include <span>
#include <string>

#include "Kxcmp.h"
#include "module_lock.h"
#include "soft_uir_ids.h"
#include "state.h"
#include "userint.h"

namespace soft {

inline constexpr const char* kResourceFile = "soft.uir";
// Every reply field the driver returns fits in this (1024 characters).
inline constexpr int kReplySize = kxcmp_TEXT_SIZE;

// ---- Shared routines ---------------------------------------------------------

// The entry point: returns what RunUserInterface returns, or 1 when the main
// panel cannot be shown.
int main(int argc, char** argv);
// Everything main does before it runs the event loop; false when the main
// panel cannot be shown (the popup has been shown).
bool start_up();

ViStatus auto_connect_to_first(ViSession* session);
// kxcmp_init for the panel, into `session` (the program's instr_hndl). A
// reset is sent on the open session rather than by kxcmp_init: its "*ESR?"
// check also sees the error bits an earlier client left behind (a refused
// query, an overflowed error queue), and kxcmp_init would then close the
// session, leaving set_error none to ask the error queue with, so the module
// could never be connected. Here such an instrument error is shown through
// set_error (the oldest entry of the queue) and the connection stands; any
// other failure of the reset closes the session as kxcmp_init does.
ViStatus open_module(const std::string& name, ViBoolean id_query, ViBoolean reset, ViSession* session);
// What start-up shows when no VISA library could be bound: the libraries
// tried, each with why it was refused, and what KXCMP_VISA_LIBRARY says.
std::string no_visa_library_text();
// "VXI0::24::INSTR" (or "GPIB-VXI0::24::INSTR") for entry `index` of the
// scan tables.
std::string resource_name(int index);

// The event queue the read-data panel waits on: 1000 entries, VXI signals
// queued. Popups name what failed.
void enable_event_queue();
// Event queueing off and the session closed; false (after its popup) when
// either fails.
bool close_session();
// What Quit does when a termination signal ends the program, whatever was
// running: event queueing off, the event being handled closed, the session
// closed, with no popup (nobody may be there to answer it).
void quit_on_signal(int signal_number);
// The session closed through the driver (set_error and the popup on
// failure); instr_hndl is 0 after a success. Returns the driver's status.
ViStatus close_instrument();

// A secondary panel loaded from the resource file as a child of `parent`,
// without a close button (it closes through its own buttons, which undo what
// opening it did) and centred on its parent. Returns its handle, negative
// when it cannot be loaded.
int load_sub_panel(int parent, int panel_id);
// Discards the sub-panel `handle` if it is open; it is 0 afterwards.
void discard_sub_panel(int& handle);
// The same, and the dimming that showing it put on `dimmed` lifted.
void close_sub_panel(int& handle, int dimmed);

// Shows the connection in the main window's title: the resource, the VISA
// library and what that library says it is.
void show_connection(const std::string& resource);

void enable_or_disable_ctrls(int dim);
int StartWait(const char* message, ViInt16* wait_panel);
int StopWait(ViInt16 wait_panel);
void set_error(ViStatus status);
// An entry of the module's error queue.
struct ErrorEntry {
    ViInt32 code = 0;  // 0: no error (or no entry taken)
    std::string message;
};
// set_error, also handing back the entry it took from the module's error
// queue for its popup (code 0 when it took none), for a panel that lists the
// module's errors itself.
void set_error(ViStatus status, ErrorEntry* taken);
// The module's VISA lock for the driver calls of one callback or one poll
// pass, released at the end of the scope, so that other programs sharing the
// module never fall between a command and its reply. While another program
// holds the module for longer than the lock timeout (2000 ms), the calls are
// not made: the main panel's error indicator is lit and stderr names the
// holder once, with no popup; a pass that gets the lock again clears it.
// A VISA library without locks shares nothing: the calls then go unlocked.
class ModuleLock {
public:
    ModuleLock();
    ModuleLock(const ModuleLock&) = delete;
    ModuleLock& operator=(const ModuleLock&) = delete;
    bool held() const { return held_; }

private:
    visa::ExclusiveLock lock_;
    bool held_ = false;
};

// What every panel does after a driver call: the status to set_error, then,
// when the call failed, the callback's own popup. True when it failed.
bool failed(ViStatus status, const char* text, const char* title = "ERROR");

// The 16 channels' settings read from the module into the state.
void update_globals_to_reflect_instr();
// The channel table rebuilt from the state; 1 keeps the highlighted row.
void enter_global_vals_in_rt(int keep_selection);
// The read-back of the module's whole configuration into the main panel;
// `highlight_first` highlights the first table row right after the table is
// rebuilt.
void read_back_configuration(bool highlight_first);

// The decimal number a reply starts with (kxscpi::leading_integer), cut to
// an int.
int leading_integer(const char* reply);
// Drops the line end a reply or an error text carries, for showing it as one line.
std::string one_line(const char* text);
// The row of the channel table for channel index i, from its settings.
std::string channel_row(int i);
// Shows the settings of channel index k in the channel fields.
void show_channel(int k);

// ---- Callbacks -----------------------------------------------------------------

struct CallbackTable {
    const UiCallback* entries;
    int count;
};
// Every table of the program, for registration and for the check that each
// one is named by a form.
std::span<const CallbackTable> callback_tables();
int register_callbacks();

#define SOFT_CALLBACK(name) int name(int panel, int control, int event, void* callback_data, int event_data1, int event_data2)
#define SOFT_PANEL_CALLBACK(name) int name(int panel, int event, void* callback_data, int event_data1, int event_data2)

SOFT_CALLBACK(exit_main_panel);
// Instrument selection
SOFT_CALLBACK(initialize_panel);
SOFT_CALLBACK(init_connect);
SOFT_CALLBACK(init_cancel);
SOFT_CALLBACK(close);
// Channel settings on the main panel
SOFT_CALLBACK(input_channel);
SOFT_CALLBACK(review_table);
SOFT_CALLBACK(main_update);
SOFT_CALLBACK(debounce_time);
SOFT_CALLBACK(interrupt_polarity);
// Register interface and reset
SOFT_CALLBACK(register_interface);
SOFT_CALLBACK(reset);
// About
SOFT_CALLBACK(about_panel);
SOFT_PANEL_CALLBACK(about_panel_exit);
// Status
SOFT_CALLBACK(status_panel);
SOFT_CALLBACK(poll_status_query);
SOFT_CALLBACK(cpoll_status_query);
SOFT_CALLBACK(error_query);
SOFT_CALLBACK(mask_clear);
SOFT_CALLBACK(mask_update);
SOFT_CALLBACK(status_done);
// Closes the status panel if it is open (its continuous poll then ends).
void close_status_panel();
// Direct I/O
SOFT_CALLBACK(direct_io_panel);
SOFT_CALLBACK(directio_send);
SOFT_CALLBACK(directio_done);
// Channel selection
SOFT_CALLBACK(select_channels_panel);
SOFT_CALLBACK(channels_lbox);
SOFT_CALLBACK(selectDeselectAll);
SOFT_CALLBACK(select_channel_cancel);
// Read data and interrupts
SOFT_CALLBACK(read_data_panel);
SOFT_CALLBACK(read_data_apply);
SOFT_CALLBACK(interrupt_read);
int interrupt_hndlr(ViEvent event);
// Every interrupt of the module that a wait takes, with its Status/ID word,
// when it was taken (kxclock::monotonic_seconds) and the registers read after
// it (when all three could be read), in order: shown and recorded.
void interrupt_taken(ViUInt16 status_id, double taken, ViUInt16 latched, ViUInt16 raw, ViUInt16 cond);
SOFT_CALLBACK(setNumOfInts);
SOFT_CALLBACK(numOfInterrupts);
SOFT_CALLBACK(read_data_done);
// Interrupt history
SOFT_CALLBACK(read_data_history);
SOFT_CALLBACK(history_clear);
SOFT_CALLBACK(history_export);
SOFT_CALLBACK(history_close);
// Adds an interrupt the wait took to the history (and to its window when
// open): its Status/ID, `taken` on kxclock::monotonic_seconds, and the
// registers read after it.
void record_interrupt(ViUInt16 status_id, double taken, ViUInt16 raw, ViUInt16 cond, ViUInt16 latched);

// Each panel file's table.
CallbackTable main_callbacks();
CallbackTable init_callbacks();
CallbackTable channel_callbacks();
CallbackTable module_callbacks();
CallbackTable about_callbacks();
CallbackTable status_callbacks();
CallbackTable direct_callbacks();
CallbackTable select_callbacks();
CallbackTable read_callbacks();
CallbackTable history_callbacks();

}  // namespace soft
