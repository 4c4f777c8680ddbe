// The event loop operations (GetUserEvent, RunUserInterface and
// QuitUserInterface), popups, and the utilities FindPattern and Delay.
#include <QCoreApplication>
#include <QTimer>

#include <cmath>
#include <limits>
#include <vector>

#include "clock.h"
#include "ui_fixture.h"

namespace uitest {
namespace {

using namespace kxui_test;

// A user's click that arrives while the program is busy: queued until
// something processes input.
void queue_click(int panel, int control) {
    QTimer::singleShot(0, qApp, [panel, control] { click(panel, control); });
}

TEST_F(UiTest, GetUserEventReportsCommitsRaisedWhileItProcessesInput) {
    int p = 0, c = 0;
    EXPECT_EQ(GetUserEvent(0, &p, &c), EVENT_NONE);

    queue_click(panel, uit::CTRLS_COMMAND);
    ASSERT_EQ(GetUserEvent(0, &p, &c), EVENT_COMMIT);
    EXPECT_EQ(p, panel);
    EXPECT_EQ(c, uit::CTRLS_COMMAND);
    EXPECT_EQ(commits(uit::CTRLS_COMMAND), 1);  // the callback ran too
    EXPECT_EQ(GetUserEvent(0, &p, &c), EVENT_NONE);

    // Oldest first, one per call.
    queue_click(panel, uit::CTRLS_TOGGLE);
    queue_click(panel, uit::CTRLS_SWITCH);
    ASSERT_EQ(GetUserEvent(0, &p, &c), EVENT_COMMIT);
    EXPECT_EQ(c, uit::CTRLS_TOGGLE);
    ASSERT_EQ(GetUserEvent(0, nullptr, &c), EVENT_COMMIT);
    EXPECT_EQ(c, uit::CTRLS_SWITCH);
    EXPECT_EQ(GetUserEvent(0, &p, &c), EVENT_NONE);

    // A highlight is no commit; its callback still runs.
    ASSERT_EQ(InsertListItem(panel, uit::CTRLS_LIST, -1, "a", 1), 0);
    ASSERT_EQ(InsertListItem(panel, uit::CTRLS_LIST, -1, "b", 2), 0);
    QTimer::singleShot(0, qApp, [this] { choose(panel, uit::CTRLS_LIST, 1); });
    EXPECT_EQ(GetUserEvent(0, &p, &c), EVENT_NONE);
    EXPECT_EQ(count(panel, uit::CTRLS_LIST, EVENT_VAL_CHANGED), 1);

    // Commits raised outside GetUserEvent are the callbacks' alone.
    click(panel, uit::CTRLS_COMMAND);
    EXPECT_EQ(GetUserEvent(0, &p, &c), EVENT_NONE);
    EXPECT_EQ(commits(uit::CTRLS_COMMAND), 2);

    EXPECT_EQ(GetUserEvent(1, &p, &c), UI_ERR_VALUE);
}

TEST_F(UiTest, ProcessDrawEventsHandlesNoInput) {
    queue_click(panel, uit::CTRLS_COMMAND);
    ASSERT_EQ(SetCtrlVal(panel, uit::CTRLS_LED, 1), 0);
    ProcessDrawEvents();
    EXPECT_TRUE(events().empty());
    int p = 0, c = 0;
    EXPECT_EQ(GetUserEvent(0, &p, &c), EVENT_COMMIT);
}

// What a user gives while a loop runs inside a callback: only the one
// control takes it; a click on it and Esc in its panel operate it (not when
// it is dimmed); everything else is dropped.
TEST_F(UiTest, ProcessCtrlInputLetsOnlyItsControlTakeInput) {
    queue_click(panel, uit::CTRLS_TOGGLE);
    queue_click(panel, uit::CTRLS_SWITCH);
    QTimer::singleShot(0, qApp, [this] { press_key(panel, uit::CTRLS_INT, Qt::Key_Return); });
    EXPECT_EQ(ProcessCtrlInput(panel, uit::CTRLS_COMMAND), 0);
    EXPECT_TRUE(events().empty()) << describe_events();
    int p = 0, c = 0;
    EXPECT_EQ(GetUserEvent(0, &p, &c), EVENT_NONE) << "dropped, not kept for later";

    queue_click(panel, uit::CTRLS_COMMAND);
    EXPECT_EQ(ProcessCtrlInput(panel, uit::CTRLS_COMMAND), 1);
    EXPECT_EQ(commits(uit::CTRLS_COMMAND), 1);
    QTimer::singleShot(0, qApp, [this] { press_key(panel, uit::CTRLS_TOGGLE, Qt::Key_Escape); });
    EXPECT_EQ(ProcessCtrlInput(panel, uit::CTRLS_COMMAND), 1);
    EXPECT_EQ(commits(uit::CTRLS_COMMAND), 2);

    ASSERT_EQ(SetCtrlAttribute(panel, uit::CTRLS_COMMAND, ATTR_DIMMED, 1), 0);
    queue_click(panel, uit::CTRLS_COMMAND);
    QTimer::singleShot(0, qApp, [this] { press_key(panel, uit::CTRLS_TOGGLE, Qt::Key_Escape); });
    EXPECT_EQ(ProcessCtrlInput(panel, uit::CTRLS_COMMAND), 0);
    EXPECT_EQ(commits(uit::CTRLS_COMMAND), 2);

    EXPECT_EQ(ProcessCtrlInput(panel, 9999), UI_ERR_NO_SUCH_CONTROL);
    EXPECT_EQ(ProcessCtrlInput(9999, uit::CTRLS_COMMAND), UI_ERR_NO_SUCH_PANEL);
}

TEST_F(UiTest, ProcessDrawEventsPacedPaintsAtMostOncePerInterval) {
    set_paint_pace(3600);
    EXPECT_EQ(ProcessDrawEventsPaced(), 1) << "the first paint is due";
    EXPECT_EQ(ProcessDrawEventsPaced(), 0);
    ProcessDrawEvents();
    EXPECT_EQ(ProcessDrawEventsPaced(), 0) << "an unpaced paint counts too";
    set_paint_pace(0);
    EXPECT_EQ(ProcessDrawEventsPaced(), 1);
    EXPECT_EQ(ProcessDrawEventsPaced(), 1);
    set_paint_pace(1.0 / 60);
}

TEST_F(UiTest, RunUserInterfaceReturnsTheQuitCode) {
    // Asked before the loop runs: it returns at once.
    ASSERT_EQ(QuitUserInterface(5), 0);
    EXPECT_EQ(RunUserInterface(), 5);
    EXPECT_FALSE(quit_requested());

    // Asked from a callback the loop runs.
    in_control_callback = [](int, int control, int event) {
        if (control == uit::CTRLS_COMMAND && event == EVENT_COMMIT) QuitUserInterface(3);
    };
    queue_click(panel, uit::CTRLS_COMMAND);
    QTimer guard;  // a broken quit fails the test instead of hanging it
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-99); });
    guard.start(10000);
    EXPECT_EQ(RunUserInterface(), 3);
    EXPECT_EQ(commits(uit::CTRLS_COMMAND), 1);
    EXPECT_FALSE(quit_requested());
}

TEST_F(UiTest, MessagePopupsAreRecorded) {
    ASSERT_EQ(MessagePopup("Error", "Instrument not found"), 0);
    in_control_callback = [](int, int, int) { MessagePopup("Done", "From a callback"); };
    click(panel, uit::CTRLS_COMMAND);
    ASSERT_EQ(MessagePopup(nullptr, nullptr), 0);
    const std::vector<Popup> seen = popups();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].title, "Error");
    EXPECT_EQ(seen[0].text, "Instrument not found");
    EXPECT_EQ(seen[1].title, "Done");
    EXPECT_EQ(seen[2].title, "");
    EXPECT_EQ(seen[2].text, "");
}

TEST(FindPattern, Cases) {
    struct Case {
        const char* text;
        int start;
        int length;
        const char* pattern;
        int case_sensitive;
        int from_right;
        int expect;
    };
    const Case cases[] = {
        {"KX720,Rev 1.4", 0, -1, "Rev", 1, 0, 6},
        {"KX720,Rev 1.4", 0, -1, "rev", 1, 0, -1},
        {"KX720,Rev 1.4", 0, -1, "rev", 0, 0, 6},
        {"a,b,c", 0, -1, ",", 1, 0, 1},
        {"a,b,c", 0, -1, ",", 1, 1, 3},
        {"a,b,c", 2, -1, ",", 1, 0, 3},
        {"a,b,c", 0, 3, ",", 1, 1, 1},     // the span ends before the second comma
        {"a,b,c", 0, 1, ",", 1, 0, -1},
        {"a,b,c", 0, 100, "c", 1, 0, 4},   // length beyond the end: to the end
        {"abc", 3, -1, "c", 1, 0, -1},
        {"abc", 4, -1, "c", 1, 0, -1},
        {"abc", -1, -1, "a", 1, 0, -1},
        {"abc", 0, -1, "", 1, 0, -1},
        {"abc", 0, -1, "abcd", 1, 0, -1},
        {"abc", 0, -1, "abc", 1, 1, 0},
        {"", 0, -1, "a", 1, 0, -1},
        {"aaaa", 1, -1, "aa", 1, 1, 2},
        {nullptr, 0, -1, "a", 1, 0, -1},
        {"abc", 0, -1, nullptr, 1, 0, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindPattern(c.text, c.start, c.length, c.pattern, c.case_sensitive, c.from_right), c.expect)
            << (c.text ? c.text : "(null)") << " / " << (c.pattern ? c.pattern : "(null)") << " from " << c.start
            << " length " << c.length << (c.from_right ? " from the right" : "");
    }
}

std::vector<double> g_sleeps;

TEST(Delay, SleepsThroughTheClock) {
    const kxclock::Hooks hooks{[](void*) -> int64_t { return 0; },
                               [](double seconds, void*) { g_sleeps.push_back(seconds); }, nullptr};
    kxclock::set_hooks(&hooks);
    g_sleeps.clear();
    Delay(0.25);
    Delay(3);
    for (double nothing : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) Delay(nothing);
    kxclock::set_hooks(nullptr);
    EXPECT_EQ(g_sleeps, (std::vector<double>{0.25, 3.0}));
}

}  // namespace
}  // namespace uitest
