// viParseRsrc and viParseRsrcEx: interface, board, class and the canonical
// name, without asking whether the resource exists.
#include "sim_fixture.h"

namespace {

using Names = SimTest;

TEST_F(Names, ParsesIntoTheCanonicalName) {
    struct Case {
        const char* name;
        ViUInt16 type;
        ViUInt16 board;
        const char* resource_class;
        const char* expanded;
    };
    const Case cases[] = {
        {"vxi::24", VI_INTF_VXI, 0, "INSTR", "VXI0::24::INSTR"},
        {"VXI0::24::INSTR", VI_INTF_VXI, 0, "INSTR", "VXI0::24::INSTR"},
        {"vxi7::255::instr", VI_INTF_VXI, 7, "INSTR", "VXI7::255::INSTR"},  // need not exist
        {"gpib-vxi2::8", VI_INTF_GPIB_VXI, 2, "INSTR", "GPIB-VXI2::8::INSTR"},
        {"VXI0::MEMACC", VI_INTF_VXI, 0, "MEMACC", "VXI0::MEMACC"},
        {"VXI1::3::BACKPLANE", VI_INTF_VXI, 1, "BACKPLANE", "VXI1::3::BACKPLANE"},
    };
    for (const Case& c : cases) {
        ViUInt16 type = 0, board = 99;
        ViChar cls[256], expanded[256], alias[256] = "junk";
        ASSERT_EQ(viParseRsrcEx(rm, c.name, &type, &board, cls, expanded, alias), VI_SUCCESS) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(board, c.board) << c.name;
        EXPECT_STREQ(cls, c.resource_class) << c.name;
        EXPECT_STREQ(expanded, c.expanded) << c.name;
        EXPECT_STREQ(alias, "") << c.name;
        type = 0;
        EXPECT_EQ(viParseRsrc(rm, c.name, &type, &board), VI_SUCCESS);
        EXPECT_EQ(type, c.type);
    }
    // Every out-parameter may be left out.
    EXPECT_EQ(viParseRsrcEx(rm, "VXI0::24", nullptr, nullptr, nullptr, nullptr, nullptr), VI_SUCCESS);
}

TEST_F(Names, BadNamesAndSessions) {
    struct Case {
        const char* name;
        ViStatus status;
    };
    const Case cases[] = {
        {"", VI_ERROR_INV_RSRC_NAME},           {"VXI0", VI_ERROR_INV_RSRC_NAME},
        {"VXI0::", VI_ERROR_INV_RSRC_NAME},     {"VXI0::256", VI_ERROR_INV_RSRC_NAME},
        {"VXI0::24::SOCKET", VI_ERROR_INV_RSRC_NAME}, {"VXIX::24", VI_ERROR_INV_RSRC_NAME},
        {"VXI999999::1", VI_ERROR_INV_RSRC_NAME}, {"GPIB0::5::INSTR", VI_ERROR_RSRC_NFOUND},  // not offered here
    };
    ViUInt16 type = 0, board = 0;
    for (const Case& c : cases) EXPECT_EQ(viParseRsrc(rm, c.name, &type, &board), c.status) << c.name;
    EXPECT_EQ(viParseRsrc(rm, nullptr, &type, &board), VI_ERROR_INV_RSRC_NAME);
    std::string longest(2000, '1');
    EXPECT_EQ(viParseRsrc(rm, ("VXI0::" + longest).c_str(), &type, &board), VI_ERROR_INV_RSRC_NAME);
    ViSession vi = open(kKx720);
    EXPECT_EQ(viParseRsrc(vi, "VXI0::24", &type, &board), VI_ERROR_NSUP_OPER);  // a resource manager parses
    EXPECT_EQ(viParseRsrc(0x4242, "VXI0::24", &type, &board), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

}  // namespace
