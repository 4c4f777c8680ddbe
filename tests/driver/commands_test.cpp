// The exact bytes every function writes, in order, each command followed by
// the "*ESR?" check.
#include <cmath>

#include "harness.h"

namespace drvt {
namespace {

using Texts = std::vector<std::string>;

struct Commands {
    const char* name;
    ViStatus (*call)(ViSession session);
    Texts expected;
    ViStatus status = VI_SUCCESS;
};

ViUInt16 u16a, u16b, u16c;
ViInt16 i16a, i16b;
ViInt32 i32;
ViReal32 r32;
ViReal64 r64;
ViChar texta[1100], textb[1100];

ViStatus config_one(ViSession s, ViInt16 channel, ViReal32 threshold, ViInt16 polarity, ViInt16 range) {
    return kxcmp_config_channels(s, &channel, 1, &threshold, &polarity, &range);
}

const Commands kCommands[] = {
    {"reset", [](ViSession s) { return kxcmp_reset(s); }, {"*RST", "*ESR?"}},
    {"self_test", [](ViSession s) { return kxcmp_self_test(s, &i16a, texta); }, {"*TST?", "*ESR?"}},
    {"error_query", [](ViSession s) { return kxcmp_error_query(s, &i32, texta); }, {"*ESR?", "SYST:ERR?", "*ESR?"}},
    {"revision", [](ViSession s) { return kxcmp_revision_query(s, texta, textb); }, {"*IDN?", "*ESR?"}},

    {"enable_three",
     [](ViSession s) {
         static const ViInt16 ch[] = {3, 4, 16};
         return kxcmp_enable_disable_channels(s, 1, ch, 3);
     },
     {"INP:MASK 1, (@3,4,16)", "*ESR?"}},
    {"disable_one",
     [](ViSession s) {
         static const ViInt16 ch[] = {7};
         return kxcmp_enable_disable_channels(s, 0, ch, 1);
     },
     {"INP:MASK 0, (@7)", "*ESR?"}},
    {"enable_repeated",
     [](ViSession s) {
         static const ViInt16 ch[] = {2, 2};
         return kxcmp_enable_disable_channels(s, 1, ch, 2);
     },
     {"INP:MASK 1, (@2,2)", "*ESR?"}},
    {"enable_ignores_entries_beyond_count",
     [](ViSession s) {
         static const ViInt16 ch[] = {1, 99, -5};
         return kxcmp_enable_disable_channels(s, 1, ch, 1);
     },
     {"INP:MASK 1, (@1)", "*ESR?"}},
    {"enable_all_sixteen",
     [](ViSession s) {
         static const ViInt16 ch[] = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
         return kxcmp_enable_disable_channels(s, 1, ch, 16);
     },
     {"INP:MASK 1, (@16,15,14,13,12,11,10,9,8,7,6,5,4,3,2,1)", "*ESR?"}},

    {"config_channel_5", [](ViSession s) { return config_one(s, 5, -2.5f, 1, 1); },
     {"INP:OFFS -2.500000, (@5);POL NORM, (@5);RANG 100, (@5)", "*ESR?"}},
    {"config_point_one", [](ViSession s) { return config_one(s, 1, 0.1f, 0, 0); },
     {"INP:OFFS 0.100000, (@1);POL INV, (@1);RANG 10, (@1)", "*ESR?"}},
    {"config_lower_limit", [](ViSession s) { return config_one(s, 16, -10.0f, 0, 1); },
     {"INP:OFFS -10.000000, (@16);POL INV, (@16);RANG 100, (@16)", "*ESR?"}},
    {"config_upper_limit", [](ViSession s) { return config_one(s, 9, 9.96f, 1, 0); },
     {"INP:OFFS 9.960000, (@9);POL NORM, (@9);RANG 10, (@9)", "*ESR?"}},
    {"config_tiny_negative", [](ViSession s) { return config_one(s, 2, -0.0000004f, 1, 0); },
     {"INP:OFFS -0.000000, (@2);POL NORM, (@2);RANG 10, (@2)", "*ESR?"}},
    {"config_list_in_order",
     [](ViSession s) {
         static const ViInt16 ch[] = {12, 3, 99};
         static const ViReal32 th[] = {1.25f, -7.5f, 100.0f};
         static const ViInt16 pol[] = {0, 1, 7};
         static const ViInt16 rng[] = {1, 0, 7};
         return kxcmp_config_channels(s, ch, 2, th, pol, rng);
     },
     {"INP:OFFS 1.250000, (@12);POL INV, (@12);RANG 100, (@12)", "*ESR?",
      "INP:OFFS -7.500000, (@3);POL NORM, (@3);RANG 10, (@3)", "*ESR?"}},
    {"query_channel_7", [](ViSession s) { return kxcmp_query_channel_params(s, 7, &u16a, &r32, &i16a, &i16b); },
     {"INP:MASK? 7", "*ESR?", "INP:OFFS? 7", "*ESR?", "INP:POL? 7", "*ESR?", "INP:RANG? 7", "*ESR?"}},

    {"irq_normal_latched_inverted", [](ViSession s) { return kxcmp_config_interrupt_polarity(s, 1, 0); },
     {"OUTP:POL:EXT:LATC INV;:OUTP:POL:EXT:INT NORM", "*ESR?"}},
    {"irq_inverted_latched_normal", [](ViSession s) { return kxcmp_config_interrupt_polarity(s, 0, 1); },
     {"OUTP:POL:EXT:LATC NORM;:OUTP:POL:EXT:INT INV", "*ESR?"}},
    {"query_irq", [](ViSession s) { return kxcmp_query_interrupt_polarity(s, &u16a, &u16b); },
     {"OUTP:POL:EXT:LATC?", "*ESR?", "OUTP:POL:EXT:INT?", "*ESR?"}},
    {"debounce_1ms", [](ViSession s) { return kxcmp_config_debounce(s, 0.001); }, {"INP:DEB 0.001000", "*ESR?"}},
    {"debounce_lower_limit", [](ViSession s) { return kxcmp_config_debounce(s, 9.6e-06); },
     {"INP:DEB 0.000010", "*ESR?"}},
    {"debounce_10us", [](ViSession s) { return kxcmp_config_debounce(s, 1e-05); }, {"INP:DEB 0.000010", "*ESR?"}},
    {"debounce_upper_limit", [](ViSession s) { return kxcmp_config_debounce(s, 0.6291456); },
     {"INP:DEB 0.629146", "*ESR?"}},
    {"query_debounce", [](ViSession s) { return kxcmp_query_debounce(s, &r64); }, {"INP:DEB?", "*ESR?"}},
    {"set_board", [](ViSession s) { return kxcmp_set_board_parameters(s, 1, 1, 0.5); },
     {"OUTP:POL:EXT:LATC NORM;:OUTP:POL:EXT:INT NORM", "*ESR?", "INP:DEB 0.500000", "*ESR?"}},
    {"set_board_bad_debounce", [](ViSession s) { return kxcmp_set_board_parameters(s, 1, 0, 1.0); },
     {"OUTP:POL:EXT:LATC INV;:OUTP:POL:EXT:INT NORM", "*ESR?"},
     kxcmp_ERROR_SET_DEBOUNCE},

    {"reg_all_on_iack_0", [](ViSession s) { return kxcmp_config_reg_interface(s, 1, 1, 0, 0); },
     {"INHOUSE:PSEUDO 1;:INHOUSE:REG_ENABLE 1;:INHOUSE:CLEAR_LATCH 0;:INHOUSE:REGINT 1", "*ESR?"}},
    {"reg_all_on_iack_1", [](ViSession s) { return kxcmp_config_reg_interface(s, 1, 1, 1, 1); },
     {"INHOUSE:PSEUDO 1;:INHOUSE:REG_ENABLE 1;:INHOUSE:CLEAR_LATCH 1;:INHOUSE:REGINT 0", "*ESR?"}},
    {"reg_mask_off_hides_iack", [](ViSession s) { return kxcmp_config_reg_interface(s, 1, 0, 9, 1); },
     {"INHOUSE:PSEUDO 1;:INHOUSE:REG_ENABLE 0;:INHOUSE:CLEAR_LATCH 1", "*ESR?"}},
    {"reg_interface_off_hides_all", [](ViSession s) { return kxcmp_config_reg_interface(s, 0, 9, 9, 9); },
     {"INHOUSE:PSEUDO 0", "*ESR?"}},

    {"read_raw", [](ViSession s) { return kxcmp_read_data(s, kxcmp_READ_RAW_DATA, &u16a); }, {"FETC:RAW?", "*ESR?"}},
    {"read_cond", [](ViSession s) { return kxcmp_read_data(s, kxcmp_READ_COND_DATA, &u16a); },
     {"FETC:COND?", "*ESR?"}},
    {"latched", [](ViSession s) { return kxcmp_query_latched_reg(s, &u16a); }, {"FETCH:LATC?", "*ESR?"}},
    {"setup_and_read",
     [](ViSession s) {
         static const ViInt16 ch[] = {2, 9};
         static const ViReal32 th[] = {1.5f, -3.0f};
         static const ViInt16 pol[] = {1, 0};
         static const ViInt16 rng[] = {0, 1};
         return kxcmp_setup_and_read_data(s, ch, 2, th, pol, rng, &u16a, &u16b, &u16c);
     },
     {"*RST", "*ESR?", "INP:MASK 1, (@2,9)", "*ESR?", "INP:OFFS 1.500000, (@2);POL NORM, (@2);RANG 10, (@2)", "*ESR?",
      "INP:OFFS -3.000000, (@9);POL INV, (@9);RANG 100, (@9)", "*ESR?", "FETCH:LATC?", "*ESR?", "FETC:RAW?", "*ESR?",
      "FETC:COND?", "*ESR?"}},

    {"status_masks_zero", [](ViSession s) { return kxcmp_set_status_mask(s, 0, 0, 0); },
     {"*SRE 0", "*ESR?", "*ESE 0", "*ESR?", "STAT:OPER:ENAB 0", "*ESR?"}},
    {"status_masks", [](ViSession s) { return kxcmp_set_status_mask(s, 255, 16, 7); },
     {"*SRE 255", "*ESR?", "*ESE 16", "*ESR?", "STAT:OPER:ENAB 7", "*ESR?"}},
    {"set_opc", [](ViSession s) { return kxcmp_set_oper_complete(s); }, {"*OPC", "*ESR?"}},
    {"get_opc", [](ViSession s) { return kxcmp_get_oper_complete(s, &i16a); }, {"*OPC?", "*ESR?"}},
    {"clear_status", [](ViSession s) { return kxcmp_clear_status_reg(s); }, {"*CLS", "*ESR?"}},
    {"status_stb", [](ViSession s) { return kxcmp_query_device_status_reg(s, kxcmp_STB_REG, &i32); },
     {"*STB?", "*ESR?"}},
    {"status_esr", [](ViSession s) { return kxcmp_query_device_status_reg(s, kxcmp_ESR_REG, &i32); },
     {"*ESR?", "*ESR?"}},
    {"status_sre", [](ViSession s) { return kxcmp_query_device_status_reg(s, kxcmp_SRE_REG, &i32); },
     {"*SRE?", "*ESR?"}},
    {"status_ese", [](ViSession s) { return kxcmp_query_device_status_reg(s, kxcmp_ESE_REG, &i32); },
     {"*ESE?", "*ESR?"}},
    {"status_oper_enab", [](ViSession s) { return kxcmp_query_device_status_reg(s, kxcmp_OPER_ENAB_REG, &i32); },
     {"STAT:OPER:ENAB?", "*ESR?"}},
    {"status_oper_cond", [](ViSession s) { return kxcmp_query_device_status_reg(s, kxcmp_OPER_COND_REG, &i32); },
     {"STAT:OPER:COND?", "*ESR?"}},
};

void PrintTo(const Commands& c, std::ostream* os) { *os << c.name; }

class CommandTest : public SessionTest, public ::testing::WithParamInterface<Commands> {};

TEST_P(CommandTest, WritesExactlyTheseBytes) {
    const Commands& c = GetParam();
    EXPECT_EQ(c.call(session), c.status);
    EXPECT_EQ(traffic(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, CommandTest, ::testing::ValuesIn(kCommands),
                         [](const ::testing::TestParamInfo<Commands>& param_info) { return std::string(param_info.param.name); });

TEST_F(SessionTest, RegisterInterfaceQueriesFollowTheSwitches) {
    struct Case {
        const char* pseudo;
        const char* reg_enable;
        Texts expected;
    };
    const Case cases[] = {
        {"0\n", "1\n", {"INHOUSE:PSEUDO?", "*ESR?"}},
        {"1\n", "0\n", {"INHOUSE:PSEUDO?", "*ESR?", "INHOUSE:REG_ENABLE?", "*ESR?", "INHOUSE:CLEAR_LATCH?", "*ESR?"}},
        {"1\n",
         "1\n",
         {"INHOUSE:PSEUDO?", "*ESR?", "INHOUSE:REG_ENABLE?", "*ESR?", "INHOUSE:REGINT?", "*ESR?", "INHOUSE:CLEAR_LATCH?",
          "*ESR?"}},
    };
    for (const Case& c : cases) {
        force_reply("INHOUSE:PSEUDO?", c.pseudo);
        force_reply("INHOUSE:REG_ENABLE?", c.reg_enable);
        kxsim_traffic_clear();
        ViUInt16 a = 0, b = 0, i = 0, l = 0;
        EXPECT_EQ(kxcmp_query_reg_interface(session, &a, &b, &i, &l), VI_SUCCESS);
        EXPECT_EQ(traffic(), c.expected);
        kxsim_clear_faults();
    }
}

}  // namespace
}  // namespace drvt
