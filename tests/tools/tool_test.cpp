// Runs the built kxcmp program against the simulated chassis, as a user's
// shell would: every case is a fresh process, so every module starts from
// power-on. Chassis other than the default one come from KXSIM_CHASSIS files;
// the commands a run sent to the module come from its --log file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "record_reader.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int exit_code = -1;
    bool signaled = false;  // killed by a signal: exit_code is 128 + its number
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

    // The runs that follow are clients of the chassis server on `socket`.
    void use_server(const std::string& socket) {
        env_["KXSIM_SERVER"] = socket;
#ifdef KX_PRELOAD
        const char* asan = std::getenv("ASAN_OPTIONS");
        env_["LD_PRELOAD"] = KX_PRELOAD;
        env_["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
#endif
    }

    // Runs kxcmp with args; the VISA library is the simulator unless
    // visa_library says otherwise.
    Outcome kxcmp(const std::vector<std::string>& args, const std::string& visa_library = KX_SIM_LIBRARY) {
        return finish(start(args, visa_library));
    }

    // Starts kxcmp; its stdout goes to stdout_path (by default the file
    // "stdout", which finish() reads) and its stderr to the file "stderr".
    // Returns 0 when it could not be started.
    pid_t start(const std::vector<std::string>& args, const std::string& visa_library,
                const std::string& stdout_path = "") {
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

        const std::string out = stdout_path.empty() ? path("stdout").string() : stdout_path;
        const std::string err = path("stderr").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, KX_TOOL, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << KX_TOOL << ": " << std::strerror(spawned);
            return 0;
        }
        return pid;
    }

    // Waits for a started kxcmp and collects what it wrote to the files.
    Outcome finish(pid_t pid) {
        Outcome run;
        if (pid == 0) return run;
        int status = 0;
        waitpid(pid, &status, 0);
        run.signaled = WIFSIGNALED(status);
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.out = read_file(path("stdout"));
        run.err = read_file(path("stderr"));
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

constexpr const char* kScanHeader = "resource\tslot\tlogical_address\n";

TEST_F(Tool, ScanListsTheTwoModulesOfTheDefaultChassis) {
    const Outcome run = kxcmp({"scan"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, std::string(kScanHeader) + "VXI0::24::INSTR\t3\t24\nVXI0::40::INSTR\t6\t40\n");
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
    EXPECT_EQ(run.out, std::string(kScanHeader) + "GPIB-VXI1::72::INSTR\t-1\t72\nGPIB-VXI1::16::INSTR\t2\t16\n");
}

TEST_F(Tool, ScanWithoutAnyKx720PrintsOnlyTheHeaderAndSucceeds) {
    use_chassis(
        "interface VXI 0\n"
        "device la 0 slot 0 manf 0xF0A model 0x001\n");
    const Outcome run = kxcmp({"scan"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, kScanHeader);
    EXPECT_EQ(kxcmp({"scan", "--no-header"}).out, "");
    EXPECT_EQ(run.err, "kxcmp: no KX720 found\n");
}

TEST_F(Tool, ScanOfASystemWithoutVxiResourceFails) {
    use_chassis("# no interface at all\n");
    expect_driver_failure(kxcmp({"scan"}), "kxcmp_scan_chassis", "0xBFFF0011");
}

// ---- query --------------------------------------------------------------------

TEST_F(Tool, QueryPrintsTheIdentificationAfterAResetWhenAskedForOne) {
    const Outcome run = kxcmp({"--log", path("log").string(), "query", "--reset", kModule, "*IDN?"});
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
    EXPECT_EQ(run.out, "field\tvalue\ndriver_revision\t1.3\ninstrument_revision\t" + firmware +
                           "\nself_test_result\t0\nself_test_message\tPASSED\n");
    EXPECT_EQ(read_file(path("log")), "*IDN?\n*ESR?\n*TST?\n*ESR?\n");
}

// ---- channels -----------------------------------------------------------------

const std::regex kChannelLine("([0-9]+)\t[01]\t-?[0-9]+\\.[0-9]{6}\t(norm|inv)\t(10|100)");

TEST_F(Tool, ChannelsListsAllSixteenInOrder) {
    const Outcome run = kxcmp({"channels", kModule, "--no-header"});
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
    ASSERT_EQ(lines_of(listing.out).at(0), "channel\tenable\tthreshold\tpolarity\trange");
    const std::vector<std::string> before = fields_of(lines_of(listing.out).at(5));  // channel 5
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
        bool reads_first;      // the channel is read before: a setting the driver takes with it is not given
        std::string commands;  // sent before the channel is read back
        std::string shown;
    };
    // Thresholds lie on the module's 0.04 V steps, so they read back as sent.
    const Case cases[] = {
        {{"--enable", other_enable}, false, "INP:MASK " + other_enable + ", (@5)\n*ESR?\n",
         "5\t" + other_enable + "\t" + threshold + "\t" + before[3] + "\t" + range + "\n"},
        {{"--threshold", "-2.48"}, true,
         "INP:OFFS -2.480000, (@5);POL " + polarity + ", (@5);RANG " + range + ", (@5)\n*ESR?\n",
         "5\t" + enable + "\t-2.480000\t" + before[3] + "\t" + range + "\n"},
        {{"--range", other_range}, true,
         "INP:OFFS " + threshold + ", (@5);POL " + polarity + ", (@5);RANG " + other_range + ", (@5)\n*ESR?\n",
         "5\t" + enable + "\t" + threshold + "\t" + before[3] + "\t" + other_range + "\n"},
        {{"--polarity", other_polarity, "--threshold", "9.96", "--enable", other_enable, "--range", other_range},
         false,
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
        EXPECT_EQ(run.out, "channel\tenable\tthreshold\tpolarity\trange\n" + c.shown);
        EXPECT_EQ(read_file(path("log")), (c.reads_first ? query : "") + c.commands + query);
    }
}

// The four queries of reading channel N back.
std::string channel_queries(int channel) {
    std::string text;
    for (const char* header : {"INP:MASK? ", "INP:OFFS? ", "INP:POL? ", "INP:RANG? "})
        text += header + std::to_string(channel) + "\n*ESR?\n";
    return text;
}

TEST_F(Tool, ChannelListsGoOutInOneDriverCallPerKindOfSetting) {
    struct Case {
        std::vector<std::string> words;  // after RESOURCE
        std::vector<int> channels;       // as the list names them: ascending, each once
        std::string commands;            // after what is read first, before the read-back
        std::vector<int> read_first;
        std::string shown_field;         // a field every printed line has, "" for none
    };
    std::string all_sixteen;
    for (int channel = 1; channel <= 16; ++channel) all_sixteen += (channel > 1 ? "," : "") + std::to_string(channel);
    std::string four_channels;
    for (const int channel : {1, 3, 5, 6})
        four_channels += "INP:OFFS 2.480000, (@" + std::to_string(channel) + ");POL INV, (@" +
                         std::to_string(channel) + ");RANG 100, (@" + std::to_string(channel) + ")\n*ESR?\n";
    const Case cases[] = {
        {{"set", "1,3,5-6", "--threshold", "2.48", "--polarity", "inv", "--range", "100"}, {1, 3, 5, 6},
         four_channels, {}, "\t2.480000\tinv\t100"},
        {{"enable", "1-3"}, {1, 2, 3}, "INP:MASK 1, (@1,2,3)\n*ESR?\n", {}, "\t1\t"},
        {{"disable", "all"}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         "INP:MASK 0, (@" + all_sixteen + ")\n*ESR?\n", {}, "\t0\t"},
        // Overlaps and any order: each channel once, ascending.
        {{"set", "16,2-3,1-2", "--enable", "1"}, {1, 2, 3, 16}, "INP:MASK 1, (@1,2,3,16)\n*ESR?\n", {}, "\t1\t"},
        // What is not given is sent back as the module has it (power-on: 0 V, 10 V range).
        {{"set", "7,9", "--polarity", "inv"}, {7, 9},
         "INP:OFFS 0.000000, (@7);POL INV, (@7);RANG 10, (@7)\n*ESR?\n"
         "INP:OFFS 0.000000, (@9);POL INV, (@9);RANG 10, (@9)\n*ESR?\n",
         {7, 9}, "\tinv\t10"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--log", path("log").string(), "channels", kModule};
        args.insert(args.end(), c.words.begin(), c.words.end());
        SCOPED_TRACE(c.words[0] + " " + c.words[1]);
        const Outcome run = kxcmp(args);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        std::string expected;
        for (const int channel : c.read_first) expected += channel_queries(channel);
        expected += c.commands;
        for (const int channel : c.channels) expected += channel_queries(channel);
        EXPECT_EQ(read_file(path("log")), expected);
        std::vector<std::string> lines = lines_of(run.out);
        ASSERT_EQ(lines.size(), c.channels.size() + 1) << run.out;
        EXPECT_EQ(lines.front(), "channel\tenable\tthreshold\tpolarity\trange");
        lines.erase(lines.begin());
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(fields_of(lines[i]).at(0), std::to_string(c.channels[i]));
            EXPECT_NE(lines[i].find(c.shown_field), std::string::npos) << lines[i];
        }
    }
}

// ---- set ----------------------------------------------------------------------

TEST_F(Tool, SetSendsEachOptionAsItsDriverCall) {
    // From power-on: both output polarities NORM, the three masks 0.
    const std::string polarities_read = "OUTP:POL:EXT:LATC?\n*ESR?\nOUTP:POL:EXT:INT?\n*ESR?\n";
    const struct {
        std::vector<std::string> options;
        std::string log;
    } cases[] = {
        {{"--debounce", "0.001"}, "INP:DEB 0.001000\n*ESR?\n"},
        {{"--debounce", "9.6e-06"}, "INP:DEB 0.000010\n*ESR?\n"},
        {{"--debounce", "0.6291456"}, "INP:DEB 0.629146\n*ESR?\n"},
        {{"--irq-polarity", "inv"}, polarities_read + "OUTP:POL:EXT:LATC NORM;:OUTP:POL:EXT:INT INV\n*ESR?\n"},
        {{"--latched-irq-polarity", "inv"},
         polarities_read + "OUTP:POL:EXT:LATC INV;:OUTP:POL:EXT:INT NORM\n*ESR?\n"},
        {{"--latched-irq-polarity", "norm", "--irq-polarity", "inv"},
         "OUTP:POL:EXT:LATC NORM;:OUTP:POL:EXT:INT INV\n*ESR?\n"},
        {{"--reg-interface", "0"}, "INHOUSE:PSEUDO 0\n*ESR?\n"},
        {{"--reg-interface", "1", "--reg-mask", "0", "--clear-latch", "1"},
         "INHOUSE:PSEUDO 1;:INHOUSE:REG_ENABLE 0;:INHOUSE:CLEAR_LATCH 1\n*ESR?\n"},
        // The acknowledge response goes out inverted.
        {{"--iack-response", "0", "--reg-interface", "1", "--clear-latch", "0", "--reg-mask", "1"},
         "INHOUSE:PSEUDO 1;:INHOUSE:REG_ENABLE 1;:INHOUSE:CLEAR_LATCH 0;:INHOUSE:REGINT 1\n*ESR?\n"},
        {{"--sre", "0x21"}, "*ESE?\n*ESR?\nSTAT:OPER:ENAB?\n*ESR?\n*SRE 33\n*ESR?\n*ESE 0\n*ESR?\nSTAT:OPER:ENAB 0\n*ESR?\n"},
        {{"--oper-enable", "255", "--ese", "60", "--sre", "0"},
         "*SRE 0\n*ESR?\n*ESE 60\n*ESR?\nSTAT:OPER:ENAB 255\n*ESR?\n"},
        // Everything at once: whatever is read comes first, then one call per kind.
        {{"--sre", "1", "--reg-interface", "0", "--irq-polarity", "inv", "--debounce", "1e-3"},
         polarities_read + "*ESE?\n*ESR?\nSTAT:OPER:ENAB?\n*ESR?\nINP:DEB 0.001000\n*ESR?\n"
                           "OUTP:POL:EXT:LATC NORM;:OUTP:POL:EXT:INT INV\n*ESR?\nINHOUSE:PSEUDO 0\n*ESR?\n"
                           "*SRE 1\n*ESR?\n*ESE 0\n*ESR?\nSTAT:OPER:ENAB 0\n*ESR?\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--log", path("log").string(), "set", kModule};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        const Outcome run = kxcmp(args);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(read_file(path("log")), c.log);
    }
}

TEST_F(Tool, SetSendsBackWhatItWasNotGivenAsTheModuleHasIt) {
    env_["KXTEST_SETUP"] = "OUTP:POL:EXT:LATC INV\n*SRE 4\n*ESE 8\nSTAT:OPER:ENAB 2";
    const struct {
        std::vector<std::string> options;
        std::string sent;  // the log's lines without the checks
    } cases[] = {
        {{"--irq-polarity", "inv"}, "OUTP:POL:EXT:LATC?\nOUTP:POL:EXT:INT?\nOUTP:POL:EXT:LATC INV;:OUTP:POL:EXT:INT INV\n"},
        {{"--ese", "16"}, "*SRE?\nSTAT:OPER:ENAB?\n*SRE 4\n*ESE 16\nSTAT:OPER:ENAB 2\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--log", path("log").string(), "set", kModule};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(c.options[0]);
        const Outcome run = kxcmp(args, KX_TEST_VISA_LIBRARY);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        std::string sent;
        for (const std::string& line : lines_of(read_file(path("log"))))
            if (line != "*ESR?") sent += line + "\n";
        EXPECT_EQ(sent, c.sent);
    }
}

TEST_F(Tool, SetStopsAtAFailedDriverCall) {
    // The first write after the set-up fails: the debounce, sent first.
    env_["KXTEST_SETUP"] = "*CLS";
    env_["KXTEST_FAIL"] = "viWrite 1 0xBFFF0015";
    const Outcome run = kxcmp({"--log", path("log").string(), "set", kModule, "--debounce", "0.001",
                               "--irq-polarity", "inv", "--latched-irq-polarity", "inv"},
                              KX_TEST_VISA_LIBRARY);
    expect_driver_failure(run, "kxcmp_config_debounce", "0xBFFF0015");
    EXPECT_EQ(read_file(path("log")).find("OUTP"), std::string::npos);
}

// ---- settings -------------------------------------------------------------------

// The names of the settings, in the order settings prints them.
const char* const kSettingNames[] = {"debounce",    "irq-polarity",  "latched-irq-polarity", "reg-interface",
                                     "reg-mask",    "clear-latch",   "iack-response",        "sre",
                                     "ese",         "oper-enable"};

// settings' TSV output for these values, in the order of kSettingNames.
std::string settings_tsv(const std::vector<std::string>& values) {
    std::string text = "setting\tvalue\n";
    for (size_t k = 0; k < values.size() && k < std::size(kSettingNames); ++k)
        text += std::string(kSettingNames[k]) + "\t" + values[k] + "\n";
    return text;
}

// What the driver's queries send for the register interface in force
// (PSEUDO? 1), with the mask on or off, or not in force.
std::string settings_traffic(int level) {
    std::string log = "INP:DEB?\n*ESR?\nOUTP:POL:EXT:LATC?\n*ESR?\nOUTP:POL:EXT:INT?\n*ESR?\nINHOUSE:PSEUDO?\n*ESR?\n";
    if (level >= 1) log += "INHOUSE:REG_ENABLE?\n*ESR?\n";
    if (level >= 2) log += "INHOUSE:REGINT?\n*ESR?\n";
    if (level >= 1) log += "INHOUSE:CLEAR_LATCH?\n*ESR?\n";
    return log + "*SRE?\n*ESR?\n*ESE?\n*ESR?\nSTAT:OPER:ENAB?\n*ESR?\n";
}

TEST_F(Tool, SettingsReadsEachSettingThroughTheDriverAndDoesNotReset) {
    const struct {
        const char* name;
        std::string module;  // its chassis lines
        std::vector<std::string> values;
        int level;  // how far down the register-interface switches are read
    } cases[] = {
        {"power-on", "kx720 la 24 slot 3\n",
         {"9.6e-06", "norm", "norm", "0", "", "", "", "0x00", "0x00", "0x00"}, 0},
        // Stored, not in force: the driver reads no further.
        {"interface stored", "kx720 la 24 slot 3\nsetup INHOUSE:PSEUDO 1\nsetup INHOUSE:REG_ENABLE 1\n",
         {"9.6e-06", "norm", "norm", "0", "", "", "", "0x00", "0x00", "0x00"}, 0},
        {"interface in force, mask off",
         "kx720 la 24 slot 3 pseudo 1\nsetup INHOUSE:CLEAR_LATCH 1\nsetup INP:DEB 0.001\nsetup *SRE 33\n",
         {"0.0009984", "norm", "norm", "1", "0", "1", "", "0x21", "0x00", "0x00"}, 1},
        // The module's REGINT 1 is the driver's acknowledge response 0.
        {"mask on", "kx720 la 24 slot 3 pseudo 1\nsetup INHOUSE:REG_ENABLE 1\nsetup OUTP:POL:EXT:INT INV\n"
                    "setup *ESE 60\nsetup STAT:OPER:ENAB 255\n",
         {"9.6e-06", "inv", "norm", "1", "1", "0", "0", "0x00", "0x3C", "0xFF"}, 2},
        {"mask on, status byte", "kx720 la 24 slot 3 pseudo 1\nsetup INHOUSE:REG_ENABLE 1\nsetup INHOUSE:REGINT 0\n"
                                 "setup OUTP:POL:EXT:LATC INV\nsetup INP:DEB 0.629146\n",
         {"0.6291456", "norm", "inv", "1", "1", "0", "1", "0x00", "0x00", "0x00"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        use_chassis("interface VXI 0\n" + c.module);
        const Outcome run = kxcmp({"--log", path("log").string(), "settings", kModule});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, settings_tsv(c.values));
        EXPECT_EQ(read_file(path("log")), settings_traffic(c.level));
    }
}

// A chassis server of the test's own, so that set and settings, each a
// process of its own, work on one module; stopped at the end.
class ServedChassis {
public:
    ServedChassis(const fs::path& dir, const std::string& chassis) : socket_((dir / "chassis.sock").string()) {
        const fs::path file = dir / "served.chassis";
        std::ofstream(file) << chassis;
        pid_ = spawn({"serve", file.string(), "--socket", socket_}, (dir / "server.log").string());
        for (int i = 0; i < 400 && pid_ != 0 && !fs::exists(socket_); ++i) usleep(10000);
    }
    ~ServedChassis() {
        if (pid_ == 0) return;
        int status = 0;
        const pid_t stopper = spawn({"stop", "--socket", socket_}, "/dev/null");
        if (stopper != 0) waitpid(stopper, &status, 0);
        waitpid(pid_, &status, 0);
    }
    bool up() const { return pid_ != 0 && fs::exists(socket_); }
    const std::string& socket() const { return socket_; }

private:
    static pid_t spawn(std::vector<std::string> words, const std::string& stderr_path) {
        words.insert(words.begin(), KX_KXSIM);
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t pid = 0;
        if (posix_spawn(&pid, KX_KXSIM, &actions, nullptr, argv.data(), environ) != 0) pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    std::string socket_;
    pid_t pid_ = 0;
};

// settings' TSV lines as set's options: --NAME VALUE for each with a value.
std::vector<std::string> as_set_options(const std::string& tsv) {
    std::vector<std::string> options;
    const std::vector<std::string> lines = lines_of(tsv);
    for (size_t k = 1; k < lines.size(); ++k) {
        const size_t tab = lines[k].find('\t');
        if (tab == std::string::npos || tab + 1 == lines[k].size()) continue;
        options.push_back("--" + lines[k].substr(0, tab));
        options.push_back(lines[k].substr(tab + 1));
    }
    return options;
}

TEST_F(Tool, SettingsShowsWhatSetChangedAndGivenBackToSetChangesNothing) {
    // The register interface in force from the start, so that every switch shows.
    const ServedChassis served(dir_, "interface VXI 0\nkx720 la 24 slot 3 pseudo 1\n");
    ASSERT_TRUE(served.up());
    use_server(served.socket());
    const struct {
        std::vector<std::string> options;  // given to set, one after another on the same module
        std::vector<std::string> values;   // settings after it
    } cases[] = {
        {{}, {"9.6e-06", "norm", "norm", "1", "0", "0", "", "0x00", "0x00", "0x00"}},
        {{"--debounce", "0.001", "--latched-irq-polarity", "inv"},
         {"0.0009984", "norm", "inv", "1", "0", "0", "", "0x00", "0x00", "0x00"}},
        {{"--reg-interface", "1", "--reg-mask", "1", "--clear-latch", "1", "--iack-response", "1"},
         {"0.0009984", "norm", "inv", "1", "1", "1", "1", "0x00", "0x00", "0x00"}},
        {{"--sre", "0x21", "--ese", "60", "--oper-enable", "255", "--irq-polarity", "inv"},
         {"0.0009984", "inv", "inv", "1", "1", "1", "1", "0x21", "0x3C", "0xFF"}},
        {{"--reg-interface", "1", "--reg-mask", "0", "--clear-latch", "0", "--debounce", "0.6291456"},
         {"0.6291456", "inv", "inv", "1", "0", "0", "", "0x21", "0x3C", "0xFF"}},
        // Stored for the next power-on: the interface in force stays on.
        {{"--reg-interface", "0", "--debounce", "9.6e-06", "--sre", "0"},
         {"9.6e-06", "inv", "inv", "1", "0", "0", "", "0x00", "0x3C", "0xFF"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "as served" : c.options[0] + " " + c.options[1]);
        if (!c.options.empty()) {
            std::vector<std::string> args = {"set", kModule};
            args.insert(args.end(), c.options.begin(), c.options.end());
            const Outcome set = kxcmp(args);
            ASSERT_EQ(set.exit_code, 0) << set.err;
        }
        const Outcome shown = kxcmp({"--log", path("log").string(), "settings", kModule});
        EXPECT_EQ(shown.exit_code, 0) << shown.err;
        EXPECT_EQ(shown.err, "");
        EXPECT_EQ(shown.out, settings_tsv(c.values));
        EXPECT_EQ(read_file(path("log")), settings_traffic(c.values[4] == "1" ? 2 : 1));

        // Given back to set, the lines are taken and change nothing.
        std::vector<std::string> args = {"--log", path("log").string(), "set", kModule};
        const std::vector<std::string> options = as_set_options(shown.out);
        args.insert(args.end(), options.begin(), options.end());
        const Outcome back = kxcmp(args);
        EXPECT_EQ(back.exit_code, 0) << back.err;
        EXPECT_EQ(read_file(path("log")).find("*RST"), std::string::npos);
        EXPECT_EQ(kxcmp({"settings", kModule}).out, shown.out);
    }
}

TEST_F(Tool, SettingsStopsAtAFailedDriverCall) {
    // KX_TEST_VISA_LIBRARY: the interface in force, the mask off. Each query
    // is one write, its check another.
    env_["KXTEST_SETUP"] = "*CLS";
    const struct {
        const char* failure;
        const char* function;
    } cases[] = {
        {"viWrite 1 0xBFFF0015", "kxcmp_query_debounce"},
        {"viWrite 3 0xBFFF0015", "kxcmp_query_interrupt_polarity"},
        {"viWrite 9 0xBFFF0015", "kxcmp_query_reg_interface"},
        {"viWrite 17 0xBFFF0015", "kxcmp_query_device_status_reg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        env_["KXTEST_FAIL"] = c.failure;
        expect_driver_failure(kxcmp({"settings", kModule, "--format", "json"}, KX_TEST_VISA_LIBRARY), c.function,
                              "0xBFFF0015");
    }
}

// ---- query --no-reset and --version --------------------------------------------

TEST_F(Tool, QueryWithoutResetSendsOnlyTheText) {
    for (std::vector<std::string> words : std::vector<std::vector<std::string>>{
             {"query", kModule, "INP:DEB?"},
             {"query", "--no-reset", kModule, "INP:DEB?"},
             {"query", kModule, "INP:DEB?", "--no-reset"},
             {"query", "--timeout", "500", kModule, "INP:DEB?"}}) {
        words.insert(words.begin(), {"--log", path("log").string()});
        const Outcome run = kxcmp(words);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "9.6e-06\n");
        EXPECT_EQ(read_file(path("log")), "INP:DEB?\n*ESR?\n");
    }
}

TEST_F(Tool, VersionNamesTheToolTheDriverLibraryAndWithAModuleTheRevisions) {
    const Outcome bare = kxcmp({"--log", path("log").string(), "--version"});
    EXPECT_EQ(bare.exit_code, 0) << bare.err;
    EXPECT_TRUE(std::regex_match(bare.out, std::regex("kxcmp [0-9]+\\.[0-9]+\\.[0-9]+\ndriver library /\\S*/"
                                                      "libkxcmp\\.so\\.[0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << bare.out;
    EXPECT_FALSE(fs::exists(path("log")));

    const Outcome run = kxcmp({"--log", path("log").string(), "--version", kModule});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out.rfind(bare.out, 0), 0u) << run.out;
    EXPECT_TRUE(std::regex_search(run.out, std::regex("\ndriver revision 1\\.3\ninstrument revision [^\n]+ \\(" +
                                                      std::string(kModule) + "\\)\n$")))
        << run.out;
    EXPECT_EQ(read_file(path("log")), "*IDN?\n*ESR?\n");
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
    const Outcome run = kxcmp({"read", kModule, "--no-header"});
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
    const Outcome run = kxcmp({"--log", path("log").string(), "status", kModule, "--no-header"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("stb\t0x[0-9A-F]{2}\t[0-9]+"))) << lines[0];
    // A module fresh from power-on reports it in its event status register.
    EXPECT_EQ(lines[1], "esr\t0x80\t128");
    EXPECT_EQ(read_file(path("log")), "*ESR?\n*ESR?\n*STB?\n*ESR?\n*ESR?\nSYST:ERR?\n*ESR?\n");
}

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

// Waits a few seconds at most; a process still running then is killed.
Outcome finish_within_seconds(pid_t pid, int seconds) {
    Outcome run;
    int status = 0;
    for (int i = 0; i < seconds * 100; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            run.signaled = WIFSIGNALED(status);
            run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return run;
        }
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "kxcmp did not end";
    return run;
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

// ---- failures -----------------------------------------------------------------

TEST_F(Tool, AResourceThatDoesNotExistFails) {
    for (const char* command : {"query", "info", "channels", "read", "status", "monitor", "set", "settings", "shell"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = {command, "VXI0::99::INSTR"};
        if (std::string(command) == "set") args.insert(args.end(), {"--debounce", "0.001"});
        if (std::string(command) == "query") args.push_back("*IDN?");
        const Outcome run = kxcmp(args);
        expect_driver_failure(run, "kxcmp_init", "0xBFFF0011");
        EXPECT_NE(run.err.find("cannot open 'VXI0::99::INSTR'; 'kxcmp scan' lists"), std::string::npos) << run.err;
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
    // Nothing to scan without a VISA library either.
    EXPECT_EQ(run.err.find("kxcmp scan"), std::string::npos) << run.err;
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
        {"monitor"},
        {"monitor", kModule, "extra"},
        {"monitor", kModule, "--count"},
        {"monitor", kModule, "--count", "0"},
        {"monitor", kModule, "--count", "4294967296"},
        {"monitor", kModule, "--count", "-1"},
        {"monitor", kModule, "--count", "5s"},
        {"monitor", kModule, "--count", "1", "--count", "2"},
        {"monitor", kModule, "--timeout", "-1"},
        {"monitor", kModule, "--timeout", "2147483648"},
        {"monitor", kModule, "--timeout", "1", "--timeout", "2"},
        {"monitor", kModule, "--forever", "1"},
        {"monitor", kModule, "--record"},
        {"monitor", kModule, "--record", ""},
        {"monitor", kModule, "--record", "a.csv", "--record", "b.csv"},
        {"monitor", kModule, "--format", "json", "--no-header"},
        {"scan", "--format", "xml"},
        {"scan", "--format"},
        {"channels", kModule, "--format", "CSV"},
        {"read", kModule, "--format", "csv", "--format", "json"},
        {"status", kModule, "--no-header", "--no-header"},
        {"info", kModule, "--no-header", "--format", "json"},
        // channel lists and the changes of channels
        {"channels", kModule, "set", "1-17", "--enable", "1"},
        {"channels", kModule, "set", "3-1", "--enable", "1"},
        {"channels", kModule, "set", "x", "--enable", "1"},
        {"channels", kModule, "set", "1,,3", "--enable", "1"},
        {"channels", kModule, "set", "1,3,", "--enable", "1"},
        {"channels", kModule, "set", "", "--enable", "1"},
        {"channels", kModule, "set", "1-", "--enable", "1"},
        {"channels", kModule, "set", "all,3", "--enable", "1"},
        {"channels", kModule, "set", "1, 3", "--enable", "1"},
        {"channels", kModule, "set", "1-8"},
        {"channels", kModule, "set", "1-8", "--threshold", "1", "--threshold", "2"},
        {"channels", kModule, "enable"},
        {"channels", kModule, "enable", "17"},
        {"channels", kModule, "disable", "1-3", "--enable", "1"},
        // set
        {"set"},
        {"set", kModule},
        {"set", kModule, "--debounce"},
        {"set", kModule, "--debounce", "0.63"},
        {"set", kModule, "--debounce", "9.5e-06"},
        {"set", kModule, "--debounce", "nan"},
        {"set", kModule, "--debounce", "inf"},
        {"set", kModule, "--debounce", "-0.001"},
        {"set", kModule, "--debounce", "1ms"},
        {"set", kModule, "--debounce", "0.001", "--debounce", "0.002"},
        {"set", kModule, "--irq-polarity", "normal"},
        {"set", kModule, "--latched-irq-polarity", "1"},
        {"set", kModule, "--reg-interface", "2"},
        {"set", kModule, "--reg-mask", "1"},
        {"set", kModule, "--clear-latch", "1"},
        {"set", kModule, "--reg-interface", "1"},
        {"set", kModule, "--reg-interface", "0", "--reg-mask", "1"},
        {"set", kModule, "--reg-interface", "0", "--iack-response", "0"},
        {"set", kModule, "--reg-interface", "1", "--reg-mask", "1", "--clear-latch", "0"},
        {"set", kModule, "--reg-interface", "1", "--reg-mask", "0", "--clear-latch", "0", "--iack-response", "1"},
        {"set", kModule, "--sre", "256"},
        {"set", kModule, "--ese", "-1"},
        {"set", kModule, "--oper-enable", "0x100"},
        {"set", kModule, "--sre", "0x"},
        {"set", kModule, "--sre", "0x1g"},
        {"set", kModule, "--sre", "1", "--frobnicate", "1"},
        // a value checked late in the line still stops everything before it
        {"set", kModule, "--debounce", "0.001", "--irq-polarity", "inv", "--sre", "300"},
        // settings
        {"settings"},
        {"settings", kModule, "extra"},
        {"settings", kModule, "--debounce"},
        {"settings", kModule, "--format", "json", "--no-header"},
        // query, shell, --version
        {"query", "--no-reset", kModule},
        {"query", "--no-reset", "--no-reset", kModule, "*IDN?"},
        {"query", "--reset", "--no-reset", kModule, "*IDN?"},
        {"query", "--timeout", "0", kModule, "*IDN?"},
        {"query", "--timeout", "2s", kModule, "*IDN?"},
        {"query", "--timeout", "9", "--timeout", "9", kModule, "*IDN?"},
        {"query", kModule, "*IDN?", "--timeout"},
        {"shell"},
        {"shell", kModule, "extra"},
        {"--version", kModule, "extra"},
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
        EXPECT_EQ(run.out.rfind("Usage: kxcmp [--log FILE] [--lock-timeout MS] COMMAND", 0), 0u) << run.out;
        EXPECT_EQ(run.err, "");
    }
    for (const char* command :
         {"scan", "query", "info", "channels", "read", "status", "monitor", "set", "settings", "shell"}) {
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{command, "--help"}, {"help", command}}) {
            const Outcome run = kxcmp(args);
            SCOPED_TRACE(args[0] + " " + args[1]);
            EXPECT_EQ(run.exit_code, 0);
            EXPECT_EQ(run.out.rfind(std::string("Usage: kxcmp ") + command, 0), 0u) << run.out;
        }
    }
    // The commands that only inspect a module say that they do not reset it.
    for (const char* command : {"query", "info", "channels", "read", "status", "monitor", "set", "settings", "shell"})
        EXPECT_NE(kxcmp({"help", command}).out.find("not reset"), std::string::npos) << command;
}

// ---- query: refusals, timeouts and stop signals --------------------------------

// What a query leaves on a served chassis, which keeps the module between
// processes as a real one does.
TEST_F(Tool, ARefusedQueryEndsAtOnceAndLeavesTheModuleCleanForTheNextProgram) {
    const ServedChassis served(dir_, "interface VXI 0\nkx720 la 24 slot 3\n");
    ASSERT_TRUE(served.up());
    use_server(served.socket());
    for (const char* text : {"BOGUS?", "INP:DEBB?", "*IDN?;BOGUS"}) {
        SCOPED_TRACE(text);
        // A timeout far beyond the test's deadline: the run must end because
        // the module refused the query, not because the wait ran out.
        const pid_t pid = start({"--log", path("log").string(), "query", "--timeout", "600000", kModule, text},
                                KX_SIM_LIBRARY);
        ASSERT_NE(pid, 0);
        const Outcome ended = finish_within_seconds(pid, 60);
        EXPECT_EQ(ended.exit_code, 1);
        const std::string err = read_file(path("stderr"));
        EXPECT_NE(err.find("kxcmp: module error: -113 \"Undefined header\"\n"), std::string::npos) << err;
        EXPECT_NE(err.find("kxcmp: 1 error queue entry taken; the event status register is clear\n"),
                  std::string::npos)
            << err;
        EXPECT_EQ(read_file(path("stdout")), "");
        // The error queue was read to its end through the driver.
        EXPECT_TRUE(read_file(path("log")).ends_with("SYST:ERR?\n*ESR?\n")) << read_file(path("log"));

        // The next, unrelated program finds nothing of it.
        const Outcome next = kxcmp({"channels", kModule, "enable", "3"});
        EXPECT_EQ(next.exit_code, 0) << next.err;
        const Outcome status = kxcmp({"status", kModule});
        EXPECT_EQ(status.exit_code, 0) << status.err;
        EXPECT_EQ(status.out.find("\t-"), std::string::npos) << "an error left in the queue:\n" << status.out;
        EXPECT_TRUE(std::regex_search(status.out, std::regex("esr\t0x(00|80)\\b"))) << status.out;
    }
}

TEST_F(Tool, QueryReadsWhatTheModuleHasAndResetsOnlyWhenAsked) {
    const ServedChassis served(dir_, "interface VXI 0\nkx720 la 24 slot 3\n");
    ASSERT_TRUE(served.up());
    use_server(served.socket());
    ASSERT_EQ(kxcmp({"set", kModule, "--debounce", "0.001"}).exit_code, 0);
    ASSERT_EQ(kxcmp({"channels", kModule, "enable", "1-4"}).exit_code, 0);
    // As the module rounds it, not the value after a reset (9.6e-06).
    EXPECT_EQ(kxcmp({"query", kModule, "INP:DEB?"}).out, "0.0009984\n");
    EXPECT_EQ(kxcmp({"query", kModule, "INP:MASK? (@1:5)"}).out, "1,1,1,1,0\n");
    EXPECT_EQ(kxcmp({"query", "--reset", kModule, "INP:DEB?"}).out, "9.6e-06\n");
    EXPECT_EQ(kxcmp({"query", kModule, "INP:MASK? (@1:5)"}).out, "0,0,0,0,0\n");
}

TEST_F(Tool, AQueryWithoutReplyEndsAtTheTimeoutAndClearsIt) {
    env_["KXTEST_SILENT"] = "INP:DEB?";
    env_["KXTEST_CENSUS"] = path("census").string();
    const Outcome run =
        kxcmp({"--log", path("log").string(), "query", "--timeout", "50", kModule, "INP:DEB?"}, KX_TEST_VISA_LIBRARY);
    EXPECT_EQ(run.exit_code, 3) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("kxcmp: no reply within the timeout of 50 ms; the query was cleared\n"), std::string::npos)
        << run.err;
    // Nothing was queued: nothing to report, and nothing refused.
    EXPECT_NE(run.err.find("kxcmp: 0 error queue entries taken"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("module error"), std::string::npos) << run.err;
    EXPECT_EQ(read_file(path("log")).rfind("INP:DEB?\n", 0), 0u) << read_file(path("log"));
    EXPECT_EQ(read_file(path("census")).rfind("instr 0 event 0 ", 0), 0u) << read_file(path("census"));
}

TEST_F(Tool, StopSignalsEndTheWaitForAReplyWithTheSessionClosed) {
    env_["KXTEST_SILENT"] = "INP:DEB?";
    env_["KXTEST_CENSUS"] = path("census").string();
    for (const int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        fs::remove(path("log"));
        fs::remove(path("census"));
        const pid_t pid = start({"--log", path("log").string(), "query", "--timeout", "600000", kModule, "INP:DEB?"},
                                KX_TEST_VISA_LIBRARY);
        ASSERT_NE(pid, 0);
        // The query is logged once it is written, just before the wait.
        for (int i = 0; i < 3000 && read_file(path("log")) != "INP:DEB?\n"; ++i) usleep(10000);
        ASSERT_EQ(read_file(path("log")), "INP:DEB?\n");
        kill(pid, signal_number);
        const Outcome run = finish_within_seconds(pid, 60);
        EXPECT_FALSE(run.signaled);
        EXPECT_EQ(run.exit_code, 128 + signal_number);
        EXPECT_NE(read_file(path("stderr")).find("kxcmp: stopped by SIG"), std::string::npos);
        EXPECT_EQ(read_file(path("census")).rfind("instr 0 event 0 ", 0), 0u) << read_file(path("census"));
    }
}

}  // namespace
