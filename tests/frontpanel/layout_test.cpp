// Resizing the windows: the main window grows sideways, where the channel
// table takes the room and stretches its columns under a header that stays
// on them, and keeps its height (the 16 rows always show); the channel
// selection panel keeps its size. A window made too small for its panel, even
// by a window manager that ignores the size it asks for, shows an intact
// part of the panel, never controls squeezed over one another.
#include <QListWidget>
#include <QWidget>

#include "panel_fixture.h"
#include "widgets.h"

namespace paneltest {
namespace {

using namespace soft;

class LayoutTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        start();
    }
    QWidget* main_window() { return kxui_test::window(main_panel()); }
    QListWidget* table() { return qobject_cast<QListWidget*>(kxui_test::widget(main_panel(), MAIN_CHANNEL_TABLE)); }
    kxui::KxColumnLabel* header() { return main_window()->findChild<kxui::KxColumnLabel*>("channel_table_header"); }

    // Where the header's titles and row `row`'s columns start, in the window.
    std::vector<int> header_columns() {
        std::vector<int> out;
        const int origin = header()->mapTo(main_window(), QPoint(0, 0)).x();
        for (int x : header()->titleLefts()) out.push_back(origin + x);
        return out;
    }
    std::vector<int> row_columns(int row) {
        std::vector<int> out;
        const int origin = table()->viewport()->mapTo(main_window(), QPoint(0, 0)).x();
        for (int x : kxui::row_column_lefts(table(), row)) out.push_back(origin + x);
        return out;
    }
    // Every control of the main panel, where it sits in the window.
    std::vector<QRect> control_places() {
        std::vector<QRect> out;
        for (int c : {MAIN_CHANNEL, MAIN_RANGE, MAIN_POLARITY, MAIN_THRESHOLD, MAIN_CHANNEL_TABLE, MAIN_DEBOUNCE,
                      MAIN_IRQ_POLARITY, MAIN_LATCHED_POLARITY, MAIN_REG_INTERFACE, MAIN_REG_MASK, MAIN_IACK_RESPONSE,
                      MAIN_CLEAR_LATCH, MAIN_ERROR, MAIN_CONNECTED, MAIN_SLOT, MAIN_SELECT_INSTR, MAIN_CLOSE, MAIN_RESET,
                      MAIN_ABOUT, MAIN_UPDATE, MAIN_STATUS, MAIN_DIRECT_IO, MAIN_SELECT_CHANNELS, MAIN_READ_DATA,
                      MAIN_QUIT}) {
            const QWidget* w = kxui_test::widget(main_panel(), c);
            out.emplace_back(w->mapTo(main_window(), QPoint(0, 0)), w->size());
        }
        return out;
    }
};

TEST_F(LayoutTest, TheMainWindowGrowsSidewaysAndTheTableWithIt) {
    const QSize natural = main_window()->size();
    const QRect table_at_first = table()->geometry();
    // At the panel's own size the columns stand where the rows' format puts
    // them, 20, 90, 160 and 240 pixels from the row's edge.
    const int row_edge = table()->viewport()->mapTo(main_window(), QPoint(0, 0)).x();
    EXPECT_EQ(row_columns(0), (std::vector<int>{row_edge + 20, row_edge + 90, row_edge + 160, row_edge + 240}));
    EXPECT_EQ(header_columns(), row_columns(0));

    kxui_test::resize_window(main_panel(), natural.width() + 400, natural.height() + 300);
    EXPECT_EQ(main_window()->size(), QSize(natural.width() + 400, natural.height())) << "the height stays";
    EXPECT_EQ(table()->width(), table_at_first.width() + 400) << "the table takes the room";
    EXPECT_EQ(table()->height(), table_at_first.height());
    // The header stays on its columns, which stretch with the table.
    EXPECT_EQ(header_columns(), row_columns(0));
    EXPECT_EQ(header_columns(), row_columns(15));
    EXPECT_GT(row_columns(0)[3] - row_columns(0)[0], 220 + 200);
    EXPECT_LT(header()->geometry().bottom(), table()->y());
    EXPECT_LE(table()->y() - header()->geometry().bottom(), 12) << "the header sits on the rows";

    kxui_test::resize_window(main_panel(), natural.width(), natural.height());
    EXPECT_EQ(row_columns(0), (std::vector<int>{row_edge + 20, row_edge + 90, row_edge + 160, row_edge + 240}));
}

TEST_F(LayoutTest, AHundredByAHundredMainWindowKeepsItsPanelIntact) {
    const QSize natural = main_window()->size();
    const std::vector<QRect> at_natural = control_places();
    // A window manager that keeps to the size the window asks for stops at
    // the smallest size the panel needs.
    kxui_test::resize_window(main_panel(), 100, 100);
    EXPECT_EQ(main_window()->size(), main_window()->minimumSize());
    EXPECT_GE(main_window()->minimumWidth(), 600);
    const std::vector<QRect> places = control_places();
    // One that does not gets a window that shows the panel's top left corner,
    // every control where it was.
    kxui_test::resize_window(main_panel(), 100, 100, false);
    EXPECT_EQ(main_window()->size(), QSize(100, 100));
    EXPECT_EQ(control_places(), places);
    const std::string png = ::testing::TempDir() + "main-100x100.png";
    EXPECT_TRUE(kxui_test::render_png(main_panel(), png));
    // And the panel still works.
    kxui_test::click(main_panel(), MAIN_DIRECT_IO);
    EXPECT_GT(state().direct_hndl, 0);
    kxui_test::click(state().direct_hndl, DIRECT_DONE);
    kxui_test::resize_window(main_panel(), natural.width(), natural.height());
    EXPECT_EQ(control_places(), at_natural);
}

TEST_F(LayoutTest, TheChannelSelectionPanelKeepsItsSize) {
    kxui_test::click(main_panel(), MAIN_SELECT_CHANNELS);
    const int select = state().select_channel_hndl;
    ASSERT_GT(select, 0);
    const QSize natural = kxui_test::window(select)->size();
    for (const QSize& asked : {QSize(100, 100), QSize(1200, 900), QSize(natural.width(), 100)}) {
        kxui_test::resize_window(select, asked.width(), asked.height());
        EXPECT_EQ(kxui_test::window(select)->size(), natural) << asked.width() << "x" << asked.height();
    }
    kxui_test::click(select, SELECT_CANCEL);
}

}  // namespace
}  // namespace paneltest
