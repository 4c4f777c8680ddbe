// The resource-file loader: resource files ("soft.uir") found and opened
// once, a panel's form read from one, and the steps that make the form a
// panel of the registry.
#pragma once

#include <QString>
#include <QWidget>

#include <map>

#include "registry.h"

namespace kxui::detail {

struct FormEntry {
    QString panel;  // the form's object name
    QString file;   // its file inside the resource file
};

// What the index of a resource file lists: its panels and their controls,
// by identifier.
struct ResourceFile {
    QString root;  // where rcc's files appear, ":" + root + "/..."
    std::map<int, FormEntry> panels;
    std::map<int, QString> controls;
};

// A form read from a resource file, not yet a panel.
struct Form {
    QWidget* widget = nullptr;  // owned by the caller
    const ResourceFile* file = nullptr;
    int panel_id = 0;
    QString name;
};

// Panel `panel_id` of `file`; widget nullptr and *status UI_ERR_FILE or
// UI_ERR_FORM when it cannot be read.
Form read_form(const char* file, int panel_id, int* status);
// A new panel around the form, in a window that is a child of
// `parent_window` (top-level when nullptr); the window owns the form.
Panel frame_form(const Form& form, int handle, int parent, QWidget* parent_window);
// Each control the file lists for the panel bound to its widget and kind and
// to the callback it names; UI_ERR_FORM or UI_ERR_CALLBACK when one cannot be.
int bind_controls(Panel& panel, const Form& form);
// The callback the form names for the panel itself; UI_ERR_CALLBACK when the
// program has none by that name.
int bind_panel_callback(Panel& panel);
// The labels that are a control's buddy are dimmed with it.
void attach_buddies(Panel& panel);

}  // namespace kxui::detail
