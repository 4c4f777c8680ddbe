// The user-interface operations on Qt 6 Widgets: a registry of loaded panels
// keyed by handle, one adapter per control kind, and the dispatch of user
// events to the program's callbacks.

#include "userint.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMetaProperty>
#include <QPersistentModelIndex>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QResource>
#include <QScreen>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextCursor>
#include <QUiLoader>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <string_view>
#include <vector>

#include "clock.h"
#include "ui_internal.h"
#include "widgets.h"

namespace {

using kxui::KxColumnLabel;
using kxui::KxLed;
using kxui::KxSwitch;

// ---- State ------------------------------------------------------------------

struct Control;

// How one kind of control holds its value and raises its events.
struct Kind {
    const char* name;
    // The value as the program sees it; invalid when the kind has none.
    QVariant (*get)(const Control&);
    // Sets it from the program (raising no event); false when not representable.
    bool (*set)(Control&, const QVariant&);
    // Connects the widget's user actions to the dispatch.
    void (*wire)(Control&, int panel);
};

struct Control {
    int id = 0;
    QPointer<QWidget> widget;
    const Kind* kind = nullptr;
    CtrlCallbackPtr callback = nullptr;
    QVariant default_value;
    QVariant committed;           // numerics: the value of the last commit or set
    QPersistentModelIndex highlighted_item;  // lists: the row last highlighted
    std::vector<QString> lines;   // text boxes
    std::vector<QPointer<QLabel>> buddies;  // labels dimmed with the control
};

class PanelWindow;

struct Panel {
    int handle = 0;
    int parent = 0;
    QString name;
    QPointer<PanelWindow> window;
    QPointer<QWidget> form;
    std::map<int, Control> controls;
    PanelCallbackPtr callback = nullptr;
    int close_control = 0;
};

std::map<int, Panel> g_panels;
int g_next_handle = 1;
QHash<QString, const UiCallback*> g_callbacks;
kxui::internal::PopupHook g_popup_hook = nullptr;
QString g_resource_dir;
bool g_quit_requested = false;
int g_quit_code = 0;
bool g_running = false;
// Above 0 while an operation changes widgets: what they signal then is the
// program's doing, not the user's.
int g_quiet = 0;
// Above 0 inside GetUserEvent: commits are also queued for it.
int g_collecting = 0;
std::deque<std::pair<int, int>> g_commits;

struct Quiet {
    Quiet() { ++g_quiet; }
    ~Quiet() { --g_quiet; }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;
};

void ensure_application() {
    if (QApplication::instance() != nullptr) return;
    static int argc = 1;
    static char name[] = "soft";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);  // lives as long as the process
    QApplication::setQuitOnLastWindowClosed(false);
}

Panel* find_panel(int handle) {
    const auto it = g_panels.find(handle);
    return it == g_panels.end() || it->second.window.isNull() ? nullptr : &it->second;
}

Control* find_control(int handle, int id, Panel** panel_out = nullptr) {
    Panel* panel = find_panel(handle);
    if (panel == nullptr) return nullptr;
    const auto it = panel->controls.find(id);
    if (it == panel->controls.end() || it->second.widget.isNull()) return nullptr;
    if (panel_out) *panel_out = panel;
    return &it->second;
}

// The status of an operation on (panel, control).
int lookup_error(int handle) { return find_panel(handle) ? UI_ERR_NO_SUCH_CONTROL : UI_ERR_NO_SUCH_PANEL; }

// ---- Dispatch -----------------------------------------------------------------

void dispatch_control(int handle, int id, int event) {
    if (g_quiet > 0) return;
    Control* control = find_control(handle, id);
    if (control == nullptr) return;
    if (event == EVENT_COMMIT && g_collecting > 0) g_commits.emplace_back(handle, id);
    if (control->callback) control->callback(handle, id, event, nullptr, 0, 0);
}

void dispatch_panel(int handle, int event) {
    if (g_quiet > 0) return;
    Panel* panel = find_panel(handle);
    // A dimmed panel takes no input: its widgets ignore the press, but the
    // watcher sees it before they do.
    if (panel && panel->callback && panel->form && panel->form->isEnabled())
        panel->callback(handle, event, nullptr, 0, 0);
}

// The window of a panel: closing it operates the panel's close control, if
// any, and never closes the window itself (panels go only by DiscardPanel).
class PanelWindow : public QWidget {
public:
    PanelWindow(int handle, QWidget* parent) : QWidget(parent, Qt::Window), handle_(handle) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        Panel* panel = find_panel(handle_);
        if (panel && panel->close_control != 0) {
            Control* control = find_control(handle_, panel->close_control);
            if (control && control->widget->isEnabled()) dispatch_control(handle_, panel->close_control, EVENT_COMMIT);
        }
    }

private:
    int handle_;
};

// Left clicks anywhere on a panel with a panel callback. The watcher sits on
// every widget of the panel; a press that one widget ignores travels on to
// its parents with the same time stamp, so a press counts once. (Waiting for
// the release instead loses clicks: the release of a press that opens a
// ring's list or a popup goes to that window.)
class ClickWatcher : public QObject {
public:
    ClickWatcher(int handle, QObject* parent) : QObject(parent), handle_(handle) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress) return false;
        const auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() != Qt::LeftButton || (counted_ && press->timestamp() == last_)) return false;
        counted_ = true;
        last_ = press->timestamp();
        // The callback may discard the panel: DiscardPanel only hides the
        // widgets and deletes them later, so the press can still be delivered.
        dispatch_panel(handle_, EVENT_LEFT_CLICK);
        return false;
    }

private:
    int handle_;
    bool counted_ = false;
    quint64 last_ = 0;
};

// Return or Enter pressed in a numeric: a commit even without a change.
class EnterWatcher : public QObject {
public:
    using QObject::QObject;
    bool pressed = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) pressed = true;
        }
        return false;
    }
};

// ---- Kinds ----------------------------------------------------------------------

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

void show_lines(Control& c) {
    QStringList all;
    for (const QString& line : c.lines) all << line;
    static_cast<QPlainTextEdit*>(c.widget.data())->setPlainText(all.join(QLatin1Char('\n')));
}
QVariant textbox_get(const Control& c) { return static_cast<QPlainTextEdit*>(c.widget.data())->toPlainText(); }
bool textbox_set(Control& c, const QVariant& v) {
    c.lines.clear();
    const QString text = v.toString();
    if (!text.isEmpty()) {
        for (const QString& line : text.split(QLatin1Char('\n'))) c.lines.push_back(line);
    }
    show_lines(c);
    return true;
}

// List boxes: the highlighted row is the current row when it is also
// selected (a view that gains focus makes its first row current without
// showing it as chosen). The value is the highlighted item's value.
int highlighted(const QListWidget* list) {
    const QListWidgetItem* item = list->currentItem();
    return item && item->isSelected() ? list->currentRow() : -1;
}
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
        if (g_quiet > 0) return;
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

// The one place that looks at widget classes.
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
    return nullptr;
}

bool is_list(const Control& c) { return c.kind == &kListBox || c.kind == &kCheckList; }

// ---- Resource files --------------------------------------------------------------

class FormLoader : public QUiLoader {
public:
    QWidget* createWidget(const QString& class_name, QWidget* parent, const QString& name) override {
        QWidget* w = nullptr;
        if (class_name == QLatin1String("KxLed")) w = new KxLed(parent);
        else if (class_name == QLatin1String("KxSwitch")) w = new KxSwitch(parent);
        else if (class_name == QLatin1String("KxColumnLabel")) w = new KxColumnLabel(parent);
        else if (class_name == QLatin1String("QSpinBox")) w = new kxui::KxSpinBox(parent);
        else if (class_name == QLatin1String("QDoubleSpinBox")) w = new kxui::KxDoubleSpinBox(parent);
        else return QUiLoader::createWidget(class_name, parent, name);
        w->setObjectName(name);
        return w;
    }
};

struct FormEntry {
    QString panel;
    QString file;
};

struct ResourceFile {
    QString root;  // where rcc's files appear, ":" + root + "/..."
    std::map<int, FormEntry> panels;
    std::map<int, QString> controls;
};

// Registered once per path for the life of the process.
std::map<QString, ResourceFile> g_files;

const ResourceFile* open_resource_file(const char* file) {
    QString path = QString::fromUtf8(file);
    if (QDir::isRelativePath(path)) {
        if (!g_resource_dir.isEmpty()) {
            path = QDir(g_resource_dir).filePath(path);
        } else {
            // Beside the program in the build tree; in an installation, the
            // data directory as seen from the program's directory, so that
            // any prefix works.
            const QDir program_dir(QCoreApplication::applicationDirPath());
            const QString installed = program_dir.filePath(QStringLiteral(KX_UI_INSTALLED_RESOURCE_DIR "/") + path);
            path = program_dir.filePath(path);
            if (!QFile::exists(path) && QFile::exists(installed)) path = installed;
        }
    }
    path = QDir::cleanPath(path);
    if (const auto it = g_files.find(path); it != g_files.end()) return &it->second;

    ResourceFile rf;
    rf.root = QStringLiteral("/kxuir%1").arg(g_files.size());
    if (!QFile::exists(path) || !QResource::registerResource(path, rf.root)) return nullptr;
    QFile index(QLatin1Char(':') + rf.root + QStringLiteral("/index"));
    if (!index.open(QIODevice::ReadOnly)) {
        QResource::unregisterResource(path, rf.root);
        return nullptr;
    }
    for (const QByteArray& raw : index.readAll().split('\n')) {
        const QList<QByteArray> f = raw.trimmed().split(' ');
        if (f.size() == 4 && f[0] == "panel") rf.panels[f[1].toInt()] = {QString::fromUtf8(f[2]), QString::fromUtf8(f[3])};
        else if (f.size() == 3 && f[0] == "control") rf.controls[f[1].toInt()] = QString::fromUtf8(f[2]);
    }
    if (rf.panels.empty()) {
        QResource::unregisterResource(path, rf.root);
        return nullptr;
    }
    return &g_files.emplace(path, rf).first->second;
}

constexpr int kControlsPerPanel = 1000;  // the numbering of uir_ids

void forget_panel(int handle) {
    std::vector<int> children;
    for (const auto& [h, p] : g_panels) {
        if (p.parent == handle) children.push_back(h);
    }
    for (int child : children) forget_panel(child);
    g_panels.erase(handle);
}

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
    else if (c->kind != &kTextBox) *error = UI_ERR_TYPE, c = nullptr;
    return c;
}

}  // namespace

// ---- Callbacks ------------------------------------------------------------------------

int RegisterCallbacks(const UiCallback* table, int count) {
    for (int i = 0; i < count; ++i) {
        const QString name = QString::fromUtf8(table[i].name);
        if (g_callbacks.contains(name) && g_callbacks.value(name) != &table[i]) return UI_ERR_CALLBACK;
        if ((table[i].control == nullptr) == (table[i].panel == nullptr)) return UI_ERR_CALLBACK;
        g_callbacks.insert(name, &table[i]);
    }
    return 0;
}

// ---- Panels ---------------------------------------------------------------------------

int LoadPanel(int parent, const char* file, int panel_id) {
    ensure_application();
    Panel* parent_panel = nullptr;
    if (parent != 0 && (parent_panel = find_panel(parent)) == nullptr) return UI_ERR_NO_SUCH_PANEL;
    if (file == nullptr) return UI_ERR_FILE;
    const ResourceFile* rf = open_resource_file(file);
    if (rf == nullptr) return UI_ERR_FILE;
    const auto entry = rf->panels.find(panel_id);
    if (entry == rf->panels.end()) return UI_ERR_FORM;

    QFile form_file(QLatin1Char(':') + rf->root + QLatin1Char('/') + entry->second.file);
    if (!form_file.open(QIODevice::ReadOnly)) return UI_ERR_FORM;
    FormLoader loader;
    QWidget* form = loader.load(&form_file, nullptr);
    if (form == nullptr || form->objectName() != entry->second.panel) {
        delete form;
        return UI_ERR_FORM;
    }

    const int handle = g_next_handle++;
    auto* window = new PanelWindow(handle, parent_panel ? parent_panel->window.data() : nullptr);
    window->setWindowTitle(form->windowTitle());
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(form);

    Panel panel;
    panel.handle = handle;
    panel.parent = parent;
    panel.name = entry->second.panel;
    panel.window = window;
    panel.form = form;
    int status = 0;
    const int first = panel_id * kControlsPerPanel;
    for (auto it = rf->controls.lower_bound(first); it != rf->controls.end() && it->first < first + kControlsPerPanel;
         ++it) {
        QWidget* w = form->findChild<QWidget*>(it->second);
        const Kind* kind = w ? kind_of(w) : nullptr;
        if (kind == nullptr) {
            status = UI_ERR_FORM;
            break;
        }
        Control c;
        c.id = it->first;
        c.widget = w;
        c.kind = kind;
        const QString callback = w->property("callback").toString();
        if (!callback.isEmpty()) {
            const UiCallback* cb = g_callbacks.value(callback);
            if (cb == nullptr || cb->control == nullptr) {
                status = UI_ERR_CALLBACK;
                break;
            }
            c.callback = cb->control;
        }
        panel.controls.emplace(c.id, c);
    }
    const QString panel_callback = form->property("callback").toString();
    if (status == 0 && !panel_callback.isEmpty()) {
        const UiCallback* cb = g_callbacks.value(panel_callback);
        if (cb == nullptr || cb->panel == nullptr) status = UI_ERR_CALLBACK;
        else panel.callback = cb->panel;
    }
    if (status != 0) {
        delete window;
        return status;
    }

    Panel& stored = g_panels.emplace(handle, std::move(panel)).first->second;
    for (QLabel* label : form->findChildren<QLabel*>()) {
        for (auto& [id, c] : stored.controls) {
            if (label->buddy() == c.widget) c.buddies.emplace_back(label);
        }
    }
    for (auto& [id, c] : stored.controls) {
        c.kind->wire(c, handle);
        c.default_value = c.kind->get(c);
    }
    if (stored.callback) {
        auto* watcher = new ClickWatcher(handle, window);
        form->installEventFilter(watcher);
        for (QWidget* child : form->findChildren<QWidget*>()) child->installEventFilter(watcher);
    }
    return handle;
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
    QPointer<PanelWindow> window = p->window;
    forget_panel(panel);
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
        if (c.default_value.isValid() && !is_list(c) && c.kind != &kTextBox) c.kind->set(c, c.default_value);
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
    if (c->kind == &kTextBox) {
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
    if (c->kind == &kTextBox) {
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
    textbox_set(*c, QString::fromUtf8(text ? text : ""));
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
    if (g_popup_hook) {
        g_popup_hook(t, m);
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
    // What the program did before the loop (the last title, the wait panel
    // gone) reaches the window system now: with nothing queued, the loop's
    // first wait would not send it. Syncing may already run a callback that
    // quits.
    QGuiApplication::sync();
    if (g_quit_requested) {
        g_quit_requested = false;
        return g_quit_code;
    }
    g_running = true;
    const int code = QApplication::exec();
    g_running = false;
    g_quit_requested = false;
    return code;
}

int QuitUserInterface(int code) {
    g_quit_requested = true;
    g_quit_code = code;
    if (g_running) QCoreApplication::exit(code);
    return 0;
}

int GetUserEvent(int wait, int* panel, int* control) {
    if (wait != 0) return UI_ERR_VALUE;
    ensure_application();
    ++g_collecting;
    QCoreApplication::processEvents();
    --g_collecting;
    if (g_commits.empty()) return EVENT_NONE;
    const auto [p, c] = g_commits.front();
    g_commits.pop_front();
    if (panel) *panel = p;
    if (control) *control = c;
    return EVENT_COMMIT;
}

void ProcessDrawEvents() {
    if (QCoreApplication::instance() == nullptr) return;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

namespace {
// Swallows every input event while it is installed.
class InputSink : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
            return true;
        default:
            return false;
        }
    }
};
}  // namespace

void DiscardUserInput() {
    if (QCoreApplication::instance() == nullptr) return;
    InputSink sink;
    QCoreApplication::instance()->installEventFilter(&sink);
    QCoreApplication::processEvents();
    QCoreApplication::instance()->removeEventFilter(&sink);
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

// ---- Seam ------------------------------------------------------------------------------------

namespace kxui::internal {

void set_popup_hook(PopupHook hook) { g_popup_hook = hook; }
void set_resource_dir(const QString& dir) { g_resource_dir = dir; }

bool quit_requested(int* code) {
    if (code) *code = g_quit_code;
    return g_quit_requested;
}
void clear_quit() { g_quit_requested = false; }

int panel_count() {
    int n = 0;
    for (const auto& [h, p] : g_panels) n += p.window.isNull() ? 0 : 1;
    return n;
}

QWidget* panel_window(int panel) {
    Panel* p = find_panel(panel);
    return p ? p->window.data() : nullptr;
}

QWidget* panel_form(int panel) {
    Panel* p = find_panel(panel);
    return p ? p->form.data() : nullptr;
}

QWidget* control_widget(int panel, int control) {
    Control* c = find_control(panel, control);
    return c ? c->widget.data() : nullptr;
}

}  // namespace kxui::internal
