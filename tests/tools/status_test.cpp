// kxcmp status.
#include "tool_fixture.h"

namespace tooltest {
namespace {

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

}  // namespace
}  // namespace tooltest
