// Whatever a caller passes, the library answers with a status: null
// pointers, huge transfers, stale handles, unknown statuses.
#include "sim_fixture.h"

#include <cstring>
#include <fstream>
#include <regex>
#include <vector>

namespace {

using Hostile = SimTest;

// The fixture supplies `rm` but no instrument session, so a test that needs one opens and closes
// its own.
TEST_F(Hostile, NullPointers) {
    ViSession vi = open(kKx720);
    EXPECT_EQ(viOpenDefaultRM(nullptr), VI_ERROR_INV_PARAMETER);
    EXPECT_EQ(viOpen(rm, kKx720, VI_NO_LOCK, 0, nullptr), VI_ERROR_INV_PARAMETER);
    // Seeded with a non-zero value, so the check below proves that a failed viOpen writes VI_NULL
    // to its output.
    ViSession out = 0x77;
    EXPECT_EQ(viOpen(rm, nullptr, VI_NO_LOCK, 0, &out), VI_ERROR_INV_RSRC_NAME);
    EXPECT_EQ(out, VI_NULL);
    EXPECT_EQ(viWrite(vi, nullptr, 5, nullptr), VI_ERROR_USER_BUF);
    EXPECT_EQ(viRead(vi, nullptr, 5, nullptr), VI_ERROR_USER_BUF);
    EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*CLS"), 4, nullptr), VI_SUCCESS);  // count is optional
    // A null buffer is an error only when the count is non-zero: the same pointer with a count of
    // 5 is refused above.
    EXPECT_EQ(viWrite(vi, nullptr, 0, nullptr), VI_SUCCESS);
    ViByte b = 0;
    // A zero-byte read has reached its requested count at once, so it succeeds even though no
    // reply is pending, where a longer read would time out.
    EXPECT_EQ(viRead(vi, &b, 0, nullptr), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(viStatusDesc(vi, VI_SUCCESS, nullptr), VI_ERROR_INV_PARAMETER);
    // Both outputs may be null; the status comes from the event type never having been enabled on
    // this session.
    EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_VXI_SIGP, 0, nullptr, nullptr), VI_ERROR_NENABLED);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(Hostile, HugeWritesAreTakenAndRecordedInPart) {
    ViSession vi = open(kKx720);
    std::vector<ViByte> big(16u << 20, 'A');
    ViUInt32 written = 0;
    kxsim_traffic_clear();
    EXPECT_EQ(viWrite(vi, big.data(), static_cast<ViUInt32>(big.size()), &written), VI_SUCCESS);
    EXPECT_EQ(written, big.size());
    // With no buffer the call still returns the recorded length. The caller was told that all
    // 16,777,216 bytes went out, but the record keeps only the first 65,536.
    EXPECT_EQ(kxsim_traffic_get(0, nullptr, 0), 64 * 1024);
    EXPECT_EQ(send(vi, "*CLS"), VI_SUCCESS);  // still usable afterwards
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(Hostile, TrafficKeepsABoundedNumberOfBytes) {
    ViSession vi = open(kOther);
    std::vector<ViByte> chunk(64 * 1024, 'B');
    kxsim_traffic_clear();
    // 1100 writes of 65,536 bytes make 72,089,600, more than the 67,108,864 allowed below, so old
    // or new entries have to give way. The limit equals 1024 full chunks, which puts the expected
    // count between 1000 and 1024.
    for (int i = 0; i < 1100; ++i) ASSERT_EQ(viWrite(vi, chunk.data(), static_cast<ViUInt32>(chunk.size()), nullptr), VI_SUCCESS);
    EXPECT_LE(kxsim_traffic_count() * chunk.size(), 64u << 20);
    EXPECT_GE(kxsim_traffic_count(), 1000u);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(Hostile, EveryStatusOfTheHeadersHasADescription) {
    std::ifstream header(KX_VISA_TYPES_PATH);
    ASSERT_TRUE(header) << KX_VISA_TYPES_PATH;
    std::string text((std::istreambuf_iterator<char>(header)), std::istreambuf_iterator<char>());
    // Group 1 is the macro's name, used in failure messages, and group 3 its hexadecimal value. A
    // status defined in another form does not match and is not checked.
    std::regex define(R"(#define (VI_(SUCCESS|WARN|ERROR)\w*) \(\(ViStatus\)(0x[0-9A-Fa-f]+)\))");
    int seen = 0;
    // The iterator refers to `text` and `define` without copying them, so both must outlive the
    // loop.
    for (std::sregex_iterator it(text.begin(), text.end(), define), end; it != end; ++it) {
        // Error codes have the top bit set and do not fit a signed 32-bit value, so they are
        // parsed as unsigned and then cast.
        ViStatus status = static_cast<ViStatus>(std::stoul((*it)[3], nullptr, 16));
        // A description may take 256 bytes with its terminator. The 16 spare bytes let one that is
        // slightly too long land inside the array, where the length check reports it.
        char desc[256 + 16];
        std::memset(desc, 0x5A, sizeof desc);
        // The instrument-driver code space (VI_ERROR_PARAMETERn) is not VISA's.
        if ((static_cast<ViUInt32>(status) & 0x7FFF0000u) == 0x3FFC0000u) {
            // The mask drops the sign bit, so warnings and errors of that space both come here:
            // 0xBFFC0001 and 0x3FFC0001 each give 0x3FFC0000.
            EXPECT_EQ(viStatusDesc(VI_NULL, status, desc), VI_WARN_UNKNOWN_STATUS) << (*it)[1];
            continue;
        }
        EXPECT_EQ(viStatusDesc(VI_NULL, status, desc), VI_SUCCESS) << (*it)[1];
        EXPECT_LT(std::strlen(desc), 256u);
        EXPECT_GT(std::strlen(desc), 10u) << (*it)[1];
        ++seen;
    }
    // Without a minimum the test would pass if the pattern matched nothing. Skipped driver codes
    // are not counted.
    EXPECT_GT(seen, 90);
}

TEST_F(Hostile, UnknownStatusesAreSaidToBeUnknown) {
    char desc[256];
    EXPECT_EQ(viStatusDesc(rm, static_cast<ViStatus>(0xBFFF7777), desc), VI_WARN_UNKNOWN_STATUS);
    // Even an unknown status fills the buffer, and the search is case-sensitive: the code must
    // appear with upper-case digits.
    EXPECT_NE(std::string(desc).find("0xBFFF7777"), std::string::npos) << desc;
    EXPECT_EQ(viStatusDesc(VI_NULL, VI_ERROR_TMO, desc), VI_SUCCESS);
    EXPECT_STREQ(desc, "Timeout expired before operation completed.");
}

TEST_F(Hostile, StaleAndForeignHandles) {
    ViByte b[4];
    ViUInt16 v = 0;
    ViChar desc[VI_FIND_BUFLEN];
    for (ViObject h : {ViObject{0}, ViObject{1}, ViObject{0xFFFFFFFF}}) {
        EXPECT_EQ(viWrite(h, b, 1, nullptr), VI_ERROR_INV_OBJECT);
        EXPECT_EQ(viRead(h, b, 1, nullptr), VI_ERROR_INV_OBJECT);
        EXPECT_EQ(viIn16(h, VI_A16_SPACE, 0x0A, &v), VI_ERROR_INV_OBJECT);
        EXPECT_EQ(viClear(h), VI_ERROR_INV_OBJECT);
        EXPECT_EQ(viFindNext(h, desc), VI_ERROR_INV_OBJECT);
        EXPECT_EQ(viFindRsrc(h, "?*", nullptr, nullptr, desc), VI_ERROR_INV_OBJECT);
        EXPECT_EQ(viSetAttribute(h, VI_ATTR_TMO_VALUE, 1), VI_ERROR_INV_OBJECT);
        EXPECT_EQ(viEnableEvent(h, VI_EVENT_VXI_SIGP, VI_QUEUE, VI_NULL), VI_ERROR_INV_OBJECT);
        EXPECT_EQ(viDisableEvent(h, VI_EVENT_VXI_SIGP, VI_QUEUE), VI_ERROR_INV_OBJECT);
        EXPECT_EQ(viDiscardEvents(h, VI_EVENT_VXI_SIGP, VI_QUEUE), VI_ERROR_INV_OBJECT);
        EXPECT_EQ(viWaitOnEvent(h, VI_EVENT_VXI_SIGP, 0, nullptr, nullptr), VI_ERROR_INV_OBJECT);
    }
}

TEST_F(Hostile, FurtherOperationsOnStaleAndForeignHandles) {
    ViUInt8 b8 = 0;
    ViUInt16 b16 = 0;
    ViUInt32 b32 = 0;
    ViAddr a = nullptr;
    ViChar text[256];
    ViSession vi = open(kKx720);
    // A second session to the same instrument: `vi` stays open, so the closed handle must fail
    // although its device is still in use.
    ViSession stale = open(kKx720);
    ASSERT_EQ(viClose(stale), VI_SUCCESS);
    for (ViObject h : {ViObject{0}, stale, ViObject{0xFFFFFFFF}, rm}) {
        // `rm` is a live handle of the wrong kind, so the operation is unsupported; the others
        // name no object at all.
        const ViStatus e = h == rm ? VI_ERROR_NSUP_OPER : VI_ERROR_INV_OBJECT;
        EXPECT_EQ(viLock(h, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), e);
        EXPECT_EQ(viUnlock(h), e);
        EXPECT_EQ(viReadSTB(h, &b16), e);
        EXPECT_EQ(viAssertTrigger(h, VI_TRIG_PROT_DEFAULT), e);
        EXPECT_EQ(viFlush(h, VI_WRITE_BUF), e);
        EXPECT_EQ(viSetBuf(h, VI_READ_BUF, 10), e);
        EXPECT_EQ(viBufWrite(h, &b8, 1, &b32), e);
        EXPECT_EQ(viBufRead(h, &b8, 1, &b32), e);
        EXPECT_EQ(viPrintf(h, "*CLS\n"), e);
        EXPECT_EQ(viScanf(h, "%t", text), e);
        EXPECT_EQ(viQueryf(h, "*IDN?\n", "%t", text), e);
        EXPECT_EQ(viSPrintf(h, reinterpret_cast<ViPBuf>(text), "x"), e);
        EXPECT_EQ(viSScanf(h, reinterpret_cast<ViConstBuf>("1"), "%d", &b32), e);
        EXPECT_EQ(viIn8(h, VI_A16_SPACE, 0, &b8), e);
        EXPECT_EQ(viOut32(h, VI_A16_SPACE, 0, 0), e);
        EXPECT_EQ(viMoveIn16(h, VI_A16_SPACE, 0, 1, &b16), e);
        EXPECT_EQ(viMoveOut16(h, VI_A16_SPACE, 0, 1, &b16), e);
        EXPECT_EQ(viMapAddress(h, VI_A16_SPACE, 0, 2, VI_FALSE, VI_NULL, &a), e);
        EXPECT_EQ(viUnmapAddress(h), e);
        // The handle is judged before the handler: on a valid session a null handler gives
        // VI_ERROR_INV_HNDLR_REF instead.
        EXPECT_EQ(viInstallHandler(h, VI_EVENT_VXI_SIGP, nullptr, nullptr), e);
        EXPECT_EQ(viUninstallHandler(h, VI_EVENT_VXI_SIGP, nullptr, nullptr), e);
        // viPeek16 returns no status, so a refused read shows only as all ones. Clearing `b16`
        // first proves that the call wrote them.
        b16 = 0;
        viPeek16(h, a, &b16);
        EXPECT_EQ(b16, 0xFFFF);
        viPoke16(h, a, 0);
    }
    // Null buffers and zero counts.
    EXPECT_EQ(viBufWrite(vi, nullptr, 4, &b32), VI_ERROR_USER_BUF);
    EXPECT_EQ(viBufWrite(vi, nullptr, 0, nullptr), VI_SUCCESS);
    EXPECT_EQ(viBufRead(vi, nullptr, 4, &b32), VI_ERROR_USER_BUF);
    EXPECT_EQ(viSScanf(vi, nullptr, "%d", &b32), VI_ERROR_USER_BUF);
    // Every output is optional, and the name is accepted without its "::INSTR" ending.
    EXPECT_EQ(viParseRsrcEx(rm, "VXI0::24", nullptr, nullptr, nullptr, nullptr, nullptr), VI_SUCCESS);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(Hostile, ControlFunctionsRefuseBadArguments) {
    // Nothing has been sent yet, so entry 0 does not exist; -1 keeps that apart from a recorded
    // length.
    EXPECT_EQ(kxsim_traffic_get(0, nullptr, 0), -1);
    EXPECT_EQ(kxsim_short_write(0, 1), VI_ERROR_INV_PARAMETER);
    EXPECT_EQ(kxsim_raise_esr(0, 1000, 1), VI_ERROR_RSRC_NFOUND);
    // The stated size is 2 MiB but the literal holds one character, so the size must be refused
    // before the reply is copied.
    EXPECT_EQ(kxsim_force_reply(0, 24, "*IDN?", "x", 2u << 20, 1), VI_ERROR_INV_PARAMETER);
}

}  // namespace
