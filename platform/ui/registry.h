// The handle registry of the user-interface operations: the panels that are
// loaded, keyed by the handle LoadPanel gave them, their controls keyed by
// identifier, and the callbacks that forms may name.
#pragma once

#include <QHash>
#include <QLabel>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <map>
#include <vector>

#include "userint.h"

namespace kxui::detail {

struct Kind;

struct Control {
    int id = 0;
    QPointer<QWidget> widget;
    const Kind* kind = nullptr;
    CtrlCallbackPtr callback = nullptr;
    QVariant default_value;
    QVariant committed;                      // numerics: the value of the last commit or set
    QPersistentModelIndex highlighted_item;  // lists: the row last highlighted
    std::vector<QString> lines;              // text boxes
    std::vector<QPointer<QLabel>> buddies;   // labels dimmed with the control
};

struct Panel {
    int handle = 0;
    int parent = 0;
    QString name;
    QPointer<QWidget> window;  // the panel's window (a PanelWindow)
    QPointer<QWidget> form;    // the form inside it: what dimming the panel disables
    std::map<int, Control> controls;
    PanelCallbackPtr callback = nullptr;
    int close_control = 0;
};

class Registry {
public:
    // The loaded panel `handle`; nullptr when there is none (or its window
    // is gone).
    Panel* find_panel(int handle);
    Control* find_control(int handle, int id);
    // The status of an operation on (panel, control) that found no control.
    int lookup_error(int handle);

    // Handles are never given twice.
    int new_handle() { return next_handle_++; }
    Panel& add(Panel panel);
    // The panel and, first, its child panels.
    void forget(int handle);
    // Panels whose window still exists.
    int count() const;

    // UI_ERR_CALLBACK when a name is taken by another entry, or an entry sets
    // both or neither of its pointers.
    int add_callbacks(const UiCallback* table, int count);
    // The entry registered as `name`; nullptr when none is.
    const UiCallback* callback(const QString& name) const;

private:
    std::map<int, Panel> panels_;
    int next_handle_ = 1;
    QHash<QString, const UiCallback*> callbacks_;
};

// The one registry of the process.
Registry& registry();

inline Panel* find_panel(int handle) { return registry().find_panel(handle); }
inline Control* find_control(int handle, int id) { return registry().find_control(handle, id); }
inline int lookup_error(int handle) { return registry().lookup_error(handle); }

}  // namespace kxui::detail
