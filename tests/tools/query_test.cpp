// kxcmp query: the text sent, the reply, refusals, timeouts, stop signals; --version.
#include "tool_fixture.h"

namespace tooltest {
namespace {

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
}  // namespace tooltest
