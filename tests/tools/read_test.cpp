// kxcmp read.
#include "tool_fixture.h"

namespace tooltest {
namespace {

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

}  // namespace
}  // namespace tooltest
