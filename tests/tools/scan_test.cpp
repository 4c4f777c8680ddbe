// kxcmp scan.
#include "tool_fixture.h"

namespace tooltest {
namespace {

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

}  // namespace
}  // namespace tooltest
