// Recordings played back into a KX720 (`replay` lines, kxsim_replay) and
// faults the chassis file schedules (`at` lines).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "record.h"
#include "sim_fixture.h"

namespace {

// A temporary directory of the test's own, removed with what it holds.
struct TempDir {
    std::string path;
    TempDir() {
        char name[] = "/tmp/kxsim-replay-XXXXXX";
        path = mkdtemp(name) ? name : "";
    }
    ~TempDir() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
    std::string file(const std::string& name, const std::string& text = "") const {
        const std::string p = path + "/" + name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
};

// The module the tests record: the register interface in force and every
// channel enabled, inputs of different periods so that channels rise alone
// and together.
const char* const kSetup = "setup INHOUSE:REG_ENABLE 1;:INP:MASK 1, (@1:16);:INP:DEB 0.000096\n";
const char* const kRecordedInputs =
    "input 1 square offset 0 amplitude 5 period 0.0013\n"
    "input 2 square offset 0 amplitude 5 period 0.0021\n"
    "input 3 square offset 1 amplitude 5 period 0.0037\n"
    "input 4 sine offset 0 amplitude 5 period 0.011\n"
    "input 5-8 square offset 0 amplitude 5 period 0.0051\n"
    "input 9 ramp offset 0 amplitude 5 period 0.017\n";
const char* const kModule = "interface VXI 0\nkx720 la 24 slot 3 pseudo 1\n";

// The same module with constant inputs, to play a record back into.
const std::string kReplayChassisText = std::string(kModule) + kSetup;
const char* const kReplayChassis = kReplayChassisText.c_str();

class Replay : public SimTest {
protected:
    ViSession vi = VI_NULL;

    void open_module() {
        vi = open("VXI0::24::INSTR");
        ASSERT_EQ(viSetAttribute(vi, VI_ATTR_MAX_QUEUE_LENGTH, 1000), VI_SUCCESS);
        ASSERT_EQ(viEnableEvent(vi, VI_EVENT_VXI_SIGP, VI_QUEUE, VI_NULL), VI_SUCCESS);
    }
    void TearDown() override {
        if (vi != VI_NULL) viClose(vi);
        SimTest::TearDown();
    }

    // Up to n interrupts as kxcmp monitor records them: the event, then the
    // registers read (only the raw one with raw_only); seconds counted from
    // `began`. Stops at the first wait that times out.
    std::vector<kxrecord::Entry> record(size_t n, double began, ViUInt32 timeout_ms = 2000, bool raw_only = false) {
        std::vector<kxrecord::Entry> entries;
        entries.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            ViEvent event = VI_NULL;
            ViEventType type = 0;
            ViStatus st = viWaitOnEvent(vi, VI_EVENT_VXI_SIGP, timeout_ms, &type, &event);
            if (st < VI_SUCCESS) break;
            ViUInt16 status_id = 0;
            viGetAttribute(event, VI_ATTR_SIGP_STATUS_ID, &status_id);
            viClose(event);
            kxrecord::Entry e;
            e.number = i + 1;
            e.seconds = kxsim_now() - began;
            e.status_id = status_id;
            const std::string reply = query(vi, raw_only ? "FETC:RAW?\n" : "FETC:RAW?;:FETC:COND?;:FETC:LATC?\n");
            unsigned raw = 0, cond = 0, latched = 0;
            if (std::sscanf(reply.c_str(), "%u;%u;%u", &raw, &cond, &latched) != (raw_only ? 1 : 3)) {
                ADD_FAILURE() << "reply '" << reply << "'";
                break;
            }
            e.raw = static_cast<std::uint16_t>(raw);
            e.conditioned = static_cast<std::uint16_t>(cond);
            e.latched = static_cast<std::uint16_t>(latched);
            entries.push_back(e);
        }
        return entries;
    }

    std::string raw_now() { return query(vi, "FETC:RAW?\n"); }

    // A new chassis closes every session: a new resource manager for it.
    ViStatus load(const char* text) { return reopened(kxsim_load_chassis(text)); }
    ViStatus load_file(const char* path) { return reopened(kxsim_load_chassis_file(path)); }
    ViStatus reopened(ViStatus st) {
        if (st == VI_SUCCESS) {
            vi = VI_NULL;
            EXPECT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
        }
        return st;
    }
};

std::string write_record(const TempDir& dir, const std::string& name, const std::vector<kxrecord::Entry>& entries) {
    const std::string path = dir.path + "/" + name;
    std::string error;
    EXPECT_TRUE(kxrecord::write_file(path, kxrecord::format_for_path(path), entries, error)) << error;
    return path;
}

// A record's seconds as the CSV prints them.
std::string printed(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", seconds);
    return text;
}

// A field recording of a million interrupts, played back and recorded
// again, gives the same raw register, interrupt and time in every row:
// from the VCD all of it, from the CSV the first 100,000 (the same parse of
// a simpler format, kept short for time).
TEST_F(Replay, AMillionInterruptsRecordReplayRecordBitExact) {
    if (served()) GTEST_SKIP() << "needs virtual time";
    constexpr size_t kCount = 1000000;
    std::vector<kxrecord::Entry> field;
    field.reserve(kCount);
    std::mt19937 random(720);
    double t = 0.0125;
    for (size_t i = 0; i < kCount; ++i) {
        kxrecord::Entry e;
        e.number = i + 1;
        e.seconds = t;
        e.status_id = (random() & 7) == 0 ? 0x7D18 : 0x7B18;
        e.raw = static_cast<std::uint16_t>(random());
        field.push_back(e);
        t += static_cast<double>(1 + random() % 400) * 1e-6;  // 1 us to 400 us apart
    }
    TempDir dir;
    const std::string csv = write_record(dir, "field.csv", field);
    const std::string vcd = write_record(dir, "field.vcd", field);

    for (const auto& [path, count] : {std::pair{vcd, kCount}, std::pair{csv, kCount / 10}}) {
        SCOPED_TRACE(path);
        ASSERT_EQ(load(kReplayChassis), VI_SUCCESS);
        open_module();
        const double began = kxsim_now();
        ASSERT_EQ(kxsim_replay(0, 24, path.c_str(), 0), VI_SUCCESS);
        const std::vector<kxrecord::Entry> again = record(count, began, 1000, true);
        ASSERT_EQ(again.size(), count);
        size_t mismatched = 0;
        for (size_t i = 0; i < count; ++i) {
            const auto& a = field[i];
            const auto& b = again[i];
            if (a.raw != b.raw || a.status_id != b.status_id || printed(a.seconds) != printed(b.seconds)) {
                if (++mismatched <= 5)
                    ADD_FAILURE() << "interrupt " << i + 1 << ": raw 0x" << std::hex << a.raw << " / 0x" << b.raw
                                  << ", status_id 0x" << a.status_id << " / 0x" << b.status_id << std::dec << ", "
                                  << printed(a.seconds) << " / " << printed(b.seconds);
            }
        }
        EXPECT_EQ(mismatched, 0u);
        if (count == kCount) {
            EXPECT_EQ(raw_now(), std::to_string(field.back().raw) + "\n");  // the last word held
        }
        viClose(vi);
        vi = VI_NULL;
    }
}

// A record made on a live module, played back into one with the same
// settings, reads back the same in every column: the conditioned and
// latched registers follow from the module's own debounce and latch.
TEST_F(Replay, TheModulesOwnLogicGivesTheConditionedAndLatchedColumnsBack) {
    if (served()) GTEST_SKIP() << "needs virtual time";
    TempDir dir;
    for (const char* extra : {"", "setup INHOUSE:CLEAR_LATCH 1;:INP:POL INV, (@2,5)"}) {
        SCOPED_TRACE(extra);
        ASSERT_EQ(load((kModule + std::string(kRecordedInputs) + kSetup + extra + "\n").c_str()), VI_SUCCESS);
        open_module();
        double began = kxsim_now();
        const std::vector<kxrecord::Entry> first = record(5000, began);
        ASSERT_EQ(first.size(), 5000u);
        const std::string path = write_record(dir, "live.csv", first);
        viClose(vi);

        ASSERT_EQ(load((kModule + std::string(kSetup) + extra + "\n").c_str()), VI_SUCCESS);
        open_module();
        began = kxsim_now();
        ASSERT_EQ(kxsim_replay(0, 24, path.c_str(), 0), VI_SUCCESS);
        const std::vector<kxrecord::Entry> again = record(first.size(), began, 100);
        ASSERT_EQ(again.size(), first.size());
        size_t mismatched = 0;
        for (size_t i = 0; i < first.size(); ++i) {
            const auto& a = first[i];
            const auto& b = again[i];
            // The first latched word also holds what the module latched before
            // the record began, which the record does not carry.
            // Interrupts the CSV puts in one microsecond are played a
            // microsecond apart.
            const bool moved = i > 0 && printed(first[i - 1].seconds) == printed(a.seconds);
            if (a.raw != b.raw || a.conditioned != b.conditioned || (i > 0 && a.latched != b.latched) ||
                a.status_id != b.status_id || (!moved && printed(a.seconds) != printed(b.seconds)))
                if (++mismatched <= 5)
                    ADD_FAILURE() << "interrupt " << i + 1 << std::hex << ": raw " << a.raw << "/" << b.raw
                                  << " cond " << a.conditioned << "/" << b.conditioned << " latched " << a.latched
                                  << "/" << b.latched;
        }
        EXPECT_EQ(mismatched, 0u);
        viClose(vi);
        vi = VI_NULL;
    }
}

// Relative to the start of the playback; a loop starts over a microsecond
// after its last interrupt; without one the inputs hold the last word and
// the module's own interrupts come back.
TEST_F(Replay, PassesHoldAndLoop) {
    if (served()) GTEST_SKIP() << "needs virtual time";
    TempDir dir;
    const std::string path = dir.file("short.csv",
                                      "number,seconds,status_id,raw,conditioned,latched\n"
                                      "1,0.500000,0x7B20,0x0001,0x0001,0x0001\n"
                                      "2,0.750000,0x7B20,0x0003,0x0003,0x0003\n"
                                      "3,1.000000,0x7D20,0x0002,0x0002,0x0003\n");
    for (int loop : {0, 1}) {
        SCOPED_TRACE(loop);
        ASSERT_EQ(load(kReplayChassis), VI_SUCCESS);
        open_module();
        ASSERT_EQ(kxsim_advance(3.0), VI_SUCCESS);  // the playback counts from its own start
        const double began = kxsim_now();
        ASSERT_EQ(kxsim_replay(0, 24, path.c_str(), loop), VI_SUCCESS);
        const auto got = record(7, began, 3000);
        if (loop == 0) {
            ASSERT_EQ(got.size(), 3u);
            EXPECT_EQ(printed(got[2].seconds), "1.000000");
            EXPECT_EQ(got[2].status_id, 0x7D18);  // the module's own logical address
            EXPECT_EQ(raw_now(), "2\n");
            // Over: the module raises its own interrupt when channel 1 rises.
            ASSERT_EQ(kxsim_set_input(0, 24, 1, KXSIM_CONSTANT, 5, 0, 1), VI_SUCCESS);
            const auto own = record(1, began);
            ASSERT_EQ(own.size(), 1u);
            EXPECT_EQ(own[0].status_id, 0x7B18);
        } else {
            ASSERT_EQ(got.size(), 7u);
            const char* times[] = {"0.500000", "0.750000", "1.000000", "1.500001", "1.750001", "2.000001",
                                   "2.500002"};
            for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(printed(got[i].seconds), times[i]) << i;
            EXPECT_EQ(got[6].raw, 1);
            // A stimulus ends the playback; the other channels hold.
            ASSERT_EQ(kxsim_set_input(0, 24, 16, KXSIM_CONSTANT, 0, 0, 1), VI_SUCCESS);
            EXPECT_TRUE(record(1, began, 5000).empty());
            EXPECT_EQ(raw_now(), "1\n");
        }
        viClose(vi);
        vi = VI_NULL;
    }
}

// Recorded interrupts reach the bus only as the module's own would: with
// the register interface and REG_ENABLE on. The inputs follow regardless.
TEST_F(Replay, InterruptsOnlyWhereTheModuleMaySendThem) {
    if (served()) GTEST_SKIP() << "needs virtual time";
    TempDir dir;
    const std::string path = dir.file("one.csv",
                                      "number,seconds,status_id,raw,conditioned,latched\r\n"
                                      "1,0.100000,0x7B18,0x8001,0x0000,0x0000\r\n");
    ASSERT_EQ(load("interface VXI 0\nkx720 la 24 slot 3\n"), VI_SUCCESS);
    open_module();
    ASSERT_EQ(kxsim_replay(0, 24, path.c_str(), 0), VI_SUCCESS);
    EXPECT_TRUE(record(1, 0, 1000).empty());
    EXPECT_EQ(raw_now(), "32769\n");
    EXPECT_EQ(kxsim_replay(0, 32, path.c_str(), 0), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(kxsim_replay(0, 24, nullptr, 0), VI_SUCCESS);  // nothing to end: fine
}

// Bad records are refused with a status and a reason, the module left as
// it was.
TEST_F(Replay, BadRecordsAreRefused) {
    TempDir dir;
    const std::string header = "number,seconds,status_id,raw,conditioned,latched\n";
    const std::string vcd_head =
        "$timescale 1us $end\n$scope module raw $end\n$var wire 1 ! raw_ch1 $end\n$upscope $end\n"
        "$enddefinitions $end\n";
    struct Case {
        const char* name;
        std::string text;
        ViStatus status;
    };
    const Case cases[] = {
        {"empty.csv", "", VI_ERROR_INV_PARAMETER},
        {"header-only.csv", header, VI_ERROR_INV_PARAMETER},
        {"other.csv", "a,b,c\n1,2,3\n", VI_ERROR_INV_PARAMETER},
        {"fields.csv", header + "1,0.1,0x7B18,0x0001,0x0001\n", VI_ERROR_INV_PARAMETER},
        {"extra.csv", header + "1,0.1,0x7B18,0x0001,0x0001,0x0001,7\n", VI_ERROR_INV_PARAMETER},
        {"word.csv", header + "1,0.1,0x7B18,0x10000,0x0001,0x0001\n", VI_ERROR_INV_PARAMETER},
        {"nothex.csv", header + "1,0.1,0x7B18,12,0x0001,0x0001\n", VI_ERROR_INV_PARAMETER},
        {"nan.csv", header + "1,nan,0x7B18,0x0001,0x0001,0x0001\n", VI_ERROR_INV_PARAMETER},
        {"negative.csv", header + "1,-1,0x7B18,0x0001,0x0001,0x0001\n", VI_ERROR_INV_PARAMETER},
        {"back.csv", header + "1,0.2,0x7B18,0x0001,0x0001,0x0001\n2,0.1,0x7B18,0x0001,0x0001,0x0001\n",
         VI_ERROR_INV_PARAMETER},
        {"zero.csv", header + std::string("1,0.1,0x7B18,0x0001,0x0001,0x0001\n\0", 36),
         VI_ERROR_INV_PARAMETER},
        {"back.vcd", vcd_head + "#0\n1!\n#5\n0!\n#3\n1!\n", VI_ERROR_INV_PARAMETER},
        {"unknown.vcd", vcd_head + "#0\n1?\n", VI_ERROR_INV_PARAMETER},
        {"vector.vcd", vcd_head + "#0\nb1010 !\n", VI_ERROR_INV_PARAMETER},
        {"nodefs.vcd", "$timescale 1us $end\n#0\n", VI_ERROR_INV_PARAMETER},
        {"nothing.vcd", vcd_head + "#0\n", VI_ERROR_INV_PARAMETER},
        {"wide.vcd", "$var wire 16 ! raw $end\n$enddefinitions $end\n#0\nb1 !\n", VI_ERROR_INV_PARAMETER},
    };
    ASSERT_EQ(load(kReplayChassis), VI_SUCCESS);
    vi = open("VXI0::24::INSTR");
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name, c.text);
        EXPECT_EQ(kxsim_replay(0, 24, path.c_str(), 0), c.status) << c.name;
    }
    EXPECT_EQ(kxsim_replay(0, 24, (dir.path + "/missing.csv").c_str(), 0), VI_ERROR_FILE_ACCESS);
    EXPECT_EQ(kxsim_replay(0, 24, dir.path.c_str(), 0), VI_ERROR_FILE_ACCESS);  // a directory
    ASSERT_EQ(mkfifo((dir.path + "/fifo").c_str(), 0600), 0);
    EXPECT_EQ(kxsim_replay(0, 24, (dir.path + "/fifo").c_str(), 0), VI_ERROR_FILE_ACCESS);  // never blocks
    // Larger than a record may be: refused before it is read.
    const std::string huge = dir.file("huge.csv", header);
    ASSERT_EQ(truncate(huge.c_str(), off_t{257} << 20), 0);
    EXPECT_EQ(kxsim_replay(0, 24, huge.c_str(), 0), VI_ERROR_FILE_IO);
    EXPECT_EQ(raw_now(), "0\n");
    EXPECT_EQ(kxsim_replay(0, 0, dir.file("ok.csv", header + "1,0.1,0x7B18,0x0001,0x0001,0x0001\n").c_str(), 0),
              VI_ERROR_RSRC_NFOUND);
}

// A `replay` line names its record relative to the chassis file; a record
// that cannot be played refuses the whole description, naming the line.
TEST_F(Replay, ChassisFilesReplayRecordsBesideThem) {
    TempDir dir;
    dir.file("rec.csv",
             "number,seconds,status_id,raw,conditioned,latched\n1,0.000000,0x7B18,0x00F0,0x00F0,0x00F0\n");
    const std::string good =
        dir.file("good.chassis", std::string(kReplayChassis) + "replay rec.csv loop\n");
    ASSERT_EQ(load_file(good.c_str()), VI_SUCCESS);
    vi = open("VXI0::24::INSTR");
    // In real time (a served chassis) the first step may need a moment.
    std::string raw;
    for (int i = 0; i < 200 && (raw = raw_now()) != "240\n"; ++i) usleep(10000);
    EXPECT_EQ(raw, "240\n");
    // At run time the same (one procedure of its own on a served chassis).
    const std::string other = dir.file(
        "other.vcd",
        "$timescale 1us $end\n$scope module raw $end\n$var wire 1 ! raw_ch9 $end\n$var wire 1 \" raw_ch16 $end\n"
        "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n1!\n1\"\n$end\n#1\n");
    ASSERT_EQ(kxsim_replay(0, 24, other.c_str(), 0), VI_SUCCESS);
    for (int i = 0; i < 200 && (raw = raw_now()) != "33024\n"; ++i) usleep(10000);
    EXPECT_EQ(raw, "33024\n");
    EXPECT_EQ(kxsim_replay(0, 32, other.c_str(), 0), VI_ERROR_RSRC_NFOUND);
    viClose(vi);
    vi = VI_NULL;

    const std::string bad = dir.file("bad.chassis", std::string(kReplayChassis) + "replay missing.csv\n");
    EXPECT_EQ(load_file(bad.c_str()), VI_ERROR_FILE_ACCESS);
    vi = open("VXI0::24::INSTR");  // the chassis in use stays
    const struct {
        const char* text;
    } refused[] = {{"replay rec.csv\n"},                                   // before any kx720
                   {"interface VXI 0\ndevice la 1 slot 1 manf 1 model 1\nreplay rec.csv\n"},
                   {"interface VXI 0\nkx720 la 24 slot 3\nreplay\n"},
                   {"interface VXI 0\nkx720 la 24 slot 3\nreplay rec.csv\nreplay rec.csv\n"}};
    for (const auto& r : refused) EXPECT_EQ(load(r.text), VI_ERROR_INV_PARAMETER) << r.text;
}

// `at` lines inject the control API's faults at their time after the load.
TEST_F(Replay, ScheduledFaultsComeAtTheirTime) {
    if (served()) GTEST_SKIP() << "needs virtual time";
    ASSERT_EQ(load("at 2.5 fail viRead VI_ERROR_TMO\n"
                                 "interface VXI 0\n"
                                 "kx720 la 24 slot 3\n"
                                 "at 3 signal 0x7B18\n"
                                 "at 4 stick-response 0x1234\n"
                                 "at 5 stick-response release\n"
                                 "at 6 self-test fail\n"
                                 "at 7 clear-faults\n"
                                 "at 8 raise-esr 16\n"
                                 "at 9 power-cycle\n"
                                 "at 10 fail viWrite -1073807339 nth 2\n"),
              VI_SUCCESS);
    const double loaded = kxsim_now();
    auto at = [&](double t) { ASSERT_EQ(kxsim_advance(loaded + t - kxsim_now()), VI_SUCCESS); };
    vi = open("VXI0::24::INSTR");
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_VXI_SIGP, VI_QUEUE, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(query(vi, "*ESR?\n"), "128\n");
    at(2.4);
    EXPECT_EQ(query(vi, "*IDN?\n").substr(0, 14), "KX Instruments");
    at(2.6);
    ASSERT_EQ(send(vi, "*IDN?\n"), VI_SUCCESS);
    ViStatus st = VI_SUCCESS;
    receive(vi, &st);
    EXPECT_EQ(st, VI_ERROR_TMO);
    EXPECT_EQ(receive(vi, &st).substr(0, 14), "KX Instruments");  // once only
    EXPECT_EQ(st, VI_SUCCESS);

    ViEvent event = VI_NULL;
    ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_VXI_SIGP, 5000, nullptr, &event), VI_SUCCESS);
    EXPECT_DOUBLE_EQ(kxsim_now() - loaded, 3.0);  // the wait went straight to it
    ViUInt16 status_id = 0;
    ASSERT_EQ(viGetAttribute(event, VI_ATTR_SIGP_STATUS_ID, &status_id), VI_SUCCESS);
    EXPECT_EQ(status_id, 0x7B18);
    viClose(event);
    ViUInt16 response = 0;
    at(4.001);
    ASSERT_EQ(viIn16(vi, VI_A16_SPACE, 0x0A, &response), VI_SUCCESS);
    EXPECT_EQ(response, 0x1234);
    at(5.001);
    ASSERT_EQ(viIn16(vi, VI_A16_SPACE, 0x0A, &response), VI_SUCCESS);
    EXPECT_NE(response, 0x1234);
    at(6.001);
    EXPECT_EQ(query(vi, "*TST?\n"), "1\n");
    at(7.001);
    EXPECT_EQ(query(vi, "*TST?\n"), "0\n");
    at(8.001);
    EXPECT_EQ(std::stoi(query(vi, "*ESR?\n")) & 16, 16);
    at(9.001);
    EXPECT_EQ(query(vi, "*ESR?\n"), "128\n");  // powered on again
    at(10.001);
    EXPECT_EQ(send(vi, "*CLS\n"), VI_SUCCESS);
    EXPECT_EQ(send(vi, "*CLS\n"), VI_ERROR_TMO);
    EXPECT_EQ(send(vi, "*CLS\n"), VI_SUCCESS);
}

// Each kind of bad `at` line is refused with the line named.
TEST_F(Replay, BadScheduledFaultsAreRefused) {
    const char* lines[] = {
        "at\n",
        "at soon fail viRead VI_ERROR_TMO\n",
        "at -1 fail viRead VI_ERROR_TMO\n",
        "at 1 fail\n",
        "at 1 fail viReed VI_ERROR_TMO\n",
        "at 1 fail viRead VI_ERROR_LATE\n",
        "at 1 fail viRead VI_ERROR_TMO nth 0\n",
        "at 1 fail viRead VI_ERROR_TMO times 2\n",
        "at 1 short-write\n",
        "at 1 stick-response 0x1234\n",  // no instrument above it
        "interface VXI 0\nkx720 la 24 slot 3\nat 1 stick-response 0x10000\n",
        "interface VXI 0\nkx720 la 24 slot 3\nat 1 raise-esr 256\n",
        "interface VXI 0\nkx720 la 24 slot 3\nat 1 self-test maybe\n",
        "interface VXI 0\ndevice la 1 slot 1 manf 1 model 1\nat 1 power-cycle\n",
        "interface VXI 0\nkx720 la 24 slot 3\nat 1 remove\n",
        "interface VXI 0\nkx720 la 24 slot 3\nat 1 power-cycle now\n",
    };
    for (const char* text : lines) EXPECT_EQ(load(text), VI_ERROR_INV_PARAMETER) << text;
}

}  // namespace
