// What is configured reads back as the module stores it (thresholds to the
// module's DAC step, debounce times to its 9.6 us step).
#include "harness.h"

namespace drvt {
namespace {

constexpr float kThresholdStep = 0.04f;
constexpr double kDebounceStep = 9.6e-06;

using RoundTripTest = SessionTest;

TEST_F(RoundTripTest, Channels) {
    const ViInt16 channels[] = {5, 16};
    const ViReal32 thresholds[] = {-2.5f, 9.96f};
    const ViInt16 polarities[] = {kxcmp_NORMAL_POLARITY, kxcmp_INVERTED_POLARITY};
    const ViInt16 ranges[] = {kxcmp_100VOLTS_RANGE, kxcmp_10VOLTS_RANGE};
    ASSERT_EQ(kxcmp_enable_disable_channels(session, 0, channels, 1), VI_SUCCESS);
    ASSERT_EQ(kxcmp_enable_disable_channels(session, 1, channels + 1, 1), VI_SUCCESS);
    ASSERT_EQ(kxcmp_config_channels(session, channels, 2, thresholds, polarities, ranges), VI_SUCCESS);
    for (int i = 0; i < 2; ++i) {
        ViUInt16 mask = 9;
        ViReal32 threshold = 0;
        ViInt16 polarity = 9, range = 9;
        ASSERT_EQ(kxcmp_query_channel_params(session, channels[i], &mask, &threshold, &polarity, &range), VI_SUCCESS);
        EXPECT_EQ(mask, i == 0 ? 0 : 1);
        EXPECT_NEAR(threshold, thresholds[i], kThresholdStep);
        EXPECT_EQ(polarity, polarities[i]);
        EXPECT_EQ(range, ranges[i]);
    }
}

TEST_F(RoundTripTest, InterruptPolarityAndDebounce) {
    for (ViUInt16 irq : {0, 1}) {
        for (ViUInt16 latched : {0, 1}) {
            ASSERT_EQ(kxcmp_config_interrupt_polarity(session, irq, latched), VI_SUCCESS);
            ViUInt16 got_irq = 9, got_latched = 9;
            ASSERT_EQ(kxcmp_query_interrupt_polarity(session, &got_irq, &got_latched), VI_SUCCESS);
            EXPECT_EQ(got_irq, irq);
            EXPECT_EQ(got_latched, latched);
        }
    }
    ASSERT_EQ(kxcmp_set_board_parameters(session, 1, 0, 0.25), VI_SUCCESS);
    ViReal64 debounce = 0;
    ASSERT_EQ(kxcmp_query_debounce(session, &debounce), VI_SUCCESS);
    EXPECT_NEAR(debounce, 0.25, kDebounceStep);
}

TEST_F(RoundTripTest, RegisterInterfaceValuesWrittenBackAreUnchanged) {
    // The register-interface switch comes into force at the next power-up.
    ASSERT_EQ(kxcmp_config_reg_interface(session, 1, 1, 1, 0), VI_SUCCESS);
    ASSERT_EQ(kxsim_power_cycle(kIntf, kLa), VI_SUCCESS);
    ASSERT_EQ(kxcmp_config_reg_interface(session, 1, 1, 1, 0), VI_SUCCESS);
    ViUInt16 reg = 9, mask = 9, iack = 9, latch = 9;
    ASSERT_EQ(kxcmp_query_reg_interface(session, &reg, &mask, &iack, &latch), VI_SUCCESS);
    EXPECT_EQ(reg, 1);
    EXPECT_EQ(mask, 1);
    EXPECT_EQ(iack, 1);
    EXPECT_EQ(latch, 0);
    ASSERT_EQ(kxcmp_config_reg_interface(session, reg, mask, iack, latch), VI_SUCCESS);
    ViUInt16 reg2 = 9, mask2 = 9, iack2 = 9, latch2 = 9;
    ASSERT_EQ(kxcmp_query_reg_interface(session, &reg2, &mask2, &iack2, &latch2), VI_SUCCESS);
    EXPECT_EQ(iack2, iack);
    EXPECT_EQ(latch2, latch);
}

TEST_F(RoundTripTest, StatusMasks) {
    ASSERT_EQ(kxcmp_set_status_mask(session, 16, 60, 255), VI_SUCCESS);
    ViInt32 sre = -1, ese = -1, oper = -1;
    ASSERT_EQ(kxcmp_query_device_status_reg(session, kxcmp_SRE_REG, &sre), VI_SUCCESS);
    ASSERT_EQ(kxcmp_query_device_status_reg(session, kxcmp_ESE_REG, &ese), VI_SUCCESS);
    ASSERT_EQ(kxcmp_query_device_status_reg(session, kxcmp_OPER_ENAB_REG, &oper), VI_SUCCESS);
    EXPECT_EQ(sre, 16);
    EXPECT_EQ(ese, 60);
    EXPECT_EQ(oper, 255);
}

TEST_F(RoundTripTest, OperationCompleteAndClearStatus) {
    ASSERT_EQ(kxcmp_set_oper_complete(session), VI_SUCCESS);
    ViInt16 opc = 0;
    ASSERT_EQ(kxcmp_get_oper_complete(session, &opc), VI_SUCCESS);
    EXPECT_EQ(opc, 1);
    ASSERT_EQ(kxsim_raise_esr(kIntf, kLa, 0x08), VI_SUCCESS);  // device-dependent: passes the check
    ASSERT_EQ(kxcmp_clear_status_reg(session), VI_SUCCESS);
    ViInt32 esr = -1;
    ASSERT_EQ(kxcmp_query_device_status_reg(session, kxcmp_ESR_REG, &esr), VI_SUCCESS);
    EXPECT_EQ(esr, 0);
}

TEST_F(RoundTripTest, ResetRestoresChannelDefaults) {
    ViUInt16 mask0;
    ViReal32 threshold0;
    ViInt16 polarity0, range0;
    ASSERT_EQ(kxcmp_query_channel_params(session, 8, &mask0, &threshold0, &polarity0, &range0), VI_SUCCESS);
    const ViInt16 channel = 8;
    const ViReal32 threshold = 4.0f;
    const ViInt16 polarity = polarity0 ? 0 : 1, range = range0 ? 0 : 1;
    ASSERT_EQ(kxcmp_config_channels(session, &channel, 1, &threshold, &polarity, &range), VI_SUCCESS);
    ASSERT_EQ(kxcmp_reset(session), VI_SUCCESS);
    ViUInt16 mask;
    ViReal32 got;
    ViInt16 got_polarity, got_range;
    ASSERT_EQ(kxcmp_query_channel_params(session, 8, &mask, &got, &got_polarity, &got_range), VI_SUCCESS);
    EXPECT_EQ(mask, mask0);
    EXPECT_FLOAT_EQ(got, threshold0);
    EXPECT_EQ(got_polarity, polarity0);
    EXPECT_EQ(got_range, range0);
}

TEST_F(RoundTripTest, ReadoutOfTheModulesInputs) {
    // Channel 1 well above its threshold, channel 2 well below.
    ASSERT_EQ(kxsim_set_input(kIntf, kLa, 1, KXSIM_CONSTANT, 5.0, 0, 1), VI_SUCCESS);
    ASSERT_EQ(kxsim_set_input(kIntf, kLa, 2, KXSIM_CONSTANT, -5.0, 0, 1), VI_SUCCESS);
    const ViInt16 channels[] = {1, 2};
    const ViReal32 thresholds[] = {0.0f, 0.0f};
    const ViInt16 polarities[] = {kxcmp_NORMAL_POLARITY, kxcmp_NORMAL_POLARITY};
    const ViInt16 ranges[] = {kxcmp_10VOLTS_RANGE, kxcmp_10VOLTS_RANGE};
    ViUInt16 latched = 0, raw = 0, cond = 0;
    ASSERT_EQ(kxcmp_setup_and_read_data(session, channels, 2, thresholds, polarities, ranges, &latched, &raw, &cond),
              VI_SUCCESS);
    kxsim_advance(1.0);
    ViUInt16 raw_now = 0;
    ASSERT_EQ(kxcmp_read_data(session, kxcmp_READ_RAW_DATA, &raw_now), VI_SUCCESS);
    EXPECT_EQ(raw_now & 0x3, 0x1);
}

}  // namespace
}  // namespace drvt
