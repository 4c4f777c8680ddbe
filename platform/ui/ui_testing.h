// Test seam of the user-interface operations: popups recorded and closed
// without a person, controls operated as a user operates them (the same Qt
// event path as a click, a key press or an edit), panels rendered to PNG.
// Only tests link it (it needs Qt Test).
#pragma once

#include <string>
#include <vector>

class QWidget;

namespace kxui_test {

struct Popup {
    std::string title;
    std::string text;
    // The titles of the windows on screen when it appeared, in no order.
    std::vector<std::string> windows;
};

// From now on popups are recorded and return at once instead of waiting for
// a person.
void record_popups();
std::vector<Popup> popups();
void clear_popups();

// Where relative resource-file names are found ("" restores next to the program).
void set_resource_dir(const std::string& dir);

// Whether QuitUserInterface was called since clear_quit, and with which code.
bool quit_requested(int* code = nullptr);
void clear_quit();

// How far apart ProcessDrawEventsPaced paints at least (seconds; 0 paints
// every time, 1.0 / 60 is the program's pace).
void set_paint_pace(double seconds);

// Panels loaded and not discarded.
int open_panels();
// Deletes the widgets of discarded panels now (the event loop does it otherwise).
void flush();

QWidget* widget(int panel, int control);
QWidget* window(int panel);

// ---- As a user --------------------------------------------------------------

// A left click in the middle of the control (buttons, switches, toggles).
void click(int panel, int control);
// Picks item `index` of a ring from its drop-down list, or clicks row
// `index` of a list box.
void choose(int panel, int control, int index);
// Clicks the check box of row `index` of a check list.
void toggle_check(int panel, int control, int index);
// Selects the field's text, types `text`, then presses Enter (or, with
// press_enter false, leaves the field as a click elsewhere does).
void type_into(int panel, int control, const std::string& text, bool press_enter = true);
// Presses a key on the control (Qt::Key values).
void press_key(int panel, int control, int key);
// A left click on the panel's background.
void click_panel(int panel);
// The window manager's close button.
void close_window(int panel);
// The window manager resizes the (shown) window to width x height: within
// the smallest and largest size the window asks for, or, with
// honour_hints false, as a window manager that ignores them.
void resize_window(int panel, int width, int height, bool honour_hints = true);
// The next file dialog (FileSelectPopup) is answered as a user answers it:
// `path` typed into its name field and Save clicked (an empty path: Cancel).
// A question it then asks (whether to replace a file) is answered Yes when
// `replace`, else No, and the dialog is then cancelled.
void answer_file_dialog(const std::string& path, bool replace = true);
// The questions the answered dialogs asked since answer_file_dialog.
std::vector<std::string> file_dialog_questions();

// ---- Looking ----------------------------------------------------------------

// The labels of a list box, as the program wrote them (escapes included).
std::vector<std::string> list_labels(int panel, int control);
// The highlighted row of a list box (-1 none).
int highlighted_row(int panel, int control);
bool is_dimmed(int panel, int control);
bool panel_dimmed(int panel);
bool is_visible(int panel);
std::string title(int panel);
// The on-colour of an LED, 0xRRGGBB.
int led_color(int panel, int control);
// Renders the panel as it is on screen into a PNG file.
bool render_png(int panel, const std::string& path);

}  // namespace kxui_test
