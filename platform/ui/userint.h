// The user-interface operations the soft front panel calls, on Qt 6 Widgets.
//
// Panels are Qt Designer forms packed into one resource file ("soft.uir",
// made at build time by kx_add_uir in platform/ui/uir.cmake). A panel is
// addressed by the handle LoadPanel returns, a control by the identifier the
// generated header gives it; every identifier names exactly one control of
// one panel, so a control passed with the wrong panel is refused.
//
// Every operation returns 0 (or a count, index or handle) on success and a
// negative UI_ERR_* on failure; none throws. Callbacks run on the thread that
// runs the operations, one at a time, from RunUserInterface, MessagePopup's
// nested loop or GetUserEvent. Changing a control from the program never
// raises an event: only what a user does raises one.
//
// The first operation that needs the window system connects to it. Where no
// display can be opened (DISPLAY unset or unreachable), it prints one line
// saying so on stderr and ends the process with status 2.
#pragma once

#include <cstddef>

// ---- Errors --------------------------------------------------------------

enum {
    UI_ERR_NO_SUCH_PANEL = -1,    // not a handle of a panel that is loaded
    UI_ERR_NO_SUCH_CONTROL = -2,  // not a control of that panel
    UI_ERR_FILE = -3,             // resource file missing or damaged
    UI_ERR_FORM = -4,             // a form in the file is missing or damaged
    UI_ERR_CALLBACK = -5,         // a form names a callback the program lacks
    UI_ERR_TYPE = -6,             // the operation does not apply to that control
    UI_ERR_INDEX = -7,            // list index out of range
    UI_ERR_ATTRIBUTE = -8,        // attribute unknown or value out of range
    UI_ERR_VALUE = -9,            // value not representable (NaN, infinity)
};

// ---- Events and callbacks --------------------------------------------------

enum {
    EVENT_NONE = 0,
    EVENT_COMMIT = 1,       // button, switch, ring, numeric, string, check mark
    EVENT_VAL_CHANGED = 2,  // another row of a list box highlighted
    EVENT_LEFT_CLICK = 3,   // left mouse button on a panel (panel callbacks)
};

using CtrlCallbackPtr = int (*)(int panel, int control, int event, void* callback_data, int event_data1,
                                int event_data2);
using PanelCallbackPtr = int (*)(int panel, int event, void* callback_data, int event_data1, int event_data2);

// One entry of the program's callback table: a form names a callback by
// `name` (the dynamic property "callback" of a control or of the panel);
// exactly one of `control` and `panel` is set.
struct UiCallback {
    const char* name;
    CtrlCallbackPtr control;
    PanelCallbackPtr panel;
};

// Adds a table to the callbacks LoadPanel binds by name. Tables must outlive
// every panel. Returns UI_ERR_CALLBACK when a name is registered twice.
int RegisterCallbacks(const UiCallback* table, int count);

// ---- Panels ----------------------------------------------------------------

// Attributes of panels and controls.
enum {
    ATTR_DIMMED = 1,             // panel or control: 1 dimmed (no input), 0 usable
    ATTR_CLOSE_CTRL = 2,         // panel: control that closing the window operates
    ATTR_CLOSE_ITEM_VISIBLE = 3, // panel: 0 removes the window's close button
    ATTR_ON_COLOR = 4,           // LED: colour when lit, 0xRRGGBB
    ATTR_DFLT_VALUE = 5,         // control: the value DefaultPanel restores
    ATTR_TITLE = 6,              // panel: window title (SetPanelAttribute with text)
    ATTR_CHART_CAPACITY = 7,     // digital chart: how many of the newest samples it keeps (at least 1)
};

enum { VAL_AUTO_CENTER = -1 };
enum { VAL_GREEN = 0x00FF00, VAL_RED = 0xFF0000 };

// Loads panel `panel_id` of `file` (relative names are found next to the
// program) as a top-level panel (parent 0) or a child window of `parent`.
// Returns a handle > 0; the panel is hidden until DisplayPanel.
int LoadPanel(int parent, const char* file, int panel_id);
int DisplayPanel(int panel);
// Destroys the panel with its controls and its child panels.
int DiscardPanel(int panel);
// VAL_AUTO_CENTER for both centres the panel on its parent, or on the screen.
int SetPanelPos(int panel, int top, int left);
int SetPanelAttribute(int panel, int attribute, int value);
int SetPanelAttribute(int panel, int attribute, const char* value);
// Every control back to its default value (the form's, or ATTR_DFLT_VALUE).
// List boxes and text boxes keep their contents.
int DefaultPanel(int panel);

// ---- Controls --------------------------------------------------------------

// Values are converted to and from the control's own type; numbers are
// clamped to the control's limits (and to the target type's range), texts
// are cut to a string control's length limit.
int SetCtrlVal(int panel, int control, int value);
int SetCtrlVal(int panel, int control, unsigned value);
int SetCtrlVal(int panel, int control, double value);
int SetCtrlVal(int panel, int control, const char* value);

int GetCtrlVal(int panel, int control, int* value);
int GetCtrlVal(int panel, int control, short* value);
int GetCtrlVal(int panel, int control, unsigned short* value);
int GetCtrlVal(int panel, int control, unsigned* value);
int GetCtrlVal(int panel, int control, float* value);
int GetCtrlVal(int panel, int control, double* value);
// Texts: at most capacity - 1 bytes and a terminator.
int GetCtrlVal(int panel, int control, char* value, std::size_t capacity);
template <std::size_t N>
int GetCtrlVal(int panel, int control, char (&value)[N]) {
    return GetCtrlVal(panel, control, value, N);
}

int SetCtrlAttribute(int panel, int control, int attribute, int value);
int SetCtrlAttribute(int panel, int control, int attribute, double value);

// Rings and list boxes: the selected (highlighted) item, zero-based; -1 when
// none.
int SetCtrlIndex(int panel, int control, int index);
int GetCtrlIndex(int panel, int control, int* index);

// List boxes and check lists. Labels may hold column escapes "\033p<n>l": the
// text after one starts n pixels from the row's left edge.
int ClearListCtrl(int panel, int control);
int InsertListItem(int panel, int control, int index, const char* label, int value);  // index -1 appends
int ReplaceListItem(int panel, int control, int index, const char* label, int value);
int GetNumListItems(int panel, int control, int* count);
int CheckListItem(int panel, int control, int index, int checked);
int IsListItemChecked(int panel, int control, int index, int* checked);

// Text boxes, line by line.
int ResetTextBox(int panel, int control, const char* text);
int InsertTextBoxLine(int panel, int control, int line, const char* text);  // line -1 appends
int DeleteTextBoxLine(int panel, int control, int line);
int GetNumTextBoxLines(int panel, int control, int* count);

int SetActiveCtrl(int panel, int control);

// Digital charts (KxTimeline in a form): rows of one-bit signals drawn as
// steps along a time axis, as a logic analyser shows them. Sample k's bit r
// is row r's value from the sample's time until the next sample's; each
// sample is one step, its number and time shown on hover. The chart keeps
// the newest ATTR_CHART_CAPACITY samples, scrolls and zooms, and while its
// view reaches the newest sample it follows the samples that come.
struct DigitalSample {
    unsigned long long number;  // shown on hover
    double seconds;             // not before the previous sample's
    unsigned long long bits;
};
// Appends samples after those the chart has. Cheap enough to call for each
// one as it comes: the chart repaints at most about 30 times a second (a
// loop that never returns to the event loop shows it through
// ProcessDrawEvents) and shows the last one once the event loop runs.
int PlotDigitalSamples(int panel, int control, const DigitalSample* samples, int count);
int ClearDigitalChart(int panel, int control);
// How many samples the chart holds now.
int GetNumDigitalSamples(int panel, int control, int* count);

// ---- Popups, event loop, utilities -----------------------------------------

// Modal: returns when the user has closed it.
int MessagePopup(const char* title, const char* text);

enum { VAL_NO_FILE_SELECTED = 0, VAL_EXISTING_FILE_SELECTED = 1, VAL_NEW_FILE_SELECTED = 2 };
// Modal: a dialog for naming a file to write. It opens in `directory` (""
// the current one) with `file` proposed; `filters` lists the kinds of file
// ("CSV file (*.csv);;VCD file (*.vcd)"), and a name typed without a suffix
// gets the first suffix of the kind chosen. Naming a file that exists asks
// the user first whether to replace it. Returns VAL_NEW_FILE_SELECTED or
// VAL_EXISTING_FILE_SELECTED with the path in `path` (at most capacity - 1
// bytes), or VAL_NO_FILE_SELECTED when the user cancels or the path does
// not fit.
int FileSelectPopup(const char* directory, const char* file, const char* filters, const char* title, char* path,
                    std::size_t capacity);

// Dispatches callbacks until QuitUserInterface; returns its code.
int RunUserInterface();
int QuitUserInterface(int code);

// Handles the input that is pending (running the callbacks it raises) and
// returns at once: EVENT_COMMIT with the panel and control of the oldest
// commit raised meanwhile, or EVENT_NONE. Only wait 0 is supported.
int GetUserEvent(int wait, int* panel, int* control);

// Paints what changed since the last paint without handling user input, so
// that a loop that never returns to the event loop still shows its results.
void ProcessDrawEvents();

// Drops the mouse and keyboard input that is waiting, unhandled: what the
// user did while a callback kept the event loop waiting (an interrupt wait)
// has no effect afterwards.
void DiscardUserInput();

// ProcessDrawEvents at the display's pace: paints only when the last paint
// (of either operation) is at least 1/60 s old, and returns 1 then; returns 0
// at once otherwise, the changes still waiting. A loop that shows results
// faster than an eye can follow calls it after each result and
// ProcessDrawEvents once at its end, so that the final state is shown.
int ProcessDrawEventsPaced();

// Handles the events that are waiting, painting included, while a callback
// keeps the event loop waiting (an interrupt wait), with one control left
// usable: a click on control `control` of `panel`, or Esc pressed in that
// panel, operates it (its callback runs when it has one, and only when it is
// not dimmed). All other mouse and keyboard input is dropped unhandled and
// window close buttons do nothing, so every other control stays inert.
// Returns 1 when the control was operated, 0 when not, or a UI_ERR_*.
int ProcessCtrlInput(int panel, int control);

// The termination signals (SIGTERM, SIGINT, SIGHUP) end the program in
// order: the signal only marks itself (nothing else is safe in a signal
// handler), and the next time events are handled (the event loop, a popup,
// GetUserEvent, ProcessCtrlInput) `handler` is called with the signal's
// number, whatever callback is running; the process then exits with status
// 128 + that number. A second signal before that ends the process at once
// with 128 + its own number. Returns 0, or UI_ERR_VALUE when the handlers
// cannot be installed.
using TerminationHandlerPtr = void (*)(int signal_number);
int HandleTerminationSignals(TerminationHandlerPtr handler);

// Index of the first occurrence of `pattern` in text[start, start+length)
// (length -1: to the end), or -1. from_right searches backwards.
int FindPattern(const char* text, int start, int length, const char* pattern, int case_sensitive,
                int from_right);

// Blocking pause (through the clock seam, so tests can run it on virtual time).
void Delay(double seconds);
