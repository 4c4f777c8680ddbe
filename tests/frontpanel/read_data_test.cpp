// The read-data panel: reading once, and the interrupt wait.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <functional>

#include "panel_fixture.h"

namespace paneltest {
namespace {

using namespace soft;

constexpr ViUInt16 kInterrupt = 0x7B18;  // code 0x7B from LA 24
constexpr ViUInt16 kOtherSignal = 0x1218;

constexpr int kLatched[] = {READ_LATCHED_1, READ_LATCHED_2,  READ_LATCHED_3,  READ_LATCHED_4,
                            READ_LATCHED_5, READ_LATCHED_6,  READ_LATCHED_7,  READ_LATCHED_8,
                            READ_LATCHED_9, READ_LATCHED_10, READ_LATCHED_11, READ_LATCHED_12,
                            READ_LATCHED_13, READ_LATCHED_14, READ_LATCHED_15, READ_LATCHED_16};

// Queues a click on a widget (as the window system queues the user's click)
// the first time the panel is repainted in a wait.
class ClickDuringWait : public QObject {
public:
    ClickDuringWait(QWidget* window, QWidget* target) : target_(target) { window->installEventFilter(this); }
    bool queued = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (!queued && event->type() == QEvent::UpdateRequest) {
            queued = true;
            const QPointF at(target_->width() / 2.0, target_->height() / 2.0);
            const QPointF global = target_->mapToGlobal(at);
            for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
                QCoreApplication::postEvent(target_, new QMouseEvent(type, at, global, Qt::LeftButton, Qt::LeftButton,
                                                                     Qt::NoModifier));
        }
        return false;
    }

private:
    QWidget* target_;
};

// Counts the paints a widget gets.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

void post_click(QWidget* target) {
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    const QPointF global = target->mapToGlobal(at);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
        QCoreApplication::postEvent(target,
                                    new QMouseEvent(type, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
}

void post_key(QWidget* target, int key) {
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
        QCoreApplication::postEvent(target, new QKeyEvent(type, key, Qt::NoModifier));
}

// Paints (and looks at the Stop button) after every interrupt, so that
// what a user does lands after a known one.
struct PaintEveryInterrupt {
    PaintEveryInterrupt() { kxui_test::set_paint_pace(0); }
    ~PaintEveryInterrupt() { kxui_test::set_paint_pace(1.0 / 60); }
};

class ReadDataTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        start();
        // The register mask as the user set it before opening the panel.
        SetCtrlVal(main_panel(), MAIN_REG_MASK, 1);
        kxui_test::click(main_panel(), MAIN_READ_DATA);
        ASSERT_GT(state().read_panel_hndl, 0);
        clear_observations();
    }
    int read() const { return state().read_panel_hndl; }
    // Signals from the module `after` virtual seconds from now, `gap` apart.
    void send_signals(const std::vector<ViUInt16>& ids, double after = 0.6, double gap = 0.01) {
        for (size_t i = 0; i < ids.size(); ++i)
            ASSERT_EQ(kxsim_signal(0, 24, ids[i], after + gap * static_cast<double>(i)), VI_SUCCESS);
    }
    // The number-of-interrupts panel, whose handle only its callbacks hold.
    static int numints_panel() {
        for (int h = 1; h < 10000; ++h) {
            if (kxui_test::widget(h, NUMINTS_COUNT)) return h;
        }
        return 0;
    }
    void set_number(const std::string& typed) {
        kxui_test::click(read(), READ_NUMINTS);
        EXPECT_TRUE(kxui_test::panel_dimmed(read()));
        const int numints = numints_panel();
        ASSERT_GT(numints, 0);
        kxui_test::type_into(numints, NUMINTS_COUNT, typed, false);
        kxui_test::click(numints, NUMINTS_OK);
        EXPECT_FALSE(kxui_test::panel_dimmed(read()));
    }
    std::vector<int> lit(const int (&leds)[16]) {
        std::vector<int> out;
        for (int k = 0; k < 16; ++k) {
            if (value_int(read(), leds[k])) out.push_back(k + 1);
        }
        return out;
    }
};

TEST_F(ReadDataTest, ReadingOnceLightsTheChannelsOfEachRegister) {
    ASSERT_EQ(kxsim_force_reply(0, 24, "FETCH:LATC?", "32769\n", 6, 1), VI_SUCCESS);
    kxui_test::click(read(), READ_APPLY);
    EXPECT_EQ(popups(), std::vector<std::string>{});
    EXPECT_EQ(lit(kLatched), (std::vector<int>{1, 16}));
    const auto writes = writes_to(kFirst);
    EXPECT_EQ(writes.front(), "FETCH:LATC?") << "latched first";
}

TEST_F(ReadDataTest, AFailedReadLeavesTheLedsAtTheirDefaults) {
    ASSERT_EQ(kxsim_force_reply(0, 24, "FETCH:LATC?", "32769\n", 6, 1), VI_SUCCESS);
    kxui_test::click(read(), READ_APPLY);
    ASSERT_TRUE(fail_write_of("FETC:COND?", [this] { kxui_test::click(read(), READ_APPLY); }));
    kxui_test::click(read(), READ_APPLY);
    EXPECT_EQ(popups(), std::vector<std::string>{"ERROR / Error querying Conditioned Data"});
    EXPECT_TRUE(lit(kLatched).empty());
}

TEST_F(ReadDataTest, WaitsForTheChosenNumberOfInterruptsSkippingOtherSignals) {
    send_signals({kInterrupt, kOtherSignal, kInterrupt, kInterrupt, kOtherSignal, kOtherSignal, kInterrupt, kInterrupt,
             kInterrupt, kInterrupt, kOtherSignal, kInterrupt, kInterrupt, kInterrupt, kInterrupt});
    PaintCounter paints(kxui_test::widget(read(), READ_PROGRESS));
    kxui_test::click(read(), READ_WAIT);
    EXPECT_EQ(popups(), std::vector<std::string>{});
    EXPECT_EQ(kxsim_calls(KXSIM_OP_viDiscardEvents), 1u);
    // The tenth interrupt is the 14th signal; the last one stays queued.
    EXPECT_EQ(kxsim_calls(KXSIM_OP_viWaitOnEvent), 14u);
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_EVENT), 0) << "every event taken was closed";
    const auto writes = writes_to(kFirst);
    EXPECT_EQ(writes.front(), "FETC:LATC?");
    EXPECT_EQ(std::count(writes.begin(), writes.end(), "FETC:RAW?"), 10) << "read after each interrupt only";
    EXPECT_EQ(writes[writes.size() - 2].rfind("INHOUSE:", 0), 0u) << "the register interface is read back last";
    EXPECT_EQ(value_int(read(), READ_WAIT), 0);
    EXPECT_EQ(value_text(read(), READ_PROGRESS), "Done: 10 of 10 interrupts shown.");
    EXPECT_GE(paints.paints, 1) << "the end of the wait is painted";
    EXPECT_EQ(value_int(main_panel(), MAIN_ERROR), 0);
}

TEST_F(ReadDataTest, AWaitForNoInterruptTakesNoEvent) {
    set_number("0");
    EXPECT_EQ(state().num_of_interrupts, 0u);
    clear_observations();
    kxui_test::click(read(), READ_WAIT);
    EXPECT_EQ(kxsim_calls(KXSIM_OP_viWaitOnEvent), 0u);
    EXPECT_EQ(writes_to(kFirst).front(), "FETC:LATC?");
    EXPECT_EQ(value_int(read(), READ_WAIT), 0);
    EXPECT_EQ(popups(), std::vector<std::string>{});
}

TEST_F(ReadDataTest, FewerInterruptsThanAskedEndFiveSecondsAfterTheLast) {
    send_signals({kInterrupt, kInterrupt, kInterrupt});
    const double started = kxsim_now();
    kxui_test::click(read(), READ_WAIT);
    EXPECT_EQ(popups(), std::vector<std::string>{"ERROR / Error attempting to wait for interrupt events"});
    EXPECT_NEAR(kxsim_now() - started, 0.62 + 5.0, 0.05);
    EXPECT_EQ(value_int(read(), READ_WAIT), 0);
    EXPECT_EQ(value_text(read(), READ_PROGRESS), "Stopped: 3 of 10 interrupts shown.");
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_EVENT), 0);
}

TEST_F(ReadDataTest, AFailedRegisterReadDuringTheWaitStillCountsTheInterrupt) {
    set_number("2");
    send_signals({kInterrupt, kInterrupt});
    // The first write of the wait is "FETC:LATC?", then its error check; the
    // third is the first interrupt's raw-register query.
    clear_observations();
    ASSERT_EQ(kxsim_fail_call(KXSIM_OP_viWrite, 3, VI_ERROR_IO), VI_SUCCESS);
    kxui_test::click(read(), READ_WAIT);
    EXPECT_EQ(popups(), std::vector<std::string>{"ERROR / Error reading the raw data register"});
    EXPECT_EQ(value_text(read(), READ_PROGRESS), "Done: 2 of 2 interrupts shown.");
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_EVENT), 0);
}

TEST_F(ReadDataTest, AThousandQueuedEventsAreAllShown) {
    set_number("1000");
    send_signals(std::vector<ViUInt16>(1000, kInterrupt), 0.6, 0.0);
    kxui_test::click(read(), READ_WAIT);
    EXPECT_EQ(popups(), std::vector<std::string>{});
    EXPECT_EQ(value_text(read(), READ_PROGRESS), "Done: 1000 of 1000 interrupts shown.");
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_EVENT), 0);
}

// The demonstration chassis as a user meets it: enable the channels, wait
// for ten of the module's own interrupts, watch the LEDs change.
using DemonstrationTest = PanelTest;

TEST_F(DemonstrationTest, TenInterruptsOfTheModuleWithTheLedsChanging) {
    ASSERT_EQ(kxsim_load_chassis_file(KX_CHASSIS_DIR "/demo.chassis"), VI_SUCCESS);
    start();
    const int main = main_panel();
    EXPECT_EQ(value_int(main, MAIN_REG_INTERFACE), 1);
    EXPECT_EQ(value_int(main, MAIN_REG_MASK), 1);
    kxui_test::click(main, MAIN_SELECT_CHANNELS);
    kxui_test::click(state().select_channel_hndl, SELECT_ALL);
    kxui_test::click(state().select_channel_hndl, SELECT_CANCEL);
    kxui_test::click(main, MAIN_READ_DATA);
    const int read = state().read_panel_hndl;
    ASSERT_FALSE(kxui_test::is_dimmed(read, READ_WAIT));
    // Channel 1's slow square wave is high for one second, low for the next,
    // while the faster ones interrupt every half second.
    PaintCounter changes(kxui_test::widget(read, READ_COND_1));
    // On virtual time the ten interrupts take no real time: every one is
    // painted only when the pace allows it.
    PaintEveryInterrupt pace;
    kxui_test::click(read, READ_WAIT);
    EXPECT_EQ(popups(), std::vector<std::string>{});
    EXPECT_EQ(value_text(read, READ_PROGRESS), "Done: 10 of 10 interrupts shown.");
    EXPECT_GE(changes.paints, 2);
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_EVENT), 0);
}

TEST_F(ReadDataTest, AClickDuringTheWaitDoesNothingAfterwards) {
    set_number("2");
    send_signals({kInterrupt, kInterrupt});
    ClickDuringWait user(kxui_test::window(read()), kxui_test::widget(read(), READ_DONE));
    kxui_test::click(read(), READ_WAIT);
    ASSERT_TRUE(user.queued);
    kxui_test::flush();  // the event loop runs again
    EXPECT_GT(state().read_panel_hndl, 0) << "the Done clicked during the wait did not close the panel";
    EXPECT_TRUE(kxui_test::panel_dimmed(main_panel()));
}

// The Stop button, or Esc anywhere in the panel, given while the first
// interrupt is handled: the wait ends after it, as it stands.
struct StopInput {
    const char* name;
    std::function<void(int read)> give;
};

class StopTest : public ReadDataTest, public ::testing::WithParamInterface<StopInput> {};

TEST_P(StopTest, EndsTheWaitAfterTheEventBeingHandled) {
    PaintEveryInterrupt pace;
    send_signals(std::vector<ViUInt16>(10, kInterrupt));
    EXPECT_TRUE(kxui_test::is_dimmed(read(), READ_STOP)) << "no wait, no Stop";
    AtFirstPaint user(kxui_test::window(read()), [this] { GetParam().give(read()); });
    kxui_test::click(read(), READ_WAIT);
    ASSERT_TRUE(user.done);
    EXPECT_EQ(popups(), std::vector<std::string>{});
    EXPECT_EQ(value_text(read(), READ_PROGRESS), "Stopped: 1 of 10 interrupts shown.");
    EXPECT_EQ(kxsim_calls(KXSIM_OP_viWaitOnEvent), 1u);
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_EVENT), 0);
    EXPECT_EQ(value_int(read(), READ_WAIT), 0);
    EXPECT_TRUE(kxui_test::is_dimmed(read(), READ_STOP));
    EXPECT_FALSE(sent(kFirst, "INHOUSE:")) << "a stopped wait reads nothing back";
    // Stop again, now that no wait runs: nothing happens; the next wait
    // shows the interrupts still queued.
    kxui_test::click(read(), READ_STOP);
    kxui_test::press_key(read(), READ_APPLY, Qt::Key_Escape);
    EXPECT_EQ(value_text(read(), READ_PROGRESS), "Stopped: 1 of 10 interrupts shown.");
    set_number("3");
    send_signals(std::vector<ViUInt16>(3, kInterrupt));
    kxui_test::click(read(), READ_WAIT);
    EXPECT_EQ(value_text(read(), READ_PROGRESS), "Done: 3 of 3 interrupts shown.");
    EXPECT_EQ(popups(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    StopAndEsc, StopTest,
    ::testing::Values(StopInput{"stop", [](int read) { post_click(kxui_test::widget(read, READ_STOP)); }},
                      StopInput{"stop_twice",
                                [](int read) {
                                    post_click(kxui_test::widget(read, READ_STOP));
                                    post_click(kxui_test::widget(read, READ_STOP));
                                }},
                      StopInput{"esc_on_a_button", [](int read) { post_key(kxui_test::widget(read, READ_DONE), Qt::Key_Escape); }},
                      StopInput{"esc_on_the_panel", [](int read) { post_key(kxui_test::window(read), Qt::Key_Escape); }}),
    [](const auto& p) { return std::string(p.param.name); });

// Every other control, and every other key, stays inert: the wait runs to
// its end and what was given does nothing afterwards either.
class NotStopTest : public ReadDataTest, public ::testing::WithParamInterface<StopInput> {};

TEST_P(NotStopTest, LeavesTheWaitRunning) {
    PaintEveryInterrupt pace;
    set_number("3");
    send_signals(std::vector<ViUInt16>(3, kInterrupt));
    clear_observations();
    AtFirstPaint user(kxui_test::window(read()), [this] { GetParam().give(read()); });
    kxui_test::click(read(), READ_WAIT);
    ASSERT_TRUE(user.done);
    kxui_test::flush();
    EXPECT_EQ(value_text(read(), READ_PROGRESS), "Done: 3 of 3 interrupts shown.");
    EXPECT_EQ(popups(), std::vector<std::string>{});
    EXPECT_GT(state().read_panel_hndl, 0);
    EXPECT_FALSE(kxui_test::panel_dimmed(read())) << "no number panel opened";
    EXPECT_EQ(value_int(read(), READ_WAIT), 0) << "no second wait started";
    EXPECT_EQ(kxsim_calls(KXSIM_OP_viDiscardEvents), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    OtherInput, NotStopTest,
    ::testing::Values(StopInput{"done", [](int read) { post_click(kxui_test::widget(read, READ_DONE)); }},
                      StopInput{"read_once", [](int read) { post_click(kxui_test::widget(read, READ_APPLY)); }},
                      StopInput{"number", [](int read) { post_click(kxui_test::widget(read, READ_NUMINTS)); }},
                      StopInput{"wait", [](int read) { post_click(kxui_test::widget(read, READ_WAIT)); }},
                      StopInput{"enter_on_done", [](int read) { post_key(kxui_test::widget(read, READ_DONE), Qt::Key_Return); }},
                      StopInput{"space_on_stop", [](int read) { post_key(kxui_test::widget(read, READ_STOP), Qt::Key_Space); }},
                      StopInput{"close_the_window", [](int read) {
                                    QCoreApplication::postEvent(kxui_test::window(read), new QCloseEvent);
                                }}),
    [](const auto& p) { return std::string(p.param.name); });

// Stop while no signal comes: the wait ends when its wait for the next one
// does, without the time-out's popup.
TEST_F(ReadDataTest, StopWhileNoSignalComesEndsWithoutThePopup) {
    send_signals({kInterrupt, kInterrupt});
    AtFirstPaint user(kxui_test::window(read()), [this] { post_click(kxui_test::widget(read(), READ_STOP)); });
    kxui_test::click(read(), READ_WAIT);
    ASSERT_TRUE(user.done);
    EXPECT_EQ(popups(), std::vector<std::string>{});
    const std::string progress = value_text(read(), READ_PROGRESS);
    EXPECT_EQ(progress.rfind("Stopped: ", 0), 0u) << progress;
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_EVENT), 0);
}

// Thousands of interrupts a second are all taken and shown, but painted at
// the display's pace; the last state is on screen when the wait ends.
TEST_F(ReadDataTest, ManyInterruptsArePaintedAtTheDisplaysPace) {
    set_number("1000");
    send_signals(std::vector<ViUInt16>(999, kInterrupt), 0.6, 0.0);
    ASSERT_EQ(kxsim_signal(0, 24, kInterrupt, 0.7), VI_SUCCESS);
    PaintCounter progress(kxui_test::widget(read(), READ_PROGRESS));
    QElapsedTimer clock;
    clock.start();
    kxui_test::click(read(), READ_WAIT);
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    EXPECT_EQ(popups(), std::vector<std::string>{});
    EXPECT_EQ(value_text(read(), READ_PROGRESS), "Done: 1000 of 1000 interrupts shown.");
    const auto writes = writes_to(kFirst);
    EXPECT_EQ(std::count(writes.begin(), writes.end(), "FETC:RAW?"), 1000) << "every interrupt read";
    EXPECT_GE(progress.paints, 1);
    EXPECT_LE(progress.paints, 3 + static_cast<int>(seconds * 60)) << "over " << seconds << " s";
}

TEST_F(ReadDataTest, TheWaitIsDimmedWithoutTheRegisterMask) {
    kxui_test::click(read(), READ_DONE);
    EXPECT_FALSE(kxui_test::panel_dimmed(main_panel()));
    SetCtrlVal(main_panel(), MAIN_REG_MASK, 0);
    kxui_test::click(main_panel(), MAIN_READ_DATA);
    EXPECT_TRUE(kxui_test::is_dimmed(read(), READ_WAIT));
    EXPECT_FALSE(kxui_test::is_dimmed(read(), READ_APPLY));
}

TEST_F(ReadDataTest, TheNumberOfInterruptsOutlivesThePanel) {
    set_number("25");
    kxui_test::click(read(), READ_DONE);
    kxui_test::click(main_panel(), MAIN_READ_DATA);
    kxui_test::click(read(), READ_NUMINTS);
    EXPECT_EQ(value_int(numints_panel(), NUMINTS_COUNT), 25);
}

}  // namespace
}  // namespace paneltest
