// The module's input side: registers from input voltages, polarity, range,
// mask, debounce, the latch, and the interrupts a square wave raises.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "module_harness.h"

namespace kxsim::test {
namespace {

Stimulus constant(double volts) { return {Waveform::constant, volts, 0.0, 1.0}; }
Stimulus square(double offset, double amplitude, double period) { return {Waveform::square, offset, amplitude, period}; }

int reg(Bench& b, const char* query) { return std::stoi(b.ask(query)); }

// Register interface in force (after a power cycle) and interrupts enabled.
void enable_interrupts(Bench& b, const char* regint = "1") {
    b.ask("INHOUSE:PSEUDO 1");
    b.module.power_cycle(b.now);
    b.ask(std::string("INHOUSE:REG_ENABLE 1;REGINT ") + regint);
    b.quiet();
}

TEST(Registers, RawFollowsThresholdAndRange) {
    Bench b;
    b.module.set_stimulus(1, constant(2.0), 0.0);
    b.module.set_stimulus(2, constant(2.0), 0.0);
    b.module.set_stimulus(16, constant(-5.0), 0.0);
    b.ask("INP:OFFS 1.0,(@1);OFFS 3.0,(@2);OFFS -6.0,(@16)");
    EXPECT_EQ(reg(b, "FETC:RAW?"), 0x8001) << "1 and 16 above, 2 below";
    // In the 100 V range the threshold counts ten times: 1.0 stands for 10 V.
    b.ask("INP:RANG 100,(@1);RANG 100,(@2)");
    b.module.set_stimulus(2, constant(35.0), 0.0);
    EXPECT_EQ(reg(b, "FETC:RAW?") & 0x3, 0x2);
    // Raw ignores polarity and mask; the conditioned register needs both.
    b.ask("INP:POL INV,(@16)");
    EXPECT_EQ(reg(b, "FETC:RAW?") & 0x8000, 0x8000);
    EXPECT_EQ(reg(b, "FETC:COND?"), 0);
    b.ask("INP:MASK 1,(@2,16)");
    b.advance_to(0.001);
    EXPECT_EQ(reg(b, "FETC:COND?"), 0x2) << "16 is inverted";
}

TEST(Registers, ChannelsAboveThresholdOnAllSixteen) {
    Bench b;
    for (int c = 1; c <= 16; ++c) b.module.set_stimulus(c, constant(c % 2 ? 1.0 : -1.0), 0.0);
    EXPECT_EQ(reg(b, "FETC:RAW?"), 0x5555);
    b.ask("INP:MASK 1;POL INV");
    b.advance_to(0.001);
    EXPECT_EQ(reg(b, "FETC:COND?"), 0xAAAA);
}

TEST(Registers, DebounceDelaysTheConditionedRegister) {
    Bench b;
    b.ask("INP:MASK 1,(@3);DEB 0.001");  // 104 steps, 0.9984 ms
    const double debounce = 104 * 9.6e-6;
    b.module.set_stimulus(3, constant(1.0), 0.0);
    EXPECT_EQ(reg(b, "FETC:RAW?"), 0x4);
    EXPECT_EQ(reg(b, "FETC:COND?"), 0);
    b.advance_to(debounce * 0.99);
    EXPECT_EQ(reg(b, "FETC:COND?"), 0);
    b.advance_to(debounce * 1.01);
    EXPECT_EQ(reg(b, "FETC:COND?"), 0x4);
    // A pulse shorter than the debounce time never reaches it.
    b.module.set_stimulus(3, constant(-1.0), 0.01);
    b.module.set_stimulus(3, constant(1.0), 0.01 + debounce / 2);
    b.advance_to(0.05);
    EXPECT_EQ(reg(b, "FETC:COND?"), 0x4);
    EXPECT_EQ(reg(b, "FETC:LATC?"), 0x4);
}

TEST(Registers, LatchHoldsUntilReadWithClearLatch) {
    Bench b;
    b.ask("INP:MASK 1,(@1,2)");
    b.module.set_stimulus(1, constant(1.0), 0.0);
    b.advance_to(0.001);
    b.module.set_stimulus(1, constant(-1.0), 0.001);
    b.advance_to(0.002);
    EXPECT_EQ(reg(b, "FETC:COND?"), 0);
    EXPECT_EQ(reg(b, "FETC:LATC?"), 0x1);
    EXPECT_EQ(reg(b, "FETC:LATC?"), 0x1) << "clear-latch off: reading keeps it";
    EXPECT_EQ(reg(b, "*STB?") & 0x01, 0x01) << "latch summary in the status byte";

    b.ask("INHOUSE:CLEAR_LATCH 1");  // clears once, then on every read
    EXPECT_EQ(reg(b, "FETC:LATC?"), 0);
    b.module.set_stimulus(2, constant(1.0), b.now);
    b.advance_to(0.003);
    EXPECT_EQ(reg(b, "FETC:LATC?"), 0x2);
    EXPECT_EQ(reg(b, "FETC:LATC?"), 0x2) << "still active, so latched again";
    b.module.set_stimulus(2, constant(-1.0), b.now);
    b.advance_to(0.004);
    EXPECT_EQ(reg(b, "FETC:LATC?"), 0x2);
    EXPECT_EQ(reg(b, "FETC:LATC?"), 0);
    EXPECT_EQ(reg(b, "*STB?") & 0x01, 0);
    b.ask("INP:MASK 1,(@1);:*RST");
    EXPECT_EQ(reg(b, "FETC:LATC?"), 0);
}

TEST(Interrupts, SquareWaveRaisesOnePerRisingEdge) {
    Bench b;
    enable_interrupts(b);
    b.ask("INP:MASK 1,(@5)");
    b.module.set_stimulus(5, square(0.0, 1.0, 0.01), 0.0);  // high first, rising every 10 ms
    std::vector<Interrupt> raised = b.advance_to(0.0455);
    // On at 0 (after one debounce step), then at 10, 20, 30 and 40 ms.
    ASSERT_EQ(raised.size(), 5u);
    for (size_t i = 0; i < raised.size(); ++i) {
        EXPECT_NEAR(raised[i].time, 0.01 * i + 9.6e-6, 1e-9);
        EXPECT_EQ(raised[i].status_id, (0x7B << 8) | Bench::kLa);
    }
    EXPECT_EQ(b.advance_to(0.0456).size(), 0u);
    EXPECT_NEAR(b.module.next_interrupt_time(b.now), 0.05 + 9.6e-6, 1e-9);
    // Channels rising together make one interrupt.
    b.ask("INP:MASK 1,(@6)");
    b.module.set_stimulus(6, square(0.0, 1.0, 0.01), 0.0);
    b.module.set_stimulus(5, square(0.0, 1.0, 0.01), 0.0);
    b.quiet();
    EXPECT_EQ(b.advance_to(0.0555).size(), 1u);
}

TEST(Interrupts, NeedRegisterInterfaceInForceAndMask) {
    Bench b;
    b.ask("INP:MASK 1,(@1);:INHOUSE:PSEUDO 1;REG_ENABLE 1");
    b.module.set_stimulus(1, square(0.0, 1.0, 0.01), 0.0);
    EXPECT_TRUE(b.advance_to(0.1).empty()) << "PSEUDO 1 not yet in force";
    EXPECT_EQ(b.module.next_interrupt_time(b.now), INFINITY);
    b.module.power_cycle(0.1);  // REG_ENABLE back to 0, masks too
    b.ask("INP:MASK 1,(@1)");
    EXPECT_TRUE(b.advance_to(0.2).empty());
    b.ask("INHOUSE:REG_ENABLE 1");
    EXPECT_EQ(b.advance_to(0.3).size(), 10u);
    b.ask("INP:MASK 0,(@1)");
    EXPECT_TRUE(b.advance_to(0.4).empty());
}

TEST(Interrupts, ServiceRequestThroughTheLatchBit) {
    Bench b;
    enable_interrupts(b, "0");
    b.ask("*SRE 1;:INP:MASK 1,(@2);:INHOUSE:CLEAR_LATCH 1");
    b.module.set_stimulus(2, square(0.0, 1.0, 0.01), 0.0);
    std::vector<Interrupt> raised = b.advance_to(0.035);
    ASSERT_EQ(raised.size(), 1u) << "the latch stays set until read";
    EXPECT_EQ(raised[0].status_id, (0x7D << 8) | Bench::kLa);
    EXPECT_NEAR(raised[0].time, 9.6e-6, 1e-9);
    EXPECT_EQ(reg(b, "*STB?") & 0x41, 0x41);
    // Reading the latch while the input is low ends the request; the next
    // rising edge raises the next one.
    b.advance_to(0.0375);
    b.ask("FETC:LATC?");
    EXPECT_NEAR(b.module.next_interrupt_time(b.now), 0.04 + 9.6e-6, 1e-9);
    raised = b.advance_to(0.045);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_NEAR(raised[0].time, 0.04 + 9.6e-6, 1e-9);
    // Any other request source works the same way: a reply waiting.
    b.ask("FETC:LATC?");
    b.advance_to(0.046);
    b.ask("*SRE 16");
    b.module.write("*IDN?", true, b.now);
    raised = b.advance_to(0.047);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].status_id >> 8, 0x7D);
}

TEST(Interrupts, LongJumpsAreBoundedAndKeepTheState) {
    Bench b;
    enable_interrupts(b);
    b.ask("INP:MASK 1,(@1:16)");
    for (int c = 1; c <= 16; ++c) b.module.set_stimulus(c, square(0.0, 1.0, 0.001 * c), 0.0);
    b.module.set_stimulus(16, {Waveform::sine, 0.0, 1.0, 0.002}, 0.0);
    std::vector<Interrupt> raised = b.advance_to(10.0 * 3600.0);
    EXPECT_GT(raised.size(), 100u);
    EXPECT_LE(raised.size(), 1024u);
    for (size_t i = 1; i < raised.size(); ++i) EXPECT_LT(raised[i - 1].time, raised[i].time);
    // Ten hours on, channel 1 (1 ms) is in its high half 0.25 ms into a period.
    b.advance_to(10.0 * 3600.0 + 0.00025);
    EXPECT_EQ(reg(b, "FETC:RAW?") & 1, 1);
    b.advance_to(10.0 * 3600.0 + 0.00075);
    EXPECT_EQ(reg(b, "FETC:RAW?") & 1, 0);
}

// The same stimuli give the same interrupts however time is cut up.
TEST(Interrupts, DeterministicAcrossAdvanceSteps) {
    auto run = [](double step) {
        Bench b;
        enable_interrupts(b);
        b.ask("INP:MASK 1,(@1,2,3);DEB 0.000500");
        b.module.set_stimulus(1, square(0.5, 1.0, 0.0037), 0.0);
        b.module.set_stimulus(2, {Waveform::sine, 0.0, 2.0, 0.011}, 0.0);
        b.module.set_stimulus(3, {Waveform::ramp, 0.0, 3.0, 0.023}, 0.0);
        std::vector<Interrupt> all;
        for (double t = step; t <= 0.5 + 1e-12; t += step) {
            std::vector<Interrupt> raised = b.advance_to(t);
            all.insert(all.end(), raised.begin(), raised.end());
        }
        return all;
    };
    std::vector<Interrupt> once = run(0.5);
    std::vector<Interrupt> stepped = run(0.001);
    ASSERT_EQ(once.size(), stepped.size());
    ASSERT_GT(once.size(), 50u);
    for (size_t i = 0; i < once.size(); ++i) EXPECT_NEAR(once[i].time, stepped[i].time, 1e-9);
}

TEST(Interrupts, NextInterruptTimeLetsAWaitJump) {
    Bench b;
    enable_interrupts(b);
    EXPECT_EQ(b.module.next_interrupt_time(0.0), INFINITY) << "nothing enabled";
    b.ask("INP:MASK 1,(@9);DEB 0.010");
    b.module.set_stimulus(9, constant(1.0), 0.5);
    double t = b.module.next_interrupt_time(0.5);
    EXPECT_NEAR(t, 0.5 + 1042 * 9.6e-6, 1e-9);
    std::vector<Interrupt> raised = b.advance_to(t);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(b.module.next_interrupt_time(t), INFINITY) << "a constant input rises once";
    // A waveform that never crosses its threshold raises nothing.
    b.module.set_stimulus(9, {Waveform::sine, -5.0, 1.0, 0.01}, t);
    EXPECT_EQ(b.module.next_interrupt_time(t), INFINITY);
}

TEST(Inputs, HostileStimuliStayHarmless) {
    Bench b;
    enable_interrupts(b);
    b.ask("INP:MASK 1");
    b.module.set_stimulus(0, constant(1.0), 0.0);
    b.module.set_stimulus(17, constant(1.0), 0.0);
    b.module.set_stimulus(1, {Waveform::square, NAN, INFINITY, -1.0}, 0.0);
    b.module.set_stimulus(2, {Waveform::sine, 0.0, 1.0, 1e-300}, 0.0);
    b.module.set_stimulus(3, {Waveform::ramp, 0.0, 1e300, 1e300}, 0.0);
    b.advance_to(1e6);
    // Times whose spacing is coarser than a period.
    b.module.set_stimulus(4, square(0.0, 1.0, 1e-5), b.now);
    b.module.set_stimulus(5, {Waveform::sine, 0.0, 1.0, 2e-5}, b.now);
    b.advance_to(1e10);
    b.advance_to(3e10);
    b.advance_to(1e15);
    (void)b.module.next_interrupt_time(b.now);
    b.advance_to(NAN);
    b.advance_to(1.0);  // time never runs backwards
    b.quiet();
    EXPECT_EQ(b.ask("*IDN?"), "KX Instruments,KX720,0720024,2.10\n");
}

}  // namespace
}  // namespace kxsim::test
