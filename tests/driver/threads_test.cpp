// The driver used from several threads as a test station uses it: one session
// per module, each in its own thread, with chassis scans and command-log
// switching going on meanwhile; and sessions opened and closed all day.
#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace drvt {
namespace {

constexpr const char* kOtherResource = "VXI0::40::INSTR";
constexpr float kThresholdStep = 0.04f;

// Counts what went wrong in a thread; asserted in the test's own thread.
struct Tally {
    std::atomic<int> failed_calls{0};
    std::atomic<int> wrong_values{0};
    std::atomic<int> calls{0};
    void call(ViStatus status) {
        ++calls;
        if (status != VI_SUCCESS) ++failed_calls;
    }
};

// Runs body over and over in a thread of its own until stopped.
class Repeating {
public:
    explicit Repeating(std::function<void()> body)
        : thread_([this, body = std::move(body)] {
              while (!stop_) body();
          }) {}
    ~Repeating() { stop(); }
    Repeating(const Repeating&) = delete;
    Repeating& operator=(const Repeating&) = delete;
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> stop_{false};  // before thread_, which reads it
    std::thread thread_;
};

// Switches the command log on and off.
struct LogSwitcher {
    explicit LogSwitcher(const std::string& path)
        : thread([this, path] {
              if (kxcmp_enable_disable_SCPILog(kxcmp_SCPI_LOG, path.c_str()) != VI_SUCCESS) ++failures;
              if (kxcmp_enable_disable_SCPILog(kxcmp_NO_SCPI_LOG, nullptr) != VI_SUCCESS) ++failures;
              ++switches;
          }) {}
    std::atomic<int> failures{0};
    std::atomic<int> switches{0};
    Repeating thread;  // last: it uses the counters
};

// Scans the chassis, counting scans that did not find exactly the two KX720s
// of the default chassis.
struct Scanner {
    Scanner()
        : thread([this] {
              ViInt16 la[kxcmp_MAX_MODULES_PER_INTERFACE], slot[kxcmp_MAX_MODULES_PER_INTERFACE],
                  intf[kxcmp_MAX_MODULES_PER_INTERFACE];
              ViInt16 count = 0, gpib_vxi = 9;
              const ViStatus status = kxcmp_scan_chassis(la, slot, intf, &count, &gpib_vxi);
              if (status != VI_SUCCESS || count != 2 || la[0] != 24 || la[1] != 40 || gpib_vxi != 0) ++bad;
              ++scans;
          }) {}
    std::atomic<int> bad{0};
    std::atomic<int> scans{0};
    Repeating thread;
};

using ThreadsTest = SessionTest;

// The switch is read once per send: logging switched off between "is it on?"
// and "where to?" must not fail a command that has already gone out. Two
// senders, one per module, and a scan keep the threads changing places, so
// that moment comes often.
TEST_F(ThreadsTest, LogSwitchedMeanwhileNeverFailsASend) {
    ViSession other = 0;
    ASSERT_EQ(kxcmp_init(kOtherResource, 1, 0, &other), VI_SUCCESS);
    const std::string path = temp_path("switched.log");
    Tally tally;
    auto send = [&tally](ViSession s) {
        for (int i = 0; i < 5000; ++i) tally.call(kxcmp_clear_status_reg(s));
    };
    {
        Scanner scanner;
        LogSwitcher switcher(path);
        std::thread first(send, session);
        std::thread second(send, other);
        first.join();
        second.join();
        switcher.thread.stop();
        EXPECT_EQ(switcher.failures, 0);
        EXPECT_GT(switcher.switches, 0);
    }
    EXPECT_EQ(tally.failed_calls, 0) << "of " << tally.calls;
    EXPECT_EQ(kxcmp_close(other), VI_SUCCESS);
    std::remove(path.c_str());
}

// A send that finds logging off writes nothing, and once switching it off
// has returned no send writes a line any more, however many follow; a sender
// already writing finishes its line first, so the file holds whole lines.
TEST_F(ThreadsTest, NoLineIsWrittenOnceLoggingIsOff) {
    const std::string path = temp_path("off.log");
    auto size_of = [&path] {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        return in ? static_cast<long>(in.tellg()) : -1L;
    };
    Tally tally;
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        while (!stop) tally.call(kxcmp_clear_status_reg(session));
    });
    ASSERT_EQ(kxcmp_enable_disable_SCPILog(kxcmp_SCPI_LOG, path.c_str()), VI_SUCCESS);
    while (size_of() < 40) std::this_thread::yield();
    ASSERT_EQ(kxcmp_enable_disable_SCPILog(kxcmp_NO_SCPI_LOG, nullptr), VI_SUCCESS);
    const long size = size_of();
    const int calls = tally.calls;
    while (tally.calls < calls + 500) std::this_thread::yield();
    EXPECT_EQ(size_of(), size);
    stop = true;
    sender.join();
    EXPECT_EQ(tally.failed_calls, 0) << "of " << tally.calls;
    std::ifstream in(path);
    std::string line;
    long bytes = 0;
    while (std::getline(in, line)) {
        EXPECT_TRUE(line == "*CLS" || line == "*ESR?") << line;
        bytes += static_cast<long>(line.size()) + 1;
    }
    EXPECT_EQ(bytes, size);
    std::remove(path.c_str());
}

// Lines longer than the stdio buffer, from two threads at once, each come out
// whole and on their own.
TEST_F(ThreadsTest, LongLinesFromTwoThreadsAreWrittenWhole) {
    const std::string path = temp_path("long.log");
    ASSERT_EQ(kxcmp_enable_disable_SCPILog(kxcmp_SCPI_LOG, path.c_str()), VI_SUCCESS);
    constexpr int kLines = 200;
    constexpr size_t kLength = 9000;
    std::atomic<int> failures{0};
    auto writer = [&](char letter) {
        const std::string line(kLength, letter);
        for (int i = 0; i < kLines; ++i) {
            if (kxcmp_log_cmd(line.c_str()) != VI_SUCCESS) ++failures;
        }
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();
    ASSERT_EQ(kxcmp_enable_disable_SCPILog(kxcmp_NO_SCPI_LOG, nullptr), VI_SUCCESS);
    EXPECT_EQ(failures, 0);

    std::istringstream content(file_content(path));
    int lines = 0, mixed = 0;
    for (std::string line; std::getline(content, line); ++lines) {
        if (line != std::string(kLength, 'a') && line != std::string(kLength, 'b')) ++mixed;
    }
    EXPECT_EQ(lines, 2 * kLines);
    EXPECT_EQ(mixed, 0);
    std::remove(path.c_str());
}

// One thread per module, each setting values only it uses (positive
// thresholds on one module, negative on the other) and reading them back;
// scans and log switching run meanwhile. Every call succeeds and every reply
// is the one its own module gave.
TEST_F(ThreadsTest, TwoModulesInParallelWithScansAndLogSwitching) {
    ViSession other = 0;
    ASSERT_EQ(kxcmp_init(kOtherResource, 1, 0, &other), VI_SUCCESS);
    Tally tally;
    auto exercise = [&tally](ViSession s, float sign) {
        for (int i = 0; i < 150; ++i) {
            const ViInt16 channel = static_cast<ViInt16>(1 + i % kxcmp_NUM_CHANNELS);
            const ViReal32 threshold = sign * kThresholdStep * static_cast<float>(1 + i % 249);
            const ViInt16 polarity = static_cast<ViInt16>(i % 2);
            const ViInt16 range = static_cast<ViInt16>((i / 2) % 2);
            const ViUInt16 enabled = static_cast<ViUInt16>((i / 3) % 2);
            tally.call(kxcmp_enable_disable_channels(s, enabled, &channel, 1));
            tally.call(kxcmp_config_channels(s, &channel, 1, &threshold, &polarity, &range));
            ViUInt16 got_mask = 9;
            ViReal32 got_threshold = 99.0f;
            ViInt16 got_polarity = 9, got_range = 9;
            tally.call(kxcmp_query_channel_params(s, channel, &got_mask, &got_threshold, &got_polarity, &got_range));
            if (got_mask != enabled || std::fabs(got_threshold - threshold) > kThresholdStep / 2 ||
                got_polarity != polarity || got_range != range)
                ++tally.wrong_values;
        }
    };
    Scanner scanner;
    {
        LogSwitcher switcher(temp_path("stress.log"));
        std::thread first(exercise, session, 1.0f);
        std::thread second(exercise, other, -1.0f);
        first.join();
        second.join();
        switcher.thread.stop();
        EXPECT_EQ(switcher.failures, 0);
    }
    scanner.thread.stop();

    EXPECT_EQ(tally.calls, 2 * 150 * 3);
    EXPECT_EQ(tally.failed_calls, 0);
    EXPECT_EQ(tally.wrong_values, 0);
    EXPECT_GT(scanner.scans, 0);
    EXPECT_EQ(scanner.bad, 0);
    EXPECT_EQ(kxcmp_close(other), VI_SUCCESS);
    std::remove(temp_path("stress.log").c_str());
}

// A station that opens a session per test: every cycle gives back what it
// took, so the open handles stay where they were.
TEST_F(ThreadsTest, InitCloseSoakKeepsHandleCountsFlat) {
    const int rm = kxsim_open_handles(KXSIM_HANDLE_RM);
    const int all = kxsim_open_handles(KXSIM_HANDLE_ALL);
    int failures = 0, grown = 0;
    for (int i = 0; i < 20000; ++i) {
        ViSession s = 0;
        if (kxcmp_init(kOtherResource, i % 2, 0, &s) != VI_SUCCESS || kxcmp_close(s) != VI_SUCCESS) ++failures;
        if (i % 2000 == 1999 && kxsim_open_handles(KXSIM_HANDLE_ALL) != all) ++grown;
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(grown, 0);
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_RM), rm);
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_ALL), all);
}

}  // namespace
}  // namespace drvt
