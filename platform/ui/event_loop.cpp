// The event loop, the dispatch of user events and the watchers.

#include "event_loop.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWindow>

#include <errno.h>
#include <fontconfig/fontconfig.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "registry.h"

namespace kxui::detail {
namespace {

struct LoopState {
    bool quit_requested = false;
    int quit_code = 0;
    bool running = false;
    int quiet = 0;
    // Above 0 inside GetUserEvent: commits are also queued for it.
    int collecting = 0;
    std::deque<std::pair<int, int>> commits;  // (panel, control)
    // The one control input_only_for lets through, and whether a commit
    // reached it.
    std::pair<int, int> watched{0, 0};
    bool watched_operated = false;
    kxui::internal::PopupHook popup_hook = nullptr;
};

LoopState& loop() {
    static LoopState the_loop;
    return the_loop;
}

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

// Lets the mouse reach one widget and turns Esc in its window into a click
// on it; swallows the rest of the input and the window closes. Mouse events
// pass the window of the widget (a QWindow: it hands them to the widget
// under the pointer) and are stopped at every other widget.
class OnlyOneWidget : public QObject {
public:
    explicit OnlyOneWidget(QWidget* target) : target_(target), window_(target->window()) {}
    bool escape = false;

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
            return !reaches_target(receiver);
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && in_window(receiver)) escape = true;
            return true;
        case QEvent::Close:
            event->ignore();
            return true;
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TabletMove:
            return true;
        default:
            return false;
        }
    }

private:
    bool reaches_target(QObject* receiver) const {
        if (auto* w = qobject_cast<QWidget*>(receiver)) return w == target_ || target_->isAncestorOf(w);
        return receiver == window_->windowHandle();
    }
    bool in_window(QObject* receiver) const {
        if (auto* w = qobject_cast<QWidget*>(receiver)) return w->window() == window_;
        return receiver == window_->windowHandle();
    }

    QWidget* target_;
    QWidget* window_;
};

// The exit status when there is no display to show windows on.
constexpr int kNoDisplayStatus = 2;

// What Qt says while it connects to the window system: held back, so that a
// program that finds no display prints one line instead of Qt's several (and
// instead of Qt's abort), and passed on once the connection stands.
struct StartupMessages {
    struct Held {
        QtMsgType type;
        QByteArray category;
        QString text;
    };
    std::mutex mutex;
    QtMessageHandler previous = nullptr;
    std::vector<Held> held;
};
StartupMessages* g_startup = nullptr;

bool is_set(const char* value) { return value != nullptr && value[0] != '\0'; }

// Qt found no platform to show windows on: one line saying so, and the
// status of a program that cannot run where it was started.
[[noreturn]] void no_display(const QString& qt_message) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    std::string cause;
    if (!qt_message.contains(QLatin1String("platform plugin")))
        cause = qt_message.section(QLatin1Char('\n'), 0, 0).toStdString();
    else if (is_set(platform)) cause = std::string("the Qt platform \"") + platform + "\" could not be started";
    else if (!is_set(display) && !is_set(wayland)) cause = "DISPLAY is not set";
    else if (is_set(display)) cause = std::string("cannot connect to display \"") + display + "\"";
    else cause = std::string("cannot connect to Wayland display \"") + wayland + "\"";
    std::fprintf(stderr, "%s: no display: %s; it needs a graphical display (a desktop session, or xvfb-run)\n",
                 program_invocation_short_name, cause.c_str());
    std::fflush(stderr);
    std::_Exit(kNoDisplayStatus);
}

void hold_startup_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) no_display(text);
    std::lock_guard lock(g_startup->mutex);
    g_startup->held.push_back({type, QByteArray(context.category ? context.category : "default"), text});
}

}  // namespace

void ensure_application() {
    if (QApplication::instance() != nullptr) return;
    static int argc = 1;
    static char name[] = "soft";
    static char* argv[] = {name, nullptr};
    StartupMessages startup;
    g_startup = &startup;
    startup.previous = qInstallMessageHandler(hold_startup_message);
    // The first text a panel lays out makes Qt's font database read the
    // font configuration (a few milliseconds of XML and cache files). That
    // reading needs nothing of Qt, so it is done on a second thread while
    // the application connects to the window system, and is finished before
    // any panel is built. fontconfig keeps the configuration it has loaded
    // for the process.
    std::thread font_configuration([] { FcInit(); });
    new QApplication(argc, argv);  // lives as long as the process
    font_configuration.join();
    qInstallMessageHandler(startup.previous);
    std::vector<StartupMessages::Held> held;
    {
        std::lock_guard lock(startup.mutex);
        held.swap(startup.held);
        g_startup = nullptr;
    }
    for (const StartupMessages::Held& m : held)
        startup.previous(m.type, QMessageLogContext(nullptr, 0, nullptr, m.category.constData()), m.text);
    QApplication::setQuitOnLastWindowClosed(false);
}

Quiet::Quiet() { ++loop().quiet; }
Quiet::~Quiet() { --loop().quiet; }
bool Quiet::active() { return loop().quiet > 0; }

void dispatch_control(int handle, int id, int event) {
    if (Quiet::active()) return;
    Control* control = find_control(handle, id);
    if (control == nullptr) return;
    if (event == EVENT_COMMIT && loop().collecting > 0) loop().commits.emplace_back(handle, id);
    if (event == EVENT_COMMIT && loop().watched == std::pair(handle, id)) loop().watched_operated = true;
    if (control->callback) control->callback(handle, id, event, nullptr, 0, 0);
}

void dispatch_panel(int handle, int event) {
    if (Quiet::active()) return;
    Panel* panel = find_panel(handle);
    // A dimmed panel takes no input: its widgets ignore the press, but the
    // watcher sees it before they do.
    if (panel && panel->callback && panel->form && panel->form->isEnabled())
        panel->callback(handle, event, nullptr, 0, 0);
}

void PanelWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    Panel* panel = find_panel(handle_);
    if (panel && panel->close_control != 0) {
        Control* control = find_control(handle_, panel->close_control);
        if (control && control->widget->isEnabled()) dispatch_control(handle_, panel->close_control, EVENT_COMMIT);
    }
}

bool EnterWatcher::eventFilter(QObject*, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) pressed = true;
    }
    return false;
}

void watch_clicks(const Panel& panel) {
    auto* watcher = new ClickWatcher(panel.handle, panel.window);
    panel.form->installEventFilter(watcher);
    for (QWidget* child : panel.form->findChildren<QWidget*>()) child->installEventFilter(watcher);
}

int run_loop() {
    LoopState& state = loop();
    // What the program did before the loop (the last title, the wait panel
    // gone) reaches the window system now: with nothing queued, the loop's
    // first wait would not send it. Syncing may already run a callback that
    // quits.
    QGuiApplication::sync();
    if (state.quit_requested) {
        state.quit_requested = false;
        return state.quit_code;
    }
    state.running = true;
    const int code = QApplication::exec();
    state.running = false;
    state.quit_requested = false;
    return code;
}

void quit_loop(int code) {
    LoopState& state = loop();
    state.quit_requested = true;
    state.quit_code = code;
    if (state.running) QCoreApplication::exit(code);
}

bool next_commit(int* panel, int* control) {
    LoopState& state = loop();
    ++state.collecting;
    QCoreApplication::processEvents();
    --state.collecting;
    if (state.commits.empty()) return false;
    const auto [p, c] = state.commits.front();
    state.commits.pop_front();
    if (panel) *panel = p;
    if (control) *control = c;
    return true;
}

void drop_user_input() {
    InputSink sink;
    QCoreApplication::instance()->installEventFilter(&sink);
    QCoreApplication::processEvents();
    QCoreApplication::instance()->removeEventFilter(&sink);
}

bool input_only_for(int handle, int id, QWidget* widget) {
    LoopState& state = loop();
    const auto watched = state.watched;
    const bool operated = state.watched_operated;
    state.watched = {handle, id};
    state.watched_operated = false;
    QPointer<QWidget> target(widget);
    bool escape = false;
    {
        OnlyOneWidget only(widget);
        QCoreApplication::instance()->installEventFilter(&only);
        QCoreApplication::processEvents();
        QCoreApplication::instance()->removeEventFilter(&only);
        escape = only.escape;
    }
    // Esc operates the control as a click would: not when it is dimmed or
    // hidden, nor when what ran meanwhile discarded it.
    if (escape && target && target->isEnabled() && target->isVisible()) dispatch_control(handle, id, EVENT_COMMIT);
    const bool result = state.watched_operated;
    state.watched = watched;
    state.watched_operated = operated;
    return result;
}

kxui::internal::PopupHook popup_hook() { return loop().popup_hook; }

}  // namespace kxui::detail

namespace kxui::internal {

void set_popup_hook(PopupHook hook) { detail::loop().popup_hook = hook; }

bool quit_requested(int* code) {
    if (code) *code = detail::loop().quit_code;
    return detail::loop().quit_requested;
}
void clear_quit() { detail::loop().quit_requested = false; }

}  // namespace kxui::internal
