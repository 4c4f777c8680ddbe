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

TEST_F(Record, VcdReadsBackStepByStep) {
    auto entries = sample(500);
    entries[3].seconds = entries[2].seconds;  // two in one microsecond
    entries[4] = entries[3];                  // and a step that changes nothing
    entries[4].number = 5;
    entries[4].seconds += 1e-3;
    std::string error;
    ASSERT_TRUE(write_file(path("r.vcd"), Format::vcd, entries, error)) << error;
    auto back = read_vcd(slurp(path("r.vcd")));
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.timescale, "1us");
    ASSERT_EQ(back.wires.size(), 48u);
    EXPECT_EQ(back.wires.front(), "raw.ch1");
    EXPECT_EQ(back.wires[16], "conditioned.ch1");
    EXPECT_EQ(back.wires.back(), "latched.ch16");
    ASSERT_EQ(back.entries.size(), entries.size());
    EXPECT_EQ(back.end, back.steps.back() + 1);
    std::uint64_t last = 0;
    for (size_t k = 0; k < entries.size(); ++k) {
        auto us = static_cast<std::uint64_t>(std::llround(entries[k].seconds * 1e6));
        std::uint64_t expected = k > 0 && us <= last ? last + 1 : us;
        EXPECT_EQ(back.steps[k], expected) << k;
        last = expected;
        EXPECT_EQ(back.entries[k].raw, entries[k].raw) << k;
        EXPECT_EQ(back.entries[k].conditioned, entries[k].conditioned) << k;
        EXPECT_EQ(back.entries[k].latched, entries[k].latched) << k;
    }
}

// sigrok-cli, a logic-analyser tool Debian ships, reads the VCD as a waveform
// viewer does: one sample per microsecond from the first step to the closing
// one, each sample the state of the 48 wires in their declared order.
TEST_F(Record, AWaveformToolReadsTheVcd) {
    if (std::system("command -v sigrok-cli >/dev/null 2>&1") != 0) GTEST_SKIP() << "sigrok-cli is not installed";
    std::vector<Entry> entries = {{1, 0.000010, 0x7B, 0x0001, 0x0001, 0x0000},
                                  {2, 0.000020, 0x7B, 0x0003, 0x0002, 0x8000},
                                  {3, 0.000020, 0x7D, 0x0000, 0xFFFF, 0x0001},  // placed at 21 us
                                  {4, 0.000035, 0x7B, 0xA5A5, 0x5A5A, 0xFFFF}};
    std::string error;
    ASSERT_TRUE(write_file(path("w.vcd"), Format::vcd, entries, error)) << error;
    std::string command = "sigrok-cli -I vcd -i '" + path("w.vcd") + "' -O csv 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> samples;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        if (!text.empty() && (text[0] == '0' || text[0] == '1')) samples.push_back(text.substr(0, text.find('\n')));
    }
    ASSERT_EQ(pclose(pipe), 0);
    const std::uint64_t steps[] = {10, 20, 21, 35};
    ASSERT_EQ(samples.size(), 36u - 10u);  // up to the closing step at 36 us
    for (size_t k = 0; k < entries.size(); ++k) {
        std::string expected;
        for (std::uint16_t reg : {entries[k].raw, entries[k].conditioned, entries[k].latched})
            for (int bit = 0; bit < 16; ++bit) {
                if (!expected.empty()) expected += ',';
                expected += (reg >> bit) & 1 ? '1' : '0';
            }
        EXPECT_EQ(samples[steps[k] - 10], expected) << "interrupt " << k + 1;
    }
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
        bool written = write_file(path("big.vcd"), Format::vcd, sample(5000), error);
        _exit(!written && error.find("big.vcd") != std::string::npos ? 0 : 1);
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
