// Opening, identifying and closing a session.

#include "harness.h"

namespace drvt {
namespace {

constexpr ViSession kUntouched = 0x5A5A5A5A;

using SessionOpenTest = DriverTest;

TEST_F(SessionOpenTest, OpensAKx720WithIdentityCheckAndReset) {
    ViSession s = kUntouched;
    ASSERT_EQ(kxcmp_init(kResource, 1, 1, &s), VI_SUCCESS);
    EXPECT_NE(s, 0u);
    EXPECT_NE(s, kUntouched);
    EXPECT_EQ((traffic()), (std::vector<std::string>{"*RST", "*ESR?"}));
    EXPECT_EQ(calls(KXSIM_OP_viClear), 1u);
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_INSTR), 1);
    EXPECT_EQ(kxcmp_close(s), VI_SUCCESS);
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_INSTR), 0);
}

TEST_F(SessionOpenTest, WithoutResetSendsNothingButClears) {
    ViSession s = 0;
    ASSERT_EQ(kxcmp_init(kResource, 1, 0, &s), VI_SUCCESS);
    EXPECT_TRUE(traffic().empty());
    EXPECT_EQ(calls(KXSIM_OP_viClear), 1u);
    EXPECT_EQ(kxcmp_close(s), VI_SUCCESS);
}

TEST_F(SessionOpenTest, WithoutIdentityCheckOpensAnotherMakersInstrument) {
    ViSession s = 0;
    ASSERT_EQ(kxcmp_init(kOtherMakerResource, 0, 1, &s), VI_SUCCESS);
    EXPECT_NE(s, 0u);
    EXPECT_EQ(calls(KXSIM_OP_viGetAttribute), 0u) << "no identity read";
    EXPECT_EQ((traffic()).front(), "*RST");
    EXPECT_EQ(calls(KXSIM_OP_viClear), 1u);
    EXPECT_EQ(kxcmp_close(s), VI_SUCCESS);
}

// kxcmp_init opens a resource manager for each session; kxcmp_close closes
// it again, also when VISA no longer knows the session (closed behind the
// driver's back), but never one the caller opened itself.
TEST_F(SessionOpenTest, CloseReleasesTheResourceManagerOfItsSessionOnly) {
    ViSession s = 0;
    ASSERT_EQ(kxcmp_init(kResource, 1, 0, &s), VI_SUCCESS);
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_RM), 1);
    ASSERT_EQ(kxcmp_close(s), VI_SUCCESS);
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_RM), 0);
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_INSTR), 0);

    ASSERT_EQ(kxcmp_init(kResource, 1, 0, &s), VI_SUCCESS);
    ASSERT_EQ(viClose(s), VI_SUCCESS);
    EXPECT_EQ(kxcmp_close(s), by_build(VI_ERROR_CLOSING_FAILED, VI_ERROR_INV_OBJECT));
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_RM), 0);

    ViSession own_rm = 0, own = 0;
    ASSERT_EQ(viOpenDefaultRM(&own_rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(own_rm, kResource, VI_NO_LOCK, 0, &own), VI_SUCCESS);
    EXPECT_EQ(kxcmp_close(own), VI_SUCCESS);
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_RM), 1);
    EXPECT_EQ(viClose(own_rm), VI_SUCCESS);
}

TEST_F(SessionOpenTest, ArgumentRefusalsLeaveTheSessionVariableAndVisaAlone) {
    struct Case {
        const char* name;
        ViUInt16 id_query;
        ViUInt16 reset;
        ViStatus expected;
    };
    const ViStatus name = by_build(VI_ERROR_PARAMETER1, kxcmp_ERROR_NO_DESCRIPTOR);
    const ViStatus id = by_build(VI_ERROR_PARAMETER2, kxcmp_ERROR_INVALID_ID_QUERY);
    const ViStatus reset = by_build(VI_ERROR_PARAMETER3, kxcmp_ERROR_INVALID_RESET);
    const Case cases[] = {
        {"", 1, 0, name},        {nullptr, 1, 0, name},  {"", 2, 2, name},     {kResource, 2, 0, id},
        {kResource, 65535, 0, id}, {kResource, 2, 2, id},  {kResource, 1, 2, reset}, {kResource, 0, 65535, reset},
    };
    for (const Case& c : cases) {
        ViSession s = kUntouched;
        EXPECT_EQ(kxcmp_init(c.name, c.id_query, c.reset, &s), c.expected)
            << (c.name ? c.name : "(null)") << " " << c.id_query << " " << c.reset;
        EXPECT_EQ(s, kUntouched);
    }
    EXPECT_EQ(calls(KXSIM_OP_viOpenDefaultRM), 0u);
    EXPECT_EQ(calls(KXSIM_OP_viOpen), 0u);
}

// Every way kxcmp_init can fail after its argument checks.
struct InitFailure {
    const char* what;
    const char* resource;
    ViUInt16 id_query;
    ViUInt16 reset;
    void (*arrange)();
    ViStatus library;
    ViStatus front_panel;
    bool session_untouched;  // refused before the session variable is set
};

void fail_default_rm() { kxsim_fail_call(KXSIM_OP_viOpenDefaultRM, 1, VI_ERROR_SYSTEM_ERROR); }
void fail_open() { kxsim_fail_call(KXSIM_OP_viOpen, 1, VI_ERROR_RSRC_BUSY); }
void fail_timeout() { kxsim_fail_call(KXSIM_OP_viSetAttribute, 1, VI_ERROR_NSUP_ATTR_STATE); }
void fail_manf_id() { kxsim_fail_attribute(kIntf, kLa, VI_ATTR_MANF_ID, VI_ERROR_NSUP_ATTR); }
void fail_model_code() { kxsim_fail_attribute(kIntf, kLa, VI_ATTR_MODEL_CODE, VI_ERROR_NSUP_ATTR); }
void fail_other_maker_model() { kxsim_fail_attribute(kIntf, 32, VI_ATTR_MODEL_CODE, VI_ERROR_NSUP_ATTR); }
void esr_error_after_reset() { force_reply("*ESR?", "32\n"); }
void short_reset_write() { kxsim_short_write(1, 2); }
void fail_reset_write() { kxsim_fail_call(KXSIM_OP_viWrite, 1, VI_ERROR_IO); }
void fail_esr_read() { kxsim_fail_call(KXSIM_OP_viRead, 1, VI_ERROR_IO); }
void fail_clear() { kxsim_fail_call(KXSIM_OP_viClear, 1, VI_ERROR_TMO); }
void nothing() {}

const InitFailure kInitFailures[] = {
    {"no resource manager", kResource, 1, 0, fail_default_rm, VI_ERROR_SYSTEM_ERROR, VI_ERROR_SYSTEM_ERROR, true},
    {"open fails", kResource, 1, 0, fail_open, VI_ERROR_RSRC_BUSY, VI_ERROR_RSRC_BUSY, false},
    {"timeout refused", kResource, 1, 0, fail_timeout, VI_ERROR_NSUP_ATTR_STATE, VI_ERROR_NSUP_ATTR_STATE, false},
    {"maker unreadable", kResource, 1, 0, fail_manf_id, VI_ERROR_NSUP_ATTR, VI_ERROR_NSUP_ATTR, false},
    {"model unreadable", kResource, 1, 0, fail_model_code, VI_ERROR_NSUP_ATTR, VI_ERROR_NSUP_ATTR, false},
    {"other maker", kOtherMakerResource, 1, 0, nothing, kxcmp_ERROR_INVALID_MANF_ID, kxcmp_ERROR_INVALID_MANF_ID, false},
    // The library build compares the maker before it reads the model code.
    {"other maker, model unreadable", kOtherMakerResource, 1, 0, fail_other_maker_model, kxcmp_ERROR_INVALID_MANF_ID,
     VI_ERROR_NSUP_ATTR, false},
    {"controller", "VXI0::0::INSTR", 1, 0, nothing, kxcmp_ERROR_INVALID_MANF_ID, kxcmp_ERROR_INVALID_MANF_ID, false},
    {"module flags an error after *RST", kResource, 1, 1, esr_error_after_reset, kxcmp_ERROR_INSTRUMENT_ERROR,
     kxcmp_ERROR_INSTRUMENT_ERROR, false},
    {"*RST short write", kResource, 1, 1, short_reset_write, kxcmp_ERROR_UNSUCCESSFUL_WRITE,
     kxcmp_ERROR_UNSUCCESSFUL_WRITE, false},
    {"*RST write fails", kResource, 1, 1, fail_reset_write, VI_ERROR_IO, VI_ERROR_IO, false},
    {"*ESR? read fails", kResource, 1, 1, fail_esr_read, VI_ERROR_IO, VI_ERROR_IO, false},
    {"device clear fails", kResource, 1, 0, fail_clear, VI_ERROR_TMO, VI_ERROR_TMO, false},
    {"device clear fails after reset", kResource, 1, 1, fail_clear, VI_ERROR_TMO, VI_ERROR_TMO, false},
};

void PrintTo(const InitFailure& f, std::ostream* os) { *os << f.what; }

class InitFailureTest : public DriverTest, public ::testing::WithParamInterface<InitFailure> {};

TEST_P(InitFailureTest, ReturnsTheStatusAndLeavesNoSession) {
    const InitFailure& f = GetParam();
    f.arrange();
    ViSession s = kUntouched;
    EXPECT_EQ(kxcmp_init(f.resource, f.id_query, f.reset, &s), by_build(f.library, f.front_panel));
    EXPECT_EQ(s, f.session_untouched ? kUntouched : 0u);
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_INSTR), 0) << "the opened session is closed again";
}

INSTANTIATE_TEST_SUITE_P(Rows, InitFailureTest, ::testing::ValuesIn(kInitFailures),
                         [](const ::testing::TestParamInfo<InitFailure>& param_info) { return test_name(param_info.param.what); });

TEST_F(SessionOpenTest, ResetOnAModuleThatIsNeverReady) {
    // ERR* clear: the library build waits 20 s and gives up before writing;
    // the front-panel build does not look at the register.
    ASSERT_EQ(kxsim_stick_response(kIntf, kLa, 0x7380), VI_SUCCESS);
    ViSession s = kUntouched;
    const ViStatus status = kxcmp_init(kResource, 1, 1, &s);
    if (kFront) {
        EXPECT_EQ(status, VI_SUCCESS);
        EXPECT_EQ(kxcmp_close(s), VI_SUCCESS);
    } else {
        EXPECT_EQ(status, kxcmp_ERROR_DEVICE_NOT_READY);
        EXPECT_EQ(s, 0u);
        EXPECT_TRUE(traffic().empty());
    }
}

TEST_F(SessionOpenTest, UnknownResourceGivesVisaStatusAndZero) {
    ViSession s = kUntouched;
    const ViStatus status = kxcmp_init("VXI0::99::INSTR", 1, 0, &s);
    EXPECT_LT(status, VI_SUCCESS);
    EXPECT_EQ(s, 0u);
}

TEST_F(SessionOpenTest, WrongModelOfTheRightMaker) {
    load_chassis(
        "interface VXI 0\n"
        "device la 24 slot 3 manf 0xD61 model 0x123 idn Kx,Other,1,1.0\n");
    ViSession s = kUntouched;
    EXPECT_EQ(kxcmp_init(kResource, 1, 0, &s), kxcmp_ERROR_INVALID_MODEL_CODE);
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_INSTR), 0);
}

TEST_F(SessionOpenTest, ModelCodeOnlyCountsInItsLow12Bits) {
    load_chassis(
        "interface VXI 0\n"
        "device la 24 slot 3 manf 0xD61 model 0xF2D0\n");
    ViSession s = 0;
    EXPECT_EQ(kxcmp_init(kResource, 1, 0, &s), VI_SUCCESS);
    EXPECT_EQ(kxcmp_close(s), VI_SUCCESS);
}

TEST_F(SessionOpenTest, FrontPanelReadsBothAttributesBeforeComparing) {
    ViSession s = 0;
    EXPECT_EQ(kxcmp_init(kOtherMakerResource, 1, 0, &s), kxcmp_ERROR_INVALID_MANF_ID);
    EXPECT_EQ(calls(KXSIM_OP_viGetAttribute), kFront ? 2u : 1u);
}

TEST_F(SessionOpenTest, VerifyIdOnOpenSessions) {
    struct Case {
        const char* resource;
        ViStatus expected;
    };
    for (const Case& c : {Case{kResource, VI_SUCCESS}, Case{"VXI0::40::INSTR", VI_SUCCESS},
                          Case{kOtherMakerResource, kxcmp_ERROR_INVALID_MANF_ID},
                          Case{"VXI0::0::INSTR", kxcmp_ERROR_INVALID_MANF_ID}}) {
        ViSession s = 0;
        ASSERT_EQ(kxcmp_init(c.resource, 0, 0, &s), VI_SUCCESS) << c.resource;
        EXPECT_EQ(kxcmp_verify_id(s), c.expected) << c.resource;
        EXPECT_EQ(kxcmp_close(s), VI_SUCCESS);
    }
    ViSession s = 0;
    ASSERT_EQ(kxcmp_init(kResource, 0, 0, &s), VI_SUCCESS);
    kxsim_fail_attribute(kIntf, kLa, VI_ATTR_MODEL_CODE, VI_ERROR_NSUP_ATTR);
    EXPECT_EQ(kxcmp_verify_id(s), VI_ERROR_NSUP_ATTR);
    kxsim_clear_faults();
    EXPECT_EQ(kxcmp_close(s), VI_SUCCESS);
}

TEST_F(SessionOpenTest, CloseTwiceAndCloseZero) {
    ViSession s = 0;
    ASSERT_EQ(kxcmp_init(kResource, 1, 0, &s), VI_SUCCESS);
    ASSERT_EQ(kxcmp_close(s), VI_SUCCESS);
    const ViStatus second = kxcmp_close(s);
    if (kFront) {
        const ViStatus visa_says = viClose(s);  // still closed: VISA gives the same answer again
        EXPECT_LT(visa_says, VI_SUCCESS);
        EXPECT_EQ(second, visa_says);
    } else {
        EXPECT_EQ(second, VI_ERROR_CLOSING_FAILED);
    }
    EXPECT_EQ(kxcmp_close(0), VI_ERROR_INV_OBJECT);
}

TEST_F(SessionOpenTest, CloseFailureMapping) {
    ViSession s = 0;
    ASSERT_EQ(kxcmp_init(kResource, 1, 0, &s), VI_SUCCESS);
    kxsim_fail_call(KXSIM_OP_viClose, 1, VI_ERROR_SYSTEM_ERROR);
    EXPECT_EQ(kxcmp_close(s), by_build(VI_ERROR_CLOSING_FAILED, VI_ERROR_SYSTEM_ERROR));
    kxsim_clear_faults();
    EXPECT_EQ(kxcmp_close(s), VI_SUCCESS);
}

TEST_F(SessionOpenTest, FrontPanelPassesACloseWarningThrough) {
    if (!kFront) GTEST_SKIP() << "front-panel build only";
    ViSession s = 0;
    ASSERT_EQ(kxcmp_init(kResource, 1, 0, &s), VI_SUCCESS);
    kxsim_fail_call(KXSIM_OP_viClose, 1, VI_WARN_NULL_OBJECT);
    EXPECT_EQ(kxcmp_close(s), VI_WARN_NULL_OBJECT);
    // A warning means closed, so the resource manager went with it (and, in
    // the simulator, the session that the injected warning left open).
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_RM), 0);
    EXPECT_EQ(kxsim_open_handles(KXSIM_HANDLE_INSTR), 0);
}

}  // namespace
}  // namespace drvt
