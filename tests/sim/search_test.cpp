// viFindRsrc / viFindNext: the VISA expression syntax, counts, order and
// exhaustion.
#include "sim_fixture.h"

#include <vector>

namespace {

// Names in description order: VXI0::24, VXI0::40, VXI1::3, GPIB-VXI2::8, VXI12::255.
constexpr const char* kChassis =
    "interface VXI 0\n"
    "kx720 la 24 slot 3\n"
    "kx720 la 40 slot 6\n"
    "interface VXI 1\n"
    "device la 3 slot 1 manf 0x100 model 0x1 idn A,B,0,1\n"
    "interface GPIB-VXI 2\n"
    "kx720 la 8 slot 2\n"
    "interface VXI 12\n"
    "device la 255 slot -1 manf 0x100 model 0x2\n";

class Search : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        ASSERT_EQ(kxsim_load_chassis(kChassis), VI_SUCCESS);
        ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    }

    // Every name the search yields, walking the list to its end.
    std::vector<std::string> find_all(const char* expr, ViStatus* status = nullptr) {
        ViFindList list = VI_NULL;
        ViUInt32 count = 99;
        ViChar desc[VI_FIND_BUFLEN] = "stale";
        ViStatus st = viFindRsrc(rm, expr, &list, &count, desc);
        if (status) *status = st;
        std::vector<std::string> names;
        if (st != VI_SUCCESS) {
            EXPECT_EQ(list, VI_NULL);
            EXPECT_EQ(count, 0u);
            return names;
        }
        names.push_back(desc);
        while (viFindNext(list, desc) == VI_SUCCESS) names.push_back(desc);
        EXPECT_EQ(viFindNext(list, desc), VI_ERROR_RSRC_NFOUND);  // stays exhausted
        EXPECT_EQ(count, names.size());
        EXPECT_EQ(viClose(list), VI_SUCCESS);
        return names;
    }
};

struct ExprCase {
    const char* expr;
    std::vector<std::string> names;
};

TEST_F(Search, ExpressionTable) {
    const std::string v24 = "VXI0::24::INSTR", v40 = "VXI0::40::INSTR", v1 = "VXI1::3::INSTR",
                      g8 = "GPIB-VXI2::8::INSTR", v12 = "VXI12::255::INSTR";
    const ExprCase cases[] = {
        {"?*VXI[0-9]*::?*INSTR", {v24, v40, v1, g8, v12}},  // the driver's scan
        {"?*", {v24, v40, v1, g8, v12}},
        {"?*INSTR", {v24, v40, v1, g8, v12}},
        {"VXI?*INSTR", {v24, v40, v1, v12}},
        {"GPIB-VXI?*INSTR", {g8}},
        {"VXI0::?*", {v24, v40}},
        {"vxi0::24::instr", {v24}},
        {"VXI0::24::INSTR", {v24}},
        {"VXI0::(24|40)::INSTR", {v24, v40}},
        {"GPIB-VXI2::8::INSTR|VXI0::24::INSTR", {v24, g8}},  // '|' splits whole expressions; chassis order
        {"VXI[^0]?*", {v1, v12}},
        {"VXI[02-9]::?*", {v24, v40}},
        {"VXI1[0-9]+::?*", {v12}},
        {"VXI1[0-9]*::?*", {v1, v12}},
        {"?*::2+4::INSTR", {v24}},
        {"?*::(25)+5::INSTR", {v12}},
        {"?*::[a-z]::INSTR", {}},
        {"?*::?::INSTR", {v1, g8}},
        {"?*VXI\\[0-9\\]?*", {}},  // escaped brackets are plain characters
        {"\\?*", {}},
        {"VXI0::24", {}},  // the whole name must match
        {"((?*)*)*X", {}},  // nested repetition stays cheap
    };
    for (const ExprCase& c : cases) {
        ViStatus st = VI_SUCCESS;
        std::vector<std::string> got = find_all(c.expr, &st);
        EXPECT_EQ(got, c.names) << c.expr;
        EXPECT_EQ(st, c.names.empty() ? VI_ERROR_RSRC_NFOUND : VI_SUCCESS) << c.expr;
    }
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_FIND), 0);
}

TEST_F(Search, MalformedExpressions) {
    for (const char* expr : {"", "(", "VXI(", "VXI)", "[abc", "[]", "[^]", "*VXI", "+", "VXI|", "|VXI", "(|)", "\\",
                             "VXI[9-0]", "()"}) {
        ViFindList list = 0x55;
        EXPECT_EQ(viFindRsrc(rm, expr, &list, nullptr, nullptr), VI_ERROR_INV_EXPR) << '"' << expr << '"';
        EXPECT_EQ(list, VI_NULL);
    }
    EXPECT_EQ(viFindRsrc(rm, nullptr, nullptr, nullptr, nullptr), VI_ERROR_INV_EXPR);
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_FIND), 0);
}

TEST_F(Search, OutputsAreOptionalAndNoListIsMadeWithoutOne) {
    ViUInt32 count = 0;
    ViChar desc[VI_FIND_BUFLEN];
    EXPECT_EQ(viFindRsrc(rm, "?*", nullptr, &count, desc), VI_SUCCESS);
    EXPECT_EQ(count, 5u);
    EXPECT_STREQ(desc, "VXI0::24::INSTR");
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_FIND), 0);
    ViFindList list = VI_NULL;
    EXPECT_EQ(viFindRsrc(rm, "?*", &list, nullptr, nullptr), VI_SUCCESS);
    EXPECT_EQ(viFindNext(list, nullptr), VI_ERROR_INV_PARAMETER);
    EXPECT_EQ(viFindNext(list, desc), VI_SUCCESS);
    EXPECT_STREQ(desc, "VXI0::40::INSTR");
    EXPECT_EQ(viClose(list), VI_SUCCESS);
}

TEST_F(Search, AnEmptySystemHasNothingToFind) {
    ASSERT_EQ(kxsim_load_chassis(""), VI_SUCCESS);
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ViStatus st = VI_SUCCESS;
    EXPECT_TRUE(find_all("?*VXI[0-9]*::?*INSTR", &st).empty());
    EXPECT_EQ(st, VI_ERROR_RSRC_NFOUND);
}

TEST_F(Search, AFindListKeepsTheNamesFoundWhenMade) {
    ViFindList list = VI_NULL;
    ViChar desc[VI_FIND_BUFLEN];
    ASSERT_EQ(viFindRsrc(rm, "VXI0::?*", &list, nullptr, desc), VI_SUCCESS);
    ViSession vi = VI_NULL;
    ASSERT_EQ(viOpen(rm, desc, VI_NO_LOCK, 0, &vi), VI_SUCCESS);  // a found name opens
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
    EXPECT_EQ(viFindNext(list, desc), VI_SUCCESS);
    EXPECT_STREQ(desc, "VXI0::40::INSTR");
    EXPECT_EQ(viFindNext(list, desc), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(viClose(list), VI_SUCCESS);
}

}  // namespace
