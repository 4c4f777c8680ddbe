// What the test seam (ui_testing.cpp) reaches inside the operations: the
// popup hook, where the resource file is looked for, the quit request and
// the widgets behind handles. Not for the program.
#pragma once

#include <QString>
#include <QWidget>

namespace kxui::internal {

using PopupHook = void (*)(const char* title, const char* text);
// Popups go to the hook instead of a window while one is set.
void set_popup_hook(PopupHook hook);

// Relative resource-file names are found here instead of next to the program
// (empty: next to the program again).
void set_resource_dir(const QString& dir);

// Whether QuitUserInterface was called since the last clear, and its code.
bool quit_requested(int* code);
void clear_quit();

// ProcessDrawEventsPaced paints when the last paint is at least this old
// (1/60 s unless a test says otherwise; 0: every time).
void set_paint_pace(double seconds);

int panel_count();
QWidget* panel_window(int panel);
// The form inside the window: what dimming the panel disables.
QWidget* panel_form(int panel);
QWidget* control_widget(int panel, int control);

}  // namespace kxui::internal
