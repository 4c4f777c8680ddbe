// The user-interface operations on Qt 6 Widgets. Each checks its arguments
// and works through the rooms of platform/ui: the handle registry
// (registry.h), the control kinds (control_kinds.h), the resource-file loader
// (resource_file.h) and the event loop with its watchers (event_loop.h).

#include "userint.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "clock.h"
#include "timeline.h"
#include "control_kinds.h"
#include "resource_file.h"
#include "event_loop.h"
#include "registry.h"
#include "widgets.h"

// The rooms' names, for this file only.
using namespace kxui::detail;
using kxui::KxLed;
using kxui::KxTimeline;

namespace {

// ---- Values ------------------------------------------------------------------------

template <typename T>
T clamp_to(double v) {
    if (std::isnan(v)) return T{};
    if (v <= static_cast<double>(std::numeric_limits<T>::lowest())) return std::numeric_limits<T>::lowest();
    if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    if constexpr (std::is_integral_v<T>) return static_cast<T>(std::llround(v));
    return static_cast<T>(v);
}

template <typename T>
int get_number(int panel, int control, T* out) {
    if (out == nullptr) return UI_ERR_VALUE;
    Control* c = find_control(panel, control);
    if (c == nullptr) return lookup_error(panel);
    const QVariant v = c->kind->get(*c);
    if (!v.isValid()) return UI_ERR_TYPE;
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (!ok) return UI_ERR_TYPE;
    *out = clamp_to<T>(d);
    return 0;
}

int set_value(int panel, int control, const QVariant& v) {
    Control* c = find_control(panel, control);
    if (c == nullptr) return lookup_error(panel);
    Quiet quiet;
    return c->kind->set(*c, v) ? 0 : UI_ERR_TYPE;
}

QListWidget* list_of(int panel, int control, int* error) {
    Control* c = find_control(panel, control);
    if (c == nullptr) {
        *error = lookup_error(panel);
        return nullptr;
    }
    if (!is_list(*c)) {
        *error = UI_ERR_TYPE;
        return nullptr;
    }
    return static_cast<QListWidget*>(c->widget.data());
}

Control* textbox_of(int panel, int control, int* error) {
    Control* c = find_control(panel, control);
    if (c == nullptr) *error = lookup_error(panel);
    else if (!is_text_box(*c)) *error = UI_ERR_TYPE, c = nullptr;
    return c;
}

}  // namespace

// ---- Callbacks ------------------------------------------------------------------------

int RegisterCallbacks(const UiCallback* table, int count) { return registry().add_callbacks(table, count); }

// ---- Panels ---------------------------------------------------------------------------

int LoadPanel(int parent, const char* file, int panel_id) {
    ensure_application();
    Panel* parent_panel = nullptr;
    if (parent != 0 && (parent_panel = find_panel(parent)) == nullptr) return UI_ERR_NO_SUCH_PANEL;
    int status = 0;
    const Form form = read_form(file, panel_id, &status);
    if (form.widget == nullptr) return status;

    Panel panel = frame_form(form, registry().new_handle(), parent, parent_panel ? parent_panel->window.data() : nullptr);
    status = bind_controls(panel, form);
    if (status == 0) status = bind_panel_callback(panel);
    if (status != 0) {
        delete panel.window.data();
        return status;
    }
    Panel& stored = registry().add(std::move(panel));
    attach_buddies(stored);
    wire_controls(stored);
    if (stored.callback) watch_clicks(stored);
    return stored.handle;
}

int DisplayPanel(int panel) {
    Panel* p = find_panel(panel);
    if (p == nullptr) return UI_ERR_NO_SUCH_PANEL;
    p->window->show();
    p->window->raise();
    // Shown at once, even when the caller goes on working without returning
    // to the event loop (the wait message); user input waits.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return 0;
}

int DiscardPanel(int panel) {
    Panel* p = find_panel(panel);
    if (p == nullptr) return UI_ERR_NO_SUCH_PANEL;
    QPointer<QWidget> window = p->window;
    registry().forget(panel);
    // A callback of this very panel may be running: the widgets go when
    // control is back in the event loop.
    window->hide();
    window->deleteLater();
    return 0;
}

int SetPanelPos(int panel, int top, int left) {
    Panel* p = find_panel(panel);
    if (p == nullptr) return UI_ERR_NO_SUCH_PANEL;
    QWidget* w = p->window;
    w->adjustSize();
    QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1366, 768);
    QPoint pos(left, top);
    if (top == VAL_AUTO_CENTER || left == VAL_AUTO_CENTER) {
        const Panel* parent = find_panel(p->parent);
        const QRect around = parent ? parent->window->frameGeometry() : area;
        const QPoint centred = around.center() - QPoint(w->width() / 2, w->height() / 2);
        if (top == VAL_AUTO_CENTER) pos.setY(centred.y());
        if (left == VAL_AUTO_CENTER) pos.setX(centred.x());
    }
    pos.setX(std::clamp(pos.x(), area.left(), std::max(area.left(), area.right() - w->width())));
    pos.setY(std::clamp(pos.y(), area.top(), std::max(area.top(), area.bottom() - w->height())));
    w->move(pos);
    return 0;
}

int SetPanelAttribute(int panel, int attribute, int value) {
    Panel* p = find_panel(panel);
    if (p == nullptr) return UI_ERR_NO_SUCH_PANEL;
    switch (attribute) {
    case ATTR_DIMMED:
        p->form->setEnabled(value == 0);
        return 0;
    case ATTR_CLOSE_CTRL:
        if (value != 0 && p->controls.count(value) == 0) return UI_ERR_NO_SUCH_CONTROL;
        p->close_control = value;
        return 0;
    case ATTR_CLOSE_ITEM_VISIBLE: {
        // New window flags re-create the window: keep where it was put.
        const QPoint pos = p->window->pos();
        p->window->setWindowFlag(Qt::CustomizeWindowHint, value == 0);
        p->window->setWindowFlag(Qt::WindowCloseButtonHint, value != 0);
        p->window->move(pos);
        return 0;
    }
    default:
        return UI_ERR_ATTRIBUTE;
    }
}

int SetPanelAttribute(int panel, int attribute, const char* value) {
    Panel* p = find_panel(panel);
    if (p == nullptr) return UI_ERR_NO_SUCH_PANEL;
    if (attribute != ATTR_TITLE || value == nullptr) return UI_ERR_ATTRIBUTE;
    p->window->setWindowTitle(QString::fromUtf8(value));
    return 0;
}

int DefaultPanel(int panel) {
    Panel* p = find_panel(panel);
    if (p == nullptr) return UI_ERR_NO_SUCH_PANEL;
    Quiet quiet;
    for (auto& [id, c] : p->controls) {
        if (c.default_value.isValid() && !is_list(c) && !is_text_box(c)) c.kind->set(c, c.default_value);
    }
    return 0;
}

// ---- Controls -------------------------------------------------------------------------

int SetCtrlVal(int panel, int control, int value) { return set_value(panel, control, value); }
int SetCtrlVal(int panel, int control, unsigned value) { return set_value(panel, control, static_cast<double>(value)); }
int SetCtrlVal(int panel, int control, double value) {
    if (!std::isfinite(value)) return UI_ERR_VALUE;
    return set_value(panel, control, value);
}
int SetCtrlVal(int panel, int control, const char* value) {
    return set_value(panel, control, QString::fromUtf8(value ? value : ""));
}

int GetCtrlVal(int panel, int control, int* value) { return get_number(panel, control, value); }
int GetCtrlVal(int panel, int control, short* value) { return get_number(panel, control, value); }
int GetCtrlVal(int panel, int control, unsigned short* value) { return get_number(panel, control, value); }
int GetCtrlVal(int panel, int control, unsigned* value) { return get_number(panel, control, value); }
int GetCtrlVal(int panel, int control, float* value) { return get_number(panel, control, value); }
int GetCtrlVal(int panel, int control, double* value) { return get_number(panel, control, value); }

int GetCtrlVal(int panel, int control, char* value, std::size_t capacity) {
    if (value == nullptr || capacity == 0) return UI_ERR_VALUE;
    Control* c = find_control(panel, control);
    if (c == nullptr) return lookup_error(panel);
    const QVariant v = c->kind->get(*c);
    if (!v.isValid()) return UI_ERR_TYPE;
    const QByteArray text = v.toString().toUtf8();
    const auto size = static_cast<std::size_t>(text.size());
    std::size_t n = std::min(size, capacity - 1);
    // A cut never splits a character: back to the start of the one that does not fit.
    if (n < size) {
        while (n > 0 && (static_cast<unsigned char>(text[static_cast<qsizetype>(n)]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(value, text.constData(), n);
    value[n] = '\0';
    return 0;
}

int SetCtrlAttribute(int panel, int control, int attribute, int value) {
    return SetCtrlAttribute(panel, control, attribute, static_cast<double>(value));
}

int SetCtrlAttribute(int panel, int control, int attribute, double value) {
    Control* c = find_control(panel, control);
    if (c == nullptr) return lookup_error(panel);
    switch (attribute) {
    case ATTR_DIMMED:
        c->widget->setEnabled(value == 0);
        for (const auto& label : c->buddies) {
            if (label) label->setEnabled(value == 0);
        }
        return 0;
    case ATTR_ON_COLOR: {
        auto* led = qobject_cast<KxLed*>(c->widget);
        if (led == nullptr) return UI_ERR_TYPE;
        led->setOnColor(QColor::fromRgb(static_cast<QRgb>(clamp_to<int>(value)) & 0xFFFFFFu));
        return 0;
    }
    case ATTR_DFLT_VALUE:
        if (!std::isfinite(value)) return UI_ERR_VALUE;
        c->default_value = value;
        return 0;
    case ATTR_CHART_CAPACITY: {
        auto* chart = qobject_cast<KxTimeline*>(c->widget);
        if (chart == nullptr) return UI_ERR_TYPE;
        if (!(value >= 1.0)) return UI_ERR_ATTRIBUTE;
        chart->setCapacity(clamp_to<int>(value));
        return 0;
    }
    default:
        return UI_ERR_ATTRIBUTE;
    }
}

int SetCtrlIndex(int panel, int control, int index) {
    Control* c = find_control(panel, control);
    if (c == nullptr) return lookup_error(panel);
    Quiet quiet;
    if (auto* box = qobject_cast<QComboBox*>(c->widget)) {
        if (index < 0 || index >= box->count()) return UI_ERR_INDEX;
        box->setCurrentIndex(index);
        return 0;
    }
    // Text boxes: the current line, brought into view.
    if (is_text_box(*c)) {
        if (index < 0 || index >= static_cast<int>(c->lines.size())) return UI_ERR_INDEX;
        auto* box = static_cast<QPlainTextEdit*>(c->widget.data());
        box->setTextCursor(QTextCursor(box->document()->findBlockByNumber(index)));
        box->ensureCursorVisible();
        return 0;
    }
    if (!is_list(*c)) return UI_ERR_TYPE;
    auto* list = static_cast<QListWidget*>(c->widget.data());
    if (index < -1 || index >= list->count()) return UI_ERR_INDEX;
    if (index < 0) list->setCurrentRow(-1, QItemSelectionModel::Clear);
    else list->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
    return 0;
}

int GetCtrlIndex(int panel, int control, int* index) {
    if (index == nullptr) return UI_ERR_VALUE;
    Control* c = find_control(panel, control);
    if (c == nullptr) return lookup_error(panel);
    if (auto* box = qobject_cast<QComboBox*>(c->widget)) {
        *index = box->currentIndex();
        return 0;
    }
    if (is_text_box(*c)) {
        *index = c->lines.empty() ? -1 : static_cast<QPlainTextEdit*>(c->widget.data())->textCursor().blockNumber();
        return 0;
    }
    if (!is_list(*c)) return UI_ERR_TYPE;
    *index = highlighted(static_cast<QListWidget*>(c->widget.data()));
    return 0;
}

int ClearListCtrl(int panel, int control) {
    int error = 0;
    QListWidget* list = list_of(panel, control, &error);
    if (list == nullptr) return error;
    Quiet quiet;
    list->clear();
    return 0;
}

int InsertListItem(int panel, int control, int index, const char* label, int value) {
    int error = 0;
    QListWidget* list = list_of(panel, control, &error);
    if (list == nullptr) return error;
    if (index < -1 || index > list->count()) return UI_ERR_INDEX;
    Quiet quiet;
    auto* item = new QListWidgetItem(QString::fromUtf8(label ? label : ""));
    item->setData(Qt::UserRole, value);
    if (list->property("checkList").toBool()) {
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    list->insertItem(index < 0 ? list->count() : index, item);
    return 0;
}

int ReplaceListItem(int panel, int control, int index, const char* label, int value) {
    int error = 0;
    QListWidget* list = list_of(panel, control, &error);
    if (list == nullptr) return error;
    if (index < 0 || index >= list->count()) return UI_ERR_INDEX;
    Quiet quiet;
    QListWidgetItem* item = list->item(index);
    item->setText(QString::fromUtf8(label ? label : ""));
    item->setData(Qt::UserRole, value);
    return 0;
}

int GetNumListItems(int panel, int control, int* count) {
    int error = 0;
    QListWidget* list = list_of(panel, control, &error);
    if (list == nullptr) return error;
    if (count == nullptr) return UI_ERR_VALUE;
    *count = list->count();
    return 0;
}

int CheckListItem(int panel, int control, int index, int checked) {
    int error = 0;
    QListWidget* list = list_of(panel, control, &error);
    if (list == nullptr) return error;
    if (!list->property("checkList").toBool()) return UI_ERR_TYPE;
    if (index < 0 || index >= list->count()) return UI_ERR_INDEX;
    Quiet quiet;
    list->item(index)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    return 0;
}

int IsListItemChecked(int panel, int control, int index, int* checked) {
    int error = 0;
    QListWidget* list = list_of(panel, control, &error);
    if (list == nullptr) return error;
    if (!list->property("checkList").toBool()) return UI_ERR_TYPE;
    if (index < 0 || index >= list->count()) return UI_ERR_INDEX;
    if (checked == nullptr) return UI_ERR_VALUE;
    *checked = list->item(index)->checkState() == Qt::Checked ? 1 : 0;
    return 0;
}

int ResetTextBox(int panel, int control, const char* text) {
    int error = 0;
    Control* c = textbox_of(panel, control, &error);
    if (c == nullptr) return error;
    Quiet quiet;
    set_text_box(*c, QString::fromUtf8(text ? text : ""));
    return 0;
}

int InsertTextBoxLine(int panel, int control, int line, const char* text) {
    int error = 0;
    Control* c = textbox_of(panel, control, &error);
    if (c == nullptr) return error;
    const int count = static_cast<int>(c->lines.size());
    if (line < -1 || line > count) return UI_ERR_INDEX;
    Quiet quiet;
    c->lines.insert(c->lines.begin() + (line < 0 ? count : line), QString::fromUtf8(text ? text : ""));
    show_lines(*c);
    return 0;
}

int DeleteTextBoxLine(int panel, int control, int line) {
    int error = 0;
    Control* c = textbox_of(panel, control, &error);
    if (c == nullptr) return error;
    if (line < 0 || line >= static_cast<int>(c->lines.size())) return UI_ERR_INDEX;
    Quiet quiet;
    c->lines.erase(c->lines.begin() + line);
    show_lines(*c);
    return 0;
}

int GetNumTextBoxLines(int panel, int control, int* count) {
    int error = 0;
    Control* c = textbox_of(panel, control, &error);
    if (c == nullptr) return error;
    if (count == nullptr) return UI_ERR_VALUE;
    *count = static_cast<int>(c->lines.size());
    return 0;
}

int SetActiveCtrl(int panel, int control) {
    Control* c = find_control(panel, control);
    if (c == nullptr) return lookup_error(panel);
    c->widget->setFocus(Qt::OtherFocusReason);
    return 0;
}

// ---- Popups, loop, utilities --------------------------------------------------------------

int MessagePopup(const char* title, const char* text) {
    ensure_application();
    const char* t = title ? title : "";
    const char* m = text ? text : "";
    if (const auto hook = popup_hook()) {
        hook(t, m);
        return 0;
    }
    const QString qtitle = QString::fromUtf8(t);
    const bool error = qtitle.contains(QLatin1String("error"), Qt::CaseInsensitive);
    QMessageBox box(error ? QMessageBox::Warning : QMessageBox::Information, qtitle, QString::fromUtf8(m),
                    QMessageBox::Ok, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return 0;
}

int RunUserInterface() {
    ensure_application();
    return run_loop();
}

int QuitUserInterface(int code) {
    quit_loop(code);
    return 0;
}

int GetUserEvent(int wait, int* panel, int* control) {
    if (wait != 0) return UI_ERR_VALUE;
    ensure_application();
    return next_commit(panel, control) ? EVENT_COMMIT : EVENT_NONE;
}

namespace {
// The paced paints: how far apart at least, and when the last paint was.
// "Never painted" is a state of its own: a default time point is the boot
// moment, which a machine up for less than the interval has barely passed.
struct Pace {
    std::chrono::steady_clock::duration interval =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / 60));
    std::optional<std::chrono::steady_clock::time_point> last;
};
Pace& pace() {
    static Pace the_pace;
    return the_pace;
}
}  // namespace

void ProcessDrawEvents() {
    if (QCoreApplication::instance() == nullptr) return;
    pace().last = std::chrono::steady_clock::now();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

int ProcessDrawEventsPaced() {
    if (pace().last && std::chrono::steady_clock::now() - *pace().last < pace().interval) return 0;
    ProcessDrawEvents();
    return 1;
}

int ProcessCtrlInput(int panel, int control) {
    Control* c = find_control(panel, control);
    if (c == nullptr) return lookup_error(panel);
    if (c->widget == nullptr) return UI_ERR_NO_SUCH_CONTROL;
    pace().last = std::chrono::steady_clock::now();
    return input_only_for(panel, control, c->widget) ? 1 : 0;
}

namespace kxui::internal {
void set_paint_pace(double seconds) {
    pace().interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::max(seconds, 0.0)));
    pace().last.reset();
}
}  // namespace kxui::internal

void DiscardUserInput() {
    if (QCoreApplication::instance() == nullptr) return;
    drop_user_input();
}

int FindPattern(const char* text, int start, int length, const char* pattern, int case_sensitive, int from_right) {
    if (text == nullptr || pattern == nullptr || start < 0) return -1;
    const std::string_view all(text);
    if (static_cast<std::size_t>(start) > all.size()) return -1;
    std::string_view span = all.substr(static_cast<std::size_t>(start));
    if (length >= 0) span = span.substr(0, static_cast<std::size_t>(length));
    const std::string_view needle(pattern);
    if (needle.empty() || needle.size() > span.size()) return -1;
    auto same = [case_sensitive](char a, char b) {
        if (case_sensitive) return a == b;
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    const std::size_t last = span.size() - needle.size();
    for (std::size_t k = 0; k <= last; ++k) {
        const std::size_t i = from_right ? last - k : k;
        if (std::equal(needle.begin(), needle.end(), span.begin() + static_cast<std::ptrdiff_t>(i), same))
            return start + static_cast<int>(i);
    }
    return -1;
}

void Delay(double seconds) {
    if (std::isfinite(seconds) && seconds > 0) kxclock::sleep(seconds);
}
