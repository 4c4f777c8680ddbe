// The control kinds: how each kind of control holds its value as the
// program sees it and raises its events. The one place that looks at widget
// classes is kind_of.
#pragma once

#include <QListWidget>
#include <QVariant>
#include <QWidget>

#include "registry.h"

namespace kxui::detail {

struct Kind {
    const char* name;
    // The value as the program sees it; invalid when the kind has none.
    QVariant (*get)(const Control&);
    // Sets it from the program (raising no event); false when not representable.
    bool (*set)(Control&, const QVariant&);
    // Connects the widget's user actions to the dispatch.
    void (*wire)(Control&, int panel);
};

// The kind of a form's widget; nullptr when it is none of them.
const Kind* kind_of(QWidget* widget);
bool is_list(const Control& c);
bool is_text_box(const Control& c);

// Connects every control of a stored panel and takes its value as the
// default that DefaultPanel restores.
void wire_controls(Panel& panel);

// List boxes: the highlighted row (current and selected), -1 when none.
int highlighted(const QListWidget* list);
// Text boxes: their lines replaced by the lines of `text`, and shown.
void set_text_box(Control& c, const QString& text);
// Text boxes: the lines shown again after a change.
void show_lines(Control& c);

}  // namespace kxui::detail
