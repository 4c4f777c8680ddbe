// Runs the built kxcmp program against the simulated chassis, as a user's
// shell would: every case is a fresh process, so every module starts from
// power-on. Chassis other than the default one come from KXSIM_CHASSIS files;
// the commands a run sent to the module come from its --log file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int exit_code = -1;
    std::string out;
    std::string err;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class Tool : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::path(::testing::TempDir()) / "kxcmp_tool_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path path(const char* name) const { return dir_ / name; }

    // A chassis description for the runs that follow.
    void use_chassis(const std::string& description) {
        const fs::path file = path("test.chassis");
        std::ofstream(file) << description;
        env_["KXSIM_CHASSIS"] = file.string();
    }

    // Runs kxcmp with args; the VISA library is the simulator unless
    // visa_library says otherwise.
    Outcome kxcmp(const std::vector<std::string>& args, const std::string& visa_library = KX_SIM_LIBRARY) {
        std::map<std::string, std::string> env = env_;
        env["KXCMP_VISA_LIBRARY"] = visa_library;
        std::vector<std::string> entries;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (!env.count(entry.substr(0, entry.find('=')))) entries.push_back(entry);
        }
        for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (std::string& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);

        std::vector<std::string> argv_text = {KX_TOOL};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : argv_text) argv.push_back(arg.data());
        argv.push_back(nullptr);

        const std::string out = path("stdout").string(), err = path("stderr").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, KX_TOOL, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        Outcome run;
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << KX_TOOL << ": " << std::strerror(spawned);
            return run;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.out = read_file(out);
        run.err = read_file(err);
        return run;
    }

    fs::path dir_;
    std::map<std::string, std::string> env_;
};

constexpr const char* kModule = "VXI0::24::INSTR";

// A run that failed in the driver: exit 1, nothing on stdout, and the failing
// function with its status and a text on stderr.
void expect_driver_failure(const Outcome& run, const std::string& function, const std::string& status) {
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(std::regex_search(run.err, std::regex("kxcmp: " + function + " failed: " + status + " \\S")))
        << run.err;
}

// ---- scan ---------------------------------------------------------------------

TEST_F(Tool, ScanListsTheTwoModulesOfTheDefaultChassis) {
    const Outcome run = kxcmp({"scan"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "VXI0::24::INSTR\t3\t24\nVXI0::40::INSTR\t6\t40\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(Tool, ScanNamesModulesBehindAGpibVxiInterface) {
    use_chassis(
        "interface GPIB-VXI 1\n"
        "device la 0 slot 0 manf 0xF0A model 0x001\n"
        "kx720 la 72 slot -1\n"
        "kx720 la 16 slot 2\n");
    const Outcome run = kxcmp({"scan"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "GPIB-VXI1::72::INSTR\t-1\t72\nGPIB-VXI1::16::INSTR\t2\t16\n");
}

TEST_F(Tool, ScanWithoutAnyKx720PrintsNothingAndSucceeds) {
    use_chassis(
        "interface VXI 0\n"
        "device la 0 slot 0 manf 0xF0A model 0x001\n");
    const Outcome run = kxcmp({"scan"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "kxcmp: no KX720 found\n");
}

TEST_F(Tool, ScanOfASystemWithoutVxiResourceFails) {
    use_chassis("# no interface at all\n");
    expect_driver_failure(kxcmp({"scan"}), "kxcmp_scan_chassis", "0xBFFF0011");
}

// ---- query --------------------------------------------------------------------

TEST_F(Tool, QueryPrintsTheIdentificationAfterAReset) {
    const Outcome run = kxcmp({"--log", path("log").string(), "query", kModule, "*IDN?"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(std::regex_match(run.out, std::regex("[^,\n]+,[^,\n]+,[^,\n]+,[^,\n]+\n"))) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(path("log")), "*RST\n*ESR?\n*IDN?\n*ESR?\n");
}

TEST_F(Tool, QueryOfACommandWithoutReplyPrintsNothing) {
    const Outcome run = kxcmp({"query", kModule, "*CLS"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
}

TEST_F(Tool, QueryThatTheModuleRefusesShowsItsErrorQueueEntry) {
    const Outcome run = kxcmp({"query", kModule, "BOGUS:HEADER 1"});
    expect_driver_failure(run, "kxcmp_direct_io", "0xBFFC0804");
    EXPECT_NE(run.err.find("Instrument error"), std::string::npos) << run.err;
    EXPECT_TRUE(std::regex_search(run.err, std::regex("kxcmp: module error: -1[0-9][0-9] \"[^\"]+\""))) << run.err;
}

// ---- info ---------------------------------------------------------------------

TEST_F(Tool, InfoShowsRevisionsAndSelfTestWithoutReset) {
    const Outcome idn = kxcmp({"query", kModule, "*IDN?"});
    const std::string firmware = idn.out.substr(idn.out.rfind(',') + 1, idn.out.size() - idn.out.rfind(',') - 2);

    const Outcome run = kxcmp({"--log", path("log").string(), "info", kModule});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "driver_revision\t1.3\ninstrument_revision\t" + firmware +
                           "\nself_test_result\t0\nself_test_message\tPASSED\n");
    EXPECT_EQ(read_file(path("log")), "*IDN?\n*ESR?\n*TST?\n*ESR?\n");
}

// ---- channels -----------------------------------------------------------------

const std::regex kChannelLine("([0-9]+)\t[01]\t-?[0-9]+\\.[0-9]{6}\t(norm|inv)\t(10|100)");

TEST_F(Tool, ChannelsListsAllSixteenInOrder) {
    const Outcome run = kxcmp({"channels", kModule});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 16u) << run.out;
    for (int channel = 1; channel <= 16; ++channel) {
        std::smatch fields;
        ASSERT_TRUE(std::regex_match(lines[channel - 1], fields, kChannelLine)) << lines[channel - 1];
        EXPECT_EQ(fields[1], std::to_string(channel));
    }
}

// The module's line for channel 5 after power-on, split into its fields.
std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    return fields;
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST_F(Tool, ChannelSetSendsOnlyWhatChangesAndKeepsTheRest) {
    const Outcome listing = kxcmp({"channels", kModule});
    ASSERT_EQ(listing.exit_code, 0) << listing.err;
    const std::vector<std::string> before = fields_of(lines_of(listing.out).at(4));  // channel 5
    ASSERT_EQ(before.size(), 5u);
    const std::string& enable = before[1];
    const std::string& threshold = before[2];
    const std::string polarity = upper(before[3]);
    const std::string& range = before[4];
    const std::string other_enable = enable == "1" ? "0" : "1";
    const std::string other_polarity = polarity == "NORM" ? "inv" : "norm";
    const std::string other_range = range == "10" ? "100" : "10";

    const std::string query = "INP:MASK? 5\n*ESR?\nINP:OFFS? 5\n*ESR?\nINP:POL? 5\n*ESR?\nINP:RANG? 5\n*ESR?\n";
    struct Case {
        std::vector<std::string> options;
        std::string commands;  // sent between reading the channel and reading it back
        std::string shown;
    };
    // Thresholds lie on the module's 0.04 V steps, so they read back as sent.
    const Case cases[] = {
        {{"--enable", other_enable}, "INP:MASK " + other_enable + ", (@5)\n*ESR?\n",
         "5\t" + other_enable + "\t" + threshold + "\t" + before[3] + "\t" + range + "\n"},
        {{"--threshold", "-2.48"},
         "INP:OFFS -2.480000, (@5);POL " + polarity + ", (@5);RANG " + range + ", (@5)\n*ESR?\n",
         "5\t" + enable + "\t-2.480000\t" + before[3] + "\t" + range + "\n"},
        {{"--range", other_range},
         "INP:OFFS " + threshold + ", (@5);POL " + polarity + ", (@5);RANG " + other_range + ", (@5)\n*ESR?\n",
         "5\t" + enable + "\t" + threshold + "\t" + before[3] + "\t" + other_range + "\n"},
        {{"--polarity", other_polarity, "--threshold", "9.96", "--enable", other_enable, "--range", other_range},
         "INP:MASK " + other_enable + ", (@5)\n*ESR?\nINP:OFFS 9.960000, (@5);POL " + upper(other_polarity) +
             ", (@5);RANG " + other_range + ", (@5)\n*ESR?\n",
         "5\t" + other_enable + "\t9.960000\t" + other_polarity + "\t" + other_range + "\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--log", path("log").string(), "channels", kModule, "set", "5"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Outcome run = kxcmp(args);
        SCOPED_TRACE(c.options[0]);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, c.shown);
        EXPECT_EQ(read_file(path("log")), query + c.commands + query);
    }
}

// ---- read ---------------------------------------------------------------------

TEST_F(Tool, ReadShowsEachRegisterInHexAndByChannel) {
    // Channels 1, 3 and 16 high, the others low: the raw register is then
    // 0x8005 whatever the thresholds (they lie within -10 V..9.96 V).
    use_chassis(
        "interface VXI 0\n"
        "kx720 la 24 slot 3\n"
        "input all constant -20\n"
        "input 1 constant 20\n"
        "input 3 constant 20\n"
        "input 16 constant 20\n");
    const Outcome run = kxcmp({"read", kModule});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[0], "raw\t0x8005\t1010000000000001");
    const std::regex register_line("(conditioned|latched)\t0x([0-9A-F]{4})\t([01]{16})");
    for (size_t i = 1; i < 3; ++i) {
        std::smatch fields;
        ASSERT_TRUE(std::regex_match(lines[i], fields, register_line)) << lines[i];
        const unsigned value = static_cast<unsigned>(std::stoul(fields[2], nullptr, 16));
        for (int k = 0; k < 16; ++k) EXPECT_EQ(fields[3].str()[k], (value >> k) & 1 ? '1' : '0') << lines[i];
    }
    EXPECT_EQ(lines[1].substr(0, 12), "conditioned\t");
    EXPECT_EQ(lines[2].substr(0, 8), "latched\t");
}

// ---- status -------------------------------------------------------------------

TEST_F(Tool, StatusReadsTheEventRegisterFirstAndTheErrorQueueToTheEnd) {
    const Outcome run = kxcmp({"--log", path("log").string(), "status", kModule});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("stb\t0x[0-9A-F]{2}\t[0-9]+"))) << lines[0];
    // A module fresh from power-on reports it in its event status register.
    EXPECT_EQ(lines[1], "esr\t0x80\t128");
    EXPECT_EQ(read_file(path("log")), "*ESR?\n*ESR?\n*STB?\n*ESR?\n*ESR?\nSYST:ERR?\n*ESR?\n");
}

// ---- failures -----------------------------------------------------------------

TEST_F(Tool, AResourceThatDoesNotExistFails) {
    for (const char* command : {"query", "info", "channels", "read", "status"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = {command, "VXI0::99::INSTR"};
        if (std::string(command) == "query") args.push_back("*IDN?");
        expect_driver_failure(kxcmp(args), "kxcmp_init", "0xBFFF0011");
    }
}

TEST_F(Tool, AnInstrumentOfAnotherMakerIsRefused) {
    const Outcome run = kxcmp({"read", "VXI0::32::INSTR"});
    expect_driver_failure(run, "kxcmp_init", "0xBFFC0800");
    EXPECT_NE(run.err.find("Invalid Manufacture ID"), std::string::npos) << run.err;
}

TEST_F(Tool, AVisaLibraryThatDoesNotExistGivesLibraryNotFound) {
    const std::string missing = (dir_ / "no-such-visa.so").string();
    expect_driver_failure(kxcmp({"scan"}, missing), "kxcmp_scan_chassis", "0xBFFF009E");
    const Outcome run = kxcmp({"info", kModule}, missing);
    expect_driver_failure(run, "kxcmp_init", "0xBFFF009E");
    EXPECT_NE(run.err.find(missing), std::string::npos) << run.err;
}

TEST_F(Tool, ALogFileThatCannotBeCreatedFailsBeforeAnyCommand) {
    const Outcome run = kxcmp({"--log", (dir_ / "missing-dir" / "log").string(), "status", kModule});
    expect_driver_failure(run, "kxcmp_enable_disable_SCPILog", "0xBFFC0806");
    EXPECT_NE(run.err.find("Error opening Log file"), std::string::npos) << run.err;
}

// ---- command line ---------------------------------------------------------------

TEST_F(Tool, BadCommandLinesAreUsageErrorsAndTouchNoModule) {
    const std::string long_path(128, 'x');
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"--verbose", "scan"},
        {"scan", "extra"},
        {"query", kModule},
        {"query", kModule, ""},
        {"query", kModule, "*IDN?", "extra"},
        {"info"},
        {"read", kModule, "extra"},
        {"status"},
        {"channels"},
        {"channels", kModule, "get"},
        {"channels", kModule, "set"},
        {"channels", kModule, "set", "5"},
        {"channels", kModule, "set", "0", "--enable", "1"},
        {"channels", kModule, "set", "17", "--enable", "1"},
        {"channels", kModule, "set", "5x", "--enable", "1"},
        {"channels", kModule, "set", " 5", "--enable", "1"},
        {"channels", kModule, "set", "5", "--enable", "2"},
        {"channels", kModule, "set", "5", "--enable"},
        {"channels", kModule, "set", "5", "--enable", "1", "--enable", "0"},
        {"channels", kModule, "set", "5", "--threshold", "abc"},
        {"channels", kModule, "set", "5", "--threshold", "1.5V"},
        {"channels", kModule, "set", "5", "--threshold", "9.97"},
        {"channels", kModule, "set", "5", "--threshold", "-10.01"},
        {"channels", kModule, "set", "5", "--threshold", "nan"},
        {"channels", kModule, "set", "5", "--polarity", "normal"},
        {"channels", kModule, "set", "5", "--range", "50"},
        {"channels", kModule, "set", "5", "--gain", "2"},
        {"help", "frobnicate"},
        {"--log"},
        {"--log", long_path, "scan"},
    };
    for (const std::vector<std::string>& args : cases) {
        std::string shown;
        for (const std::string& arg : args) shown += " '" + arg + "'";
        SCOPED_TRACE("kxcmp" + shown);
        std::vector<std::string> logged = {"--log", path("log").string()};
        logged.insert(logged.end(), args.begin(), args.end());
        const Outcome run = kxcmp(logged);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("kxcmp: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(path("log")));
    }
}

TEST_F(Tool, HelpGoesToStdout) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"help"}, {"--log", "x", "--help"}}) {
        const Outcome run = kxcmp(args);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.out.rfind("Usage: kxcmp [--log FILE] COMMAND", 0), 0u) << run.out;
        EXPECT_EQ(run.err, "");
    }
    for (const char* command : {"scan", "query", "info", "channels", "read", "status"}) {
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{command, "--help"}, {"help", command}}) {
            const Outcome run = kxcmp(args);
            SCOPED_TRACE(args[0] + " " + args[1]);
            EXPECT_EQ(run.exit_code, 0);
            EXPECT_EQ(run.out.rfind(std::string("Usage: kxcmp ") + command, 0), 0u) << run.out;
        }
    }
    // The commands that only inspect a module say that they do not reset it.
    for (const char* command : {"info", "channels", "read", "status"})
        EXPECT_NE(kxcmp({"help", command}).out.find("not reset"), std::string::npos) << command;
}

}  // namespace
