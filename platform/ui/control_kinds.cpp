// The control kinds: one adapter per kind of control for its value and its
// user events.

#include "control_kinds.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>
#include <cmath>

#include "timeline.h"
#include "event_loop.h"
#include "widgets.h"

namespace kxui::detail {
namespace {

QVariant user_get(const Control& c) {
    const QMetaProperty p = c.widget->metaObject()->userProperty();
    return p.isValid() ? p.read(c.widget) : QVariant();
}

bool user_set(Control& c, const QVariant& v) {
    const QMetaProperty p = c.widget->metaObject()->userProperty();
    return p.isValid() && p.write(c.widget, v);
}

void no_wire(Control&, int) {}

QVariant no_get(const Control&) { return {}; }
bool no_set(Control&, const QVariant&) { return false; }

// Ring: items carry a value (the item's data, else its label as a number,
// else its index).
QVariant ring_get(const Control& c) {
    auto* box = static_cast<QComboBox*>(c.widget.data());
    return box->currentIndex() < 0 ? QVariant() : box->currentData();
}
bool ring_set(Control& c, const QVariant& v) {
    auto* box = static_cast<QComboBox*>(c.widget.data());
    const int index = box->findData(v.toInt());
    if (index < 0) return false;
    box->setCurrentIndex(index);
    return true;
}
void ring_wire(Control& c, int panel) {
    auto* box = static_cast<QComboBox*>(c.widget.data());
    for (int i = 0; i < box->count(); ++i) {
        if (box->itemData(i).isValid()) continue;
        bool ok = false;
        const int value = box->itemText(i).toInt(&ok);
        box->setItemData(i, ok ? value : i);
    }
    const int id = c.id;
    QObject::connect(box, &QComboBox::activated, box, [panel, id](int) { dispatch_control(panel, id, EVENT_COMMIT); });
}

void switch_wire(Control& c, int panel) {
    const int id = c.id;
    QObject::connect(static_cast<KxSwitch*>(c.widget.data()), &KxSwitch::flipped, c.widget,
                     [panel, id] { dispatch_control(panel, id, EVENT_COMMIT); });
}

// Clamped to the box's limits before it is written: the conversion to the
// box's own type would wrap a number beyond that type's range first.
bool numeric_set(Control& c, const QVariant& v) {
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (!ok || !std::isfinite(d)) return false;
    const double lo = c.widget->property("minimum").toDouble();
    const double hi = c.widget->property("maximum").toDouble();
    if (!user_set(c, std::clamp(d, lo, hi))) return false;
    c.committed = user_get(c);
    return true;
}
void numeric_wire(Control& c, int panel) {
    auto* box = static_cast<QAbstractSpinBox*>(c.widget.data());
    box->setKeyboardTracking(false);
    // Numbers read and typed with a decimal point whatever the user's locale,
    // as the module and the channel table write them.
    box->setLocale(QLocale::c());
    box->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    c.committed = user_get(c);
    auto* enter = new EnterWatcher(box);
    box->installEventFilter(enter);
    const int id = c.id;
    QObject::connect(box, &QAbstractSpinBox::editingFinished, box, [panel, id, enter] {
        Control* control = find_control(panel, id);
        if (control == nullptr) return;
        const bool pressed = enter->pressed;
        enter->pressed = false;
        const QVariant now = user_get(*control);
        if (!pressed && now == control->committed) return;
        control->committed = now;
        dispatch_control(panel, id, EVENT_COMMIT);
    });
}

void string_wire(Control& c, int panel) {
    const int id = c.id;
    QObject::connect(static_cast<QLineEdit*>(c.widget.data()), &QLineEdit::returnPressed, c.widget,
                     [panel, id] { dispatch_control(panel, id, EVENT_COMMIT); });
}

QVariant text_get(const Control& c) { return static_cast<QLabel*>(c.widget.data())->text(); }
bool text_set(Control& c, const QVariant& v) {
    static_cast<QLabel*>(c.widget.data())->setText(v.toString());
    return true;
}

QVariant textbox_get(const Control& c) { return static_cast<QPlainTextEdit*>(c.widget.data())->toPlainText(); }
bool textbox_set(Control& c, const QVariant& v) {
    set_text_box(c, v.toString());
    return true;
}

// List boxes: the value is the highlighted item's value.
QVariant list_get(const Control& c) {
    const auto* list = static_cast<QListWidget*>(c.widget.data());
    const int row = highlighted(list);
    return row < 0 ? QVariant() : list->item(row)->data(Qt::UserRole);
}
bool list_set(Control& c, const QVariant& v) {
    auto* list = static_cast<QListWidget*>(c.widget.data());
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->data(Qt::UserRole) == v) {
            list->setCurrentRow(i);
            return true;
        }
    }
    return false;
}
void list_wire(Control& c, int panel) {
    auto* list = static_cast<QListWidget*>(c.widget.data());
    // Items a form brings carry their index as their value.
    for (int i = 0; i < list->count(); ++i) {
        if (!list->item(i)->data(Qt::UserRole).isValid()) list->item(i)->setData(Qt::UserRole, i);
    }
    auto* delegate = new kxui::ColumnDelegate(list);
    list->setItemDelegate(delegate);
    list->setUniformItemSizes(true);
    // A form may ask for room for a number of rows ("rows"): the list is as
    // tall as that, so that a full table shows without scrolling.
    if (const int rows = list->property("rows").toInt(); rows > 0) {
        const int row_height = delegate->sizeHint(QStyleOptionViewItem(), QModelIndex()).height();
        list->setFixedHeight(rows * row_height + 2 * list->frameWidth());
    }
    // A click makes the row current before it selects it, the keyboard the
    // other way round, and a click on the row Qt made current on focus only
    // selects: whichever comes, another highlighted row is one event.
    const int id = c.id;
    const auto check = [panel, id, list] {
        Control* control = find_control(panel, id);
        if (control == nullptr) return;
        const int row = highlighted(list);
        const QModelIndex now = row < 0 ? QModelIndex() : list->model()->index(row, 0);
        if (now == control->highlighted_item) return;
        control->highlighted_item = now;
        if (row >= 0) dispatch_control(panel, id, EVENT_VAL_CHANGED);
    };
    QObject::connect(list, &QListWidget::currentRowChanged, list, check);
    QObject::connect(list, &QListWidget::itemSelectionChanged, list, check);
    QObject::connect(list, &QListWidget::itemActivated, list,
                     [panel, id](QListWidgetItem*) { dispatch_control(panel, id, EVENT_COMMIT); });
}
void checklist_wire(Control& c, int panel) {
    list_wire(c, panel);
    const int id = c.id;
    // Items a form brings get their check box, cleared.
    for (int i = 0; i < static_cast<QListWidget*>(c.widget.data())->count(); ++i) {
        QListWidgetItem* item = static_cast<QListWidget*>(c.widget.data())->item(i);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        if (!item->data(Qt::CheckStateRole).isValid()) item->setCheckState(Qt::Unchecked);
    }
    // The row whose mark the user changed becomes the highlighted one, so the
    // commit's callback finds it with GetCtrlIndex (a click on the check box
    // alone does not select in Qt).
    auto* list = static_cast<QListWidget*>(c.widget.data());
    QObject::connect(list, &QListWidget::itemChanged, list, [panel, id, list](QListWidgetItem* item) {
        if (Quiet::active()) return;
        {
            Quiet quiet;
            list->setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
        }
        dispatch_control(panel, id, EVENT_COMMIT);
    });
}

void command_wire(Control& c, int panel) {
    const int id = c.id;
    QObject::connect(static_cast<QPushButton*>(c.widget.data()), &QPushButton::clicked, c.widget,
                     [panel, id] { dispatch_control(panel, id, EVENT_COMMIT); });
}
QVariant toggle_get(const Control& c) { return static_cast<QPushButton*>(c.widget.data())->isChecked() ? 1 : 0; }
bool toggle_set(Control& c, const QVariant& v) {
    static_cast<QPushButton*>(c.widget.data())->setChecked(v.toDouble() != 0.0);
    return true;
}

constexpr Kind kRing{"ring", ring_get, ring_set, ring_wire};
constexpr Kind kSwitch{"switch", user_get, user_set, switch_wire};
constexpr Kind kNumeric{"numeric", user_get, numeric_set, numeric_wire};
constexpr Kind kLed{"led", user_get, user_set, no_wire};
constexpr Kind kListBox{"list box", list_get, list_set, list_wire};
constexpr Kind kCheckList{"check list", list_get, list_set, checklist_wire};
constexpr Kind kTextBox{"text box", textbox_get, textbox_set, no_wire};
constexpr Kind kString{"string", user_get, user_set, string_wire};
constexpr Kind kText{"text", text_get, text_set, no_wire};
constexpr Kind kCommand{"command button", no_get, no_set, command_wire};
constexpr Kind kToggle{"toggle button", toggle_get, toggle_set, command_wire};
constexpr Kind kDecoration{"decoration", no_get, no_set, no_wire};
constexpr Kind kDigitalChart{"digital chart", no_get, no_set, no_wire};

}  // namespace

const Kind* kind_of(QWidget* w) {
    if (qobject_cast<KxLed*>(w)) return &kLed;
    if (qobject_cast<KxSwitch*>(w)) return &kSwitch;
    if (qobject_cast<QComboBox*>(w)) return &kRing;
    if (qobject_cast<QSpinBox*>(w) || qobject_cast<QDoubleSpinBox*>(w)) return &kNumeric;
    if (qobject_cast<QListWidget*>(w)) return w->property("checkList").toBool() ? &kCheckList : &kListBox;
    if (qobject_cast<QPlainTextEdit*>(w)) return &kTextBox;
    if (qobject_cast<QLineEdit*>(w)) return &kString;
    if (qobject_cast<QLabel*>(w)) return &kText;
    if (auto* b = qobject_cast<QPushButton*>(w)) return b->isCheckable() ? &kToggle : &kCommand;
    if (qobject_cast<KxColumnLabel*>(w)) return &kDecoration;
    if (qobject_cast<KxTimeline*>(w)) return &kDigitalChart;
    return nullptr;
}

bool is_list(const Control& c) { return c.kind == &kListBox || c.kind == &kCheckList; }
bool is_text_box(const Control& c) { return c.kind == &kTextBox; }

void wire_controls(Panel& panel) {
    for (auto& [id, c] : panel.controls) {
        c.kind->wire(c, panel.handle);
        c.default_value = c.kind->get(c);
    }
}

// The highlighted row is the current row when it is also selected (a view
// that gains focus makes its first row current without showing it as
// chosen).
int highlighted(const QListWidget* list) {
    const QListWidgetItem* item = list->currentItem();
    return item && item->isSelected() ? list->currentRow() : -1;
}

void set_text_box(Control& c, const QString& text) {
    c.lines.clear();
    if (!text.isEmpty()) {
        for (const QString& line : text.split(QLatin1Char('\n'))) c.lines.push_back(line);
    }
    show_lines(c);
}

void show_lines(Control& c) {
    QStringList all;
    for (const QString& line : c.lines) all << line;
    static_cast<QPlainTextEdit*>(c.widget.data())->setPlainText(all.join(QLatin1Char('\n')));
}


}  // namespace kxui::detail
