// The event side of the user-interface operations: the application object,
// the dispatch of what the user does to the program's callbacks, the
// watchers that turn widget events into the toolkit's events, and the
// state of the event loop (quitting, commits collected for GetUserEvent).
#pragma once

#include <QWidget>

#include "ui_internal.h"

namespace kxui::detail {

struct Panel;

// The application object, made on first use; it lives as long as the process.
void ensure_application();

// Above 0 while an operation changes widgets: what they signal then is the
// program's doing, not the user's.
class Quiet {
public:
    Quiet();
    ~Quiet();
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;
    // Whether some operation is changing widgets now.
    static bool active();
};

// A user's event on a control or a panel to its callback (none while Quiet).
void dispatch_control(int handle, int id, int event);
void dispatch_panel(int handle, int event);

// The window of a panel: closing it operates the panel's close control, if
// any, and never closes the window itself (panels go only by DiscardPanel).
class PanelWindow : public QWidget {
public:
    PanelWindow(int handle, QWidget* parent) : QWidget(parent, Qt::Window), handle_(handle) {}

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    int handle_;
};

// Return or Enter pressed in a numeric: a commit even without a change.
class EnterWatcher : public QObject {
public:
    using QObject::QObject;
    bool pressed = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override;
};

// Left clicks anywhere on the panel raise EVENT_LEFT_CLICK for its callback.
void watch_clicks(const Panel& panel);

// The event loop: runs until quit_loop; returns the code it was given.
int run_loop();
void quit_loop(int code);
// Handles the pending input; true with the oldest commit it raised.
bool next_commit(int* panel, int* control);
// Handles the pending events, dropping the mouse and keyboard input among
// them.
void drop_user_input();
// Handles the pending events with only `widget`, control `id` of panel
// `handle`, taking input: clicks on it, and Esc in its window, which
// operates it. Other mouse and keyboard input is dropped, window closes
// ignored. True when the control was operated meanwhile.
bool input_only_for(int handle, int id, QWidget* widget);

// Where popups go instead of a window while the test seam has set it.
kxui::internal::PopupHook popup_hook();

}  // namespace kxui::detail
