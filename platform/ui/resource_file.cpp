// Resource files and the forms in them.

#include "resource_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QResource>
#include <QUiLoader>
#include <QVBoxLayout>

#include "ui_internal.h"
#include "control_kinds.h"
#include "event_loop.h"
#include "timeline.h"
#include "widgets.h"

namespace kxui::detail {
namespace {

constexpr int kControlsPerPanel = 1000;  // the numbering of uir_ids

// The forms hold Qt's own widgets and the toolkit's: Designer's widget
// plugins are never needed. QUiLoader loads every one it finds under the
// library paths as it is constructed (one of them brings in Qt Quick and
// QML, a good part of the panel's start-up), so the paths are empty while
// it is, and restored right after.
struct WithoutLibraryPaths {
    WithoutLibraryPaths() : saved(QCoreApplication::libraryPaths()) { QCoreApplication::setLibraryPaths({}); }
    void restore() const { QCoreApplication::setLibraryPaths(saved); }
    QStringList saved;
};

// Makes the toolkit's own control kinds by their class names.
class FormLoader : private WithoutLibraryPaths, public QUiLoader {
public:
    FormLoader() {
        restore();
        clearPluginPaths();
    }

    QWidget* createWidget(const QString& class_name, QWidget* parent, const QString& name) override {
        QWidget* w = nullptr;
        if (class_name == QLatin1String("KxLed")) w = new KxLed(parent);
        else if (class_name == QLatin1String("KxSwitch")) w = new KxSwitch(parent);
        else if (class_name == QLatin1String("KxColumnLabel")) w = new KxColumnLabel(parent);
        else if (class_name == QLatin1String("KxTimeline")) w = new KxTimeline(parent);
        else if (class_name == QLatin1String("QSpinBox")) w = new KxSpinBox(parent);
        else if (class_name == QLatin1String("QDoubleSpinBox")) w = new KxDoubleSpinBox(parent);
        else return QUiLoader::createWidget(class_name, parent, name);
        w->setObjectName(name);
        return w;
    }
};

struct ResourceFiles {
    // Relative names are found here instead of next to the program (empty:
    // next to the program).
    QString dir;
    // Registered once per path for the life of the process.
    std::map<QString, ResourceFile> opened;
};

ResourceFiles& resource_files() {
    static ResourceFiles the_files;
    return the_files;
}

QString resolve(const char* file) {
    QString path = QString::fromUtf8(file);
    if (QDir::isRelativePath(path)) {
        if (!resource_files().dir.isEmpty()) {
            path = QDir(resource_files().dir).filePath(path);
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
    return QDir::cleanPath(path);
}

const ResourceFile* open_resource_file(const char* file) {
    const QString path = resolve(file);
    std::map<QString, ResourceFile>& opened = resource_files().opened;
    if (const auto it = opened.find(path); it != opened.end()) return &it->second;

    ResourceFile rf;
    rf.root = QStringLiteral("/kxuir%1").arg(opened.size());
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
    return &opened.emplace(path, rf).first->second;
}

}  // namespace

Form read_form(const char* file, int panel_id, int* status) {
    Form form;
    const ResourceFile* rf = file ? open_resource_file(file) : nullptr;
    if (rf == nullptr) {
        *status = UI_ERR_FILE;
        return form;
    }
    *status = UI_ERR_FORM;
    const auto entry = rf->panels.find(panel_id);
    if (entry == rf->panels.end()) return form;
    QFile form_file(QLatin1Char(':') + rf->root + QLatin1Char('/') + entry->second.file);
    if (!form_file.open(QIODevice::ReadOnly)) return form;
    FormLoader loader;
    QWidget* widget = loader.load(&form_file, nullptr);
    if (widget == nullptr || widget->objectName() != entry->second.panel) {
        delete widget;
        return form;
    }
    // A column header follows the list its form names.
    for (KxColumnLabel* header : widget->findChildren<KxColumnLabel*>()) {
        const QString list = header->property("list").toString();
        if (!list.isEmpty()) header->follow(widget->findChild<QListWidget*>(list));
    }
    *status = 0;
    form.widget = widget;
    form.file = rf;
    form.panel_id = panel_id;
    form.name = entry->second.panel;
    return form;
}

namespace {

// Never lays the form out smaller than it needs: a window made smaller all
// the same (a window manager that ignores the size hints) shows part of an
// intact panel instead of controls squeezed over one another.
class FloorLayout : public QVBoxLayout {
public:
    using QVBoxLayout::QVBoxLayout;
    void setGeometry(const QRect& rect) override {
        QVBoxLayout::setGeometry(QRect(rect.topLeft(), rect.size().expandedTo(minimumSize())));
    }
};

}  // namespace

Panel frame_form(const Form& form, int handle, int parent, QWidget* parent_window) {
    auto* window = new PanelWindow(handle, parent_window);
    window->setWindowTitle(form.widget->windowTitle());
    auto* layout = new FloorLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    // The window asks to be no smaller than its form needs, and no larger in
    // a direction in which the form does not grow (a form whose size policy
    // is Fixed that way).
    layout->setSizeConstraint(QLayout::SetMinAndMaxSize);
    layout->addWidget(form.widget);
    // A form whose layout keeps it at its size keeps its window so too.
    if (form.widget->layout() && form.widget->layout()->sizeConstraint() == QLayout::SetFixedSize)
        layout->setSizeConstraint(QLayout::SetFixedSize);

    Panel panel;
    panel.handle = handle;
    panel.parent = parent;
    panel.name = form.name;
    panel.window = window;
    panel.form = form.widget;
    return panel;
}

int bind_controls(Panel& panel, const Form& form) {
    const std::map<int, QString>& controls = form.file->controls;
    const int first = form.panel_id * kControlsPerPanel;
    for (auto it = controls.lower_bound(first); it != controls.end() && it->first < first + kControlsPerPanel; ++it) {
        QWidget* w = panel.form->findChild<QWidget*>(it->second);
        const Kind* kind = w ? kind_of(w) : nullptr;
        if (kind == nullptr) return UI_ERR_FORM;
        Control c;
        c.id = it->first;
        c.widget = w;
        c.kind = kind;
        const QString callback = w->property("callback").toString();
        if (!callback.isEmpty()) {
            const UiCallback* cb = registry().callback(callback);
            if (cb == nullptr || cb->control == nullptr) return UI_ERR_CALLBACK;
            c.callback = cb->control;
        }
        panel.controls.emplace(c.id, c);
    }
    return 0;
}

int bind_panel_callback(Panel& panel) {
    const QString name = panel.form->property("callback").toString();
    if (name.isEmpty()) return 0;
    const UiCallback* cb = registry().callback(name);
    if (cb == nullptr || cb->panel == nullptr) return UI_ERR_CALLBACK;
    panel.callback = cb->panel;
    return 0;
}

void attach_buddies(Panel& panel) {
    for (QLabel* label : panel.form->findChildren<QLabel*>()) {
        for (auto& [id, c] : panel.controls) {
            if (label->buddy() == c.widget) c.buddies.emplace_back(label);
        }
    }
}

}  // namespace kxui::detail

namespace kxui::internal {

void set_resource_dir(const QString& dir) { detail::resource_files().dir = dir; }

}  // namespace kxui::internal
