// What a user's actions raise, through Qt's own event path, and what the
// program's own changes never raise.
#include <QComboBox>
#include <QTest>
#include <QWidget>

#include "ui_fixture.h"

namespace uitest {
namespace {

using namespace kxui_test;

int get_int(int panel, int control) {
    int v = -12345;
    EXPECT_EQ(GetCtrlVal(panel, control, &v), 0);
    return v;
}

void fill_list(int panel, int control, int rows) {
    ASSERT_EQ(ClearListCtrl(panel, control), 0);
    for (int i = 0; i < rows; ++i) {
        const std::string label = "row " + std::to_string(i);
        ASSERT_EQ(InsertListItem(panel, control, -1, label.c_str(), 10 * i), 0);
    }
}

TEST_F(UiTest, OperatingAControlCommitsItOnce) {
    click(panel, uit::CTRLS_COMMAND);
    EXPECT_EQ(commits(uit::CTRLS_COMMAND), 1);

    click(panel, uit::CTRLS_SWITCH);
    EXPECT_EQ(commits(uit::CTRLS_SWITCH), 1);
    EXPECT_EQ(get_int(panel, uit::CTRLS_SWITCH), 1);
    press_key(panel, uit::CTRLS_SWITCH, Qt::Key_Space);
    EXPECT_EQ(commits(uit::CTRLS_SWITCH), 2);
    EXPECT_EQ(get_int(panel, uit::CTRLS_SWITCH), 0);

    click(panel, uit::CTRLS_TOGGLE);
    EXPECT_EQ(commits(uit::CTRLS_TOGGLE), 1);
    EXPECT_EQ(get_int(panel, uit::CTRLS_TOGGLE), 1);
    click(panel, uit::CTRLS_TOGGLE);
    EXPECT_EQ(get_int(panel, uit::CTRLS_TOGGLE), 0);

    choose(panel, uit::CTRLS_RING, 2);
    EXPECT_EQ(commits(uit::CTRLS_RING), 1);
    EXPECT_EQ(get_int(panel, uit::CTRLS_RING), 100);

    type_into(panel, uit::CTRLS_STRING, "hello");
    EXPECT_EQ(commits(uit::CTRLS_STRING), 1);
    char text[16];
    ASSERT_EQ(GetCtrlVal(panel, uit::CTRLS_STRING, text), 0);
    EXPECT_STREQ(text, "hello");

    // Every event so far was a commit of the control operated.
    for (const Event& e : events()) {
        EXPECT_EQ(e.panel, panel);
        EXPECT_EQ(e.event, EVENT_COMMIT);
    }
    EXPECT_EQ(events().size(), 7u);
}

TEST_F(UiTest, NumericsCommitOnEnterAndOnLeavingOnlyAfterAnEdit) {
    type_into(panel, uit::CTRLS_DOUBLE, "2.5");
    EXPECT_EQ(commits(uit::CTRLS_DOUBLE), 1);
    double v = 0;
    ASSERT_EQ(GetCtrlVal(panel, uit::CTRLS_DOUBLE, &v), 0);
    EXPECT_EQ(v, 2.5);

    // Leaving after Enter: the edit was committed already.
    SetActiveCtrl(panel, uit::CTRLS_INT);
    EXPECT_EQ(commits(uit::CTRLS_DOUBLE), 1);

    // Enter on an unchanged value commits again.
    type_into(panel, uit::CTRLS_DOUBLE, "2.5");
    EXPECT_EQ(commits(uit::CTRLS_DOUBLE), 2);

    // Leaving with an edit commits once; leaving unchanged does not.
    type_into(panel, uit::CTRLS_DOUBLE, "3", false);
    EXPECT_EQ(commits(uit::CTRLS_DOUBLE), 3);
    ASSERT_EQ(GetCtrlVal(panel, uit::CTRLS_DOUBLE, &v), 0);
    EXPECT_EQ(v, 3.0);
    type_into(panel, uit::CTRLS_DOUBLE, "3", false);
    EXPECT_EQ(commits(uit::CTRLS_DOUBLE), 3);

    // A value set by the program is the new reference for "changed".
    ASSERT_EQ(SetCtrlVal(panel, uit::CTRLS_DOUBLE, 4.0), 0);
    type_into(panel, uit::CTRLS_DOUBLE, "4", false);
    EXPECT_EQ(commits(uit::CTRLS_DOUBLE), 3);

    // Typed beyond the limits: corrected to the nearest limit, and committed.
    struct Typed {
        int control;
        const char* text;
        double value;
    };
    for (const Typed t : {Typed{uit::CTRLS_INT, "123456", 100000}, Typed{uit::CTRLS_INT, "-100001", -100000},
                          Typed{uit::CTRLS_DOUBLE, "25", 10}, Typed{uit::CTRLS_DOUBLE, "-10.5", -10},
                          Typed{uit::CTRLS_DOUBLE, "0.12345", 0.123}, Typed{uit::CTRLS_INDICATOR, "300", 0}}) {
        ASSERT_EQ(SetCtrlVal(panel, t.control, 0), 0);
        type_into(panel, t.control, t.text);
        ASSERT_EQ(GetCtrlVal(panel, t.control, &v), 0);
        EXPECT_EQ(v, t.value) << t.text;
    }
    EXPECT_EQ(commits(uit::CTRLS_INT), 2);
    // Typed with a decimal point whatever the locale.
    type_into(panel, uit::CTRLS_DOUBLE, "-1.25");
    ASSERT_EQ(GetCtrlVal(panel, uit::CTRLS_DOUBLE, &v), 0);
    EXPECT_EQ(v, -1.25);
}

TEST_F(UiTest, LeavingANumericCommitsInAWindowThatIsNotActive) {
    const int other = load(uit::CTRLS);
    ASSERT_EQ(DisplayPanel(other), 0);
    show(panel);
    type_into(other, uit::CTRLS_DOUBLE, "3", false);
    EXPECT_EQ(count(other, uit::CTRLS_DOUBLE, EVENT_COMMIT), 1);
}

TEST_F(UiTest, ReadOnlyIndicatorTakesNoInput) {
    ASSERT_EQ(SetCtrlVal(panel, uit::CTRLS_INDICATOR, 5), 0);
    type_into(panel, uit::CTRLS_INDICATOR, "9");
    press_key(panel, uit::CTRLS_INDICATOR, Qt::Key_Up);
    EXPECT_EQ(get_int(panel, uit::CTRLS_INDICATOR), 5);
    EXPECT_TRUE(events().empty()) << describe_events();
}

TEST_F(UiTest, ProgramChangesRaiseNoEvent) {
    fill_list(panel, uit::CTRLS_LIST, 3);
    fill_list(panel, uit::CTRLS_CHECKS, 3);
    SetCtrlVal(panel, uit::CTRLS_RING, 100);
    SetCtrlIndex(panel, uit::CTRLS_RING, 0);
    SetCtrlVal(panel, uit::CTRLS_SWITCH, 1);
    SetCtrlVal(panel, uit::CTRLS_DOUBLE, 3.0);
    SetCtrlVal(panel, uit::CTRLS_INT, 3);
    SetCtrlVal(panel, uit::CTRLS_STRING, "abc");
    SetCtrlVal(panel, uit::CTRLS_TOGGLE, 1);
    SetCtrlVal(panel, uit::CTRLS_LED, 1);
    SetCtrlIndex(panel, uit::CTRLS_LIST, 1);
    SetCtrlVal(panel, uit::CTRLS_LIST, 20);
    InsertListItem(panel, uit::CTRLS_LIST, 0, "first", 99);
    ReplaceListItem(panel, uit::CTRLS_LIST, 1, "second", 98);
    CheckListItem(panel, uit::CTRLS_CHECKS, 1, 1);
    SetCtrlIndex(panel, uit::CTRLS_CHECKS, 2);
    ResetTextBox(panel, uit::CTRLS_TEXTBOX, "a\nb");
    InsertTextBoxLine(panel, uit::CTRLS_TEXTBOX, -1, "c");
    DefaultPanel(panel);
    ClearListCtrl(panel, uit::CTRLS_LIST);
    // Focus moved by the program, and away again (leaving an unedited field).
    SetActiveCtrl(panel, uit::CTRLS_DOUBLE);
    SetActiveCtrl(panel, uit::CTRLS_LIST);
    SetActiveCtrl(panel, uit::CTRLS_STRING);
    flush();
    EXPECT_TRUE(events().empty()) << describe_events();
}

TEST_F(UiTest, ListBoxesRaiseValueChangedOnlyWhenTheUserHighlightsAnotherRow) {
    fill_list(panel, uit::CTRLS_LIST, 4);
    const auto changes = [&] { return count(panel, uit::CTRLS_LIST, EVENT_VAL_CHANGED); };

    choose(panel, uit::CTRLS_LIST, 1);
    EXPECT_EQ(changes(), 1);
    int index = -1;
    ASSERT_EQ(GetCtrlIndex(panel, uit::CTRLS_LIST, &index), 0);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(get_int(panel, uit::CTRLS_LIST), 10);

    choose(panel, uit::CTRLS_LIST, 1);  // the same row again
    EXPECT_EQ(changes(), 1);
    choose(panel, uit::CTRLS_LIST, 3);
    EXPECT_EQ(changes(), 2);
    press_key(panel, uit::CTRLS_LIST, Qt::Key_Up);
    EXPECT_EQ(changes(), 3);
    ASSERT_EQ(GetCtrlIndex(panel, uit::CTRLS_LIST, &index), 0);
    EXPECT_EQ(index, 2);

    // The program moves the highlight, and rows come and go: no event, and
    // the user's next choice of another row is one.
    SetCtrlIndex(panel, uit::CTRLS_LIST, 0);
    InsertListItem(panel, uit::CTRLS_LIST, 0, "new first", 5);
    ASSERT_EQ(GetCtrlIndex(panel, uit::CTRLS_LIST, &index), 0);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(changes(), 3);
    choose(panel, uit::CTRLS_LIST, 0);
    EXPECT_EQ(changes(), 4);
    ClearListCtrl(panel, uit::CTRLS_LIST);
    fill_list(panel, uit::CTRLS_LIST, 2);
    EXPECT_EQ(changes(), 4);
    choose(panel, uit::CTRLS_LIST, 0);
    EXPECT_EQ(changes(), 5);
    EXPECT_EQ(events().size(), 5u);
}

TEST_F(UiTest, ListFocusMakesNoRowHighlighted) {
    fill_list(panel, uit::CTRLS_LIST, 3);
    SetActiveCtrl(panel, uit::CTRLS_LIST);
    int index = 0;
    ASSERT_EQ(GetCtrlIndex(panel, uit::CTRLS_LIST, &index), 0);
    EXPECT_EQ(index, -1);
    int value = 0;
    EXPECT_NE(GetCtrlVal(panel, uit::CTRLS_LIST, &value), 0);
    EXPECT_EQ(highlighted_row(panel, uit::CTRLS_LIST), -1);
    // The row Qt made current on focus is still another row to the user.
    choose(panel, uit::CTRLS_LIST, 0);
    EXPECT_EQ(count(panel, uit::CTRLS_LIST, EVENT_VAL_CHANGED), 1);
    ASSERT_EQ(GetCtrlIndex(panel, uit::CTRLS_LIST, &index), 0);
    EXPECT_EQ(index, 0);
}

TEST_F(UiTest, CheckMarksSetByTheUserCommit) {
    fill_list(panel, uit::CTRLS_CHECKS, 3);
    toggle_check(panel, uit::CTRLS_CHECKS, 2);
    EXPECT_EQ(commits(uit::CTRLS_CHECKS), 1);
    // The row marked is the highlighted one when the callback runs, without
    // a value-changed event of its own.
    int index = -1;
    ASSERT_EQ(GetCtrlIndex(panel, uit::CTRLS_CHECKS, &index), 0);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(events().size(), 1u) << describe_events();
    int checked = 0;
    ASSERT_EQ(IsListItemChecked(panel, uit::CTRLS_CHECKS, 2, &checked), 0);
    EXPECT_EQ(checked, 1);
    toggle_check(panel, uit::CTRLS_CHECKS, 2);
    EXPECT_EQ(commits(uit::CTRLS_CHECKS), 2);
    ASSERT_EQ(IsListItemChecked(panel, uit::CTRLS_CHECKS, 2, &checked), 0);
    EXPECT_EQ(checked, 0);
}

TEST_F(UiTest, DimmedControlsTakeNoInput) {
    fill_list(panel, uit::CTRLS_LIST, 3);
    fill_list(panel, uit::CTRLS_CHECKS, 3);
    for (int control : {uit::CTRLS_COMMAND, uit::CTRLS_SWITCH, uit::CTRLS_TOGGLE, uit::CTRLS_RING, uit::CTRLS_DOUBLE,
                        uit::CTRLS_STRING, uit::CTRLS_LIST, uit::CTRLS_CHECKS}) {
        ASSERT_EQ(SetCtrlAttribute(panel, control, ATTR_DIMMED, 1), 0);
        EXPECT_TRUE(is_dimmed(panel, control));
    }
    click(panel, uit::CTRLS_COMMAND);
    click(panel, uit::CTRLS_SWITCH);
    press_key(panel, uit::CTRLS_SWITCH, Qt::Key_Space);
    click(panel, uit::CTRLS_TOGGLE);
    choose(panel, uit::CTRLS_RING, 2);
    type_into(panel, uit::CTRLS_DOUBLE, "2");
    type_into(panel, uit::CTRLS_STRING, "x");
    choose(panel, uit::CTRLS_LIST, 1);
    toggle_check(panel, uit::CTRLS_CHECKS, 1);
    EXPECT_TRUE(events().empty()) << describe_events();
    EXPECT_EQ(get_int(panel, uit::CTRLS_SWITCH), 0);
    EXPECT_EQ(get_int(panel, uit::CTRLS_TOGGLE), 0);
    EXPECT_EQ(get_int(panel, uit::CTRLS_RING), 0);
    int checked = 1;
    ASSERT_EQ(IsListItemChecked(panel, uit::CTRLS_CHECKS, 1, &checked), 0);
    EXPECT_EQ(checked, 0);

    ASSERT_EQ(SetCtrlAttribute(panel, uit::CTRLS_COMMAND, ATTR_DIMMED, 0), 0);
    click(panel, uit::CTRLS_COMMAND);
    EXPECT_EQ(commits(uit::CTRLS_COMMAND), 1);
}

TEST_F(UiTest, DimmedPanelsTakeNoInput) {
    const int clicker = load(uit::CLICK);
    show(clicker);
    for (int p : {panel, clicker}) ASSERT_EQ(SetPanelAttribute(p, ATTR_DIMMED, 1), 0);
    click(panel, uit::CTRLS_COMMAND);
    click(panel, uit::CTRLS_SWITCH);
    type_into(panel, uit::CTRLS_STRING, "x");
    click(clicker, uit::CLICK_BUTTON);
    click_panel(clicker);
    EXPECT_TRUE(events().empty()) << describe_events();
    for (int p : {panel, clicker}) ASSERT_EQ(SetPanelAttribute(p, ATTR_DIMMED, 0), 0);
    click_panel(clicker);
    EXPECT_EQ(count(clicker, 0, EVENT_LEFT_CLICK), 1);
}

TEST_F(UiTest, PanelCallbackGetsOneLeftClickPerClick) {
    const int clicker = load(uit::CLICK);
    show(clicker);
    click_panel(clicker);
    EXPECT_EQ(count(clicker, 0, EVENT_LEFT_CLICK), 1);
    click_panel(clicker);
    EXPECT_EQ(count(clicker, 0, EVENT_LEFT_CLICK), 2);
    // On a control too, which also commits.
    click(clicker, uit::CLICK_BUTTON);
    EXPECT_EQ(count(clicker, 0, EVENT_LEFT_CLICK), 3);
    EXPECT_EQ(count(clicker, uit::CLICK_BUTTON, EVENT_COMMIT), 1);
    EXPECT_EQ(events().size(), 4u);
    // On a label, which passes the press on to the form under it.
    QWidget* label = window(clicker)->findChild<QWidget*>("label_1");
    ASSERT_NE(label, nullptr);
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_EQ(count(clicker, 0, EVENT_LEFT_CLICK), 4);
    EXPECT_EQ(events().size(), 5u);

    // A press that opens a ring's list: the release goes to the list, as the
    // window system sends it; the next click on the panel still counts.
    auto* ring = qobject_cast<QComboBox*>(widget(clicker, uit::CLICK_RING));
    ASSERT_NE(ring, nullptr);
    QTest::mousePress(ring, Qt::LeftButton);
    EXPECT_EQ(count(clicker, 0, EVENT_LEFT_CLICK), 5);
    ring->hidePopup();
    click_panel(clicker);
    EXPECT_EQ(count(clicker, 0, EVENT_LEFT_CLICK), 6);
}

TEST_F(UiTest, CallbacksMayDiscardTheirOwnPanel) {
    const int clicker = load(uit::CLICK);
    show(clicker);
    in_panel_callback = [](int p, int) { EXPECT_EQ(DiscardPanel(p), 0); };
    const int before = open_panels();
    click_panel(clicker);
    EXPECT_EQ(count(clicker, 0, EVENT_LEFT_CLICK), 1);
    EXPECT_EQ(open_panels(), before - 1);
    flush();
    EXPECT_EQ(window(clicker), nullptr);

    in_control_callback = [](int p, int, int) { EXPECT_EQ(DiscardPanel(p), 0); };
    click(panel, uit::CTRLS_COMMAND);
    EXPECT_EQ(window(panel), nullptr);
    flush();
    EXPECT_EQ(open_panels(), 0);
}

}  // namespace
}  // namespace uitest
