// Loading and discarding panels, their attributes, the close button, and
// what the seam renders.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>

#include "ui_fixture.h"

namespace uitest {
namespace {

using namespace kxui_test;

QString uir_path() { return QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(kUir)); }

TEST_F(UiTest, EachLoadIsItsOwnHiddenPanelWithTheFormsValues) {
    const int second = load(uit::CTRLS);
    ASSERT_GT(second, 0);
    EXPECT_NE(second, panel);
    EXPECT_FALSE(is_visible(second));
    EXPECT_TRUE(is_visible(panel));
    EXPECT_EQ(title(second), "Every control");

    ASSERT_EQ(SetCtrlVal(panel, uit::CTRLS_INT, 11), 0);
    int value = 0;
    ASSERT_EQ(GetCtrlVal(second, uit::CTRLS_INT, &value), 0);
    EXPECT_EQ(value, 7);
    ASSERT_EQ(GetCtrlVal(panel, uit::CTRLS_INT, &value), 0);
    EXPECT_EQ(value, 11);

    // Handles are not reused after a discard.
    ASSERT_EQ(DiscardPanel(second), 0);
    const int third = load(uit::CTRLS);
    EXPECT_GT(third, second);
    EXPECT_EQ(GetCtrlVal(second, uit::CTRLS_INT, &value), UI_ERR_NO_SUCH_PANEL);
}

// The form loader finds no Designer widget plugins (one of them would bring
// Qt Quick and QML into the process), and leaves the application's library
// paths, where Qt finds its image and style plugins, as they were.
TEST_F(UiTest, LoadingAFormLoadsNoDesignerPluginAndKeepsTheLibraryPaths) {
    const QStringList paths = QCoreApplication::libraryPaths();
    ASSERT_GT(load(uit::CTRLS), 0);
    EXPECT_EQ(QCoreApplication::libraryPaths(), paths);
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    EXPECT_FALSE(mapped.contains("/designer/")) << "a Designer plugin is loaded";
    EXPECT_FALSE(mapped.contains("libQt6Quick")) << "Qt Quick is loaded";
}

TEST_F(UiTest, LoadPanelRefusesWhatItCannotLoad) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString garbage = dir.filePath("garbage.uir");
    {
        QFile f(garbage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, '\x5a'));
    }
    // The real file cut short: the header is right, the tree is gone.
    const QString truncated = dir.filePath("truncated.uir");
    {
        QFile in(uir_path());
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        const QByteArray all = in.readAll();
        QFile out(truncated);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(all.left(all.size() / 3));
    }
    const QString empty = dir.filePath("empty.uir");
    {
        QFile f(empty);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QByteArray garbage_name = garbage.toUtf8(), truncated_name = truncated.toUtf8(), empty_name = empty.toUtf8();

    struct Case {
        const char* what;
        int parent;
        const char* file;
        int panel_id;
        int status;
    };
    const Case cases[] = {
        {"missing file", 0, "/nonexistent/ui_test.uir", uit::CTRLS, UI_ERR_FILE},
        {"no file name", 0, nullptr, uit::CTRLS, UI_ERR_FILE},
        {"not a resource file", 0, garbage_name.constData(), uit::CTRLS, UI_ERR_FILE},
        {"truncated resource file", 0, truncated_name.constData(), uit::CTRLS, UI_ERR_FILE},
        {"empty file", 0, empty_name.constData(), uit::CTRLS, UI_ERR_FILE},
        {"unknown panel id", 0, kUir, 99, UI_ERR_FORM},
        {"panel id 0", 0, kUir, 0, UI_ERR_FORM},
        {"unknown parent", 4242, kUir, uit::CHILD, UI_ERR_NO_SUCH_PANEL},
        {"control callback not registered", 0, kUir, uit::BADCB, UI_ERR_CALLBACK},
        {"panel callback names a control callback", 0, kUir, uit::BADPANEL, UI_ERR_CALLBACK},
        {"control of no supported kind", 0, kUir, uit::ODD, UI_ERR_FORM},
    };
    const int before = open_panels();
    for (const Case& c : cases) {
        EXPECT_EQ(LoadPanel(c.parent, c.file, c.panel_id), c.status) << c.what;
    }
    EXPECT_EQ(open_panels(), before);
}

TEST_F(UiTest, RelativeNamesAreFoundInTheResourceDirectory) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    set_resource_dir(dir.path().toStdString());
    EXPECT_EQ(LoadPanel(0, kUir, uit::CHILD), UI_ERR_FILE);
    ASSERT_TRUE(QFile::copy(uir_path(), dir.filePath(kUir)));
    const int child = LoadPanel(0, kUir, uit::CHILD);
    set_resource_dir("");
    ASSERT_GT(child, 0);
    loaded.push_back(child);
    EXPECT_GT(load(uit::CHILD), 0);  // next to the program again
}

TEST_F(UiTest, ChildPanelsAreDiscardedWithTheirParent) {
    const int parent = load(uit::CTRLS);
    const int child = load(uit::CHILD, parent);
    const int grandchild = load(uit::CHILD, child);
    const int sibling = load(uit::CHILD, panel);
    ASSERT_GT(grandchild, 0);
    EXPECT_EQ(window(child)->parentWidget(), window(parent));
    const int before = open_panels();

    ASSERT_EQ(DiscardPanel(parent), 0);
    EXPECT_EQ(open_panels(), before - 3);
    int value = 0;
    EXPECT_EQ(GetCtrlVal(child, uit::CHILD_VALUE, &value), UI_ERR_NO_SUCH_PANEL);
    EXPECT_EQ(GetCtrlVal(grandchild, uit::CHILD_VALUE, &value), UI_ERR_NO_SUCH_PANEL);
    EXPECT_EQ(DiscardPanel(child), UI_ERR_NO_SUCH_PANEL);
    flush();
    // Another parent's child is untouched, and discarding a child keeps its parent.
    ASSERT_EQ(GetCtrlVal(sibling, uit::CHILD_VALUE, &value), 0);
    EXPECT_EQ(value, 4);
    ASSERT_EQ(DiscardPanel(sibling), 0);
    EXPECT_EQ(GetCtrlVal(panel, uit::CTRLS_INT, &value), 0);
}

TEST_F(UiTest, ControlsAreAddressedOnlyWithTheirOwnPanel) {
    const int child = load(uit::CHILD, panel);
    int value = 0;
    EXPECT_EQ(GetCtrlVal(panel, uit::CHILD_VALUE, &value), UI_ERR_NO_SUCH_CONTROL);
    EXPECT_EQ(SetCtrlVal(child, uit::CTRLS_INT, 1), UI_ERR_NO_SUCH_CONTROL);
    EXPECT_EQ(SetCtrlVal(panel, 999999, 1), UI_ERR_NO_SUCH_CONTROL);
    EXPECT_EQ(SetCtrlAttribute(panel, uit::CHILD_VALUE, ATTR_DIMMED, 1), UI_ERR_NO_SUCH_CONTROL);
    EXPECT_EQ(InsertListItem(child, uit::CTRLS_LIST, -1, "x", 1), UI_ERR_NO_SUCH_CONTROL);
    EXPECT_EQ(SetPanelAttribute(panel, ATTR_CLOSE_CTRL, uit::CHILD_VALUE), UI_ERR_NO_SUCH_CONTROL);
    EXPECT_EQ(SetCtrlVal(0, uit::CTRLS_INT, 1), UI_ERR_NO_SUCH_PANEL);
    EXPECT_EQ(SetCtrlVal(-3, uit::CTRLS_INT, 1), UI_ERR_NO_SUCH_PANEL);
    EXPECT_EQ(GetCtrlVal(panel, uit::CTRLS_INT, static_cast<int*>(nullptr)), UI_ERR_VALUE);
    // Values unchanged by the refusals.
    ASSERT_EQ(GetCtrlVal(child, uit::CHILD_VALUE, &value), 0);
    EXPECT_EQ(value, 4);
}

TEST_F(UiTest, PanelAndControlAttributes) {
    ASSERT_EQ(SetPanelAttribute(panel, ATTR_TITLE, "Renamed"), 0);
    EXPECT_EQ(title(panel), "Renamed");
    EXPECT_EQ(SetPanelAttribute(panel, ATTR_TITLE, static_cast<const char*>(nullptr)), UI_ERR_ATTRIBUTE);
    EXPECT_EQ(SetPanelAttribute(panel, ATTR_ON_COLOR, 1), UI_ERR_ATTRIBUTE);
    EXPECT_EQ(SetPanelAttribute(panel, 777, 1), UI_ERR_ATTRIBUTE);
    EXPECT_EQ(SetPanelAttribute(4242, ATTR_DIMMED, 1), UI_ERR_NO_SUCH_PANEL);
    EXPECT_EQ(SetCtrlAttribute(panel, uit::CTRLS_INT, 777, 1), UI_ERR_ATTRIBUTE);

    ASSERT_EQ(SetPanelAttribute(panel, ATTR_DIMMED, 1), 0);
    EXPECT_TRUE(panel_dimmed(panel));
    EXPECT_TRUE(is_dimmed(panel, uit::CTRLS_COMMAND));
    ASSERT_EQ(SetPanelAttribute(panel, ATTR_DIMMED, 0), 0);
    EXPECT_FALSE(panel_dimmed(panel));

    // A dimmed control takes its label with it.
    ASSERT_EQ(SetCtrlAttribute(panel, uit::CTRLS_DOUBLE, ATTR_DIMMED, 1), 0);
    EXPECT_TRUE(is_dimmed(panel, uit::CTRLS_DOUBLE));
    QWidget* label = kxui_test::window(panel)->findChild<QWidget*>("label_double");
    ASSERT_NE(label, nullptr);
    EXPECT_FALSE(label->isEnabled());
    ASSERT_EQ(SetCtrlAttribute(panel, uit::CTRLS_DOUBLE, ATTR_DIMMED, 0), 0);
    EXPECT_TRUE(label->isEnabled());

    // The close button can go; the window stays where it was put.
    ASSERT_EQ(SetPanelPos(panel, 40, 50), 0);
    const QPoint pos = window(panel)->pos();
    ASSERT_EQ(SetPanelAttribute(panel, ATTR_CLOSE_ITEM_VISIBLE, 0), 0);
    EXPECT_FALSE(window(panel)->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(window(panel)->pos(), pos);
}

TEST_F(UiTest, LedOnColourAppliesToLedsOnly) {
    EXPECT_EQ(led_color(panel, uit::CTRLS_LED), 0x00E000);
    ASSERT_EQ(SetCtrlAttribute(panel, uit::CTRLS_LED, ATTR_ON_COLOR, VAL_RED), 0);
    EXPECT_EQ(led_color(panel, uit::CTRLS_LED), VAL_RED);
    for (int control : {uit::CTRLS_DOUBLE, uit::CTRLS_SWITCH, uit::CTRLS_TEXT, uit::CTRLS_COMMAND}) {
        EXPECT_EQ(SetCtrlAttribute(panel, control, ATTR_ON_COLOR, VAL_GREEN), UI_ERR_TYPE) << control;
    }
}

TEST_F(UiTest, PanelPositionStaysOnTheScreen) {
    QWidget* w = window(panel);
    const QRect area = w->screen()->availableGeometry();
    ASSERT_EQ(SetPanelPos(panel, VAL_AUTO_CENTER, VAL_AUTO_CENTER), 0);
    EXPECT_LE(std::abs(w->geometry().center().x() - area.center().x()), 1);
    EXPECT_LE(std::abs(w->geometry().center().y() - area.center().y()), 1);
    ASSERT_EQ(SetPanelPos(panel, -5000, 100000), 0);
    EXPECT_TRUE(area.contains(w->pos()));
    EXPECT_EQ(SetPanelPos(4242, 0, 0), UI_ERR_NO_SUCH_PANEL);
}

TEST_F(UiTest, ClosingTheWindowOperatesItsCloseControlAndNothingElse) {
    close_window(panel);
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(is_visible(panel));

    ASSERT_EQ(SetPanelAttribute(panel, ATTR_CLOSE_CTRL, uit::CTRLS_CLOSE), 0);
    close_window(panel);
    EXPECT_EQ(commits(uit::CTRLS_CLOSE), 1);
    EXPECT_EQ(events().size(), 1u);
    EXPECT_TRUE(is_visible(panel));  // only DiscardPanel takes a panel away

    ASSERT_EQ(SetCtrlAttribute(panel, uit::CTRLS_CLOSE, ATTR_DIMMED, 1), 0);
    close_window(panel);
    ASSERT_EQ(SetCtrlAttribute(panel, uit::CTRLS_CLOSE, ATTR_DIMMED, 0), 0);
    ASSERT_EQ(SetPanelAttribute(panel, ATTR_DIMMED, 1), 0);
    close_window(panel);
    ASSERT_EQ(SetPanelAttribute(panel, ATTR_DIMMED, 0), 0);
    ASSERT_EQ(SetPanelAttribute(panel, ATTR_CLOSE_CTRL, 0), 0);
    close_window(panel);
    EXPECT_EQ(events().size(), 1u);

    // The close control's callback may discard the panel.
    ASSERT_EQ(SetPanelAttribute(panel, ATTR_CLOSE_CTRL, uit::CTRLS_CLOSE), 0);
    in_control_callback = [](int p, int, int) { DiscardPanel(p); };
    close_window(panel);
    EXPECT_EQ(window(panel), nullptr);
    flush();
}

TEST_F(UiTest, RenderPngWritesThePanelAtItsSize) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("panel.png");
    ASSERT_TRUE(render_png(panel, path.toStdString()));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.read(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
    const QImage image(path, "PNG");
    ASSERT_FALSE(image.isNull());
    const QWidget* w = window(panel);
    EXPECT_EQ(image.size(), w->size() * w->devicePixelRatioF());
    EXPECT_GT(image.width(), 50);
    EXPECT_FALSE(render_png(4242, dir.filePath("none.png").toStdString()));
}

}  // namespace
}  // namespace uitest
