#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cmath>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <random>

#include "record.h"
#include "record_reader.h"
#include "srzip.h"
#include "vcd.h"

namespace fs = std::filesystem;
using namespace kxrecord;
using kxrecord::testing::read_csv;
using kxrecord::testing::read_vcd;
using kxrecord::testing::slurp;

namespace {

class Record : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kxrecord-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // Only the named files: no temporary file is left beside them.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (auto& item : fs::directory_iterator(dir_)) names.push_back(item.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path dir_;
};

std::vector<Entry> sample(size_t count, unsigned seed = 7) {
    std::mt19937 random(seed);
    std::vector<Entry> entries;
    double seconds = 0.0;
    for (size_t k = 0; k < count; ++k) {
        seconds += (random() % 5000) / 1e6;  // zero gaps included: same microsecond
        entries.push_back({k + 1, seconds, static_cast<std::uint16_t>(random() % 2 ? 0x7B : 0x7D),
                           static_cast<std::uint16_t>(random()), static_cast<std::uint16_t>(random()),
                           static_cast<std::uint16_t>(random())});
    }
    return entries;
}

TEST_F(Record, FormatFollowsTheFileName) {
    EXPECT_EQ(format_for_path("a.vcd"), Format::vcd);
    EXPECT_EQ(format_for_path("dir.x/A.VCD"), Format::vcd);
    EXPECT_EQ(format_for_path("a.csv"), Format::csv);
    EXPECT_EQ(format_for_path("vcd"), Format::csv);
    EXPECT_EQ(format_for_path("a.vcd.txt"), Format::csv);
    EXPECT_EQ(format_for_path("a.sr"), Format::sr);
    EXPECT_EQ(format_for_path("B.SR"), Format::sr);
    EXPECT_EQ(format_for_path("a.csr"), Format::csv);
    EXPECT_EQ(vcd::gtkw_path("dir.vcd/a.VCD"), "dir.vcd/a.gtkw");
}

TEST_F(Record, CsvReadsBackFieldByField) {
    auto entries = sample(500);
    std::string error;
    ASSERT_TRUE(write_file(path("r.csv"), Format::csv, entries, error)) << error;
    auto text = slurp(path("r.csv"));
    EXPECT_EQ(text.substr(0, text.find('\n')), "number,seconds,status_id,raw,conditioned,latched");
    EXPECT_NE(text.find("\n1,"), std::string::npos);
    auto back = read_csv(text);
    ASSERT_TRUE(back.ok);
    ASSERT_EQ(back.entries.size(), entries.size());
    for (size_t k = 0; k < entries.size(); ++k) {
        EXPECT_EQ(back.entries[k].number, entries[k].number);
        EXPECT_NEAR(back.entries[k].seconds, entries[k].seconds, 1e-6);
        EXPECT_EQ(back.entries[k].status_id, entries[k].status_id);
        EXPECT_EQ(back.entries[k].raw, entries[k].raw);
        EXPECT_EQ(back.entries[k].conditioned, entries[k].conditioned);
        EXPECT_EQ(back.entries[k].latched, entries[k].latched);
    }
    EXPECT_EQ(listing(), std::vector<std::string>{"r.csv"});
}

// The steps a VCD must have: microseconds since the first interrupt, each
// after the one before it.
std::vector<std::uint64_t> expected_steps(const std::vector<Entry>& entries) {
    std::vector<std::uint64_t> steps;
    const auto origin = static_cast<std::uint64_t>(std::llround(entries.front().seconds * 1e6));
    for (const Entry& e : entries) {
        auto us = static_cast<std::uint64_t>(std::llround(e.seconds * 1e6)) - origin;
        steps.push_back(!steps.empty() && us <= steps.back() ? steps.back() + 1 : us);
    }
    return steps;
}

void expect_same_entries(const std::vector<Entry>& back, const std::vector<Entry>& entries, bool status = true) {
    ASSERT_EQ(back.size(), entries.size());
    for (size_t k = 0; k < entries.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(back[k].number, entries[k].number);
        if (status) EXPECT_EQ(back[k].status_id, entries[k].status_id);
        EXPECT_EQ(back[k].raw, entries[k].raw);
        EXPECT_EQ(back[k].conditioned, entries[k].conditioned);
        EXPECT_EQ(back[k].latched, entries[k].latched);
    }
}

TEST_F(Record, VcdReadsBackStepByStep) {
    auto entries = sample(500);
    for (auto& e : entries) e.seconds += 98.543;  // the first interrupt long after the record began
    entries[3].seconds = entries[2].seconds;  // two in one microsecond
    entries[4] = entries[3];                  // and a step that changes nothing but the number
    entries[4].number = 5;
    entries[4].seconds += 1e-3;
    std::string error;
    ASSERT_TRUE(write_file(path("r.vcd"), Format::vcd, entries, error, {false, 1798000000.9999996})) << error;
    auto back = read_vcd(slurp(path("r.vcd")));
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.timescale, "1us");
    EXPECT_NE(back.comment.find("2026-12-23T04:26:41.000000Z"), std::string::npos) << back.comment;
    EXPECT_NEAR(back.origin, entries[0].seconds, 5e-7);
    ASSERT_EQ(back.wires.size(), 48u);
    EXPECT_EQ(back.wires.front(), "raw.raw_ch1");
    EXPECT_EQ(back.wires[16], "conditioned.cond_ch1");
    EXPECT_EQ(back.wires.back(), "latched.latch_ch16");
    // A bus per register over its channel wires, and the interrupt's own.
    for (const char* bus : {"raw.raw", "conditioned.conditioned", "latched.latched", "status_id"})
        EXPECT_EQ(back.buses[bus].size(), 16u) << bus;
    EXPECT_EQ(back.buses["interrupt"].size(), 32u);
    EXPECT_EQ(back.steps, expected_steps(entries));
    EXPECT_EQ(back.steps.front(), 0u);
    EXPECT_EQ(back.end, back.steps.back() + 1);
    expect_same_entries(back.entries, entries);
    for (size_t k = 0; k < entries.size(); ++k) EXPECT_NEAR(back.entries[k].seconds, entries[k].seconds, 1.5e-6);
}

// Output of a command (stdout and stderr), and whether it exited 0.
std::pair<std::string, bool> run(const std::string& command) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return {"", false};
    std::string out;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    return {out, pclose(pipe) == 0};
}

bool have(const char* tool) { return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0; }

// The samples sigrok-cli prints (-O csv), each as its comma-separated bits.
std::vector<std::string> samples_of(const std::string& output) {
    std::vector<std::string> samples;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && (line[0] == '0' || line[0] == '1')) samples.push_back(line);
    return samples;
}

std::string bits_text(const Entry& e, int toggle = -1) {
    std::string text;
    for (std::uint16_t reg : {e.raw, e.conditioned, e.latched})
        for (int bit = 0; bit < 16; ++bit) {
            if (!text.empty()) text += ',';
            text += (reg >> bit) & 1 ? '1' : '0';
        }
    if (toggle >= 0) text += toggle ? ",1" : ",0";
    return text;
}

// The channel names sigrok-cli --show lists.
std::vector<std::string> channel_names(const std::string& output) {
    std::vector<std::string> names;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("- ", 0) == 0 && line.find(": logic") != std::string::npos)
            names.push_back(line.substr(2, line.find(':') - 2));
    return names;
}

const std::vector<Entry> kFour = {{1, 0.098543, 0x7B18, 0x0001, 0x0001, 0x0000},
                                  {2, 0.098553, 0x7B18, 0x0003, 0x0002, 0x8000},
                                  {3, 0.098553, 0x7D18, 0x0000, 0xFFFF, 0x0001},  // placed at 11 us
                                  {4, 0.098568, 0x7B18, 0xA5A5, 0x5A5A, 0xFFFF}};

std::vector<std::string> names48() {
    std::vector<std::string> names;
    for (const char* prefix : {"raw_ch", "cond_ch", "latch_ch"})
        for (int c = 1; c <= 16; ++c) names.push_back(prefix + std::to_string(c));
    return names;
}

// sigrok-cli, a logic-analyser tool Debian ships, reads the VCD as a waveform
// viewer does: 48 channels of distinct names, one sample per microsecond from
// the first step to the closing one, each the state of the 48 wires.
TEST_F(Record, AWaveformToolReadsTheVcd) {
    if (!have("sigrok-cli")) GTEST_SKIP() << "sigrok-cli is not installed";
    std::string error;
    ASSERT_TRUE(write_file(path("w.vcd"), Format::vcd, kFour, error)) << error;
    auto [shown, shown_ok] = run("sigrok-cli -I vcd -i '" + path("w.vcd") + "' --show");
    ASSERT_TRUE(shown_ok) << shown;
    EXPECT_EQ(channel_names(shown), names48()) << shown;
    EXPECT_NE(shown.find("Samplerate: 1000000"), std::string::npos) << shown;
    auto [out, ok] = run("sigrok-cli -I vcd -i '" + path("w.vcd") + "' -O csv");
    ASSERT_TRUE(ok) << out;
    EXPECT_EQ(out.find("sr:"), std::string::npos) << out;  // nothing it had to skip or complain about
    const auto samples = samples_of(out);
    const std::uint64_t steps[] = {0, 10, 11, 25};
    ASSERT_EQ(samples.size(), 26u);  // up to the closing step at 26 us
    for (size_t s = 0, k = 0; s < samples.size(); ++s) {
        if (k + 1 < kFour.size() && s >= steps[k + 1]) ++k;
        EXPECT_EQ(samples[s], bits_text(kFour[k])) << "sample " << s;
    }
}

// The VCD goes through GTKWave's own converters, to FST and back, whole:
// wires, buses and every step.
TEST_F(Record, GtkwavesConvertersKeepTheVcd) {
    if (!have("vcd2fst") || !have("fst2vcd")) GTEST_SKIP() << "GTKWave's vcd2fst and fst2vcd are not installed";
    auto entries = sample(2000, 5);
    std::string error;
    ASSERT_TRUE(write_file(path("t.vcd"), Format::vcd, entries, error)) << error;
    auto [converted, ok] = run("vcd2fst '" + path("t.vcd") + "' '" + path("t.fst") + "' && fst2vcd '" +
                               path("t.fst") + "' > '" + path("back.vcd") + "'");
    ASSERT_TRUE(ok) << converted;
    auto original = read_vcd(slurp(path("t.vcd")));
    auto back = read_vcd(slurp(path("back.vcd")));
    ASSERT_TRUE(original.ok && back.ok);
    EXPECT_EQ(back.wires, original.wires);
    ASSERT_EQ(back.buses.size(), original.buses.size());
    for (const auto& [name, bits] : original.buses) EXPECT_EQ(back.buses[name].size(), bits.size()) << name;
    EXPECT_EQ(back.steps, original.steps);
    EXPECT_EQ(back.end, original.end);
    expect_same_entries(back.entries, entries);
}

// The save file names the VCD by absolute path (and itself, so that GTKWave
// finds the VCD beside it after both moved), lists the interrupt, then a
// group per register with its bus above its channels, and fits the view.
TEST_F(Record, TheGtkwaveSaveFileShowsTheWholeRecord) {
    std::string error;
    ASSERT_TRUE(write_file(path("g.vcd"), Format::vcd, kFour, error, {true, 0.0})) << error;
    EXPECT_EQ(listing(), (std::vector<std::string>{"g.gtkw", "g.vcd"}));
    const std::string text = slurp(path("g.gtkw"));
    EXPECT_NE(text.find("[dumpfile] \"" + path("g.vcd") + "\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[savefile] \"" + path("g.gtkw") + "\"\n"), std::string::npos) << text;
    std::vector<std::string> traces;
    std::istringstream in(text);
    double zoom = 0;
    for (std::string line; std::getline(in, line);) {
        if (line[0] == '*') zoom = std::stod(line.substr(1));
        if (line[0] != '[' && line[0] != '@' && line[0] != '*') traces.push_back(line);
    }
    std::vector<std::string> expected = {"interrupt[31:0]", "status_id[15:0]"};
    const std::vector<std::string> names = names48();
    const char* scopes[] = {"raw", "conditioned", "latched"};
    const char* titles[] = {"-Raw", "-Conditioned", "-Latched"};
    for (int r = 0; r < 3; ++r) {
        expected.push_back(titles[r]);
        expected.push_back(std::string(scopes[r]) + "." + scopes[r] + "[15:0]");
        for (int c = 0; c < 16; ++c) expected.push_back(std::string(scopes[r]) + "." + names[r * 16 + c]);
        expected.push_back(titles[r]);
    }
    EXPECT_EQ(traces, expected);
    // GTKWave draws 200 * 2^zoom pixels per microsecond: the 26 us of the
    // record fill most of the waves' 910 pixels.
    const double pixels = 26 * 200 * std::pow(2.0, zoom);
    EXPECT_LE(pixels, 910);
    EXPECT_GE(pixels, 800);

    // A name the save file could not quote is refused, with the VCD.
    EXPECT_FALSE(write_file(path("q\"uote.vcd"), Format::vcd, kFour, error, {true, 0.0}));
    EXPECT_NE(error.find("Invalid argument"), std::string::npos) << error;

    // Only on request, and only for a VCD.
    ASSERT_TRUE(write_file(path("n.vcd"), Format::vcd, kFour, error)) << error;
    ASSERT_TRUE(write_file(path("n.csv"), Format::csv, kFour, error, {true, 0.0})) << error;
    EXPECT_EQ(listing(), (std::vector<std::string>{"g.gtkw", "g.vcd", "n.csv", "n.vcd"}));
}

// A session file read back by sigrok-cli: 49 probes named as the VCD's wires
// and the interrupt edge, the planned rate, and each interrupt's state from
// its own sample on, so that every transition is there.
TEST_F(Record, SigrokReadsTheSessionBack) {
    if (!have("sigrok-cli")) GTEST_SKIP() << "sigrok-cli is not installed";
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        const char* rate;
    };
    std::vector<Entry> every_10ms;
    for (std::uint64_t k = 0; k < 300; ++k)
        every_10ms.push_back({k + 1, 0.5 + 0.01 * static_cast<double>(k), 0x7B18, static_cast<std::uint16_t>(k),
                              static_cast<std::uint16_t>(k * 7), static_cast<std::uint16_t>(k % 3)});
    std::vector<Entry> long_record = sample(100, 3);  // a quarter of a second at 1 us: several members
    const Case cases[] = {{"four", kFour, "Samplerate: 1000000"},
                          {"every_10ms", every_10ms, "Samplerate: 100"},
                          {"long", long_record, "Samplerate: 1000000"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(std::string(c.name) + ".sr");
        std::string error;
        Recorder recorder;
        ASSERT_TRUE(recorder.open(file, format_for_path(file), error)) << error;
        for (const Entry& e : c.entries) recorder.add(e);
        ASSERT_TRUE(recorder.commit(error)) << error;
        EXPECT_EQ(recorder.warning(), "");
        auto [shown, shown_ok] = run("sigrok-cli -i '" + file + "' --show");
        ASSERT_TRUE(shown_ok) << shown;
        std::vector<std::string> names = names48();
        names.push_back("interrupt");
        EXPECT_EQ(channel_names(shown), names);
        EXPECT_NE(shown.find(c.rate), std::string::npos) << shown;
        auto [out, ok] = run("sigrok-cli -i '" + file + "' -O csv");
        ASSERT_TRUE(ok) << out.substr(0, 2000);
        const auto samples = samples_of(out);
        const srzip::Capture plan = srzip::plan(c.entries);
        ASSERT_EQ(samples.size(), plan.samples);
        Timeline timeline;
        std::vector<std::uint64_t> at;
        for (const Entry& e : c.entries) at.push_back(timeline.next(e.seconds) / plan.period_us);
        for (size_t s = 0, k = 0; s < samples.size(); ++s) {
            if (k + 1 < at.size() && s >= at[k + 1]) ++k;
            ASSERT_EQ(samples[s], bits_text(c.entries[k], (k + 1) & 1)) << "sample " << s;
        }
    }
}

// The rate keeps every interrupt at its microsecond; a record too long for
// that within the cap is sampled coarser, each interrupt on a sample of its
// own, and the writer says so.
TEST_F(Record, TheSessionRateFollowsTheRecord) {
    auto at = [](std::vector<double> seconds) {
        std::vector<Entry> entries;
        for (double s : seconds) entries.push_back({entries.size() + 1, s, 0, 0, 0, 0});
        return entries;
    };
    struct Case {
        std::vector<double> seconds;
        std::uint64_t max;
        srzip::Capture expected;
    };
    const Case cases[] = {
        {{}, srzip::kMaxSamples, {1, 0, false}},
        {{3.0}, srzip::kMaxSamples, {1000000, 2, false}},          // one interrupt: one period of a second
        {{1.0, 1.25, 2.0}, srzip::kMaxSamples, {250000, 6, false}},  // 4 Hz keeps all three
        {{0.1, 0.100004, 0.100012}, srzip::kMaxSamples, {4, 5, false}},
        {{0.1, 0.100003, 0.100009}, srzip::kMaxSamples, {1, 11, false}},  // 3 us does not divide a second
        {{0.0, 0.000007, 1.0}, srzip::kMaxSamples, {1, 1000002, false}},
        {{0.0, 0.000007, 1.0}, 1000, {2000, 502, true}},  // 1 kHz would need 1002: 0 and 7 us share a period
        {{0.0, 0.000001, 0.000002, 0.01}, 100, {200, 52, true}},    // nudged: one sample each
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.seconds));
        const srzip::Capture plan = srzip::plan(at(c.seconds), c.max);
        EXPECT_EQ(plan.period_us, c.expected.period_us);
        EXPECT_EQ(plan.samples, c.expected.samples);
        EXPECT_EQ(plan.coarse, c.expected.coarse);
    }
    std::string error, warning;
    ASSERT_TRUE(srzip::write(path("c.sr"), at({0.0, 0.000007, 1.0}), error, warning, 1000)) << error;
    EXPECT_EQ(warning, "sampled at 500 Hz to stay within 1000 samples: interrupt times to 2000 us, not 1 us");
    // The cap bounds the file: ten minutes at 1 us would be 600 M samples.
    auto long_one = at({0.0, 600.0});
    long_one.insert(long_one.begin() + 1, Entry{2, 0.000001, 0, 1, 0, 0});
    Recorder recorder;
    ASSERT_TRUE(recorder.open(path("ten.sr"), Format::sr, error)) << error;
    for (const Entry& e : long_one) recorder.add(e);
    ASSERT_TRUE(recorder.commit(error)) << error;
    EXPECT_NE(recorder.warning().find("sampled at 20 kHz"), std::string::npos) << recorder.warning();
    EXPECT_LT(fs::file_size(path("ten.sr")), 1u << 20);
}

TEST_F(Record, EmptyRecordsAreValid) {
    std::string error;
    ASSERT_TRUE(write_file(path("e.csv"), Format::csv, {}, error));
    auto csv = read_csv(slurp(path("e.csv")));
    EXPECT_TRUE(csv.ok);
    EXPECT_EQ(csv.header.size(), 6u);
    EXPECT_TRUE(csv.entries.empty());
    ASSERT_TRUE(write_file(path("e.vcd"), Format::vcd, {}, error));
    auto vcd = read_vcd(slurp(path("e.vcd")));
    EXPECT_TRUE(vcd.ok);
    EXPECT_EQ(vcd.wires.size(), 48u);
    EXPECT_TRUE(vcd.entries.empty());
    ASSERT_TRUE(write_file(path("e.sr"), Format::sr, {}, error)) << error;
    if (have("sigrok-cli")) {
        auto [out, ok] = run("sigrok-cli -i '" + path("e.sr") + "' -O csv");
        EXPECT_TRUE(ok) << out;
        EXPECT_TRUE(samples_of(out).empty()) << out;
    }
}

TEST_F(Record, TheTargetChangesOnlyAtCommit) {
    {
        std::ofstream(path("old.csv")) << "previous\n";
    }
    {
        Recorder recorder;
        std::string error;
        ASSERT_TRUE(recorder.open(path("old.csv"), Format::csv, error));
        for (auto& e : sample(10)) recorder.add(e);
        EXPECT_EQ(slurp(path("old.csv")), "previous\n");
        EXPECT_EQ(listing().size(), 2u);  // the target and the temporary file
    }  // dropped without commit
    EXPECT_EQ(slurp(path("old.csv")), "previous\n");
    EXPECT_EQ(listing(), std::vector<std::string>{"old.csv"});

    Recorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.open(path("old.csv"), Format::csv, error));
    recorder.add(sample(1)[0]);
    ASSERT_TRUE(recorder.commit(error)) << error;
    EXPECT_EQ(read_csv(slurp(path("old.csv"))).entries.size(), 1u);
    EXPECT_EQ(listing(), std::vector<std::string>{"old.csv"});
}

TEST_F(Record, PathsThatCannotBeWrittenAreRefusedWithTheReason) {
    std::string error;
    EXPECT_FALSE(write_file(path("missing/dir/r.csv"), Format::csv, sample(3), error));
    EXPECT_NE(error.find("missing/dir/r.csv"), std::string::npos) << error;
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    fs::create_directory(path("adir"));
    error.clear();
    EXPECT_FALSE(write_file(path("adir"), Format::csv, sample(3), error));  // a directory is not replaced
    EXPECT_TRUE(fs::is_directory(path("adir")));
    EXPECT_FALSE(error.empty());
    Recorder unopened;
    EXPECT_FALSE(unopened.add(sample(1)[0]));
    EXPECT_FALSE(unopened.commit(error));
}

// Only a regular file is replaced: whatever else stands at the path stays as
// it is, and the refusal names the path and what it found there.
TEST_F(Record, ATargetThatIsNotARegularFileIsRefusedAndLeftAsItIs) {
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    fs::create_directory(path("dir"));
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string sock_path = path("sock");
    ASSERT_LT(sock_path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, sock_path.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(sock);
    struct Case {
        std::string name;
        const char* kind;
        fs::file_type type;
    };
    std::vector<Case> cases = {
        {"fifo", "it is a FIFO", fs::file_type::fifo},
        {"dir", "it is a directory", fs::file_type::directory},
        {"sock", "it is a socket", fs::file_type::socket},
    };
    // A device node of our own (a copy of /dev/null's numbers) where this
    // user may make one; never a system device.
    if (mknod(path("chr").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0)
        cases.push_back({"chr", "it is a character device", fs::file_type::character});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (Format format : {Format::csv, Format::vcd}) {
            std::string error;
            Recorder recorder;
            EXPECT_FALSE(recorder.open(path(c.name), format, error));
            EXPECT_EQ(error, "cannot write " + path(c.name) + ": " + c.kind);
            EXPECT_FALSE(recorder.is_open());
            EXPECT_EQ(fs::symlink_status(path(c.name)).type(), c.type);
        }
    }
    EXPECT_EQ(listing().size(), cases.size()) << "no temporary file is left";

    // What turns up at the path while the record is open is looked at again
    // before the rename.
    Recorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.open(path("late"), Format::csv, error)) << error;
    recorder.add(sample(1)[0]);
    ASSERT_EQ(mkfifo(path("late").c_str(), 0600), 0);
    EXPECT_FALSE(recorder.commit(error));
    EXPECT_EQ(error, "cannot write " + path("late") + ": it is a FIFO");
    EXPECT_EQ(fs::symlink_status(path("late")).type(), fs::file_type::fifo);
    EXPECT_EQ(listing().size(), cases.size() + 1u);

    // The GTKWave save file beside a VCD is a target as well: a FIFO in its
    // place refuses the record before anything is written.
    Options with_gtkw;
    with_gtkw.gtkw = true;
    ASSERT_EQ(mkfifo(path("w.gtkw").c_str(), 0600), 0);
    Recorder saved;
    EXPECT_FALSE(saved.open(path("w.vcd"), Format::vcd, error, with_gtkw));
    EXPECT_EQ(error, "cannot write " + path("w.gtkw") + ": it is a FIFO");
    EXPECT_FALSE(fs::exists(path("w.vcd")));
    EXPECT_EQ(fs::symlink_status(path("w.gtkw")).type(), fs::file_type::fifo);
}

// A symbolic link is replaced by the record; what it pointed to is left as it
// was, be it a file or a FIFO.
TEST_F(Record, ASymbolicLinkIsReplacedAndItsTargetKept) {
    {
        std::ofstream(path("file")) << "previous\n";
    }
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    for (const char* target : {"file", "fifo", "nowhere"}) {
        SCOPED_TRACE(target);
        const std::string link = path(std::string("link-to-") + target);
        fs::create_symlink(path(target), link);
        std::string error;
        ASSERT_TRUE(write_file(link, Format::csv, sample(2), error)) << error;
        EXPECT_EQ(fs::symlink_status(link).type(), fs::file_type::regular);
        EXPECT_EQ(read_csv(slurp(link)).entries.size(), 2u);
    }
    EXPECT_EQ(slurp(path("file")), "previous\n");
    EXPECT_EQ(fs::symlink_status(path("fifo")).type(), fs::file_type::fifo);
    EXPECT_FALSE(fs::exists(path("nowhere")));
}

// A file-size limit fails the writes the way a full disk does: the commit
// reports it, and neither the target nor a temporary file is left.
TEST_F(Record, AFullDiskIsReportedAndLeavesNothing) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        bool vcd = write_file(path("big.vcd"), Format::vcd, sample(5000), error, {true, 0.0});
        bool vcd_said = error.find("big.vcd") != std::string::npos;
        error.clear();
        bool sr = write_file(path("big.sr"), Format::sr, sample(5000), error);  // 7 bytes a sample, 12 M samples
        _exit(!vcd && vcd_said && !sr && error.find("big.sr") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(listing().empty());
}

TEST_F(Record, HundredThousandEntries) {
    auto entries = sample(100000, 11);
    std::string error;
    ASSERT_TRUE(write_file(path("big.csv"), Format::csv, entries, error)) << error;
    ASSERT_TRUE(write_file(path("big.vcd"), Format::vcd, entries, error)) << error;
    auto csv = read_csv(slurp(path("big.csv")));
    auto vcd = read_vcd(slurp(path("big.vcd")));
    ASSERT_TRUE(csv.ok && vcd.ok);
    ASSERT_EQ(csv.entries.size(), 100000u);
    ASSERT_EQ(vcd.entries.size(), 100000u);
    EXPECT_EQ(csv.entries.back().latched, entries.back().latched);
    EXPECT_EQ(vcd.entries.back().raw, entries.back().raw);
}

}  // namespace
