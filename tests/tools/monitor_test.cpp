// kxcmp monitor: the wait, its endings, --record, and why a quiet module stays quiet.
#include "tool_fixture.h"

namespace tooltest {
namespace {

// ---- monitor ------------------------------------------------------------------

// The monitor runs on test_visa.cpp's library: the simulator with the module
// at VXI0::24 able to interrupt, and a census of what the process still had
// open when its resource manager went at exit.
class Monitor : public Tool {
protected:
    void SetUp() override {
        Tool::SetUp();
        env_["KXTEST_CENSUS"] = path("census").string();
        env_["KXTEST_SETUP"] = "INHOUSE:REG_ENABLE 1";
    }

    // Channels 1 and 2 enabled and square waves on them, of 20 and 40 ms: one
    // interrupt every 20 ms (both rise together every other time); the other
    // inputs stay low.
    void use_square_waves() {
        use_chassis(
            "interface VXI 0\n"
            "kx720 la 24 slot 3\n"
            "input all constant -5\n"
            "input 1 square offset 0 amplitude 5 period 0.02\n"
            "input 2 square offset 0 amplitude 5 period 0.04\n");
        env_["KXTEST_SETUP"] = "INHOUSE:REG_ENABLE 1\nINP:MASK 1, (@1:2)";
    }

    // Inputs that never change: the only signals are those of KXTEST_SIGNALS.
    void use_signals(const std::string& status_ids) {
        use_chassis("interface VXI 0\nkx720 la 24 slot 3\n");
        env_["KXTEST_SIGNALS"] = status_ids;
    }

    Outcome monitor(std::vector<std::string> options) {
        options.insert(options.begin(), {"monitor", kModule});
        return kxcmp(options, KX_TEST_VISA_LIBRARY);
    }

    pid_t start_monitor(std::vector<std::string> options, const std::string& stdout_path = "") {
        options.insert(options.begin(), {"monitor", kModule});
        return start(options, KX_TEST_VISA_LIBRARY, stdout_path);
    }

    // Nothing left open when the process ended: no instrument session, no
    // event, queueing enabled once and disabled once; `closes` is the number
    // of viClose calls (every event taken and the session), when known.
    void expect_clean_exit(long closes = -1) {
        std::smatch fields;
        const std::string census = read_file(path("census"));
        ASSERT_TRUE(std::regex_match(census, fields,
                                     std::regex("instr 0 event 0 enable 1 disable 1 close ([0-9]+)\n")))
            << "census: '" << census << "'";
        if (closes >= 0) {
            EXPECT_EQ(std::stol(fields[1]), closes);
        }
    }
};

// NUMBER SECONDS STATUS-ID and the three registers, each in hex and bits.
struct InterruptLine {
    unsigned long number = 0;
    double seconds = 0.0;
    unsigned status_id = 0, raw = 0, conditioned = 0, latched = 0;
};

constexpr const char* kInterruptHeader =
    "number\tseconds\tstatus_id\traw\traw_bits\tconditioned\tconditioned_bits\tlatched\tlatched_bits";

// The lines after the header line, which must be there.
std::vector<std::string> interrupt_lines(const std::string& out) {
    std::vector<std::string> lines = lines_of(out);
    if (lines.empty() || lines[0] != kInterruptHeader) {
        ADD_FAILURE() << "no header line: '" << out << "'";
        return lines;
    }
    lines.erase(lines.begin());
    return lines;
}

InterruptLine parse_interrupt_line(const std::string& line) {
    static const std::regex pattern(
        "([0-9]+)\t([0-9]+\\.[0-9]{3})\t0x([0-9A-F]{4})"
        "\t0x([0-9A-F]{4})\t([01]{16})\t0x([0-9A-F]{4})\t([01]{16})\t0x([0-9A-F]{4})\t([01]{16})");
    std::smatch f;
    InterruptLine parsed;
    if (!std::regex_match(line, f, pattern)) {
        ADD_FAILURE() << "not an interrupt line: '" << line << "'";
        return parsed;
    }
    parsed.number = std::stoul(f[1]);
    parsed.seconds = std::stod(f[2]);
    parsed.status_id = static_cast<unsigned>(std::stoul(f[3], nullptr, 16));
    unsigned* registers[] = {&parsed.raw, &parsed.conditioned, &parsed.latched};
    for (int r = 0; r < 3; ++r) {
        *registers[r] = static_cast<unsigned>(std::stoul(f[4 + 2 * r], nullptr, 16));
        const std::string bits = f[5 + 2 * r];
        for (int k = 0; k < 16; ++k) EXPECT_EQ(bits[k], (*registers[r] >> k) & 1 ? '1' : '0') << line;
    }
    return parsed;
}

TEST_F(Monitor, CountShowsEachInterruptWithTheRegistersReadAfterIt) {
    use_square_waves();
    const Outcome run = kxcmp({"--log", path("log").string(), "monitor", kModule, "--count", "5"},
                              KX_TEST_VISA_LIBRARY);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = interrupt_lines(run.out);
    ASSERT_EQ(lines.size(), 5u) << run.out;
    double previous = 0.0;
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const InterruptLine line = parse_interrupt_line(lines[i]);
        EXPECT_EQ(line.number, i + 1);
        EXPECT_GE(line.seconds, previous);
        previous = line.seconds;
        EXPECT_EQ(line.status_id, 0x7B18u);  // code 0x7B, logical address 24
        // Only channels 1 and 2 have inputs that go high or are enabled, and
        // channel 1 rose at every interrupt, so the latch holds it.
        EXPECT_EQ(line.raw & ~0x3u, 0u);
        EXPECT_EQ(line.conditioned & ~0x3u, 0u);
        EXPECT_EQ(line.latched & 0x1u, 0x1u);
    }
    expect_clean_exit(5 + 1);
    // No reset; the registers once before the wait, then after each
    // interrupt in the front panel's order: raw, conditioned, latched.
    std::string expected = "FETCH:LATC?\n*ESR?\nFETC:RAW?\n*ESR?\nFETC:COND?\n*ESR?\n";
    for (int i = 0; i < 5; ++i) expected += "FETC:RAW?\n*ESR?\nFETC:COND?\n*ESR?\nFETCH:LATC?\n*ESR?\n";
    EXPECT_EQ(read_file(path("log")), expected);
}

// A module that interrupts every millisecond fills the queue of 1000 signals
// in a second unless every interrupt is read well within that millisecond:
// libkxcmp.so's readiness polls alone take about ten. Each interrupt must be
// shown, in order, with none lost.
TEST_F(Monitor, KeepsUpWithAModuleThatInterruptsEveryMillisecond) {
    use_chassis(
        "interface VXI 0\n"
        "kx720 la 24 slot 3\n"
        "input all constant -5\n"
        "input 1 square offset 0 amplitude 5 period 0.001\n");
    env_["KXTEST_SETUP"] = "INHOUSE:REG_ENABLE 1\nINP:MASK 1, (@1)";
    constexpr unsigned long kCount = 2500;
    const Outcome run = monitor({"--count", std::to_string(kCount)});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = interrupt_lines(run.out);
    ASSERT_EQ(lines.size(), kCount);
    EXPECT_EQ(parse_interrupt_line(lines.back()).number, kCount);
    expect_clean_exit(static_cast<long>(kCount) + 1);
}

TEST_F(Monitor, SignalsOfOtherCodesAreTakenButNeitherShownNorCounted) {
    // Codes 0x7B, 0x42, 0x7B (bit 15 is not part of the code), 0x00, 0x7D, 0x7B.
    use_signals("0x7B18 0x4218 0xFB18 0x0018 0x7D18 0x7B18");
    struct Case {
        std::vector<std::string> options;
        int exit_code;
        std::vector<unsigned> shown;
        long events_taken;
    };
    const Case cases[] = {
        {{"--count", "2"}, 0, {0x7B18, 0xFB18}, 3},
        {{"--count", "4"}, 0, {0x7B18, 0xFB18, 0x7D18, 0x7B18}, 6},
        // No count: everything queued is taken, then the timeout ends it.
        {{"--timeout", "150"}, 3, {0x7B18, 0xFB18, 0x7D18, 0x7B18}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        const Outcome run = monitor(c.options);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        const std::vector<std::string> lines = interrupt_lines(run.out);
        ASSERT_EQ(lines.size(), c.shown.size()) << run.out;
        for (size_t i = 0; i < lines.size(); ++i) {
            const InterruptLine line = parse_interrupt_line(lines[i]);
            EXPECT_EQ(line.number, i + 1);
            EXPECT_EQ(line.status_id, c.shown[i]);
        }
        expect_clean_exit(c.events_taken + 1);
    }
}

TEST_F(Monitor, NoInterruptWithinTheTimeoutEndsCleanlyWithStatus3) {
    use_signals("");
    const auto began = std::chrono::steady_clock::now();
    const Outcome run = monitor({"--timeout", "150"});
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(run.exit_code, 3) << run.err;
    EXPECT_EQ(run.out, std::string(kInterruptHeader) + "\n");
    // The set-up has the register interface in force and its mask on, but
    // no channel enabled.
    EXPECT_EQ(run.err,
              "kxcmp: no interrupt within 150 ms (0 shown)\n"
              "kxcmp: prevents interrupts: no channel is enabled (INP:MASK 0 on all 16)\n");
    EXPECT_GE(took, std::chrono::milliseconds(150));
    expect_clean_exit(1);
}

// Waits (a few seconds at most) until the file has a first whole line after
// the header line.
bool wait_for_line(const fs::path& file) {
    for (int i = 0; i < 500; ++i) {
        if (lines_of(read_file(file)).size() >= 2) return true;
        usleep(10000);
    }
    return false;
}

TEST_F(Monitor, StopSignalsEndTheWaitThroughTheCleanUp) {
    use_square_waves();
    const struct {
        int signal_number;
        const char* name;
    } cases[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path("census"));
        const pid_t pid = start_monitor({});
        ASSERT_NE(pid, 0);
        ASSERT_TRUE(wait_for_line(path("stdout")));
        kill(pid, c.signal_number);
        const Outcome run = finish_within_seconds(pid, 3);
        EXPECT_FALSE(run.signaled);
        EXPECT_EQ(run.exit_code, 128 + c.signal_number);
        const std::vector<std::string> lines = interrupt_lines(read_file(path("stdout")));
        ASSERT_FALSE(lines.empty());
        for (const std::string& line : lines) EXPECT_EQ(parse_interrupt_line(line).status_id, 0x7B18u);
        EXPECT_EQ(read_file(path("stderr")), std::string("kxcmp: stopped by ") + c.name + " (" +
                                                 std::to_string(lines.size()) + " interrupts shown)\n");
        expect_clean_exit(static_cast<long>(lines.size()) + 1);
    }
}

TEST_F(Monitor, AReaderThatLeavesEndsItThroughTheCleanUp) {
    use_square_waves();
    int pipe_ends[2];
    ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);  // the reader's end must not reach kxcmp
    const pid_t pid = start_monitor({}, "/dev/fd/" + std::to_string(pipe_ends[1]));
    close(pipe_ends[1]);
    ASSERT_NE(pid, 0);
    char first[64];
    EXPECT_GT(read(pipe_ends[0], first, sizeof first), 0);
    close(pipe_ends[0]);  // as head does after its lines
    const Outcome run = finish_within_seconds(pid, 3);
    EXPECT_FALSE(run.signaled);
    EXPECT_EQ(run.exit_code, 141);
    expect_clean_exit();
}

TEST_F(Monitor, FailuresEndItThroughTheCleanUp) {
    use_signals("0x7B18 0x7B18");
    const struct {
        const char* failure;
        const char* reported;
        size_t shown;
    } cases[] = {
        {"viWaitOnEvent 2 0xBFFF0000", "kxcmp: viWaitOnEvent failed: 0xBFFF0000 ", 1},
        // The session is closed even when the queueing cannot be disabled.
        {"viDisableEvent 1 0xBFFF0000", "kxcmp: viDisableEvent failed: 0xBFFF0000 ", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        env_["KXTEST_FAIL"] = c.failure;
        const Outcome run = monitor({"--count", "2"});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(interrupt_lines(run.out).size(), c.shown) << run.out;
        EXPECT_EQ(run.err.rfind(c.reported, 0), 0u) << run.err;
        const std::string census = read_file(path("census"));
        EXPECT_EQ(census.rfind("instr 0 event 0 enable 1 disable 1 ", 0), 0u) << census;
    }
}

TEST_F(Monitor, OnATerminalItRedrawsOneScreen) {
    use_square_waves();
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    fcntl(terminal, F_SETFD, FD_CLOEXEC);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const pid_t pid = start_monitor({"--count", "3"}, ptsname(terminal));
    ASSERT_NE(pid, 0);
    // Everything it draws, until it closes the terminal (or 3 s of silence).
    std::string screen;
    char buffer[4096];
    pollfd readable = {terminal, POLLIN, 0};
    while (poll(&readable, 1, 3000) > 0) {
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0) break;
        screen.append(buffer, static_cast<size_t>(n));
    }
    close(terminal);
    const Outcome run = finish_within_seconds(pid, 3);
    EXPECT_EQ(run.exit_code, 0) << read_file(path("stderr"));
    expect_clean_exit(3 + 1);

    // The cursor is hidden while the screen is redrawn from its top left
    // corner, and shown again at the end; no line of the piped form.
    EXPECT_EQ(screen.find('\t'), std::string::npos);
    EXPECT_EQ(screen.rfind("\x1b[?25l", 0), 0u);
    ASSERT_GE(screen.size(), 6u);
    EXPECT_EQ(screen.substr(screen.size() - 6), "\x1b[?25h");
    const std::string last = screen.substr(screen.rfind("\x1b[H"));
    EXPECT_NE(last.find("interrupts  3 of 3"), std::string::npos) << last;
    EXPECT_NE(last.find("done: 3 interrupts"), std::string::npos) << last;
    // The channel rows: channels 3 to 16 are clear in every register.
    for (const char* row : {"raw", "conditioned", "latched"}) {
        const std::regex pattern(std::string("\n") + row + " +0x000[0-3]  [1.]  [1.](  \\.){14}\x1b\\[K");
        EXPECT_TRUE(std::regex_search(last, pattern)) << row << " in\n" << last;
    }
    EXPECT_TRUE(std::regex_search(last, std::regex("\n +3 +[0-9]+\\.[0-9]{3}  0x7B18 "))) << last;
}

// ---- monitor --record ------------------------------------------------------------

// A record read back by the tests' own reader (record_reader.h): entries of a
// CSV file, or the steps of a VCD file (which has no Status/ID).
struct RecordRead {
    bool ok = false;
    bool vcd = false;
    std::vector<kxrecord::Entry> entries;
};

RecordRead read_record(const fs::path& file) {
    const std::string text = read_file(file);
    if (kxrecord::format_for_path(file.string()) == kxrecord::Format::vcd) {
        const kxrecord::testing::VcdRecord vcd = kxrecord::testing::read_vcd(text);
        return {vcd.ok && vcd.timescale == "1us" && vcd.wires.size() == 48, true, vcd.entries};
    }
    const kxrecord::testing::CsvRecord csv = kxrecord::testing::read_csv(text);
    const std::vector<std::string> header = {"number", "seconds", "status_id", "raw", "conditioned", "latched"};
    return {csv.ok && csv.header == header, false, csv.entries};
}

// Nothing but the files the tests name: no temporary file left beside a record.
void expect_no_temporary_files(const fs::path& dir) {
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

// The record holds exactly the interrupts shown on stdout, with the same
// registers: stdout has the seconds to the millisecond, a VCD steps whole
// microseconds.
void expect_record_of_lines(const fs::path& file, const std::vector<std::string>& lines) {
    const RecordRead record = read_record(file);
    ASSERT_TRUE(record.ok) << read_file(file);
    ASSERT_EQ(record.entries.size(), lines.size()) << read_file(file);
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const InterruptLine line = parse_interrupt_line(lines[i]);
        const kxrecord::Entry& entry = record.entries[i];
        EXPECT_EQ(entry.number, line.number);
        EXPECT_NEAR(entry.seconds, line.seconds, 0.0006);
        if (!record.vcd) {
            EXPECT_EQ(entry.status_id, line.status_id);
        }
        EXPECT_EQ(entry.raw, line.raw);
        EXPECT_EQ(entry.conditioned, line.conditioned);
        EXPECT_EQ(entry.latched, line.latched);
    }
}

// Status/IDs of the module's own codes, many more than are read before a
// signal stops the monitor: it is busy reading and writing when it comes.
std::string burst_of_signals(int n) {
    std::string words;
    for (int i = 0; i < n; ++i) words += i % 2 ? "0x7D18 " : "0x7B18 ";
    return words;
}

TEST_F(Monitor, TheRecordIsCompleteAfterEveryEnding) {
    enum class End { by_itself, signal, reader_left };
    struct Case {
        const char* name;
        End end;
        std::vector<std::string> options;
        std::string failure;  // KXTEST_FAIL
        int signal_number;
        useconds_t delay_us;  // after the first line, before the signal
        int exit_code;
        size_t entries;  // 0: as many as shown
    };
    const Case cases[] = {
        {"count", End::by_itself, {"--count", "3"}, "", 0, 0, 0, 3},
        {"timeout", End::by_itself, {"--timeout", "150"}, "", 0, 0, 3, 4},
        {"failure", End::by_itself, {"--count", "4"}, "viWaitOnEvent 3 0xBFFF0000", 0, 0, 1, 2},
        {"SIGINT", End::signal, {}, "", SIGINT, 0, 130, 0},
        {"SIGTERM", End::signal, {}, "", SIGTERM, 0, 143, 0},
        {"SIGTERM a little later", End::signal, {}, "", SIGTERM, 1300, 143, 0},
        {"SIGTERM later still", End::signal, {}, "", SIGTERM, 2900, 143, 0},
        {"reader left", End::reader_left, {}, "", 0, 0, 141, 0},
    };
    for (const char* name : {"interrupts.csv", "interrupts.vcd"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name) + ", " + c.name);
            const fs::path record = path(name);
            fs::remove(record);
            fs::remove(path("census"));
            env_.erase("KXTEST_FAIL");
            if (!c.failure.empty()) env_["KXTEST_FAIL"] = c.failure;
            use_signals(c.end == End::by_itself ? "0x7B18 0x7D18 0x7B18 0x7B18" : burst_of_signals(600));
            std::vector<std::string> options = c.options;
            options.insert(options.end(), {"--record", record.string()});

            int exit_code = -1;
            std::vector<std::string> shown;
            if (c.end == End::by_itself) {
                const Outcome run = monitor(options);
                exit_code = run.exit_code;
                shown = interrupt_lines(run.out);
            } else if (c.end == End::signal) {
                const pid_t pid = start_monitor(options);
                ASSERT_NE(pid, 0);
                ASSERT_TRUE(wait_for_line(path("stdout")));
                if (c.delay_us > 0) usleep(c.delay_us);
                kill(pid, c.signal_number);
                exit_code = finish_within_seconds(pid, 10).exit_code;
                shown = interrupt_lines(read_file(path("stdout")));
            } else {
                int pipe_ends[2];
                ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
                // A pipe of one page, far less than the burst's lines: the
                // monitor is still writing when the reader leaves, however
                // fast it shows the interrupts.
                ASSERT_GE(fcntl(pipe_ends[1], F_SETPIPE_SZ, 4096), 4096);
                const pid_t pid = start_monitor(options, "/dev/fd/" + std::to_string(pipe_ends[1]));
                close(pipe_ends[1]);
                ASSERT_NE(pid, 0);
                char first[64];
                EXPECT_GT(read(pipe_ends[0], first, sizeof first), 0);
                close(pipe_ends[0]);
                exit_code = finish_within_seconds(pid, 10).exit_code;
            }
            EXPECT_EQ(exit_code, c.exit_code) << read_file(path("stderr"));
            expect_clean_exit();
            expect_no_temporary_files(dir_);
            if (c.end == End::reader_left) {
                // What the reader took is unknown; the record has every
                // interrupt read, numbered from 1.
                const RecordRead read = read_record(record);
                ASSERT_TRUE(read.ok) << read_file(record);
                ASSERT_FALSE(read.entries.empty());
                for (size_t i = 0; i < read.entries.size(); ++i) EXPECT_EQ(read.entries[i].number, i + 1);
                continue;
            }
            if (c.entries > 0) {
                EXPECT_EQ(shown.size(), c.entries);
            }
            expect_record_of_lines(record, shown);
        }
    }
}

// What a shell command prints.
std::string run_shell(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// The viewers' files: a VCD with its GTKWave save file beside it, and a
// sigrok session that sigrok-cli reads back with the registers shown.
TEST_F(Monitor, RecordsForWaveformViewers) {
    use_signals("0x7B18 0x7D18 0x7B18");
    const Outcome vcd = monitor({"--count", "3", "--gtkw", "--record", path("w.vcd").string()});
    ASSERT_EQ(vcd.exit_code, 0) << vcd.err;
    const std::vector<std::string> shown = interrupt_lines(vcd.out);
    expect_record_of_lines(path("w.vcd"), shown);
    const std::string gtkw = read_file(path("w.gtkw"));
    EXPECT_NE(gtkw.find("[dumpfile] \"" + path("w.vcd").string() + "\""), std::string::npos) << gtkw;
    const kxrecord::testing::VcdRecord read = kxrecord::testing::read_vcd(read_file(path("w.vcd")));
    EXPECT_EQ(read.steps.front(), 0u);  // time 0 at the first interrupt
    EXPECT_NE(read.comment.find("after the record began at 20"), std::string::npos) << read.comment;
    ASSERT_EQ(read.entries.size(), 3u);
    EXPECT_EQ(read.entries[1].status_id, 0x7D18);
    expect_no_temporary_files(dir_);

    // --gtkw only with a VCD record.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--count", "1", "--gtkw"}, {"--gtkw", "--record", path("x.csv").string()},
          {"--gtkw", "--gtkw", "--record", path("x.vcd").string()}}) {
        const Outcome refused = monitor(options);
        EXPECT_EQ(refused.exit_code, 2) << refused.err;
        EXPECT_NE(refused.err.find("--gtkw"), std::string::npos) << refused.err;
    }
    EXPECT_FALSE(fs::exists(path("x.csv")) || fs::exists(path("x.vcd")));

    if (std::system("command -v sigrok-cli >/dev/null 2>&1") != 0) GTEST_SKIP() << "sigrok-cli is not installed";
    use_signals("0x7B18 0x7D18 0x7B18");
    const Outcome sr = monitor({"--count", "3", "--record", path("s.sr").string()});
    ASSERT_EQ(sr.exit_code, 0) << sr.err;
    EXPECT_EQ(sr.err.find("warning"), std::string::npos) << sr.err;
    const std::vector<std::string> lines = interrupt_lines(sr.out);
    ASSERT_EQ(lines.size(), 3u);
    const std::string csv = run_shell("sigrok-cli -i '" + path("s.sr").string() + "' -O csv 2>&1");
    // The distinct states, in order: one per interrupt (the interrupt probe
    // changes at each), each the registers shown.
    std::vector<std::string> states;
    std::istringstream in(csv);
    for (std::string sample; std::getline(in, sample);)
        if ((sample[0] == '0' || sample[0] == '1') && (states.empty() || states.back() != sample)) states.push_back(sample);
    ASSERT_EQ(states.size(), 3u) << csv.substr(0, 2000);
    for (size_t i = 0; i < lines.size(); ++i) {
        const InterruptLine line = parse_interrupt_line(lines[i]);
        std::string expected;
        for (std::uint16_t reg : {line.raw, line.conditioned, line.latched})
            for (int bit = 0; bit < 16; ++bit) expected += std::string((reg >> bit) & 1 ? "1" : "0") + ",";
        expected += (i + 1) % 2 ? "1" : "0";
        EXPECT_EQ(states[i], expected) << i;
    }
}

TEST_F(Monitor, ARecordPathThatCannotBeWrittenIsRefusedBeforeAnythingIsSent) {
    use_signals("0x7B18");
    fs::create_directory(path("directory"));
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    const struct {
        fs::path file;
        const char* reason;
    } cases[] = {
        {path("missing") / "interrupts.csv", "No such file or directory"},
        {path("missing") / "interrupts.vcd", "No such file or directory"},
        {path("directory"), "is a directory"},
        {path("fifo"), "it is a FIFO"},
        // Nothing can be created there, not even by root.
        {"/proc/kxcmp-interrupts.csv", "cannot write /proc/kxcmp-interrupts.csv: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        fs::remove(path("census"));
        const Outcome run =
            kxcmp({"--log", path("log").string(), "monitor", kModule, "--count", "1", "--record", c.file.string()},
                  KX_TEST_VISA_LIBRARY);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("kxcmp: --record: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.file.string()), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        // No command was logged and the driver never opened a session.
        EXPECT_FALSE(fs::exists(path("log")));
        EXPECT_FALSE(fs::exists(path("census")));
    }
    EXPECT_FALSE(fs::exists(path("missing")));
    EXPECT_TRUE(fs::is_empty(path("directory")));
    EXPECT_EQ(fs::symlink_status(path("fifo")).type(), fs::file_type::fifo);
}

TEST_F(Monitor, ARecordBeyondTheFileSizeLimitFailsAndLeavesNoFile) {
    // A full disk, as far as the program can tell: writes beyond the limit
    // fail (kxcmp ignores SIGXFSZ). Standard output goes where there is no
    // limit, so that only the record meets it.
    use_signals(burst_of_signals(200));
    const fs::path record = path("interrupts.csv");
    rlimit before = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    small.rlim_cur = 2048;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const pid_t pid = start_monitor({"--count", "200", "--record", record.string()}, "/dev/null");
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    ASSERT_NE(pid, 0);
    const Outcome run = finish_within_seconds(pid, 30);
    const std::string err = read_file(path("stderr"));
    EXPECT_FALSE(run.signaled);
    EXPECT_EQ(run.exit_code, 1) << err;
    EXPECT_NE(err.find("kxcmp: cannot write " + record.string() + ": File too large"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(record));
    expect_no_temporary_files(dir_);
    expect_clean_exit();
}

// ---- monitor: why no interrupt came ------------------------------------------

TEST_F(Tool, AQuietMonitorSaysWhichSettingsPreventInterrupts) {
    const std::string interface_off =
        "kxcmp: prevents interrupts: the register interface is not in force (INHOUSE:PSEUDO? answers 0; "
        "INHOUSE:PSEUDO 1 takes effect at the next power-on)\n";
    const std::string mask_off = "kxcmp: prevents interrupts: the register mask is off (INHOUSE:REG_ENABLE 0)\n";
    const std::string status_byte =
        "kxcmp: prevents interrupts: interrupts come through the status byte (INHOUSE:REGINT 0) and the service "
        "request enable mask is 0 (*SRE 0)\n";
    const std::string no_channel = "kxcmp: prevents interrupts: no channel is enabled (INP:MASK 0 on all 16)\n";
    const std::string none_of_them =
        "kxcmp: no setting of the module prevents interrupts (register interface in force, register mask on, ";
    const struct {
        const char* name;
        std::string module;  // its chassis lines; the inputs stay at 0 V, on the thresholds
        std::string said;
    } cases[] = {
        {"power-on", "kx720 la 24 slot 3\n", interface_off + no_channel},
        {"interface stored, not yet in force",
         "kx720 la 24 slot 3\nsetup INHOUSE:PSEUDO 1\nsetup INHOUSE:REG_ENABLE 1\nsetup INP:MASK 1, (@1)\n",
         interface_off},
        {"mask off", "kx720 la 24 slot 3 pseudo 1\nsetup INP:MASK 1, (@1)\n", mask_off},
        {"no channel", "kx720 la 24 slot 3 pseudo 1\nsetup INHOUSE:REG_ENABLE 1\n", no_channel},
        {"status byte without service request",
         "kx720 la 24 slot 3 pseudo 1\nsetup INHOUSE:REG_ENABLE 1\nsetup INHOUSE:REGINT 0\nsetup INP:MASK 1, (@1)\n",
         status_byte},
        {"status byte with service request",
         "kx720 la 24 slot 3 pseudo 1\nsetup INHOUSE:REG_ENABLE 1\nsetup INHOUSE:REGINT 0\nsetup *SRE 1\n"
         "setup INP:MASK 1, (@1:2)\n",
         none_of_them + "2 channels enabled): the enabled inputs did not change\n"},
        {"nothing in the way", "kx720 la 24 slot 3 pseudo 1\nsetup INHOUSE:REG_ENABLE 1\nsetup INP:MASK 1, (@5)\n",
         none_of_them + "1 channels enabled): the enabled inputs did not change\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        use_chassis("interface VXI 0\n" + c.module);
        const Outcome run = kxcmp({"monitor", kModule, "--timeout", "100"});
        EXPECT_EQ(run.exit_code, 3);
        EXPECT_EQ(run.err, "kxcmp: no interrupt within 100 ms (0 shown)\n" + c.said);
    }

    // A wait stopped before any interrupt says so too.
    use_chassis("interface VXI 0\nkx720 la 24 slot 3 pseudo 1\nsetup INP:MASK 1, (@1)\n");
    const pid_t pid = start({"monitor", kModule, "--timeout", "0"}, KX_SIM_LIBRARY);
    ASSERT_NE(pid, 0);
    for (int i = 0; i < 500 && lines_of(read_file(path("stdout"))).empty(); ++i) usleep(10000);
    kill(pid, SIGINT);
    EXPECT_EQ(finish_within_seconds(pid, 5).exit_code, 130);
    EXPECT_EQ(read_file(path("stderr")), "kxcmp: stopped by SIGINT (0 interrupts shown)\n" + mask_off);
}

}  // namespace
}  // namespace tooltest
