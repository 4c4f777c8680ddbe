// kxcmp info.
#include "tool_fixture.h"

namespace tooltest {
namespace {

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

}  // namespace
}  // namespace tooltest
