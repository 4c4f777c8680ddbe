// Interrupts end to end, the way the panel's interrupt wait uses them: the
// register interface is configured through the driver, comes into force at a
// power cycle, and a square wave on an enabled channel then raises VXI signals
// that viWaitOnEvent hands out on the driver's session; the driver reads the
// registers after each.
#include "harness.h"

namespace drvt {
namespace {

using InterruptTest = SessionTest;

struct Switches {
    ViUInt16 reg_interface = 9, reg_mask = 9, iack_response = 9, clear_latch = 9;
};

Switches query_switches(ViSession session) {
    Switches s;
    EXPECT_EQ(kxcmp_query_reg_interface(session, &s.reg_interface, &s.reg_mask, &s.iack_response, &s.clear_latch),
              VI_SUCCESS);
    return s;
}

TEST_F(InterruptTest, RegisterInterfaceTakesEffectOnlyAfterAPowerCycle) {
    ASSERT_EQ(kxcmp_config_reg_interface(session, 1, 1, 0, 0), VI_SUCCESS);
    Switches before = query_switches(session);
    EXPECT_EQ(before.reg_interface, 0);
    EXPECT_EQ(before.reg_mask, 9);  // not queried while the interface is off

    ASSERT_EQ(kxsim_power_cycle(kIntf, kLa), VI_SUCCESS);
    ASSERT_EQ(kxcmp_config_reg_interface(session, 1, 1, 0, 0), VI_SUCCESS);
    Switches after = query_switches(session);
    EXPECT_EQ(after.reg_interface, 1);
    EXPECT_EQ(after.reg_mask, 1);
    EXPECT_EQ(after.iack_response, 0);
    EXPECT_EQ(after.clear_latch, 0);
}

TEST_F(InterruptTest, SquareWaveOnAnEnabledChannelDeliversInterrupts) {
    ASSERT_EQ(kxcmp_config_reg_interface(session, 1, 1, 0, 0), VI_SUCCESS);
    ASSERT_EQ(kxsim_power_cycle(kIntf, kLa), VI_SUCCESS);
    ASSERT_EQ(kxcmp_config_reg_interface(session, 1, 1, 0, 0), VI_SUCCESS);

    const ViInt16 channel[] = {3};
    const ViReal32 threshold[] = {0.0f};
    const ViInt16 polarity[] = {kxcmp_NORMAL_POLARITY};
    const ViInt16 range[] = {kxcmp_10VOLTS_RANGE};
    ASSERT_EQ(kxcmp_enable_disable_channels(session, 1, channel, 1), VI_SUCCESS);
    ASSERT_EQ(kxcmp_config_channels(session, channel, 1, threshold, polarity, range), VI_SUCCESS);
    ASSERT_EQ(kxsim_set_input(kIntf, kLa, 3, KXSIM_SQUARE, 0.0, 5.0, 1.0), VI_SUCCESS);

    ASSERT_EQ(viSetAttribute(session, VI_ATTR_MAX_QUEUE_LENGTH, 1000), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(session, VI_EVENT_VXI_SIGP, VI_QUEUE, VI_NULL), VI_SUCCESS);
    ASSERT_GE(viDiscardEvents(session, VI_EVENT_VXI_SIGP, VI_QUEUE), VI_SUCCESS);  // VI_SUCCESS_QUEUE_EMPTY too

    const double start = now();
    for (int i = 0; i < 4; ++i) {
        ViEventType type = 0;
        ViEvent event = 0;
        ASSERT_EQ(viWaitOnEvent(session, VI_EVENT_VXI_SIGP, 5000, &type, &event), VI_SUCCESS) << i;
        EXPECT_EQ(type, VI_EVENT_VXI_SIGP);
        ViUInt16 status_id = 0;
        EXPECT_EQ(viGetAttribute(event, VI_ATTR_SIGP_STATUS_ID, &status_id), VI_SUCCESS);
        const unsigned code = (status_id & 0x7F00u) >> 8;
        EXPECT_TRUE(code == 0x7B || code == 0x7D) << std::hex << status_id;
        EXPECT_EQ(status_id & 0xFF, kLa);
        EXPECT_EQ(viClose(event), VI_SUCCESS);

        ViUInt16 raw = 0, conditioned = 0, latched = 0;
        EXPECT_EQ(kxcmp_read_data(session, kxcmp_READ_RAW_DATA, &raw), VI_SUCCESS);
        EXPECT_EQ(kxcmp_read_data(session, kxcmp_READ_COND_DATA, &conditioned), VI_SUCCESS);
        EXPECT_EQ(kxcmp_query_latched_reg(session, &latched), VI_SUCCESS);
        EXPECT_NE(latched & 0x0004, 0) << "channel 3 latched";
    }
    // One rising edge per 1-second period.
    EXPECT_LT(now() - start, 4 * 1.0 + 1.0);
    EXPECT_EQ(viDisableEvent(session, VI_EVENT_VXI_SIGP, VI_QUEUE), VI_SUCCESS);
}

// Without the register interface in force the same stimulus raises nothing.
TEST_F(InterruptTest, NoInterruptsWhileTheRegisterInterfaceIsOff) {
    const ViInt16 channel[] = {3};
    ASSERT_EQ(kxcmp_enable_disable_channels(session, 1, channel, 1), VI_SUCCESS);
    ASSERT_EQ(kxsim_set_input(kIntf, kLa, 3, KXSIM_SQUARE, 0.0, 5.0, 1.0), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(session, VI_EVENT_VXI_SIGP, VI_QUEUE, VI_NULL), VI_SUCCESS);
    ViEventType type = 0;
    ViEvent event = 0;
    EXPECT_EQ(viWaitOnEvent(session, VI_EVENT_VXI_SIGP, 5000, &type, &event), VI_ERROR_TMO);
    EXPECT_EQ(viDisableEvent(session, VI_EVENT_VXI_SIGP, VI_QUEUE), VI_SUCCESS);
}

}  // namespace
}  // namespace drvt
