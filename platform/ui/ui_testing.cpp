#include "ui_testing.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QCompleter>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "ui_internal.h"
#include "widgets.h"

namespace kxui_test {
namespace {

std::vector<Popup> g_popups;

// The answer to the next file dialog, given step by step from a timer that
// runs in the dialog's own event loop.
struct DialogAnswer {
    std::string path;
    bool replace = true;
    bool typed = false;
    bool refused = false;
    int ticks = 0;
    std::vector<std::string> questions;
};
DialogAnswer g_answer;
QTimer* g_answer_timer = nullptr;

// The dialog's Save or Cancel button clicked, queued: the dialog's answer to
// Save may be a nested question, which must be met by the next tick.
void click_later(QFileDialog* dialog, QDialogButtonBox::StandardButton which) {
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    QAbstractButton* button = buttons ? buttons->button(which) : nullptr;
    if (button == nullptr) qFatal("the file dialog has no such button");
    QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
}

void answer_step() {
    DialogAnswer& a = g_answer;
    QWidget* modal = QApplication::activeModalWidget();
    if (++a.ticks > 2000) {  // about 20 s: nothing to answer came, or it would not close
        if (modal) modal->close();
        g_answer_timer->stop();
        return;
    }
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        a.questions.push_back(box->text().toStdString());
        QAbstractButton* button = box->button(a.replace ? QMessageBox::Yes : QMessageBox::No);
        if (button == nullptr) button = box->buttons().value(0);
        a.refused = !a.replace;
        if (button) QTest::mouseClick(button, Qt::LeftButton);
        return;
    }
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (dialog == nullptr) {
        if (a.typed) g_answer_timer->stop();  // the dialog has closed
        return;
    }
    if (!a.typed) {
        a.typed = true;
        if (a.path.empty()) {
            click_later(dialog, QDialogButtonBox::Cancel);
            return;
        }
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name == nullptr) qFatal("the file dialog has no name field");
        // The name as typing leaves it (the keys themselves would meet the
        // completion list's timing); typing into the field also deselects the
        // files listed as chosen, but only while the field has the focus,
        // which a window that is not the active one does not give it.
        name->setText(QString::fromStdString(a.path));
        for (QAbstractItemView* view : dialog->findChildren<QAbstractItemView*>())
            if (view->selectionModel()) view->selectionModel()->clearSelection();
        if (QCompleter* completer = name->completer(); completer && completer->popup()) completer->popup()->hide();
        click_later(dialog, dialog->acceptMode() == QFileDialog::AcceptSave ? QDialogButtonBox::Save
                                                                            : QDialogButtonBox::Open);
    } else if (a.refused) {
        a.refused = false;
        click_later(dialog, QDialogButtonBox::Cancel);
    }
}

void record(const char* title, const char* text) {
    std::vector<std::string> windows;
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible()) windows.push_back(w->windowTitle().toStdString());
    }
    g_popups.push_back({title, text, std::move(windows)});
}

QWidget* must(int panel, int control) {
    QWidget* w = kxui::internal::control_widget(panel, control);
    if (w == nullptr) qFatal("no control %d on panel %d", control, panel);
    return w;
}

}  // namespace

void record_popups() { kxui::internal::set_popup_hook(record); }
std::vector<Popup> popups() { return g_popups; }
void clear_popups() { g_popups.clear(); }

void set_resource_dir(const std::string& dir) { kxui::internal::set_resource_dir(QString::fromStdString(dir)); }

bool quit_requested(int* code) { return kxui::internal::quit_requested(code); }
void clear_quit() { kxui::internal::clear_quit(); }

void set_paint_pace(double seconds) { kxui::internal::set_paint_pace(seconds); }

int open_panels() { return kxui::internal::panel_count(); }

void flush() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

QWidget* widget(int panel, int control) { return kxui::internal::control_widget(panel, control); }
QWidget* window(int panel) { return kxui::internal::panel_window(panel); }

void click(int panel, int control) { QTest::mouseClick(must(panel, control), Qt::LeftButton); }

void choose(int panel, int control, int index) {
    QWidget* w = must(panel, control);
    if (auto* box = qobject_cast<QComboBox*>(w)) {
        // A click on a dimmed ring opens no list.
        if (!box->isEnabled()) {
            QTest::mouseClick(box, Qt::LeftButton);
            return;
        }
        box->showPopup();
        QAbstractItemView* view = box->view();
        const QRect row = view->visualRect(view->model()->index(index, box->modelColumn()));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, row.center());
        box->hidePopup();
        return;
    }
    auto* list = qobject_cast<QListWidget*>(w);
    if (list == nullptr) qFatal("control %d is neither ring nor list", control);
    QListWidgetItem* item = list->item(index);
    if (item == nullptr) qFatal("list %d has no row %d", control, index);
    list->scrollToItem(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
}

void toggle_check(int panel, int control, int index) {
    auto* list = qobject_cast<QListWidget*>(must(panel, control));
    if (list == nullptr || list->item(index) == nullptr) qFatal("no check list row %d", index);
    QListWidgetItem* item = list->item(index);
    list->scrollToItem(item);
    // Where the style draws the row's check box.
    QStyleOptionViewItem option;
    option.initFrom(list);
    option.rect = list->visualItemRect(item);
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    const QRect box = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box.center());
}

void type_into(int panel, int control, const std::string& text, bool press_enter) {
    QWidget* w = must(panel, control);
    w->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w, Qt::Key_Delete);
    QTest::keyClicks(w, QString::fromStdString(text));
    if (press_enter) {
        QTest::keyClick(w, Qt::Key_Return);
    } else {
        // Leaving the field: focus moves away, as a click elsewhere moves it.
        // In a window that is not the active one the field never had focus
        // and clearFocus sends nothing, so the focus-out is sent here.
        const bool focused = w->hasFocus();
        w->clearFocus();
        if (!focused) {
            QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
            QCoreApplication::sendEvent(w, &out);
        }
    }
}

void press_key(int panel, int control, int key) { QTest::keyClick(must(panel, control), static_cast<Qt::Key>(key)); }

void click_panel(int panel) {
    QWidget* w = window(panel);
    if (w == nullptr) qFatal("no panel %d", panel);
    QWidget* target = w->childAt(QPoint(3, 3));
    QTest::mouseClick(target ? target : w, Qt::LeftButton, {}, QPoint(3, 3));
}

void close_window(int panel) {
    QWidget* w = window(panel);
    if (w == nullptr) qFatal("no panel %d", panel);
    w->close();
}

void resize_window(int panel, int width, int height, bool honour_hints) {
    QWidget* w = window(panel);
    QWindow* handle = w ? w->windowHandle() : nullptr;
    if (handle == nullptr || !w->isVisible()) qFatal("panel %d is not shown", panel);
    QSize size(width, height);
    if (honour_hints) size = size.expandedTo(handle->minimumSize()).boundedTo(handle->maximumSize());
    handle->resize(size);
    QCoreApplication::processEvents();
}


void answer_file_dialog(const std::string& path, bool replace) {
    g_answer = DialogAnswer{};
    g_answer.path = path;
    g_answer.replace = replace;
    if (g_answer_timer == nullptr) {
        g_answer_timer = new QTimer(QCoreApplication::instance());
        QObject::connect(g_answer_timer, &QTimer::timeout, g_answer_timer, answer_step);
    }
    g_answer_timer->start(10);
}

std::vector<std::string> file_dialog_questions() { return g_answer.questions; }

std::vector<std::string> list_labels(int panel, int control) {
    std::vector<std::string> out;
    auto* list = qobject_cast<QListWidget*>(must(panel, control));
    for (int i = 0; list && i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
    return out;
}

int highlighted_row(int panel, int control) {
    // The current row only when it is also selected, as GetCtrlIndex sees it.
    auto* list = qobject_cast<QListWidget*>(must(panel, control));
    const QListWidgetItem* item = list ? list->currentItem() : nullptr;
    return item && item->isSelected() ? list->currentRow() : -1;
}

bool is_dimmed(int panel, int control) { return !must(panel, control)->isEnabled(); }

bool panel_dimmed(int panel) {
    QWidget* form = kxui::internal::panel_form(panel);
    return form == nullptr || !form->isEnabled();
}

bool is_visible(int panel) {
    QWidget* w = window(panel);
    return w && w->isVisible();
}

std::string title(int panel) {
    QWidget* w = window(panel);
    return w ? w->windowTitle().toStdString() : std::string();
}

int led_color(int panel, int control) {
    auto* led = qobject_cast<kxui::KxLed*>(must(panel, control));
    return led ? static_cast<int>(led->onColor().rgb() & 0xFFFFFFu) : -1;
}

bool render_png(int panel, const std::string& path) {
    QWidget* w = window(panel);
    if (w == nullptr) return false;
    return w->grab().save(QString::fromStdString(path), "PNG");
}

}  // namespace kxui_test
