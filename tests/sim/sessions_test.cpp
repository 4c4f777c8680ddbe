// Sessions, resource names and handle lifetimes.
#include "sim_fixture.h"

#include <set>

namespace {

using Sessions = SimTest;

TEST_F(Sessions, EachDefaultRmCallOpensANewSession) {
    ViSession rm2 = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rm2), VI_SUCCESS);
    EXPECT_NE(rm2, rm);
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_RM), 2);
    EXPECT_EQ(viClose(rm2), VI_SUCCESS);
}

TEST_F(Sessions, ClosingTheRmClosesEverythingOpenedThroughIt) {
    ViSession other_rm = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&other_rm), VI_SUCCESS);
    ViSession survivor = VI_NULL;
    ASSERT_EQ(viOpen(other_rm, kOther, VI_NO_LOCK, 0, &survivor), VI_SUCCESS);

    ViSession a = open(kKx720), b = open(kKx720);
    ViFindList list = VI_NULL;
    ASSERT_EQ(viFindRsrc(rm, "?*INSTR", &list, nullptr, nullptr), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(a, VI_EVENT_VXI_SIGP, VI_QUEUE, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(kxsim_signal(0, 24, 0x7B18, 0), VI_SUCCESS);
    ViEvent event = VI_NULL;
    ASSERT_EQ(viWaitOnEvent(a, VI_EVENT_VXI_SIGP, 0, nullptr, &event), VI_SUCCESS);

    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_RM), 2);
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_INSTR), 3);
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_FIND), 1);
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_EVENT), 1);
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_ALL), 7);

    ASSERT_EQ(viClose(rm), VI_SUCCESS);
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_ALL), 2);
    for (ViObject gone : {rm, a, b, list, event}) EXPECT_EQ(viClose(gone), VI_ERROR_INV_OBJECT);
    rm = VI_NULL;

    EXPECT_EQ(query(survivor, "*IDN?"), kOtherIdn);
    EXPECT_EQ(viClose(other_rm), VI_SUCCESS);
    EXPECT_EQ(viClose(survivor), VI_ERROR_INV_OBJECT);
}

TEST_F(Sessions, CloseOfNullWarnsAndASecondCloseFails) {
    EXPECT_EQ(viClose(VI_NULL), VI_WARN_NULL_OBJECT);
    ViSession vi = open(kKx720);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
    EXPECT_EQ(viClose(vi), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viClose(0xDEADBEEF), VI_ERROR_INV_OBJECT);
}

TEST_F(Sessions, HandlesAreNeverReusedEvenAcrossChassisLoads) {
    std::set<ViObject> seen{rm};
    for (int i = 0; i < 20; ++i) {
        ViSession vi = open(kKx720);
        EXPECT_TRUE(seen.insert(vi).second);
        EXPECT_EQ(viClose(vi), VI_SUCCESS);
    }
    ASSERT_EQ(kxsim_load_chassis(nullptr), VI_SUCCESS);
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_ALL), 0);
    EXPECT_EQ(viClose(rm), VI_ERROR_INV_OBJECT);
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    EXPECT_TRUE(seen.insert(rm).second);
}

struct NameCase {
    const char* name;
    ViStatus status;
};

TEST_F(Sessions, ResourceNames) {
    const NameCase cases[] = {
        {"VXI0::24::INSTR", VI_SUCCESS},
        {"vxi0::24::instr", VI_SUCCESS},
        {"Vxi0::40::Instr", VI_SUCCESS},
        {"VXI0::24", VI_SUCCESS},
        {"VXI::24::INSTR", VI_SUCCESS},  // board 0 by default
        {"VXI0::0::INSTR", VI_SUCCESS},
        {"VXI0::25::INSTR", VI_ERROR_RSRC_NFOUND},
        {"VXI1::24::INSTR", VI_ERROR_RSRC_NFOUND},
        {"GPIB-VXI0::24::INSTR", VI_ERROR_RSRC_NFOUND},
        {"GPIB0::5::INSTR", VI_ERROR_RSRC_NFOUND},
        {"TCPIP0::10.0.0.1::INSTR", VI_ERROR_RSRC_NFOUND},
        {"VXI0::MEMACC", VI_ERROR_RSRC_NFOUND},
        {"VXI0::24::BACKPLANE", VI_ERROR_RSRC_NFOUND},
        {"", VI_ERROR_INV_RSRC_NAME},
        {"VXI", VI_ERROR_INV_RSRC_NAME},
        {"VXI0::", VI_ERROR_INV_RSRC_NAME},
        {"VXI0:24::INSTR", VI_ERROR_INV_RSRC_NAME},
        {"VXI0::256::INSTR", VI_ERROR_INV_RSRC_NAME},
        {"VXI0::-1::INSTR", VI_ERROR_INV_RSRC_NAME},
        {"VXI0::24::INSTR::", VI_ERROR_INV_RSRC_NAME},
        {"VXI0::24::INSTRX", VI_ERROR_INV_RSRC_NAME},
        {" VXI0::24::INSTR", VI_ERROR_INV_RSRC_NAME},
        {"VXI99999999::24::INSTR", VI_ERROR_INV_RSRC_NAME},
        {"KX720", VI_ERROR_INV_RSRC_NAME},
    };
    for (const NameCase& c : cases) {
        ViSession vi = 0x1234;
        EXPECT_EQ(viOpen(rm, c.name, VI_NO_LOCK, 0, &vi), c.status) << '"' << c.name << '"';
        if (c.status == VI_SUCCESS)
            EXPECT_EQ(viClose(vi), VI_SUCCESS);
        else
            EXPECT_EQ(vi, VI_NULL) << c.name;
    }
}

TEST_F(Sessions, OpenRefusesWrongSessionsAndModes) {
    ViSession vi = open(kKx720), out = VI_NULL;
    EXPECT_EQ(viOpen(vi, kKx720, VI_NO_LOCK, 0, &out), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viOpen(0x7777, kKx720, VI_NO_LOCK, 0, &out), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viOpen(rm, kKx720, 8, 0, &out), VI_ERROR_INV_ACC_MODE);
    EXPECT_EQ(viOpen(rm, kKx720, VI_EXCLUSIVE_LOCK | VI_SHARED_LOCK, 0, &out), VI_ERROR_INV_ACC_MODE);
    EXPECT_EQ(viOpen(rm, kKx720, VI_LOAD_CONFIG, 0, &out), VI_SUCCESS);
    EXPECT_EQ(viClose(out), VI_SUCCESS);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(Sessions, OperationsOnTheWrongKindOfObject) {
    ViByte buf[8] = {};
    ViUInt16 v = 0;
    EXPECT_EQ(viWrite(rm, buf, 1, nullptr), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viRead(rm, buf, 1, nullptr), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viIn16(rm, VI_A16_SPACE, 0x0A, &v), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viClear(rm), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viEnableEvent(rm, VI_EVENT_VXI_SIGP, VI_QUEUE, VI_NULL), VI_ERROR_NSUP_OPER);

    ViFindList list = VI_NULL;
    ASSERT_EQ(viFindRsrc(rm, "?*", &list, nullptr, nullptr), VI_SUCCESS);
    EXPECT_EQ(viWrite(list, buf, 1, nullptr), VI_ERROR_NSUP_OPER);
    ViChar desc[VI_FIND_BUFLEN];
    ViSession vi = open(kKx720);
    EXPECT_EQ(viFindNext(vi, desc), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viFindRsrc(vi, "?*", nullptr, nullptr, desc), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viClose(list), VI_SUCCESS);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
    EXPECT_EQ(viWrite(vi, buf, 1, nullptr), VI_ERROR_INV_OBJECT);
}

}  // namespace
