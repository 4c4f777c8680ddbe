// List boxes, check lists and their column escapes; text boxes line by line.
#include <QString>

#include <string>
#include <vector>

#include "ui_fixture.h"
#include "widgets.h"

namespace uitest {
namespace {

using kxui_test::list_labels;

TEST(ParseColumns, SplitsAtWellFormedEscapesAndShowsTheRestAsText) {
    struct Case {
        const char* label;
        std::vector<std::pair<int, std::string>> columns;
    };
    const Case cases[] = {
        {"", {{0, ""}}},
        {"plain", {{0, "plain"}}},
        {"\033p20lA", {{20, "A"}}},
        {"A\033p20lB\033p90lC", {{0, "A"}, {20, "B"}, {90, "C"}}},
        {"\033p0lA", {{0, "A"}}},
        {"A\033p0lB", {{0, "A"}, {0, "B"}}},
        {"\033p20l", {{20, ""}}},
        {"\033p20l\033p40lB", {{20, ""}, {40, "B"}}},
        {"A\033p5l", {{0, "A"}, {5, ""}}},
        {"\033p100000lX", {{100000, "X"}}},
        // Malformed: kept as text where they stand.
        {"\033pl", {{0, "\033pl"}}},
        {"\033p20", {{0, "\033p20"}}},
        {"\033p2xlA", {{0, "\033p2xlA"}}},
        {"\033", {{0, "\033"}}},
        {"A\033", {{0, "A\033"}}},
        {"\033q20lA", {{0, "\033q20lA"}}},
        {"\033p-5lA", {{0, "\033p-5lA"}}},
        {"\033p99999999999lX", {{0, "\033p99999999999lX"}}},
        {"A\033pxl\033p30lB", {{0, "A\033pxl"}, {30, "B"}}},
    };
    for (const Case& c : cases) {
        const std::vector<kxui::Column> got = kxui::parse_columns(QString::fromUtf8(c.label));
        std::vector<std::pair<int, std::string>> seen;
        for (const kxui::Column& col : got) seen.emplace_back(col.offset, col.text.toStdString());
        EXPECT_EQ(seen, c.columns) << QString::fromUtf8(c.label).replace(QChar(0x1B), "\\033").toStdString();
    }
}

TEST_F(UiTest, ListItemsInsertReplaceAndClear) {
    const int list = uit::CTRLS_LIST;
    ASSERT_EQ(InsertListItem(panel, list, -1, "b", 2), 0);
    ASSERT_EQ(InsertListItem(panel, list, -1, "d", 4), 0);
    ASSERT_EQ(InsertListItem(panel, list, 0, "a", 1), 0);
    ASSERT_EQ(InsertListItem(panel, list, 2, "c", 3), 0);
    ASSERT_EQ(InsertListItem(panel, list, 4, "\033p10le", 5), 0);  // at the count: appended
    EXPECT_EQ(list_labels(panel, list), (std::vector<std::string>{"a", "b", "c", "d", "\033p10le"}));
    for (int bad : {-2, 6}) EXPECT_EQ(InsertListItem(panel, list, bad, "x", 0), UI_ERR_INDEX) << bad;

    ASSERT_EQ(ReplaceListItem(panel, list, 1, "B", 20), 0);
    for (int bad : {-1, 5}) EXPECT_EQ(ReplaceListItem(panel, list, bad, "x", 0), UI_ERR_INDEX) << bad;
    ASSERT_EQ(SetCtrlIndex(panel, list, 1), 0);
    int value = 0;
    ASSERT_EQ(GetCtrlVal(panel, list, &value), 0);
    EXPECT_EQ(value, 20);
    int count = 0;
    ASSERT_EQ(GetNumListItems(panel, list, &count), 0);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(GetNumListItems(panel, list, nullptr), UI_ERR_VALUE);

    // The value picks the row.
    ASSERT_EQ(SetCtrlVal(panel, list, 4), 0);
    int index = -1;
    ASSERT_EQ(GetCtrlIndex(panel, list, &index), 0);
    EXPECT_EQ(index, 3);
    EXPECT_NE(SetCtrlVal(panel, list, 77), 0);
    ASSERT_EQ(GetCtrlIndex(panel, list, &index), 0);
    EXPECT_EQ(index, 3);

    ASSERT_EQ(SetCtrlIndex(panel, list, -1), 0);
    ASSERT_EQ(GetCtrlIndex(panel, list, &index), 0);
    EXPECT_EQ(index, -1);
    EXPECT_NE(GetCtrlVal(panel, list, &value), 0);
    for (int bad : {-2, 5}) EXPECT_EQ(SetCtrlIndex(panel, list, bad), UI_ERR_INDEX) << bad;

    ASSERT_EQ(SetCtrlIndex(panel, list, 2), 0);
    ASSERT_EQ(ClearListCtrl(panel, list), 0);
    ASSERT_EQ(GetNumListItems(panel, list, &count), 0);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(GetCtrlIndex(panel, list, &index), 0);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(SetCtrlIndex(panel, list, 0), UI_ERR_INDEX);
    EXPECT_EQ(ReplaceListItem(panel, list, 0, "x", 0), UI_ERR_INDEX);
    ASSERT_EQ(InsertListItem(panel, list, 0, nullptr, 0), 0);
    EXPECT_EQ(list_labels(panel, list), (std::vector<std::string>{""}));
}

TEST_F(UiTest, ListOperationsRefuseOtherKinds) {
    int n = 0;
    for (int control : {uit::CTRLS_DOUBLE, uit::CTRLS_RING, uit::CTRLS_TEXTBOX, uit::CTRLS_COMMAND}) {
        EXPECT_EQ(InsertListItem(panel, control, -1, "x", 1), UI_ERR_TYPE) << control;
        EXPECT_EQ(ClearListCtrl(panel, control), UI_ERR_TYPE) << control;
        EXPECT_EQ(GetNumListItems(panel, control, &n), UI_ERR_TYPE) << control;
        EXPECT_EQ(CheckListItem(panel, control, 0, 1), UI_ERR_TYPE) << control;
    }
    EXPECT_EQ(SetCtrlIndex(panel, uit::CTRLS_DOUBLE, 0), UI_ERR_TYPE);
    EXPECT_EQ(GetCtrlIndex(panel, uit::CTRLS_STRING, &n), UI_ERR_TYPE);
    EXPECT_EQ(GetCtrlIndex(panel, uit::CTRLS_LIST, nullptr), UI_ERR_VALUE);
    // Check marks belong to check lists only.
    ASSERT_EQ(InsertListItem(panel, uit::CTRLS_LIST, -1, "x", 1), 0);
    EXPECT_EQ(CheckListItem(panel, uit::CTRLS_LIST, 0, 1), UI_ERR_TYPE);
    EXPECT_EQ(IsListItemChecked(panel, uit::CTRLS_LIST, 0, &n), UI_ERR_TYPE);
}

TEST_F(UiTest, CheckMarksSetByTheProgram) {
    const int checks = uit::CTRLS_CHECKS;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(InsertListItem(panel, checks, -1, "item", i), 0);
    int checked = -1;
    ASSERT_EQ(IsListItemChecked(panel, checks, 0, &checked), 0);
    EXPECT_EQ(checked, 0);  // new rows start unchecked
    ASSERT_EQ(CheckListItem(panel, checks, 1, 7), 0);
    ASSERT_EQ(IsListItemChecked(panel, checks, 1, &checked), 0);
    EXPECT_EQ(checked, 1);
    ASSERT_EQ(IsListItemChecked(panel, checks, 2, &checked), 0);
    EXPECT_EQ(checked, 0);
    ASSERT_EQ(CheckListItem(panel, checks, 1, 0), 0);
    ASSERT_EQ(IsListItemChecked(panel, checks, 1, &checked), 0);
    EXPECT_EQ(checked, 0);
    for (int bad : {-1, 3}) {
        EXPECT_EQ(CheckListItem(panel, checks, bad, 1), UI_ERR_INDEX) << bad;
        EXPECT_EQ(IsListItemChecked(panel, checks, bad, &checked), UI_ERR_INDEX) << bad;
    }
    EXPECT_EQ(IsListItemChecked(panel, checks, 0, nullptr), UI_ERR_VALUE);
    // Replacing a row keeps its mark.
    ASSERT_EQ(CheckListItem(panel, checks, 2, 1), 0);
    ASSERT_EQ(ReplaceListItem(panel, checks, 2, "renamed", 9), 0);
    ASSERT_EQ(IsListItemChecked(panel, checks, 2, &checked), 0);
    EXPECT_EQ(checked, 1);
    EXPECT_TRUE(events().empty());
}

TEST_F(UiTest, TextBoxesLineByLine) {
    const int box = uit::CTRLS_TEXTBOX;
    const auto lines = [&] {
        int n = -1;
        EXPECT_EQ(GetNumTextBoxLines(panel, box, &n), 0);
        return n;
    };
    const auto text = [&] {
        char all[128];
        EXPECT_EQ(GetCtrlVal(panel, box, all), 0);
        return std::string(all);
    };
    EXPECT_EQ(lines(), 0);
    ASSERT_EQ(ResetTextBox(panel, box, "one\ntwo"), 0);
    EXPECT_EQ(lines(), 2);
    ASSERT_EQ(InsertTextBoxLine(panel, box, -1, "four"), 0);
    ASSERT_EQ(InsertTextBoxLine(panel, box, 2, "three"), 0);
    ASSERT_EQ(InsertTextBoxLine(panel, box, 0, "zero"), 0);
    ASSERT_EQ(InsertTextBoxLine(panel, box, 5, "five"), 0);  // at the count: appended
    EXPECT_EQ(text(), "zero\none\ntwo\nthree\nfour\nfive");
    EXPECT_EQ(lines(), 6);
    for (int bad : {-2, 7}) EXPECT_EQ(InsertTextBoxLine(panel, box, bad, "x"), UI_ERR_INDEX) << bad;

    ASSERT_EQ(DeleteTextBoxLine(panel, box, 0), 0);
    ASSERT_EQ(DeleteTextBoxLine(panel, box, 4), 0);
    ASSERT_EQ(DeleteTextBoxLine(panel, box, 1), 0);
    EXPECT_EQ(text(), "one\nthree\nfour");
    for (int bad : {-1, 3}) EXPECT_EQ(DeleteTextBoxLine(panel, box, bad), UI_ERR_INDEX) << bad;
    EXPECT_EQ(lines(), 3);

    ASSERT_EQ(ResetTextBox(panel, box, ""), 0);
    EXPECT_EQ(lines(), 0);
    EXPECT_EQ(text(), "");
    EXPECT_EQ(DeleteTextBoxLine(panel, box, 0), UI_ERR_INDEX);
    ASSERT_EQ(InsertTextBoxLine(panel, box, -1, "only"), 0);
    EXPECT_EQ(text(), "only");
    ASSERT_EQ(ResetTextBox(panel, box, nullptr), 0);
    EXPECT_EQ(lines(), 0);
    EXPECT_EQ(GetNumTextBoxLines(panel, box, nullptr), UI_ERR_VALUE);

    int n = 0;
    for (int control : {uit::CTRLS_STRING, uit::CTRLS_LIST, uit::CTRLS_TEXT}) {
        EXPECT_EQ(ResetTextBox(panel, control, "x"), UI_ERR_TYPE) << control;
        EXPECT_EQ(InsertTextBoxLine(panel, control, -1, "x"), UI_ERR_TYPE) << control;
        EXPECT_EQ(DeleteTextBoxLine(panel, control, 0), UI_ERR_TYPE) << control;
        EXPECT_EQ(GetNumTextBoxLines(panel, control, &n), UI_ERR_TYPE) << control;
    }
}

}  // namespace
}  // namespace uitest
