// Every refused argument of every function: its code in each build, the order
// of the checks (the first failing argument wins), and nothing sent.
#include <cmath>
#include <limits>

#include "harness.h"

namespace drvt {
namespace {

// NaN compares false with everything, so a range check written as "below the minimum or above the
// maximum" would let it pass. The debounce_nan row catches that; in config_debounce_session it is
// a second wrong argument that must lose to the session.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// The same value as a float, because thresholds are passed as ViReal32.
const float kNaNf = std::numeric_limits<float>::quiet_NaN();

// One row of the table: a call with at least one bad argument and the status each build must
// return for it. RefusalTest runs the call and compares the result with the column for the build
// under test.
struct Refusal {
    // Becomes part of the test's name and is printed when the row fails, so two rows must not
    // share one.
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything. They work
    // with the session handed in, the shared buffers below and their own static arrays. Rows that
    // check the session ignore the parameter and pass 0 themselves.
    ViStatus (*call)(ViSession session);
    // Expected from the library build, where a refusal mostly names the position of the argument.
    ViStatus library;
    // Expected from the front-panel build, where a refusal mostly names the kind of argument,
    // whatever its position.
    ViStatus front_panel;
};

// Fills both columns of nearly every session row, since the two builds agree on a bad session. The
// exception is kxcmp_set_board_parameters, which reports its own interrupt polarity code even for
// a session of 0.
constexpr ViStatus kInv = VI_ERROR_INV_OBJECT;
// Stands only in the front-panel column. Several null pointers share it there, so in that build
// these rows cannot tell which argument was refused first; the library column can.
constexpr ViStatus kInvParam = VI_ERROR_INV_PARAMETER;
// The number is the argument's position counted from 1, with the session included. In
// kxcmp_config_channels the session is 1, the channel list 2 and the count 3, so a bad count gives
// P3. Functions without a session, such as kxcmp_scan_chassis, start with their first real
// argument at P1.
constexpr ViStatus P1 = VI_ERROR_PARAMETER1, P2 = VI_ERROR_PARAMETER2, P3 = VI_ERROR_PARAMETER3,
                   P4 = VI_ERROR_PARAMETER4, P5 = VI_ERROR_PARAMETER5, P6 = VI_ERROR_PARAMETER6;

// Valid lists for the channel functions.
const ViInt16 kCh[] = {1, 2, 3, 4};
// Ends with 9.96f, the largest threshold that counts as valid here; config_threshold_above takes
// the very next float and expects a refusal.
const ViReal32 kTh[] = {0.0f, 1.0f, -1.0f, 9.96f};
// Polarity and range are both switches of 0 or 1, so the rows use 2, 5 or -1 as bad entries.
const ViInt16 kPol[] = {0, 1, 0, 1};
const ViInt16 kRng[] = {1, 0, 1, 0};

// Shared targets for out-parameters that must not be null. Their contents are not looked at, so
// one variable may serve several parameters of the same call, as &i16 does in the scan rows.
// Whether a refused call leaves its targets alone is tested separately at the end.
ViUInt16 u16;
ViInt16 i16;
ViInt32 i32;
ViReal32 r32;
ViChar text[1100];
// Three separate lists, so that a scan row can replace exactly one of them by null and leave the
// others valid.
ViInt16 list_a[8], list_b[8], list_c[8];

// Shortens the rows below. It keeps the driver's argument order, with the count in third place, so
// the P numbers in the table still match the positions in the real call.
ViStatus config(ViSession s, const ViInt16* ch, ViInt16 n, const ViReal32* th, const ViInt16* pol, const ViInt16* rng) {
    return kxcmp_config_channels(s, ch, n, th, pol, rng);
}

// Rows with one bad argument pin down its code, and rows with several pin down the order of the
// checks. An example is enable_mask_before_count: mask 2 and count 0 are both wrong, and P2 shows
// that the mask was looked at first. When a check is added to the driver, add both kinds of row,
// and keep all other arguments valid in the first kind so that no other check can answer.
const Refusal kRefusals[] = {
    // A session of 0 is refused first, whatever else is wrong.
    {"reset_session", [](ViSession) { return kxcmp_reset(0); }, kInv, kInv},
    {"self_test_session", [](ViSession) { return kxcmp_self_test(0, &i16, text); }, kInv, kInv},
    {"error_query_session", [](ViSession) { return kxcmp_error_query(0, &i32, text); }, kInv, kInv},
    {"revision_session", [](ViSession) { return kxcmp_revision_query(0, text, text); }, kInv, kInv},
    {"enable_session", [](ViSession) { return kxcmp_enable_disable_channels(0, 2, kCh, 0); }, kInv, kInv},
    {"config_session", [](ViSession) { return config(0, kCh, 0, kTh, kPol, kRng); }, kInv, kInv},
    {"query_channel_session",
     [](ViSession) { return kxcmp_query_channel_params(0, 0, nullptr, nullptr, nullptr, nullptr); }, kInv, kInv},
    {"config_irq_session", [](ViSession) { return kxcmp_config_interrupt_polarity(0, 2, 2); }, kInv, kInv},
    {"query_irq_session", [](ViSession) { return kxcmp_query_interrupt_polarity(0, nullptr, nullptr); }, kInv, kInv},
    {"config_debounce_session", [](ViSession) { return kxcmp_config_debounce(0, kNaN); }, kInv, kInv},
    {"query_debounce_session", [](ViSession) { return kxcmp_query_debounce(0, nullptr); }, kInv, kInv},
    {"config_reg_session", [](ViSession) { return kxcmp_config_reg_interface(0, 2, 2, 2, 2); }, kInv, kInv},
    {"query_reg_session",
     [](ViSession) { return kxcmp_query_reg_interface(0, nullptr, nullptr, nullptr, nullptr); }, kInv, kInv},
    {"read_data_session", [](ViSession) { return kxcmp_read_data(0, 2, nullptr); }, kInv, kInv},
    {"latched_session", [](ViSession) { return kxcmp_query_latched_reg(0, nullptr); }, kInv, kInv},
    {"setup_session",
     [](ViSession) {
         // Besides the session, the count of 0 and the three null out-parameters are wrong too, so
         // any check made ahead of the session would show up as a different code.
         return kxcmp_setup_and_read_data(0, kCh, 0, kTh, kPol, kRng, nullptr, nullptr, nullptr);
     },
     kInv, kInv},
    {"status_mask_session", [](ViSession) { return kxcmp_set_status_mask(0, -1, -1, -1); }, kInv, kInv},
    {"set_opc_session", [](ViSession) { return kxcmp_set_oper_complete(0); }, kInv, kInv},
    {"get_opc_session", [](ViSession) { return kxcmp_get_oper_complete(0, nullptr); }, kInv, kInv},
    {"clear_status_session", [](ViSession) { return kxcmp_clear_status_reg(0); }, kInv, kInv},
    {"status_reg_session", [](ViSession) { return kxcmp_query_device_status_reg(0, 9, nullptr); }, kInv, kInv},
    {"direct_io_session", [](ViSession) { return kxcmp_direct_io(0, nullptr, nullptr); }, kInv, kInv},
    {"close_session", [](ViSession) { return kxcmp_close(0); }, kInv, kInv},
    {"set_board_session", [](ViSession) { return kxcmp_set_board_parameters(0, 0, 0, 0.001); },
     kxcmp_ERROR_SET_INTERRUPT_POLARITY, kxcmp_ERROR_SET_INTERRUPT_POLARITY},

    // Out-parameters for which the front-panel build has no code of its own.
    {"self_test_result_null", [](ViSession s) { return kxcmp_self_test(s, nullptr, text); }, P2, kInvParam},
    {"self_test_result_before_message", [](ViSession s) { return kxcmp_self_test(s, nullptr, nullptr); }, P2,
     kInvParam},
    {"self_test_message_null", [](ViSession s) { return kxcmp_self_test(s, &i16, nullptr); }, P3, kInvParam},
    {"error_code_null", [](ViSession s) { return kxcmp_error_query(s, nullptr, text); }, P2, kInvParam},
    {"error_code_before_message", [](ViSession s) { return kxcmp_error_query(s, nullptr, nullptr); }, P2, kInvParam},
    {"error_message_null", [](ViSession s) { return kxcmp_error_query(s, &i32, nullptr); }, P3, kInvParam},
    {"driver_revision_null", [](ViSession s) { return kxcmp_revision_query(s, nullptr, text); }, P2, kInvParam},
    {"driver_revision_before_instrument", [](ViSession s) { return kxcmp_revision_query(s, nullptr, nullptr); }, P2,
     kInvParam},
    {"instrument_revision_null", [](ViSession s) { return kxcmp_revision_query(s, text, nullptr); }, P3, kInvParam},
    {"status_text_null", [](ViSession s) { return kxcmp_error_message(s, VI_ERROR_TMO, nullptr); }, P3, kInvParam},
    {"status_text_null_driver_code",
     [](ViSession s) { return kxcmp_error_message(s, kxcmp_ERROR_INVALID_RESPONSE, nullptr); }, P3, kInvParam},
    {"scan_addresses_null", [](ViSession) { return kxcmp_scan_chassis(nullptr, list_b, list_c, &i16, &i16); }, P1,
     kInvParam},
    {"scan_addresses_before_others",
     [](ViSession) { return kxcmp_scan_chassis(nullptr, nullptr, nullptr, nullptr, nullptr); }, P1, kInvParam},
    {"scan_slots_null", [](ViSession) { return kxcmp_scan_chassis(list_a, nullptr, list_c, &i16, &i16); }, P2,
     kInvParam},
    {"scan_interfaces_null", [](ViSession) { return kxcmp_scan_chassis(list_a, list_b, nullptr, &i16, &i16); }, P3,
     kInvParam},
    {"scan_count_null", [](ViSession) { return kxcmp_scan_chassis(list_a, list_b, list_c, nullptr, &i16); }, P4,
     kInvParam},
    {"scan_gpib_vxi_null", [](ViSession) { return kxcmp_scan_chassis(list_a, list_b, list_c, &i16, nullptr); }, P5,
     kInvParam},

    // kxcmp_enable_disable_channels: mask, count, then the listed channels.
    {"enable_mask_2", [](ViSession s) { return kxcmp_enable_disable_channels(s, 2, kCh, 1); }, P2,
     kxcmp_ERROR_INVALID_CHANNEL_MASK},
    {"enable_mask_65535", [](ViSession s) { return kxcmp_enable_disable_channels(s, 65535, kCh, 1); }, P2,
     kxcmp_ERROR_INVALID_CHANNEL_MASK},
    {"enable_mask_before_count", [](ViSession s) { return kxcmp_enable_disable_channels(s, 2, kCh, 0); }, P2,
     kxcmp_ERROR_INVALID_CHANNEL_MASK},
    {"enable_count_0", [](ViSession s) { return kxcmp_enable_disable_channels(s, 1, kCh, 0); }, P4,
     kxcmp_ERROR_INVALID_NUM_CHANNELS},
    {"enable_count_17", [](ViSession s) { return kxcmp_enable_disable_channels(s, 1, kCh, 17); }, P4,
     kxcmp_ERROR_INVALID_NUM_CHANNELS},
    {"enable_count_negative", [](ViSession s) { return kxcmp_enable_disable_channels(s, 1, kCh, -1); }, P4,
     kxcmp_ERROR_INVALID_NUM_CHANNELS},
    {"enable_count_before_channels",
     [](ViSession s) {
         // The list has two entries while the count says 17. The count must therefore be refused
         // before the list is read, or the driver would run past the end of this array. The two
         // zeros are invalid channels as well, so a check of the entries first would answer P3
         // instead of P4.
         static const ViInt16 bad[] = {0, 0};
         return kxcmp_enable_disable_channels(s, 1, bad, 17);
     },
     P4, kxcmp_ERROR_INVALID_NUM_CHANNELS},
    {"enable_channel_0",
     [](ViSession s) {
         // The first entry is valid and the second is not, so a check that stops after index 0
         // would miss it.
         static const ViInt16 bad[] = {3, 0};
         return kxcmp_enable_disable_channels(s, 0, bad, 2);
     },
     P3, kxcmp_ERROR_INVALID_CHANNEL},
    {"enable_channel_17",
     [](ViSession s) {
         // One above 16, the highest channel, which the query_polarity_null row uses as a valid
         // one.
         static const ViInt16 bad[] = {17};
         return kxcmp_enable_disable_channels(s, 1, bad, 1);
     },
     P3, kxcmp_ERROR_INVALID_CHANNEL},
    {"enable_list_null", [](ViSession s) { return kxcmp_enable_disable_channels(s, 1, nullptr, 3); }, P3,
     kxcmp_ERROR_INVALID_CHANNEL},
    {"enable_count_before_null_list", [](ViSession s) { return kxcmp_enable_disable_channels(s, 1, nullptr, 0); },
     P4, kxcmp_ERROR_INVALID_NUM_CHANNELS},

    // kxcmp_config_channels: count, then per index channel, threshold,
    // polarity, range; every index is checked before anything is sent.
    {"config_count_0", [](ViSession s) { return config(s, kCh, 0, kTh, kPol, kRng); }, P3,
     kxcmp_ERROR_INVALID_NUM_CHANNELS},
    {"config_count_17", [](ViSession s) { return config(s, kCh, 17, kTh, kPol, kRng); }, P3,
     kxcmp_ERROR_INVALID_NUM_CHANNELS},
    {"config_count_before_null_lists", [](ViSession s) { return config(s, nullptr, 0, nullptr, nullptr, nullptr); },
     P3, kxcmp_ERROR_INVALID_NUM_CHANNELS},
    {"config_channels_null", [](ViSession s) { return config(s, nullptr, 1, nullptr, nullptr, nullptr); }, P2,
     kxcmp_ERROR_INVALID_CHANNEL},
    {"config_thresholds_null", [](ViSession s) { return config(s, kCh, 1, nullptr, nullptr, nullptr); }, P4,
     kxcmp_ERROR_INVALID_THRESHOLD},
    {"config_polarities_null", [](ViSession s) { return config(s, kCh, 1, kTh, nullptr, nullptr); }, P5,
     kxcmp_ERROR_INVALID_CHANNEL_POLARITY},
    {"config_ranges_null", [](ViSession s) { return config(s, kCh, 1, kTh, kPol, nullptr); }, P6,
     kxcmp_ERROR_INVALID_RANGE},
    {"config_null_lists_before_bad_entries",
     [](ViSession s) {
         // Channel 99 is invalid, yet the null range list is reported. The list pointers are all
         // tested before any entry is read; a driver that looked at the entries first would answer
         // P2 here.
         static const ViInt16 ch[] = {99};
         return config(s, ch, 1, kTh, kPol, nullptr);
     },
     P6, kxcmp_ERROR_INVALID_RANGE},
    {"config_channel_0",
     [](ViSession s) {
         // Channels count from 1, so 0 lies just below the valid range.
         static const ViInt16 ch[] = {0};
         return config(s, ch, 1, kTh, kPol, kRng);
     },
     P2, kxcmp_ERROR_INVALID_CHANNEL},
    {"config_channel_before_threshold",
     [](ViSession s) {
         // Channel and threshold are both wrong at index 0. P2 rather than P4 shows that the
         // channel of an index is checked before its threshold.
         static const ViInt16 ch[] = {17};
         static const ViReal32 th[] = {50.0f};
         return config(s, ch, 1, th, kPol, kRng);
     },
     P2, kxcmp_ERROR_INVALID_CHANNEL},
    {"config_threshold_above",
     [](ViSession s) {
         // The next float above the limit, about 9.960001, must be refused while 9.96f itself
         // stays valid. The limit has to be compared as a float: 9.96f is really about 9.96000004,
         // so a comparison in double against 9.96 would refuse the limit too.
         static const ViReal32 th[] = {std::nextafter(9.96f, 100.0f)};
         return config(s, kCh, 1, th, kPol, kRng);
     },
     P4, kxcmp_ERROR_INVALID_THRESHOLD},
    {"config_threshold_below",
     [](ViSession s) {
         // The closest float beyond -10, about -10.000001. A check with any tolerance at the lower
         // end would let it through.
         static const ViReal32 th[] = {std::nextafter(-10.0f, -100.0f)};
         return config(s, kCh, 1, th, kPol, kRng);
     },
     P4, kxcmp_ERROR_INVALID_THRESHOLD},
    {"config_threshold_nan",
     [](ViSession s) {
         // Neither "too low" nor "too high" is true for NaN, so the check must ask whether the
         // value lies inside the range and refuse it otherwise.
         static const ViReal32 th[] = {kNaNf};
         return config(s, kCh, 1, th, kPol, kRng);
     },
     P4, kxcmp_ERROR_INVALID_THRESHOLD},
    {"config_threshold_before_polarity",
     [](ViSession s) {
         // The limits are not symmetric: 10 is already too high, since the upper end is 9.96. The
         // polarity of 2 is wrong as well, and P4 shows that the threshold comes first.
         static const ViReal32 th[] = {10.0f};
         static const ViInt16 pol[] = {2};
         return config(s, kCh, 1, th, pol, kRng);
     },
     P4, kxcmp_ERROR_INVALID_THRESHOLD},
    {"config_polarity_2",
     [](ViSession s) {
         // The bad polarity sits at index 1 behind a valid one, with a count of 2, so the check
         // has to go through the whole list.
         static const ViInt16 pol[] = {1, 2};
         return config(s, kCh, 2, kTh, pol, kRng);
     },
     P5, kxcmp_ERROR_INVALID_CHANNEL_POLARITY},
    {"config_polarity_before_range",
     [](ViSession s) {
         // Covers the value below the two valid ones, and together with the bad range shows that
         // polarity is checked before range.
         static const ViInt16 pol[] = {-1};
         static const ViInt16 rng[] = {2};
         return config(s, kCh, 1, kTh, pol, rng);
     },
     P5, kxcmp_ERROR_INVALID_CHANNEL_POLARITY},
    {"config_range_at_index_3",
     [](ViSession s) {
         // Only the last of four entries is bad. If the driver checked and sent one channel at a
         // time, three channels would already be set when the refusal came; the empty traffic
         // expected by RefusalTest rules that out.
         static const ViInt16 rng[] = {0, 1, 0, 2};
         return config(s, kCh, 4, kTh, kPol, rng);
     },
     P6, kxcmp_ERROR_INVALID_RANGE},
    {"config_index_0_range_before_index_1_channel",
     [](ViSession s) {
         // Index 0 has a bad range and index 1 a bad channel. Going index by index finds the range
         // first and gives P6; going list by list would find channel 99 first and give P2.
         static const ViInt16 ch[] = {1, 99};
         static const ViInt16 rng[] = {5, 0};
         return config(s, ch, 2, kTh, kPol, rng);
     },
     P6, kxcmp_ERROR_INVALID_RANGE},

    // kxcmp_query_channel_params: channel, then the four out-parameters.
    {"query_channel_0", [](ViSession s) { return kxcmp_query_channel_params(s, 0, &u16, &r32, &i16, &i16); }, P2,
     kxcmp_ERROR_INVALID_CHANNEL},
    {"query_channel_before_nulls",
     [](ViSession s) { return kxcmp_query_channel_params(s, 17, nullptr, nullptr, nullptr, nullptr); }, P2,
     kxcmp_ERROR_INVALID_CHANNEL},
    {"query_mask_null",
     [](ViSession s) { return kxcmp_query_channel_params(s, 1, nullptr, nullptr, nullptr, nullptr); }, P3,
     kxcmp_ERROR_INVALID_CHANNEL_MASK},
    {"query_threshold_null",
     [](ViSession s) { return kxcmp_query_channel_params(s, 1, &u16, nullptr, nullptr, nullptr); }, P4,
     kxcmp_ERROR_INVALID_THRESHOLD},
    {"query_polarity_null", [](ViSession s) { return kxcmp_query_channel_params(s, 16, &u16, &r32, nullptr, nullptr); },
     P5, kxcmp_ERROR_INVALID_CHANNEL_POLARITY},
    {"query_range_null", [](ViSession s) { return kxcmp_query_channel_params(s, 16, &u16, &r32, &i16, nullptr); }, P6,
     kxcmp_ERROR_INVALID_RANGE},

    // Interrupt polarity and debounce.
    {"irq_2", [](ViSession s) { return kxcmp_config_interrupt_polarity(s, 2, 0); }, P2,
     kxcmp_ERROR_INVALID_IRQ_POLARITY},
    {"irq_65535_before_latched", [](ViSession s) { return kxcmp_config_interrupt_polarity(s, 65535, 2); }, P2,
     kxcmp_ERROR_INVALID_IRQ_POLARITY},
    {"latched_2", [](ViSession s) { return kxcmp_config_interrupt_polarity(s, 1, 2); }, P3,
     kxcmp_ERROR_INVALID_LIRQ_POLARITY},
    {"latched_65535", [](ViSession s) { return kxcmp_config_interrupt_polarity(s, 0, 65535); }, P3,
     kxcmp_ERROR_INVALID_LIRQ_POLARITY},
    {"query_irq_null", [](ViSession s) { return kxcmp_query_interrupt_polarity(s, nullptr, nullptr); }, P2,
     kxcmp_ERROR_NULL_IRQ_POLARITY_QUERY},
    {"query_latched_irq_null", [](ViSession s) { return kxcmp_query_interrupt_polarity(s, &u16, nullptr); }, P3,
     kxcmp_ERROR_NULL_LIRQ_POLARITY_QUERY},
    {"debounce_9.5e-6", [](ViSession s) { return kxcmp_config_debounce(s, 9.5e-06); }, P2,
     kxcmp_ERROR_INVALID_DEBOUNCE},
    {"debounce_below_limit", [](ViSession s) { return kxcmp_config_debounce(s, std::nextafter(9.6e-06, 0.0)); }, P2,
     kxcmp_ERROR_INVALID_DEBOUNCE},
    {"debounce_0.63", [](ViSession s) { return kxcmp_config_debounce(s, 0.63); }, P2, kxcmp_ERROR_INVALID_DEBOUNCE},
    {"debounce_above_limit", [](ViSession s) { return kxcmp_config_debounce(s, std::nextafter(0.6291456, 1.0)); },
     P2, kxcmp_ERROR_INVALID_DEBOUNCE},
    {"debounce_nan", [](ViSession s) { return kxcmp_config_debounce(s, kNaN); }, P2, kxcmp_ERROR_INVALID_DEBOUNCE},
    {"debounce_infinite",
     [](ViSession s) { return kxcmp_config_debounce(s, std::numeric_limits<double>::infinity()); }, P2,
     kxcmp_ERROR_INVALID_DEBOUNCE},
    {"query_debounce_null", [](ViSession s) { return kxcmp_query_debounce(s, nullptr); }, P2,
     kxcmp_ERROR_NULL_DEBOUNCE_QUERY},
    {"set_board_irq_2", [](ViSession s) { return kxcmp_set_board_parameters(s, 2, 0, 0.001); },
     kxcmp_ERROR_SET_INTERRUPT_POLARITY, kxcmp_ERROR_SET_INTERRUPT_POLARITY},
    {"set_board_latched_2", [](ViSession s) { return kxcmp_set_board_parameters(s, 0, 2, kNaN); },
     kxcmp_ERROR_SET_INTERRUPT_POLARITY, kxcmp_ERROR_SET_INTERRUPT_POLARITY},

    // Register interface: what lies under a switch that is off is not checked.
    {"reg_interface_2", [](ViSession s) { return kxcmp_config_reg_interface(s, 2, 0, 0, 0); }, P2,
     kxcmp_ERROR_INVALID_REG_INTERFACE},
    {"reg_interface_65535", [](ViSession s) { return kxcmp_config_reg_interface(s, 65535, 9, 9, 9); }, P2,
     kxcmp_ERROR_INVALID_REG_INTERFACE},
    {"reg_mask_before_clear_latch", [](ViSession s) { return kxcmp_config_reg_interface(s, 1, 2, 0, 5); }, P3,
     kxcmp_ERROR_INVALID_REG_MASK},
    {"clear_latch_before_iack", [](ViSession s) { return kxcmp_config_reg_interface(s, 1, 1, 7, 5); }, P5,
     kxcmp_ERROR_INVALID_CLEAR_LATCH},
    {"clear_latch_with_mask_off", [](ViSession s) { return kxcmp_config_reg_interface(s, 1, 0, 7, 2); }, P5,
     kxcmp_ERROR_INVALID_CLEAR_LATCH},
    {"iack_2", [](ViSession s) { return kxcmp_config_reg_interface(s, 1, 1, 2, 0); }, P4,
     kxcmp_ERROR_INVALID_IACK_RESPONSE},
    {"query_reg_interface_null",
     [](ViSession s) { return kxcmp_query_reg_interface(s, nullptr, &u16, &u16, &u16); }, P2,
     kxcmp_ERROR_NULL_REG_INTERFACE_QUERY},

    // Readout.
    {"read_type_2", [](ViSession s) { return kxcmp_read_data(s, 2, &u16); }, P2, kxcmp_ERROR_INVALID_REGISTER_TYPE},
    {"read_type_-1_before_null", [](ViSession s) { return kxcmp_read_data(s, -1, nullptr); }, P2,
     kxcmp_ERROR_INVALID_REGISTER_TYPE},
    {"read_null", [](ViSession s) { return kxcmp_read_data(s, 1, nullptr); }, P3, kxcmp_ERROR_NULL_REGISTER_QUERY},
    {"latched_null", [](ViSession s) { return kxcmp_query_latched_reg(s, nullptr); }, P2,
     kxcmp_ERROR_NULL_LATCHED_QUERY},

    // Status registers.
    {"sre_-1", [](ViSession s) { return kxcmp_set_status_mask(s, -1, 0, 0); }, P2, kxcmp_ERROR_INVALID_SRQ},
    {"sre_256_before_others", [](ViSession s) { return kxcmp_set_status_mask(s, 256, 256, 256); }, P2,
     kxcmp_ERROR_INVALID_SRQ},
    {"ese_256", [](ViSession s) { return kxcmp_set_status_mask(s, 255, 256, 0); }, P3, kxcmp_ERROR_INVALID_ESE},
    {"oper_256", [](ViSession s) { return kxcmp_set_status_mask(s, 0, 0, 256); }, P4,
     kxcmp_ERROR_INVALID_OPER_ENABLE},
    {"get_opc_null", [](ViSession s) { return kxcmp_get_oper_complete(s, nullptr); }, P2, kxcmp_ERROR_NULL_OPC_QUERY},
    {"status_selector_6", [](ViSession s) { return kxcmp_query_device_status_reg(s, 6, &i32); }, P2,
     kxcmp_ERROR_UNRECOGNIZED_STATUS_REG},
    {"status_selector_-1_before_null", [](ViSession s) { return kxcmp_query_device_status_reg(s, -1, nullptr); }, P2,
     kxcmp_ERROR_UNRECOGNIZED_STATUS_REG},
    {"status_null", [](ViSession s) { return kxcmp_query_device_status_reg(s, 5, nullptr); }, P3,
     kxcmp_ERROR_NULL_STATUS_QUERY},

    // Command log switch.
    {"log_switch_2", [](ViSession) { return kxcmp_enable_disable_SCPILog(2, "x.log"); }, P1,
     kxcmp_ERROR_INVALID_SCPI_LOGGING},
    {"log_switch_-1", [](ViSession) { return kxcmp_enable_disable_SCPILog(-1, "x.log"); }, P1,
     kxcmp_ERROR_INVALID_SCPI_LOGGING},
    {"log_cmd_empty", [](ViSession) { return kxcmp_log_cmd(""); }, P1, kxcmp_ERROR_NO_WS_COMMAND},
};

// GoogleTest finds this function by the namespace of Refusal, so it must stay in the same one.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

// SessionTest is already a test fixture, so only the parameter interface is added;
// ::testing::TestWithParam would bring in a second Test base.
class RefusalTest : public SessionTest, public ::testing::WithParamInterface<Refusal> {};

// Runs once per row. The status alone would not prove an early refusal, because a driver could
// talk to the module first and return the same code afterwards; the checks that follow close that
// gap.
TEST_P(RefusalTest, RefusedWithItsCodeBeforeAnythingIsSent) {
    const Refusal& r = GetParam();
    EXPECT_EQ(r.call(session), by_build(r.library, r.front_panel));
    // Holds only if nothing done while the session was opened is still in the log when the test
    // body starts. Keep that in mind when changing the fixture.
    EXPECT_TRUE(traffic().empty());
    EXPECT_EQ(calls(KXSIM_OP_viWrite), 0u);
    EXPECT_EQ(calls(KXSIM_OP_viRead), 0u);
    // The scan functions take no session, so a late argument check could open a resource manager
    // without reading or writing anything. The two counts above would not notice that.
    EXPECT_EQ(calls(KXSIM_OP_viOpenDefaultRM), 0u);
}

// GoogleTest accepts only letters, digits and underscores in these names and wants each to be
// unique. Row names such as "debounce_9.5e-6" contain other characters, so they go through
// test_name first.
INSTANTIATE_TEST_SUITE_P(Table, RefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& param_info) { return test_name(param_info.param.name); });

// The low 16 bits of a flag decide: wider values never reach the module.
TEST_F(SessionTest, WrappedFlagsAreRefusedAndOutParametersStayUntouched) {
    // Each target starts with a different value, none of them a plausible answer, so a stray write
    // shows up and can be traced to its parameter.
    ViUInt16 mask = 0x1234;
    ViReal32 threshold = 42.0f;
    ViInt16 polarity = 77, range = 88;
    // All four pointers are valid here and only channel 0 is wrong, so a driver that cleared its
    // outputs on entry would be caught.
    EXPECT_EQ(kxcmp_query_channel_params(session, 0, &mask, &threshold, &polarity, &range),
              by_build(P2, kxcmp_ERROR_INVALID_CHANNEL));
    EXPECT_EQ(mask, 0x1234);
    EXPECT_EQ(threshold, 42.0f);
    EXPECT_EQ(polarity, 77);
    EXPECT_EQ(range, 88);
    ViUInt16 irq = 5, latched = 6;
    // The first pointer is valid and only the second is null. Both must be tested before the first
    // answer is stored, or irq would already have changed. kxcmp_query_reg_interface follows a
    // different rule and does store its first value before a later refusal.
    EXPECT_EQ(kxcmp_query_interrupt_polarity(session, &irq, nullptr), by_build(P3, kxcmp_ERROR_NULL_LIRQ_POLARITY_QUERY));
    EXPECT_EQ(irq, 5);
    EXPECT_EQ(latched, 6);
    EXPECT_TRUE(traffic().empty());
}

}  // namespace
}  // namespace drvt
