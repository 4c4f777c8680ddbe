// Finding every KX720 in the system.
#include <array>

#include "harness.h"

namespace drvt {
namespace {

constexpr ViInt16 kMark = -999;

struct Scan {
    std::array<ViInt16, 300> la{}, slot{}, intf{};
    ViInt16 count = kMark;
    ViInt16 gpib = kMark;
    ViStatus status = VI_SUCCESS;
    Scan() {
        la.fill(kMark);
        slot.fill(kMark);
        intf.fill(kMark);
    }
    void run() { status = kxcmp_scan_chassis(la.data(), slot.data(), intf.data(), &count, &gpib); }
    void run_bounded(ViInt16 capacity) {
        status = kxcmp_scan_chassis_bounded(la.data(), slot.data(), intf.data(), capacity, &count, &gpib);
    }
    // Entries from `from` on were never written.
    bool untouched_from(size_t from) const {
        for (size_t i = from; i < la.size(); ++i)
            if (la[i] != kMark || slot[i] != kMark || intf[i] != kMark) return false;
        return true;
    }
};

class ScanTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        rm_before = kxsim_open_handles(KXSIM_HANDLE_RM);
    }
    void TearDown() override {
        EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_RM), rm_before) << "the scan's own resource manager is closed";
        DriverTest::TearDown();
    }
    int rm_before = 0;
};

TEST_F(ScanTest, DefaultChassisInVisaOrder) {
    Scan scan;
    scan.run();
    ASSERT_EQ(scan.status, VI_SUCCESS);
    ASSERT_EQ(scan.count, 2);
    EXPECT_EQ(scan.la[0], 24);
    EXPECT_EQ(scan.slot[0], 3);
    EXPECT_EQ(scan.intf[0], 0);
    EXPECT_EQ(scan.la[1], 40);
    EXPECT_EQ(scan.slot[1], 6);
    EXPECT_EQ(scan.intf[1], 0);
    EXPECT_EQ(scan.gpib, 0);
    EXPECT_TRUE(scan.untouched_from(2));
    EXPECT_TRUE(traffic().empty()) << "the scan sends no command";
    EXPECT_EQ(calls(KXSIM_OP_viClear), 0u);
    // Four instruments opened and closed, one at a time.
    EXPECT_EQ(calls(KXSIM_OP_viOpen), 4u);
}

TEST_F(ScanTest, OrderIsVisasNotSorted) {
    load_chassis(
        "interface VXI 0\n"
        "kx720 la 40 slot 2\n"
        "device la 8 slot 5 manf 0xFF6 model 0x100\n"
        "kx720 la 16 slot 9\n");
    Scan scan;
    scan.run();
    ASSERT_EQ(scan.status, VI_SUCCESS);
    ASSERT_EQ(scan.count, 2);
    EXPECT_EQ(scan.la[0], 40);
    EXPECT_EQ(scan.slot[0], 2);
    EXPECT_EQ(scan.la[1], 16);
    EXPECT_EQ(scan.slot[1], 9);
}

TEST_F(ScanTest, SecondOfThreeIsTheOnlyKx720) {
    load_chassis(
        "interface VXI 1\n"
        "device la 1 slot 1 manf 0xFF6 model 0x100\n"
        "kx720 la 77 slot 8\n"
        "device la 90 slot 10 manf 0xD61 model 0x123\n");
    Scan scan;
    scan.run();
    ASSERT_EQ(scan.status, VI_SUCCESS);
    ASSERT_EQ(scan.count, 1);
    EXPECT_EQ(scan.la[0], 77);
    EXPECT_EQ(scan.slot[0], 8);
    EXPECT_EQ(scan.intf[0], 1);
    EXPECT_TRUE(scan.untouched_from(1));
}

TEST_F(ScanTest, OnlyOtherMakersGivesSuccessAndZero) {
    load_chassis(
        "interface VXI 0\n"
        "device la 0 slot 0 manf 0xFF6 model 0x100\n"
        "device la 5 slot 2 manf 0xFF6 model 0x200\n");
    Scan scan;
    scan.run();
    EXPECT_EQ(scan.status, VI_SUCCESS);
    EXPECT_EQ(scan.count, 0);
    EXPECT_EQ(scan.gpib, 0);
    EXPECT_TRUE(scan.untouched_from(0));
}

TEST_F(ScanTest, NoVxiResourceAtAll) {
    load_chassis("interface VXI 0\n");
    Scan scan;
    scan.run();
    EXPECT_EQ(scan.status, VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(scan.count, 0);
    EXPECT_TRUE(scan.untouched_from(0));
}

TEST_F(ScanTest, GpibVxiSystem) {
    load_chassis(
        "interface GPIB-VXI 0\n"
        "kx720 la 24 slot 3\n");
    Scan scan;
    scan.run();
    ASSERT_EQ(scan.status, VI_SUCCESS);
    EXPECT_EQ(scan.gpib, 1);
    ASSERT_EQ(scan.count, 1);
    EXPECT_EQ(scan.la[0], 24);
    EXPECT_EQ(scan.intf[0], 0);
}

TEST_F(ScanTest, UnreadableIdentityIsSkipped) {
    kxsim_fail_attribute(kIntf, kLa, VI_ATTR_MANF_ID, VI_ERROR_NSUP_ATTR);
    Scan scan;
    scan.run();
    ASSERT_EQ(scan.status, VI_SUCCESS);
    ASSERT_EQ(scan.count, 1);
    EXPECT_EQ(scan.la[0], 40);
}

TEST_F(ScanTest, UnreadableLocationEndsTheScanKeepingEntriesSoFar) {
    for (ViAttr attr : {VI_ATTR_VXI_LA, VI_ATTR_SLOT, VI_ATTR_INTF_NUM}) {
        SCOPED_TRACE(attr);
        kxsim_clear_faults();
        // LA 32 comes after the first KX720 and before the second.
        kxsim_fail_attribute(kIntf, 32, attr, VI_ERROR_NSUP_ATTR);
        Scan scan;
        scan.run();
        EXPECT_EQ(scan.status, VI_ERROR_NSUP_ATTR);
        ASSERT_EQ(scan.count, 1);
        EXPECT_EQ(scan.la[0], 24);
        EXPECT_TRUE(scan.untouched_from(1)) << "the KX720 after it is not looked at";
        EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_INSTR), 0);
        EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_FIND), 0);
    }
}

TEST_F(ScanTest, VisaFailuresEndTheScan) {
    struct Case {
        int op;
        unsigned nth;
        ViInt16 count;  // entries gathered before the failure
    };
    const Case cases[] = {
        {KXSIM_OP_viOpenDefaultRM, 1, 0},
        {KXSIM_OP_viFindRsrc, 1, 0},
        {KXSIM_OP_viOpen, 1, 0},
        {KXSIM_OP_viOpen, 3, 1},
        {KXSIM_OP_viFindNext, 2, 1},
        {KXSIM_OP_viFindNext, 4, 2},  // instead of the end of the list
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "op " << c.op << " call " << c.nth);
        kxsim_clear_faults();
        kxsim_fail_call(c.op, c.nth, VI_ERROR_SYSTEM_ERROR);
        Scan scan;
        scan.run();
        EXPECT_EQ(scan.status, VI_ERROR_SYSTEM_ERROR);
        EXPECT_EQ(scan.count, c.count);
        EXPECT_TRUE(scan.untouched_from(static_cast<size_t>(c.count)));
        EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_INSTR), 0);
        EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_FIND), 0);
        EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_RM), rm_before);
    }
}

TEST_F(ScanTest, BoundedScanNeverWritesPastItsCapacity) {
    Scan scan;
    scan.run_bounded(1);
    EXPECT_EQ(scan.status, VI_SUCCESS);
    ASSERT_EQ(scan.count, 1);
    EXPECT_EQ(scan.la[0], 24);
    EXPECT_TRUE(scan.untouched_from(1));

    Scan roomy;
    roomy.run_bounded(2);
    EXPECT_EQ(roomy.status, VI_SUCCESS);
    EXPECT_EQ(roomy.count, 2);
    EXPECT_TRUE(roomy.untouched_from(2));
}

TEST_F(ScanTest, BoundedScanWithManyModules) {
    std::string chassis = "interface VXI 0\n";
    for (int la = 1; la <= 20; ++la) chassis += "kx720 la " + std::to_string(la) + " slot " + std::to_string(la % 13) + "\n";
    load_chassis(chassis.c_str());
    Scan scan;
    scan.run_bounded(5);
    EXPECT_EQ(scan.status, VI_SUCCESS);
    ASSERT_EQ(scan.count, 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(scan.la[static_cast<size_t>(i)], i + 1);
    EXPECT_TRUE(scan.untouched_from(5));
    Scan all;
    all.run();
    EXPECT_EQ(all.status, VI_SUCCESS);
    EXPECT_EQ(all.count, 20);
    EXPECT_TRUE(all.untouched_from(20));
}

}  // namespace
}  // namespace drvt
