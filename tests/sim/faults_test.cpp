// The control API's faults, power cycle, inputs and call counters.
#include "sim_fixture.h"

#include <cstdarg>

namespace {

using Faults = SimTest;

TEST_F(Faults, TheNthCallFailsWithoutOtherEffect) {
    ViSession vi = open(kOther);
    ASSERT_EQ(kxsim_fail_call(KXSIM_OP_viWrite, 2, VI_ERROR_IO), VI_SUCCESS);
    ASSERT_EQ(kxsim_fail_call(KXSIM_OP_viRead, 1, VI_ERROR_TMO), VI_SUCCESS);
    kxsim_traffic_clear();
    EXPECT_EQ(send(vi, "*CLS"), VI_SUCCESS);
    ViUInt32 written = 77;
    EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?"), 5, &written), VI_ERROR_IO);
    EXPECT_EQ(written, 77u);                  // untouched
    EXPECT_EQ(kxsim_traffic_count(), 1u);     // the module never saw it
    EXPECT_EQ(send(vi, "*IDN?"), VI_SUCCESS);
    ViStatus st = VI_SUCCESS;
    EXPECT_EQ(receive(vi, &st), "");
    EXPECT_EQ(st, VI_ERROR_TMO);
    EXPECT_EQ(receive(vi, &st), kOtherIdn);  // the reply was still there
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(Faults, FailedOpenAndCloseChangeNothing) {
    ASSERT_EQ(kxsim_fail_call(KXSIM_OP_viOpen, 1, VI_ERROR_RSRC_BUSY), VI_SUCCESS);
    ASSERT_EQ(kxsim_fail_call(KXSIM_OP_viClose, 1, VI_ERROR_CLOSING_FAILED), VI_SUCCESS);
    ViSession vi = 0x55;
    EXPECT_EQ(viOpen(rm, kKx720, VI_NO_LOCK, 0, &vi), VI_ERROR_RSRC_BUSY);
    EXPECT_EQ(vi, 0x55u);
    vi = open(kKx720);
    EXPECT_EQ(viClose(vi), VI_ERROR_CLOSING_FAILED);
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_INSTR), 1);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(Faults, EveryOperationCanBeFailed) {
    kxsim_calls_clear();
    for (int op = 0; op < KXSIM_OP_COUNT; ++op) ASSERT_EQ(kxsim_fail_call(op, 1, VI_ERROR_SYSTEM_ERROR), VI_SUCCESS);
    ViSession s = VI_NULL;
    ViByte b[4];
    ViChar d[256];
    EXPECT_EQ(viOpenDefaultRM(&s), VI_ERROR_SYSTEM_ERROR);
    EXPECT_EQ(viOpen(rm, kKx720, 0, 0, &s), VI_ERROR_SYSTEM_ERROR);
    EXPECT_EQ(viClose(rm), VI_ERROR_SYSTEM_ERROR);
    EXPECT_EQ(viSetAttribute(rm, 0, 0), VI_ERROR_SYSTEM_ERROR);
    EXPECT_EQ(viGetAttribute(rm, 0, b), VI_ERROR_SYSTEM_ERROR);
    EXPECT_EQ(viFindRsrc(rm, "?*", nullptr, nullptr, d), VI_ERROR_SYSTEM_ERROR);
    EXPECT_EQ(viFindNext(0, d), VI_ERROR_SYSTEM_ERROR);
    EXPECT_EQ(viWrite(0, b, 1, nullptr), VI_ERROR_SYSTEM_ERROR);
    EXPECT_EQ(viRead(0, b, 1, nullptr), VI_ERROR_SYSTEM_ERROR);
    EXPECT_EQ(viIn16(0, 1, 0, nullptr), VI_ERROR_SYSTEM_ERROR);
    EXPECT_EQ(viClear(0), VI_ERROR_SYSTEM_ERROR);
    EXPECT_EQ(viStatusDesc(0, 0, d), VI_ERROR_SYSTEM_ERROR);
    EXPECT_EQ(viEnableEvent(0, 0, 0, 0), VI_ERROR_SYSTEM_ERROR);
    EXPECT_EQ(viDisableEvent(0, 0, 0), VI_ERROR_SYSTEM_ERROR);
    EXPECT_EQ(viDiscardEvents(0, 0, 0), VI_ERROR_SYSTEM_ERROR);
    EXPECT_EQ(viWaitOnEvent(0, 0, 0, nullptr, nullptr), VI_ERROR_SYSTEM_ERROR);
    for (int op = 0; op < KXSIM_OP_COUNT; ++op) EXPECT_EQ(kxsim_calls(op), 1u) << op;
    EXPECT_EQ(viClose(VI_NULL), VI_WARN_NULL_OBJECT);  // faults are spent
    EXPECT_EQ(kxsim_fail_call(-1, 1, VI_ERROR_IO), VI_ERROR_INV_PARAMETER);
    EXPECT_EQ(kxsim_fail_call(KXSIM_OP_COUNT, 1, VI_ERROR_IO), VI_ERROR_INV_PARAMETER);
    EXPECT_EQ(kxsim_fail_call(KXSIM_OP_viRead, 0, VI_ERROR_IO), VI_ERROR_INV_PARAMETER);
}

// The further operations are counted and failed by their own identifiers;
// each entry point uses its own (a copied one would show up as 0 or 2 here).
TEST_F(Faults, EveryFurtherOperationCanBeFailed) {
    kxsim_calls_clear();
    for (int op = KXSIM_OP_EXTRA_FIRST; op < KXSIM_OP_EXTRA_END; ++op)
        ASSERT_EQ(kxsim_fail_call(op, 1, VI_ERROR_SYSTEM_ERROR), VI_SUCCESS) << op;
    const ViStatus E = VI_ERROR_SYSTEM_ERROR;
    ViUInt8 b8 = 0x11;
    ViUInt16 b16 = 0, t = 0;
    ViUInt32 b32 = 0;
    ViUInt64 b64 = 0;
    ViChar c[256];
    ViAddr a = nullptr;
    va_list none{};
    EXPECT_EQ(viParseRsrc(rm, "VXI0::24", &t, &t), E);
    EXPECT_EQ(viParseRsrcEx(rm, "VXI0::24", &t, &t, c, c, c), E);
    EXPECT_EQ(viLock(0, 1, 0, nullptr, nullptr), E);
    EXPECT_EQ(viUnlock(0), E);
    EXPECT_EQ(viReadSTB(0, &b16), E);
    EXPECT_EQ(viAssertTrigger(0, 0), E);
    EXPECT_EQ(viFlush(0, 1), E);
    EXPECT_EQ(viSetBuf(0, 1, 1), E);
    EXPECT_EQ(viBufWrite(0, &b8, 1, &b32), E);
    EXPECT_EQ(viBufRead(0, &b8, 1, &b32), E);
    EXPECT_EQ(viPrintf(0, "x"), E);
    EXPECT_EQ(viVPrintf(0, "x", none), E);
    EXPECT_EQ(viSPrintf(0, &b8, "x"), E);
    EXPECT_EQ(viVSPrintf(0, &b8, "x", none), E);
    EXPECT_EQ(viScanf(0, "x"), E);
    EXPECT_EQ(viVScanf(0, "x", none), E);
    EXPECT_EQ(viSScanf(0, &b8, "x"), E);
    EXPECT_EQ(viVSScanf(0, &b8, "x", none), E);
    EXPECT_EQ(viQueryf(0, "x", "y"), E);
    EXPECT_EQ(viVQueryf(0, "x", "y", none), E);
    EXPECT_EQ(viIn8(0, 1, 0, &b8), E);
    EXPECT_EQ(viIn32(0, 1, 0, &b32), E);
    EXPECT_EQ(viIn64(0, 1, 0, &b64), E);
    EXPECT_EQ(viIn8Ex(0, 1, 0, &b8), E);
    EXPECT_EQ(viIn16Ex(0, 1, 0, &b16), E);
    EXPECT_EQ(viIn32Ex(0, 1, 0, &b32), E);
    EXPECT_EQ(viIn64Ex(0, 1, 0, &b64), E);
    EXPECT_EQ(viOut8(0, 1, 0, 0), E);
    EXPECT_EQ(viOut16(0, 1, 0, 0), E);
    EXPECT_EQ(viOut32(0, 1, 0, 0), E);
    EXPECT_EQ(viOut64(0, 1, 0, 0), E);
    EXPECT_EQ(viOut8Ex(0, 1, 0, 0), E);
    EXPECT_EQ(viOut16Ex(0, 1, 0, 0), E);
    EXPECT_EQ(viOut32Ex(0, 1, 0, 0), E);
    EXPECT_EQ(viOut64Ex(0, 1, 0, 0), E);
    EXPECT_EQ(viMoveIn8(0, 1, 0, 1, &b8), E);
    EXPECT_EQ(viMoveIn16(0, 1, 0, 1, &b16), E);
    EXPECT_EQ(viMoveIn32(0, 1, 0, 1, &b32), E);
    EXPECT_EQ(viMoveIn64(0, 1, 0, 1, &b64), E);
    EXPECT_EQ(viMoveIn8Ex(0, 1, 0, 1, &b8), E);
    EXPECT_EQ(viMoveIn16Ex(0, 1, 0, 1, &b16), E);
    EXPECT_EQ(viMoveIn32Ex(0, 1, 0, 1, &b32), E);
    EXPECT_EQ(viMoveIn64Ex(0, 1, 0, 1, &b64), E);
    EXPECT_EQ(viMoveOut8(0, 1, 0, 1, &b8), E);
    EXPECT_EQ(viMoveOut16(0, 1, 0, 1, &b16), E);
    EXPECT_EQ(viMoveOut32(0, 1, 0, 1, &b32), E);
    EXPECT_EQ(viMoveOut64(0, 1, 0, 1, &b64), E);
    EXPECT_EQ(viMoveOut8Ex(0, 1, 0, 1, &b8), E);
    EXPECT_EQ(viMoveOut16Ex(0, 1, 0, 1, &b16), E);
    EXPECT_EQ(viMoveOut32Ex(0, 1, 0, 1, &b32), E);
    EXPECT_EQ(viMoveOut64Ex(0, 1, 0, 1, &b64), E);
    EXPECT_EQ(viMapAddress(0, 1, 0, 1, 0, nullptr, &a), E);
    EXPECT_EQ(viUnmapAddress(0), E);
    EXPECT_EQ(viInstallHandler(0, VI_EVENT_VXI_SIGP, nullptr, nullptr), E);
    EXPECT_EQ(viUninstallHandler(0, VI_EVENT_VXI_SIGP, nullptr, nullptr), E);
    viPeek8(0, nullptr, &b8);
    EXPECT_EQ(b8, 0x11);  // a failed peek leaves the value alone
    viPeek16(0, nullptr, &b16);
    viPeek32(0, nullptr, &b32);
    viPeek64(0, nullptr, &b64);
    viPoke8(0, nullptr, 0);
    viPoke16(0, nullptr, 0);
    viPoke32(0, nullptr, 0);
    viPoke64(0, nullptr, 0);
    for (int op = KXSIM_OP_EXTRA_FIRST; op < KXSIM_OP_EXTRA_END; ++op) EXPECT_EQ(kxsim_calls(op), 1u) << op;
    for (int op = 0; op < KXSIM_OP_COUNT; ++op) EXPECT_EQ(kxsim_calls(op), 0u) << op;
    EXPECT_EQ(viUnlock(0), VI_ERROR_INV_OBJECT);  // faults are spent
    EXPECT_EQ(kxsim_fail_call(KXSIM_OP_EXTRA_END, 1, VI_ERROR_IO), VI_ERROR_INV_PARAMETER);
    EXPECT_EQ(kxsim_fail_call(KXSIM_OP_EXTRA_BEFORE, 1, VI_ERROR_IO), VI_ERROR_INV_PARAMETER);
    EXPECT_EQ(kxsim_calls(KXSIM_OP_EXTRA_END), 0u);
}

TEST_F(Faults, AttributeFaultsHitOneModuleUntilCleared) {
    ViSession a = open(kKx720), b = open("VXI0::40::INSTR");
    ASSERT_EQ(kxsim_fail_attribute(0, 24, VI_ATTR_SLOT, VI_ERROR_NSUP_ATTR), VI_SUCCESS);
    ViInt16 v = 0;
    EXPECT_EQ(viGetAttribute(a, VI_ATTR_SLOT, &v), VI_ERROR_NSUP_ATTR);
    EXPECT_EQ(viGetAttribute(a, VI_ATTR_SLOT, &v), VI_ERROR_NSUP_ATTR);
    EXPECT_EQ(viGetAttribute(a, VI_ATTR_VXI_LA, &v), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(b, VI_ATTR_SLOT, &v), VI_SUCCESS);
    kxsim_clear_faults();
    EXPECT_EQ(viGetAttribute(a, VI_ATTR_SLOT, &v), VI_SUCCESS);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(kxsim_fail_attribute(0, 99, VI_ATTR_SLOT, VI_ERROR_IO), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(viClose(a), VI_SUCCESS);
    EXPECT_EQ(viClose(b), VI_SUCCESS);
}

TEST_F(Faults, AShortWriteDeliversOnlyPartOfTheMessageWithoutEnd) {
    ViSession vi = open(kOther);
    ASSERT_EQ(kxsim_short_write(2, 3), VI_SUCCESS);
    kxsim_traffic_clear();
    EXPECT_EQ(send(vi, "*CLS"), VI_SUCCESS);
    ViUInt32 written = 0;
    EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?"), 5, &written), VI_SUCCESS);
    EXPECT_EQ(written, 3u);
    char buf[16];
    kxsim_traffic_get(1, buf, sizeof buf);
    EXPECT_STREQ(buf, "*ID");
    EXPECT_EQ(response(vi), 0x5B80);  // no END: nothing executed yet
    EXPECT_EQ(query(vi, "N?"), kOtherIdn);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(Faults, AStuckResponseRegister) {
    ViSession vi = open(kKx720);
    ASSERT_EQ(kxsim_stick_response(0, 24, 0x5B80), VI_SUCCESS);
    ASSERT_EQ(send(vi, "*ESR?"), VI_SUCCESS);
    EXPECT_EQ(response(vi), 0x5B80);
    ASSERT_EQ(kxsim_stick_response(0, 24, -1), VI_SUCCESS);
    EXPECT_EQ(response(vi) & 0x2000, 0x2000);
    EXPECT_EQ(kxsim_stick_response(0, 24, 0x10000), VI_ERROR_INV_PARAMETER);
    EXPECT_EQ(kxsim_stick_response(0, 24, -2), VI_ERROR_INV_PARAMETER);
    ASSERT_EQ(kxsim_stick_response(0, 24, 0), VI_SUCCESS);
    kxsim_clear_faults();
    EXPECT_EQ(response(vi) & 0x2000, 0x2000);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(Faults, ForcedRepliesReplaceTheModulesAnswer) {
    ViSession vi = open(kKx720);
    ASSERT_EQ(kxsim_force_reply(0, 24, "*ESR?", "36\n", 3, 2), VI_SUCCESS);
    ASSERT_EQ(kxsim_force_reply(0, 24, "*", "X", 1, 0), VI_SUCCESS);
    ASSERT_EQ(send(vi, "*ESR?"), VI_SUCCESS);
    EXPECT_EQ(response(vi) & 0x2000, 0x2000);
    EXPECT_EQ(receive(vi), "36\n");
    EXPECT_EQ(response(vi), 0x5B80);
    EXPECT_EQ(query(vi, "*ESR?"), "36\n");
    EXPECT_NE(query(vi, "*ESR?"), "36\n");  // used up after two; "*" never answers *ESR?
    EXPECT_EQ(query(vi, "INP:POL? 5"), "X");
    EXPECT_EQ(query(vi, "*IDN?"), "X");    // "*" lasts until cleared
    ASSERT_EQ(send(vi, "*RST"), VI_SUCCESS);  // not a query: nothing forced
    ViStatus st = VI_SUCCESS;
    receive(vi, &st);
    EXPECT_EQ(st, VI_ERROR_TMO);
    kxsim_clear_faults();
    EXPECT_NE(query(vi, "*IDN?"), "X");
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(Faults, AnEmptyForcedReplySilencesTheQuery) {
    ViSession vi = open(kOther);
    ASSERT_EQ(kxsim_force_reply(0, 32, "*IDN?", "", 0, 1), VI_SUCCESS);
    ASSERT_EQ(send(vi, "*IDN?"), VI_SUCCESS);
    EXPECT_EQ(response(vi), 0x5B80);
    ViStatus st = VI_SUCCESS;
    receive(vi, &st);
    EXPECT_EQ(st, VI_ERROR_TMO);
    EXPECT_EQ(query(vi, "*IDN?"), kOtherIdn);
    EXPECT_EQ(kxsim_force_reply(0, 32, nullptr, "", 0, 1), VI_ERROR_INV_PARAMETER);
    EXPECT_EQ(kxsim_force_reply(0, 32, "*IDN?", nullptr, 4, 1), VI_ERROR_INV_PARAMETER);
    EXPECT_EQ(kxsim_force_reply(1, 32, "*IDN?", "", 0, 1), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(Faults, RaisedEventBitsAndPowerCycle) {
    ViSession vi = open(kOther);
    EXPECT_EQ(query(vi, "*ESR?"), "128\n");
    ASSERT_EQ(kxsim_raise_esr(0, 32, 0x34), VI_SUCCESS);
    EXPECT_EQ(query(vi, "*ESR?"), "52\n");
    EXPECT_EQ(kxsim_raise_esr(0, 32, 0x100), VI_ERROR_INV_PARAMETER);
    ASSERT_EQ(send(vi, "*IDN?"), VI_SUCCESS);
    ASSERT_EQ(kxsim_power_cycle(0, 32), VI_SUCCESS);
    EXPECT_EQ(response(vi), 0x5B80);  // the reply did not survive; the session did
    EXPECT_EQ(query(vi, "*ESR?"), "128\n");
    EXPECT_EQ(kxsim_power_cycle(0, 33), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(kxsim_power_cycle(-1, 32), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(Faults, SelfTestFailureShowsInTheStatusRegister) {
    ViSession vi = open(kKx720);
    ViUInt16 status = 0;
    ASSERT_EQ(viIn16(vi, VI_A16_SPACE, 0x04, &status), VI_SUCCESS);
    EXPECT_EQ(status & 0x0004, 0x0004);  // Passed
    ASSERT_EQ(kxsim_fail_self_test(0, 24, 1), VI_SUCCESS);
    ASSERT_EQ(viIn16(vi, VI_A16_SPACE, 0x04, &status), VI_SUCCESS);
    EXPECT_EQ(status & 0x0004, 0);
    kxsim_clear_faults();
    ASSERT_EQ(viIn16(vi, VI_A16_SPACE, 0x04, &status), VI_SUCCESS);
    EXPECT_EQ(status & 0x0004, 0x0004);
    EXPECT_EQ(kxsim_fail_self_test(0, 32, 1), VI_ERROR_NSUP_OPER);  // not a KX720
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(Faults, InputArguments) {
    EXPECT_EQ(kxsim_set_input(0, 24, 1, KXSIM_SQUARE, 0, 5, 0.5), VI_SUCCESS);
    EXPECT_EQ(kxsim_set_input(0, 24, 16, KXSIM_CONSTANT, 2.5, 0, 0), VI_SUCCESS);
    EXPECT_EQ(kxsim_set_input(0, 24, 0, KXSIM_CONSTANT, 0, 0, 1), VI_ERROR_INV_PARAMETER);
    EXPECT_EQ(kxsim_set_input(0, 24, 17, KXSIM_CONSTANT, 0, 0, 1), VI_ERROR_INV_PARAMETER);
    EXPECT_EQ(kxsim_set_input(0, 24, 1, 4, 0, 0, 1), VI_ERROR_INV_PARAMETER);
    EXPECT_EQ(kxsim_set_input(0, 24, 1, KXSIM_SINE, 0, 1, 0), VI_ERROR_INV_PARAMETER);
    EXPECT_EQ(kxsim_set_input(0, 24, 1, KXSIM_CONSTANT, 0.0 / 0.0, 0, 1), VI_ERROR_INV_PARAMETER);
    EXPECT_EQ(kxsim_set_input(0, 32, 1, KXSIM_CONSTANT, 0, 0, 1), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(kxsim_set_input(0, 25, 1, KXSIM_CONSTANT, 0, 0, 1), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(kxsim_signal(0, 24, 1, -1), VI_ERROR_INV_PARAMETER);
}

TEST_F(Faults, CallCountersAndVirtualClock) {
    KXSIM_NEEDS_VIRTUAL_TIME();
    kxsim_calls_clear();
    ViSession vi = open(kKx720);
    response(vi);
    response(vi);
    EXPECT_EQ(kxsim_calls(KXSIM_OP_viOpen), 1u);
    EXPECT_EQ(kxsim_calls(KXSIM_OP_viIn16), 2u);
    EXPECT_EQ(kxsim_calls(KXSIM_OP_viRead), 0u);
    EXPECT_EQ(kxsim_calls(-1), 0u);
    EXPECT_EQ(kxsim_calls(KXSIM_OP_COUNT), 0u);
    EXPECT_EQ(kxsim_open_handles(99), -1);

    double t0 = kxsim_now();
    kxsim_advance(2.5);
    kxsim_advance(-1);
    kxsim_advance(1.0 / 0.0);
    EXPECT_NEAR(kxsim_now() - t0, 2.5, 1e-9);
    kxsim_use_virtual_time(0);
    double t1 = kxsim_now();
    EXPECT_GE(t1, t0 + 2.5);  // real time goes on from where virtual time stood
    kxsim_advance(100);       // ignored in real time
    EXPECT_LT(kxsim_now(), t1 + 50);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

}  // namespace
