// The interrupt history: what the waits took, the History window's chart of
// it, Clear, and the exports read back.
#include <sys/resource.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QHelpEvent>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QWheelEvent>
#include <QWidget>

#include <csignal>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "panel_fixture.h"
#include "record_reader.h"
#include "timeline.h"

namespace paneltest {
namespace {

using namespace soft;
namespace fs = std::filesystem;
using kxrecord::testing::read_csv;
using kxrecord::testing::read_vcd;
using kxrecord::testing::slurp;

constexpr ViUInt16 kInput = 0x7B18;
constexpr ViUInt16 kRequestTrue = 0x7D18;
constexpr ViUInt16 kInputHighBit = 0xFB18;  // bit 15 is not part of the code
constexpr ViUInt16 kOtherSignal = 0x1218;

class HistoryTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        dir_ = fs::temp_directory_path() / ("kxhistory-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The file dialog opens in the current directory: names are typed as
        // a user types them there.
        previous_dir_ = fs::current_path();
        fs::current_path(dir_);
        start();
        SetCtrlVal(main_panel(), MAIN_REG_MASK, 1);
        kxui_test::click(main_panel(), MAIN_READ_DATA);
        ASSERT_GT(read(), 0);
        clear_observations();
    }
    void TearDown() override {
        PanelTest::TearDown();
        fs::current_path(previous_dir_);
        fs::remove_all(dir_);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (auto& item : fs::directory_iterator(dir_)) names.push_back(item.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    int read() const { return state().read_panel_hndl; }
    int history() const { return state().history_hndl; }
    kxui::KxTimeline* chart() const {
        return qobject_cast<kxui::KxTimeline*>(kxui_test::widget(history(), HISTORY_CHART));
    }
    // Waits for `count` interrupts with the signals sent from `after`
    // virtual seconds on, `gap` apart; returns the virtual times they fall due.
    std::vector<double> wait_for(unsigned count, const std::vector<ViUInt16>& ids, double after = 0.6,
                                 double gap = 0.01) {
        state().num_of_interrupts = count;
        std::vector<double> due;
        const double now = kxsim_now();
        for (size_t i = 0; i < ids.size(); ++i) {
            const double delay = after + gap * static_cast<double>(i);
            EXPECT_EQ(kxsim_signal(0, 24, ids[i], delay), VI_SUCCESS);
            due.push_back(now + delay);
        }
        kxui_test::click(read(), READ_WAIT);
        return due;
    }
    void open_history() {
        kxui_test::click(read(), READ_HISTORY);
        ASSERT_GT(history(), 0);
        ASSERT_NE(chart(), nullptr);
    }
    // Inputs: the listed channels at 5 V, the others at -5 V.
    static void inputs_high(std::initializer_list<int> channels) {
        for (int ch = 1; ch <= 16; ++ch) {
            const bool high = std::find(channels.begin(), channels.end(), ch) != channels.end();
            kxsim_set_input(0, 24, static_cast<ViInt16>(ch), KXSIM_CONSTANT, high ? 5.0 : -5.0, 0, 1);
        }
    }
    // A record of `count` interrupts with changing registers, 1 ms apart,
    // the last a second ago.
    static void fill_history(size_t count) {
        const double first = kxsim_now() - 1.0 - static_cast<double>(count) * 1e-3;
        for (size_t k = 0; k < count; ++k) {
            const auto v = static_cast<std::uint16_t>(k * 2654435761u >> 7);
            state().history.add(k % 2 ? kInput : kRequestTrue, v, static_cast<std::uint16_t>(v ^ 0x00FF),
                                static_cast<std::uint16_t>(k), first + static_cast<double>(k) * 1e-3);
        }
    }
    static std::vector<kxrecord::Entry> entries() {
        std::vector<kxrecord::Entry> out;
        for (size_t k = 0; k < state().history.size(); ++k) out.push_back(state().history.at(k));
        return out;
    }
    static ViUInt16 leds(int panel, const int (&ids)[16]) {
        ViUInt16 bits = 0;
        for (int k = 0; k < 16; ++k)
            if (value_int(panel, ids[k])) bits = static_cast<ViUInt16>(bits | 1u << k);
        return bits;
    }
    void export_as(const std::string& name, bool replace = true) {
        kxui_test::answer_file_dialog(name, replace);
        kxui_test::click(history(), HISTORY_EXPORT);
    }
    fs::path dir_;
    fs::path previous_dir_;
};

constexpr int kRawLeds[16] = {READ_RAW_1,  READ_RAW_2,  READ_RAW_3,  READ_RAW_4,  READ_RAW_5,  READ_RAW_6,
                              READ_RAW_7,  READ_RAW_8,  READ_RAW_9,  READ_RAW_10, READ_RAW_11, READ_RAW_12,
                              READ_RAW_13, READ_RAW_14, READ_RAW_15, READ_RAW_16};
constexpr int kCondLeds[16] = {READ_COND_1,  READ_COND_2,  READ_COND_3,  READ_COND_4,  READ_COND_5,  READ_COND_6,
                               READ_COND_7,  READ_COND_8,  READ_COND_9,  READ_COND_10, READ_COND_11, READ_COND_12,
                               READ_COND_13, READ_COND_14, READ_COND_15, READ_COND_16};
constexpr int kLatchedLeds[16] = {READ_LATCHED_1,  READ_LATCHED_2,  READ_LATCHED_3,  READ_LATCHED_4,
                                  READ_LATCHED_5,  READ_LATCHED_6,  READ_LATCHED_7,  READ_LATCHED_8,
                                  READ_LATCHED_9,  READ_LATCHED_10, READ_LATCHED_11, READ_LATCHED_12,
                                  READ_LATCHED_13, READ_LATCHED_14, READ_LATCHED_15, READ_LATCHED_16};

TEST_F(HistoryTest, HoldsEachInterruptOfTheWaitsInOrderWithItsStatusIdTimeAndRegisters) {
    inputs_high({3, 8});
    const auto first = wait_for(3, {kInput, kOtherSignal, kRequestTrue, kInputHighBit});
    const ViUInt16 latched1 = leds(read(), kLatchedLeds);
    const ViUInt16 cond1 = leds(read(), kCondLeds);
    inputs_high({3, 8, 16});
    const auto second = wait_for(2, {kRequestTrue, kInput}, 0.6, 0.25);
    EXPECT_EQ(popups(), std::vector<std::string>{});

    const auto got = entries();
    ASSERT_EQ(got.size(), 5u);
    const ViUInt16 ids[] = {kInput, kRequestTrue, kInputHighBit, kRequestTrue, kInput};
    // The signal that is no interrupt (the second) is not in the record.
    const double due[] = {first[0], first[2], first[3], second[0], second[1]};
    for (size_t k = 0; k < got.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(got[k].number, k + 1);
        EXPECT_EQ(got[k].status_id, ids[k]);
        EXPECT_NEAR(got[k].seconds, due[k] - due[0], 1e-6);
        EXPECT_EQ(got[k].raw, k < 3 ? 0x0084 : 0x8084);
    }
    // The registers the panel showed after each wait's last interrupt.
    EXPECT_EQ(got[2].latched, latched1);
    EXPECT_EQ(got[2].conditioned, cond1);
    EXPECT_EQ(got[4].raw, leds(read(), kRawLeds));
    EXPECT_EQ(got[4].conditioned, leds(read(), kCondLeds));
    EXPECT_EQ(got[4].latched, leds(read(), kLatchedLeds));

    // The window shows the record: each interrupt a sample, its registers the rows.
    open_history();
    ASSERT_EQ(chart()->count(), 5);
    for (int k = 0; k < 5; ++k) {
        const auto& s = chart()->sample(k);
        EXPECT_EQ(s.number, got[k].number);
        EXPECT_EQ(s.seconds, got[k].seconds);
        EXPECT_EQ(s.bits, std::uint64_t{got[k].raw} | std::uint64_t{got[k].conditioned} << 16 |
                              std::uint64_t{got[k].latched} << 32);
    }
    // Hovering over the fourth interrupt's step in the row of raw channel 16.
    const QPoint at = chart()->samplePoint(3, 15);
    char expected[96];
    std::snprintf(expected, sizeof expected, "Interrupt 4 at %.6f s\nRaw 16: 1", got[3].seconds);
    EXPECT_EQ(chart()->describeAt(at).toStdString(), expected);
    QHelpEvent hover(QEvent::ToolTip, at, chart()->plotArea()->mapToGlobal(at));
    QCoreApplication::sendEvent(chart()->plotArea(), &hover);
    EXPECT_EQ(QToolTip::text().toStdString(), expected);
}

TEST_F(HistoryTest, TheWindowFollowsTheNewestDuringAWaitUntilScrolledBack) {
    open_history();
    wait_for(10, std::vector<ViUInt16>(10, kInput), 0.6, 0.1);
    ASSERT_EQ(chart()->count(), 10);
    EXPECT_TRUE(chart()->showsWholeRecord());
    // Zoomed in, the view keeps its length and goes along with new interrupts.
    QTest::mouseClick(chart()->findChild<QToolButton*>("zoomIn"), Qt::LeftButton);
    QTest::mouseClick(chart()->findChild<QToolButton*>("zoomIn"), Qt::LeftButton);
    ASSERT_FALSE(chart()->showsWholeRecord());
    ASSERT_TRUE(chart()->following());
    const double span = chart()->viewSpan();
    wait_for(10, std::vector<ViUInt16>(10, kInput), 0.6, 0.1);
    kxui_test::flush();
    ASSERT_EQ(chart()->count(), 20);
    EXPECT_NEAR(chart()->viewSpan(), span, 1e-9);
    EXPECT_TRUE(chart()->following());
    EXPECT_GT(chart()->viewStart() + chart()->viewSpan(), chart()->sample(19).seconds);
    EXPECT_GT(chart()->viewStart(), chart()->sample(10).seconds) << "the view moved along";
    // Scrolled back (the arrow key), it stays where the user put it.
    QTest::keyClick(chart()->plotArea(), Qt::Key_Left);
    EXPECT_FALSE(chart()->following());
    const double start = chart()->viewStart();
    wait_for(5, std::vector<ViUInt16>(5, kInput), 0.6, 0.1);
    EXPECT_EQ(chart()->viewStart(), start);
    EXPECT_EQ(chart()->count(), 25);
    // The wheel zooms about the pointer; End follows again; Whole Record shows all.
    const QPoint middle = chart()->plotArea()->rect().center();
    QWheelEvent wheel(QPointF(middle), QPointF(chart()->plotArea()->mapToGlobal(middle)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(chart()->plotArea(), &wheel);
    EXPECT_NEAR(chart()->viewSpan(), span * 0.8, 1e-9);
    QTest::keyClick(chart()->plotArea(), Qt::Key_End);
    EXPECT_TRUE(chart()->following());
    QTest::mouseClick(chart()->findChild<QToolButton*>("wholeRecord"), Qt::LeftButton);
    EXPECT_TRUE(chart()->showsWholeRecord());
    EXPECT_LT(chart()->viewStart(), chart()->sample(0).seconds);
    EXPECT_GT(chart()->viewStart() + chart()->viewSpan(), chart()->sample(24).seconds);
}

TEST_F(HistoryTest, ClearEmptiesTheRecordAndNumbersStartAgain) {
    wait_for(3, {kInput, kInput, kInput});
    open_history();
    ASSERT_EQ(chart()->count(), 3);
    kxui_test::click(history(), HISTORY_CLEAR);
    EXPECT_EQ(state().history.size(), 0u);
    EXPECT_EQ(chart()->count(), 0);
    wait_for(2, {kRequestTrue, kInput}, 2.0, 0.5);
    const auto got = entries();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].number, 1u);
    EXPECT_EQ(got[0].seconds, 0.0);
    EXPECT_NEAR(got[1].seconds, 0.5, 1e-6);
    EXPECT_EQ(chart()->count(), 2);
}

TEST_F(HistoryTest, KeepsTheNewestHundredThousand) {
    fill_history(InterruptHistory::kCapacity + 5);
    open_history();
    EXPECT_EQ(state().history.size(), InterruptHistory::kCapacity);
    EXPECT_EQ(state().history.at(0).number, 6u);
    EXPECT_EQ(chart()->count(), 100000);
    wait_for(2, {kInput, kInput});
    EXPECT_EQ(state().history.size(), InterruptHistory::kCapacity);
    EXPECT_EQ(state().history.at(0).number, 8u);
    EXPECT_EQ(state().history.at(InterruptHistory::kCapacity - 1).number, 100007u);
    EXPECT_EQ(chart()->count(), 100000);
    EXPECT_EQ(chart()->sample(0).number, 8u);
    EXPECT_EQ(chart()->sample(99999).number, 100007u);
    EXPECT_GT(chart()->sample(99999).seconds, chart()->sample(99997).seconds + 1.0);
    // Painted whole and exported whole.
    chart()->plotArea()->grab();
    export_as("all.csv");
    EXPECT_EQ(popups(), std::vector<std::string>{});
    const auto csv = read_csv(slurp(path("all.csv")));
    ASSERT_TRUE(csv.ok);
    ASSERT_EQ(csv.entries.size(), 100000u);
    EXPECT_EQ(csv.entries.front().number, 8u);
    EXPECT_EQ(csv.entries.back().number, 100007u);
}

TEST_F(HistoryTest, ExportsReadBackAsTheRecord) {
    inputs_high({1, 2, 9});
    wait_for(3, {kInput, kRequestTrue, kInput}, 0.6, 0.0015);
    inputs_high({2, 16});
    wait_for(2, {kInput, kInputHighBit}, 1.0, 0.0000004);  // within one microsecond
    open_history();
    const auto record = entries();
    ASSERT_EQ(record.size(), 5u);

    export_as("interrupts.csv");
    EXPECT_TRUE(kxui_test::file_dialog_questions().empty());
    const auto csv = read_csv(slurp(path("interrupts.csv")));
    ASSERT_TRUE(csv.ok);
    EXPECT_EQ(csv.header, (std::vector<std::string>{"number", "seconds", "status_id", "raw", "conditioned", "latched"}));
    ASSERT_EQ(csv.entries.size(), record.size());
    for (size_t k = 0; k < record.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(csv.entries[k].number, record[k].number);
        EXPECT_NEAR(csv.entries[k].seconds, record[k].seconds, 5e-7);
        EXPECT_EQ(csv.entries[k].status_id, record[k].status_id);
        EXPECT_EQ(csv.entries[k].raw, record[k].raw);
        EXPECT_EQ(csv.entries[k].conditioned, record[k].conditioned);
        EXPECT_EQ(csv.entries[k].latched, record[k].latched);
    }

    export_as("interrupts.vcd");
    EXPECT_TRUE(kxui_test::file_dialog_questions().empty());
    const auto vcd = read_vcd(slurp(path("interrupts.vcd")));
    ASSERT_TRUE(vcd.ok) << ::testing::PrintToString(listing());
    EXPECT_EQ(vcd.timescale, "1us");
    ASSERT_EQ(vcd.wires.size(), 48u);
    EXPECT_EQ(vcd.wires.front(), "raw.raw_ch1");
    EXPECT_EQ(vcd.wires[16], "conditioned.cond_ch1");
    EXPECT_EQ(vcd.wires.back(), "latched.latch_ch16");
    ASSERT_EQ(vcd.entries.size(), record.size());
    for (size_t k = 0; k < record.size(); ++k) {
        SCOPED_TRACE(k);
        const auto us = static_cast<std::uint64_t>(std::llround(record[k].seconds * 1e6));
        // Two interrupts in one microsecond: the second one a microsecond later.
        EXPECT_EQ(vcd.steps[k], k == 4 ? vcd.steps[3] + 1 : us);
        EXPECT_EQ(vcd.entries[k].raw, record[k].raw);
        EXPECT_EQ(vcd.entries[k].conditioned, record[k].conditioned);
        EXPECT_EQ(vcd.entries[k].latched, record[k].latched);
    }
    // A name without a suffix gets the one of the kind of file chosen (CSV).
    export_as("bare");
    EXPECT_EQ(read_csv(slurp(path("bare.csv"))).entries.size(), record.size());
    EXPECT_EQ(listing(), (std::vector<std::string>{"bare.csv", "interrupts.csv", "interrupts.vcd"}));
    EXPECT_EQ(popups(), std::vector<std::string>{});

    // The switch asks for a GTKWave save file beside a VCD; a sigrok session
    // is a zip archive that names the VCD's channels.
    kxui_test::click(history(), HISTORY_GTKW);
    export_as("viewers.vcd");
    export_as("viewers.sr");
    export_as("viewers.csv");  // no save file for CSV
    EXPECT_EQ(listing(), (std::vector<std::string>{"bare.csv", "interrupts.csv", "interrupts.vcd", "viewers.csv",
                                                   "viewers.gtkw", "viewers.sr", "viewers.vcd"}));
    EXPECT_NE(slurp(path("viewers.gtkw")).find("[dumpfile] \"" + path("viewers.vcd") + "\""), std::string::npos);
    EXPECT_EQ(read_vcd(slurp(path("viewers.vcd"))).entries.size(), record.size());
    const std::string session = slurp(path("viewers.sr"));
    EXPECT_EQ(session.substr(0, 2), "PK");
    EXPECT_EQ(popups(), std::vector<std::string>{});
}

TEST_F(HistoryTest, AnExistingFileIsReplacedOnlyWhenTheUserSaysSo) {
    wait_for(2, {kInput, kInput});
    open_history();
    {
        std::ofstream(path("old.csv")) << "keep me\n";
    }
    export_as("old.csv", false);
    ASSERT_EQ(kxui_test::file_dialog_questions().size(), 1u) << ::testing::PrintToString(listing());
    EXPECT_NE(kxui_test::file_dialog_questions()[0].find("already exists"), std::string::npos);
    EXPECT_EQ(slurp(path("old.csv")), "keep me\n");
    export_as("old.csv", true);
    EXPECT_EQ(kxui_test::file_dialog_questions().size(), 1u);
    EXPECT_EQ(read_csv(slurp(path("old.csv"))).entries.size(), 2u);
    EXPECT_EQ(listing(), std::vector<std::string>{"old.csv"});
    // Cancelled: nothing is written.
    export_as("");
    EXPECT_EQ(listing(), std::vector<std::string>{"old.csv"});
    EXPECT_EQ(popups(), std::vector<std::string>{});
}

TEST_F(HistoryTest, APathThatCannotBeWrittenOrAFullDiskIsSaidAndLeavesNoFile) {
    wait_for(2, {kInput, kInput});
    open_history();
    export_as("missing/dir/x.csv");
    ASSERT_EQ(popups().size(), 1u);
    EXPECT_EQ(popups()[0], "ERROR / The interrupt history was not exported: cannot write " + path("missing/dir/x.csv") +
                               ": No such file or directory.");
    EXPECT_TRUE(listing().empty());

    // Only a regular file is replaced: a FIFO chosen in the dialog stays one.
    kxui_test::clear_popups();
    ASSERT_EQ(mkfifo(path("fifo.csv").c_str(), 0600), 0);
    export_as("fifo.csv");
    ASSERT_EQ(popups().size(), 1u);
    EXPECT_EQ(popups()[0],
              "ERROR / The interrupt history was not exported: cannot write " + path("fifo.csv") + ": it is a FIFO.");
    EXPECT_EQ(fs::symlink_status(path("fifo.csv")).type(), fs::file_type::fifo);
    fs::remove(path("fifo.csv"));

    // A full disk, as a file-size limit shows it: the writes fail, the export says so.
    kxui_test::clear_popups();
    fill_history(InterruptHistory::kCapacity);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    export_as("full.vcd");
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    ASSERT_EQ(popups().size(), 1u);
    EXPECT_EQ(popups()[0], "ERROR / The interrupt history was not exported: cannot write " + path("full.vcd") +
                               ": File too large.");
    EXPECT_TRUE(listing().empty()) << "neither the file nor a temporary one";
}

// A session too long for its microseconds within the sample cap is still
// written, coarser, and a popup says so.
TEST_F(HistoryTest, ACoarserSessionIsSaid) {
    wait_for(1, {kInput});
    state().history.add(kInput, 1, 1, 1, kxsim_now() + 0.000001);
    state().history.add(kInput, 2, 2, 2, kxsim_now() + 20.0);
    open_history();
    export_as("long.sr");
    EXPECT_TRUE(fs::exists(path("long.sr")));
    EXPECT_EQ(popups(), (std::vector<std::string>{"Warning / The interrupt history was exported, but sampled at "
                                                  "500 kHz to stay within 16777216 samples: interrupt times to "
                                                  "2 us, not 1 us."}));
}

TEST_F(HistoryTest, ClosingTheWindowDuringAWaitLeavesTheWaitAndTheRecordWhole) {
    open_history();
    const int window = history();
    AtFirstPaint closer(kxui_test::window(read()), [window] { kxui_test::close_window(window); });
    wait_for(5, std::vector<ViUInt16>(5, kInput));
    ASSERT_TRUE(closer.done);
    EXPECT_EQ(history(), 0);
    EXPECT_EQ(value_text(read(), READ_PROGRESS), "Done: 5 of 5 interrupts shown.");
    EXPECT_EQ(state().history.size(), 5u);
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_EVENT), 0);
    EXPECT_EQ(popups(), std::vector<std::string>{});
    // Opened again, it shows the whole record.
    open_history();
    EXPECT_EQ(chart()->count(), 5);
}

TEST_F(HistoryTest, TheWindowsSurviveBeingMadeSmall) {
    wait_for(3, {kInput, kInput, kInput});
    open_history();
    QWidget* read_window = kxui_test::window(read());
    const QSize read_size = read_window->size();
    read_window->resize(100, 100);
    kxui_test::flush();
    EXPECT_EQ(read_window->size(), read_size) << "the read-data panel keeps its size";
    QWidget* history_window = kxui_test::window(history());
    history_window->resize(100, 100);
    kxui_test::flush();
    chart()->plotArea()->grab();
    EXPECT_FALSE(chart()->describeAt(chart()->samplePoint(1, 0)).isEmpty());
    history_window->resize(1400, 1000);
    kxui_test::flush();
    EXPECT_GT(chart()->plotArea()->height(), 700) << "the chart takes the room";
    // The History window stays when the read-data panel closes, and goes with the program.
    kxui_test::click(read(), READ_DONE);
    EXPECT_GT(history(), 0);
    EXPECT_TRUE(kxui_test::is_visible(history()));
}

}  // namespace
}  // namespace paneltest
