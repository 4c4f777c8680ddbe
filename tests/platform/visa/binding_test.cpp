// The VISA binding, one process per scenario: the library is bound once per
// process, so each ctest entry runs one group with its own KXCMP_VISA_LIBRARY.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "visa_binding.h"

namespace {

// Every operation, called with harmless arguments.
std::vector<ViStatus> call_every_operation() {
    ViSession s = 0;
    ViFindList list = 0;
    ViUInt32 count = 0;
    ViChar text[256] = {};
    ViUInt16 value16 = 0;
    ViEventType type = 0;
    ViEvent event = 0;
    ViByte bytes[4] = {};
    return {
        visa::viOpenDefaultRM(&s),
        visa::viOpen(1, "VXI0::24::INSTR", 0, 0, &s),
        visa::viClose(1),
        visa::viSetAttribute(1, VI_ATTR_TMO_VALUE, 5000),
        visa::viGetAttribute(1, VI_ATTR_MANF_ID, &value16),
        visa::viFindRsrc(1, "?*", &list, &count, text),
        visa::viFindNext(1, text),
        visa::viWrite(1, bytes, 1, &count),
        visa::viRead(1, bytes, 1, &count),
        visa::viIn16(1, VI_A16_SPACE, 0x0A, &value16),
        visa::viClear(1),
        visa::viStatusDesc(1, VI_ERROR_TMO, text),
        visa::viEnableEvent(1, VI_EVENT_VXI_SIGP, VI_QUEUE, 0),
        visa::viDisableEvent(1, VI_EVENT_VXI_SIGP, VI_QUEUE),
        visa::viDiscardEvents(1, VI_EVENT_VXI_SIGP, VI_QUEUE),
        visa::viWaitOnEvent(1, VI_EVENT_VXI_SIGP, 0, &type, &event),
    };
}

}  // namespace

// KXCMP_VISA_LIBRARY names a file that does not exist, or a library that
// lacks an entry point: nothing is bound and nothing crashes.
TEST(UnusableLibrary, EveryOperationReportsLibraryNotFound) {
    for (ViStatus status : call_every_operation()) EXPECT_EQ(status, VI_ERROR_LIBRARY_NFOUND);
    EXPECT_STREQ(visa::bound_library(), "");
    // Only the named library is tried, and why it was refused is kept.
    const auto& attempts = visa::library_attempts();
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_EQ(attempts[0].name, std::getenv("KXCMP_VISA_LIBRARY"));
    const std::string expected = std::getenv("KX_EXPECTED_FAILURE");
    EXPECT_EQ(attempts[0].failure, expected);
}

// Nothing named: the usual names in their order, the build's fallback last
// (which this test program cannot find beside itself).
TEST(NoLibraryNamed, TriesTheUsualNamesInOrder) {
    if (visa::bound_library()[0] != '\0') GTEST_SKIP() << "a VISA library is installed: " << visa::bound_library();
    std::vector<std::string> names;
    for (const auto& attempt : visa::library_attempts()) {
        names.push_back(attempt.name);
        EXPECT_EQ(attempt.failure, "No such file or directory") << attempt.name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"libvisa.so", "libvisa.so.0", "libktvisa32.so", "librsvisa.so",
                                               std::getenv("KX_FALLBACK_VISA")}));
}

TEST(UsableLibrary, ForwardsToTheNamedLibrary) {
    EXPECT_STREQ(visa::bound_library(), std::getenv("KXCMP_VISA_LIBRARY"));
    ASSERT_EQ(visa::library_attempts().size(), 1u);
    EXPECT_EQ(visa::library_attempts()[0].failure, "");
    ViUInt16 value = 0;
    EXPECT_EQ(visa::viIn16(1, VI_A16_SPACE, 0x0A, &value), VI_SUCCESS);
    EXPECT_EQ(value, 0x5B80);
}

// Resource-manager sessions still open when the process ends are closed by
// the binding; the ones the program closed itself are not closed twice. Run
// in a child so that its exit can be watched.
TEST(UsableLibrary, ClosesOpenResourceManagersAtExit) {
    const std::string log = ::testing::TempDir() + "fake_visa_closes.log";
    std::remove(log.c_str());
    setenv("FAKE_VISA_LOG", log.c_str(), 1);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Several threads race for the first call: the library is bound once.
        std::vector<std::thread> threads;
        std::vector<ViSession> sessions(8);
        for (size_t i = 0; i < sessions.size(); ++i)
            threads.emplace_back([&sessions, i] { visa::viOpenDefaultRM(&sessions[i]); });
        for (auto& t : threads) t.join();
        std::sort(sessions.begin(), sessions.end());
        visa::viClose(sessions[0]);
        std::exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));

    std::ifstream in(log);
    std::multiset<unsigned> closed;
    std::string word;
    unsigned handle = 0;
    while (in >> word >> handle) closed.insert(handle);
    // Handles 100..107: the first closed by the program, the other seven at exit, each once.
    EXPECT_EQ(closed.size(), 8u);
    for (unsigned h = 100; h < 108; ++h) EXPECT_EQ(closed.count(h), 1u) << h;
}

// The record has room for 256 sessions; more are still opened and work, and
// the first 256 left open are closed at exit.
TEST(UsableLibrary, RecordHoldsTwoHundredFiftySixSessions) {
    const std::string log = ::testing::TempDir() + "fake_visa_many.log";
    std::remove(log.c_str());
    setenv("FAKE_VISA_LOG", log.c_str(), 1);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0; i < 300; ++i) {
            ViSession s = 0;
            if (visa::viOpenDefaultRM(&s) != VI_SUCCESS) std::_Exit(3);
        }
        std::exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(log);
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    EXPECT_EQ(lines, 256);
}
