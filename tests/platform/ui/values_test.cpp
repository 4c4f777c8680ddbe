// Values of every kind through SetCtrlVal/GetCtrlVal in each C type.
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "ui_fixture.h"

namespace uitest {
namespace {

double get_double(int panel, int control) {
    double v = -12345;
    EXPECT_EQ(GetCtrlVal(panel, control, &v), 0);
    return v;
}

int get_int(int panel, int control) {
    int v = -12345;
    EXPECT_EQ(GetCtrlVal(panel, control, &v), 0);
    return v;
}

std::string get_text(int panel, int control) {
    char text[64];
    EXPECT_EQ(GetCtrlVal(panel, control, text), 0);
    return text;
}

TEST_F(UiTest, NumericsClampToTheirLimitsAndRoundToTheirDecimals) {
    struct Case {
        int control;
        double set;
        double expect;
    };
    const Case cases[] = {
        {uit::CTRLS_DOUBLE, 2.25, 2.25},
        {uit::CTRLS_DOUBLE, 1.23456, 1.235},
        {uit::CTRLS_DOUBLE, -0.0004, 0.0},
        {uit::CTRLS_DOUBLE, 11, 10},
        {uit::CTRLS_DOUBLE, 1e300, 10},
        {uit::CTRLS_DOUBLE, -1e300, -10},
        {uit::CTRLS_INT, 2.6, 3},
        {uit::CTRLS_INT, -2.6, -3},
        {uit::CTRLS_INT, 1e300, 100000},
        {uit::CTRLS_INT, -1e300, -100000},
        {uit::CTRLS_INT, 3e9, 100000},
        {uit::CTRLS_INDICATOR, 300, 255},
        {uit::CTRLS_INDICATOR, -1, 0},
        {uit::CTRLS_WIDE, 1e15, 1e12},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(SetCtrlVal(panel, c.control, c.set), 0) << c.control << " " << c.set;
        EXPECT_DOUBLE_EQ(get_double(panel, c.control), c.expect) << c.control << " " << c.set;
    }

    // Integers and unsigned integers go through the same limits.
    ASSERT_EQ(SetCtrlVal(panel, uit::CTRLS_INT, INT_MIN), 0);
    EXPECT_EQ(get_int(panel, uit::CTRLS_INT), -100000);
    ASSERT_EQ(SetCtrlVal(panel, uit::CTRLS_INT, UINT_MAX), 0);
    EXPECT_EQ(get_int(panel, uit::CTRLS_INT), 100000);
    ASSERT_EQ(SetCtrlVal(panel, uit::CTRLS_DOUBLE, 4u), 0);
    EXPECT_EQ(get_double(panel, uit::CTRLS_DOUBLE), 4.0);
}

TEST_F(UiTest, NonFiniteNumbersAreRefusedAndChangeNothing) {
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        for (int control : {uit::CTRLS_DOUBLE, uit::CTRLS_INT, uit::CTRLS_LED, uit::CTRLS_SWITCH}) {
            EXPECT_EQ(SetCtrlVal(panel, control, bad), UI_ERR_VALUE) << control;
        }
        EXPECT_EQ(SetCtrlAttribute(panel, uit::CTRLS_DOUBLE, ATTR_DFLT_VALUE, bad), UI_ERR_VALUE);
    }
    EXPECT_EQ(get_double(panel, uit::CTRLS_DOUBLE), 1.5);
    EXPECT_EQ(get_int(panel, uit::CTRLS_INT), 7);
}

TEST_F(UiTest, ReadingClampsToTheTargetType) {
    ASSERT_EQ(SetCtrlVal(panel, uit::CTRLS_INT, 100000), 0);
    short s = 0;
    unsigned short us = 0;
    unsigned u = 0;
    float f = 0;
    ASSERT_EQ(GetCtrlVal(panel, uit::CTRLS_INT, &s), 0);
    EXPECT_EQ(s, SHRT_MAX);
    ASSERT_EQ(GetCtrlVal(panel, uit::CTRLS_INT, &us), 0);
    EXPECT_EQ(us, USHRT_MAX);
    ASSERT_EQ(GetCtrlVal(panel, uit::CTRLS_INT, &u), 0);
    EXPECT_EQ(u, 100000u);

    ASSERT_EQ(SetCtrlVal(panel, uit::CTRLS_INT, -5), 0);
    ASSERT_EQ(GetCtrlVal(panel, uit::CTRLS_INT, &s), 0);
    EXPECT_EQ(s, -5);
    ASSERT_EQ(GetCtrlVal(panel, uit::CTRLS_INT, &us), 0);
    EXPECT_EQ(us, 0);
    ASSERT_EQ(GetCtrlVal(panel, uit::CTRLS_INT, &u), 0);
    EXPECT_EQ(u, 0u);

    ASSERT_EQ(SetCtrlVal(panel, uit::CTRLS_WIDE, 1e12), 0);
    EXPECT_EQ(get_int(panel, uit::CTRLS_WIDE), INT_MAX);
    ASSERT_EQ(GetCtrlVal(panel, uit::CTRLS_WIDE, &u), 0);
    EXPECT_EQ(u, UINT_MAX);
    ASSERT_EQ(GetCtrlVal(panel, uit::CTRLS_WIDE, &f), 0);
    EXPECT_FLOAT_EQ(f, 1e12f);
    ASSERT_EQ(SetCtrlVal(panel, uit::CTRLS_WIDE, -1e12), 0);
    EXPECT_EQ(get_int(panel, uit::CTRLS_WIDE), INT_MIN);
    ASSERT_EQ(GetCtrlVal(panel, uit::CTRLS_WIDE, &u), 0);
    EXPECT_EQ(u, 0u);

    ASSERT_EQ(SetCtrlVal(panel, uit::CTRLS_DOUBLE, -2.5), 0);
    EXPECT_EQ(get_int(panel, uit::CTRLS_DOUBLE), -3);  // nearest, halves away from zero
    EXPECT_EQ(get_text(panel, uit::CTRLS_DOUBLE), "-2.5");
}

TEST_F(UiTest, RingValuesAreTheItemsNumbersOrPositions) {
    // Items "Slow", "10", "100", "Max": a label that is a number is the value.
    struct Case {
        int value;
        int index;
    };
    for (const Case c : {Case{100, 2}, Case{0, 0}, Case{10, 1}, Case{3, 3}}) {
        ASSERT_EQ(SetCtrlVal(panel, uit::CTRLS_RING, c.value), 0) << c.value;
        int index = -1;
        ASSERT_EQ(GetCtrlIndex(panel, uit::CTRLS_RING, &index), 0);
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(get_int(panel, uit::CTRLS_RING), c.value);
    }
    EXPECT_NE(SetCtrlVal(panel, uit::CTRLS_RING, 42), 0);
    EXPECT_EQ(get_int(panel, uit::CTRLS_RING), 3);

    ASSERT_EQ(SetCtrlIndex(panel, uit::CTRLS_RING, 1), 0);
    EXPECT_EQ(get_int(panel, uit::CTRLS_RING), 10);
    EXPECT_EQ(get_text(panel, uit::CTRLS_RING), "10");
    ASSERT_EQ(SetCtrlVal(panel, uit::CTRLS_RING, 100.0), 0);
    EXPECT_EQ(get_int(panel, uit::CTRLS_RING), 100);
    ASSERT_EQ(SetCtrlVal(panel, uit::CTRLS_RING, "10"), 0);
    EXPECT_EQ(get_int(panel, uit::CTRLS_RING), 10);
    for (int bad : {-1, 4, 1000}) EXPECT_EQ(SetCtrlIndex(panel, uit::CTRLS_RING, bad), UI_ERR_INDEX) << bad;
    EXPECT_EQ(get_int(panel, uit::CTRLS_RING), 10);
}

TEST_F(UiTest, TwoStateControlsReadZeroOrOne) {
    for (int control : {uit::CTRLS_SWITCH, uit::CTRLS_LED, uit::CTRLS_TOGGLE}) {
        EXPECT_EQ(get_int(panel, control), 0) << control;
        ASSERT_EQ(SetCtrlVal(panel, control, 5), 0);
        EXPECT_EQ(get_int(panel, control), 1) << control;
        ASSERT_EQ(SetCtrlVal(panel, control, 0u), 0);
        EXPECT_EQ(get_int(panel, control), 0) << control;
        ASSERT_EQ(SetCtrlVal(panel, control, 1.0), 0);
        EXPECT_EQ(get_int(panel, control), 1) << control;
    }
}

TEST_F(UiTest, TextsAreCutToTheStringsLimitAndToTheCallersBuffer) {
    ASSERT_EQ(SetCtrlVal(panel, uit::CTRLS_STRING, "abcdefghijkl"), 0);
    EXPECT_EQ(get_text(panel, uit::CTRLS_STRING), "abcdefgh");  // maxLength 8

    char four[4];
    ASSERT_EQ(GetCtrlVal(panel, uit::CTRLS_STRING, four), 0);
    EXPECT_STREQ(four, "abc");
    char one[1] = {'x'};
    ASSERT_EQ(GetCtrlVal(panel, uit::CTRLS_STRING, one), 0);
    EXPECT_STREQ(one, "");
    EXPECT_EQ(GetCtrlVal(panel, uit::CTRLS_STRING, four, 0), UI_ERR_VALUE);
    EXPECT_EQ(GetCtrlVal(panel, uit::CTRLS_STRING, static_cast<char*>(nullptr), 8), UI_ERR_VALUE);

    // A cut never splits a character: "µ" is two bytes.
    ASSERT_EQ(SetCtrlVal(panel, uit::CTRLS_STRING, "\xC2\xB5\xC2\xB5\xC2\xB5"), 0);
    ASSERT_EQ(GetCtrlVal(panel, uit::CTRLS_STRING, four), 0);
    EXPECT_STREQ(four, "\xC2\xB5");
    char five[5];
    ASSERT_EQ(GetCtrlVal(panel, uit::CTRLS_STRING, five), 0);
    EXPECT_STREQ(five, "\xC2\xB5\xC2\xB5");

    ASSERT_EQ(SetCtrlVal(panel, uit::CTRLS_STRING, static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(get_text(panel, uit::CTRLS_STRING), "");

    EXPECT_EQ(get_text(panel, uit::CTRLS_TEXT), "Ready");
    ASSERT_EQ(SetCtrlVal(panel, uit::CTRLS_TEXT, "A longer text than any string holds"), 0);
    EXPECT_EQ(get_text(panel, uit::CTRLS_TEXT), "A longer text than any string holds");
}

TEST_F(UiTest, NumbersAndTextsConvertWhereTheyCan) {
    ASSERT_EQ(SetCtrlVal(panel, uit::CTRLS_STRING, "42"), 0);
    EXPECT_EQ(get_int(panel, uit::CTRLS_STRING), 42);
    ASSERT_EQ(SetCtrlVal(panel, uit::CTRLS_STRING, "volts"), 0);
    int v = 0;
    EXPECT_NE(GetCtrlVal(panel, uit::CTRLS_STRING, &v), 0);
    EXPECT_NE(SetCtrlVal(panel, uit::CTRLS_DOUBLE, "volts"), 0);
    EXPECT_EQ(get_double(panel, uit::CTRLS_DOUBLE), 1.5);
    EXPECT_EQ(get_text(panel, uit::CTRLS_INT), "7");

    // Command buttons hold no value.
    EXPECT_EQ(SetCtrlVal(panel, uit::CTRLS_COMMAND, 1), UI_ERR_TYPE);
    EXPECT_EQ(GetCtrlVal(panel, uit::CTRLS_COMMAND, &v), UI_ERR_TYPE);
    char text[8];
    EXPECT_EQ(GetCtrlVal(panel, uit::CTRLS_COMMAND, text), UI_ERR_TYPE);
}

TEST_F(UiTest, DefaultPanelRestoresDefaultsAndKeepsListsAndTextBoxes) {
    ASSERT_EQ(InsertListItem(panel, uit::CTRLS_LIST, -1, "row", 1), 0);
    ASSERT_EQ(ResetTextBox(panel, uit::CTRLS_TEXTBOX, "kept"), 0);
    ASSERT_EQ(SetCtrlVal(panel, uit::CTRLS_RING, 100), 0);
    ASSERT_EQ(SetCtrlVal(panel, uit::CTRLS_SWITCH, 1), 0);
    ASSERT_EQ(SetCtrlVal(panel, uit::CTRLS_DOUBLE, -4.0), 0);
    ASSERT_EQ(SetCtrlVal(panel, uit::CTRLS_INT, 99), 0);
    ASSERT_EQ(SetCtrlVal(panel, uit::CTRLS_LED, 1), 0);
    ASSERT_EQ(SetCtrlVal(panel, uit::CTRLS_STRING, "typed"), 0);
    ASSERT_EQ(SetCtrlVal(panel, uit::CTRLS_TEXT, "Busy"), 0);
    ASSERT_EQ(SetCtrlVal(panel, uit::CTRLS_TOGGLE, 1), 0);
    ASSERT_EQ(SetCtrlAttribute(panel, uit::CTRLS_INT, ATTR_DFLT_VALUE, 12), 0);
    ASSERT_EQ(SetCtrlAttribute(panel, uit::CTRLS_RING, ATTR_DFLT_VALUE, 10), 0);
    // Beyond the limits: clamped when restored.
    ASSERT_EQ(SetCtrlAttribute(panel, uit::CTRLS_DOUBLE, ATTR_DFLT_VALUE, 1e6), 0);

    ASSERT_EQ(DefaultPanel(panel), 0);
    EXPECT_EQ(get_int(panel, uit::CTRLS_RING), 10);
    EXPECT_EQ(get_int(panel, uit::CTRLS_SWITCH), 0);
    EXPECT_EQ(get_double(panel, uit::CTRLS_DOUBLE), 10.0);
    EXPECT_EQ(get_int(panel, uit::CTRLS_INT), 12);
    EXPECT_EQ(get_int(panel, uit::CTRLS_LED), 0);
    EXPECT_EQ(get_text(panel, uit::CTRLS_STRING), "");
    EXPECT_EQ(get_text(panel, uit::CTRLS_TEXT), "Ready");
    EXPECT_EQ(get_int(panel, uit::CTRLS_TOGGLE), 0);
    int count = 0;
    ASSERT_EQ(GetNumListItems(panel, uit::CTRLS_LIST, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(get_text(panel, uit::CTRLS_TEXTBOX), "kept");
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(DefaultPanel(4242), UI_ERR_NO_SUCH_PANEL);
}

}  // namespace
}  // namespace uitest
