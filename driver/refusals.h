// The status each build returns for a refused argument, one row per function
// and parameter. The library build reports the argument's position
// (VI_ERROR_PARAMETERn, the session being parameter 1); the front-panel build
// has a code of its own for nearly every argument.
#pragma once

#include "kxcmp_internal.h"

namespace kxcmp {

struct Refusal {
    ViStatus library;
    ViStatus front_panel;
};

constexpr ViStatus refused(Refusal r) { return kFrontPanelBuild ? r.front_panel : r.library; }

// An argument for which the front-panel build has no code of its own: it
// takes VISA's.
constexpr Refusal with_visa_code(ViStatus library) { return {library, VI_ERROR_INV_PARAMETER}; }

namespace refusal {
// transport and log
inline constexpr Refusal ws_empty_command{VI_ERROR_PARAMETER2, kxcmp_ERROR_NO_WS_COMMAND};
inline constexpr Refusal ws_zero_length{VI_ERROR_PARAMETER3, kxcmp_ERROR_WS_LENGTH};
inline constexpr Refusal log_empty_command{VI_ERROR_PARAMETER1, kxcmp_ERROR_NO_WS_COMMAND};
inline constexpr Refusal log_switch{VI_ERROR_PARAMETER1, kxcmp_ERROR_INVALID_SCPI_LOGGING};
// A path that does not fit the 128-byte path field, or none at all.
inline constexpr Refusal log_path{VI_ERROR_PARAMETER2, kxcmp_ERROR_OPENING_LOG};
// Out-parameters of the utility functions and the scan.
inline constexpr Refusal self_test_result_out = with_visa_code(VI_ERROR_PARAMETER2);
inline constexpr Refusal self_test_message_out = with_visa_code(VI_ERROR_PARAMETER3);
inline constexpr Refusal error_code_out = with_visa_code(VI_ERROR_PARAMETER2);
inline constexpr Refusal error_message_out = with_visa_code(VI_ERROR_PARAMETER3);
inline constexpr Refusal driver_revision_out = with_visa_code(VI_ERROR_PARAMETER2);
inline constexpr Refusal instrument_revision_out = with_visa_code(VI_ERROR_PARAMETER3);
inline constexpr Refusal message_out = with_visa_code(VI_ERROR_PARAMETER3);
inline constexpr Refusal scan_addresses_out = with_visa_code(VI_ERROR_PARAMETER1);
inline constexpr Refusal scan_slots_out = with_visa_code(VI_ERROR_PARAMETER2);
inline constexpr Refusal scan_interfaces_out = with_visa_code(VI_ERROR_PARAMETER3);
inline constexpr Refusal scan_count_out = with_visa_code(VI_ERROR_PARAMETER4);
inline constexpr Refusal scan_gpib_vxi_out = with_visa_code(VI_ERROR_PARAMETER5);
// kxcmp_init
inline constexpr Refusal init_resource_name{VI_ERROR_PARAMETER1, kxcmp_ERROR_NO_DESCRIPTOR};
inline constexpr Refusal init_id_query{VI_ERROR_PARAMETER2, kxcmp_ERROR_INVALID_ID_QUERY};
inline constexpr Refusal init_reset{VI_ERROR_PARAMETER3, kxcmp_ERROR_INVALID_RESET};
// No variable to receive the session.
inline constexpr Refusal init_session_out = with_visa_code(VI_ERROR_PARAMETER4);
// kxcmp_direct_io
inline constexpr Refusal direct_command{VI_ERROR_PARAMETER2, kxcmp_ERROR_NO_WS_COMMAND};
inline constexpr Refusal direct_response{VI_ERROR_PARAMETER3, kxcmp_ERROR_MISSING_RESPONSE};
// kxcmp_enable_disable_channels; a list argument that is NULL takes the code
// of its entries, in this and the next function.
inline constexpr Refusal enable_mask{VI_ERROR_PARAMETER2, kxcmp_ERROR_INVALID_CHANNEL_MASK};
inline constexpr Refusal enable_channel{VI_ERROR_PARAMETER3, kxcmp_ERROR_INVALID_CHANNEL};
inline constexpr Refusal enable_count{VI_ERROR_PARAMETER4, kxcmp_ERROR_INVALID_NUM_CHANNELS};
// kxcmp_config_channels
inline constexpr Refusal config_channel{VI_ERROR_PARAMETER2, kxcmp_ERROR_INVALID_CHANNEL};
inline constexpr Refusal config_count{VI_ERROR_PARAMETER3, kxcmp_ERROR_INVALID_NUM_CHANNELS};
inline constexpr Refusal config_threshold{VI_ERROR_PARAMETER4, kxcmp_ERROR_INVALID_THRESHOLD};
inline constexpr Refusal config_polarity{VI_ERROR_PARAMETER5, kxcmp_ERROR_INVALID_CHANNEL_POLARITY};
inline constexpr Refusal config_range{VI_ERROR_PARAMETER6, kxcmp_ERROR_INVALID_RANGE};
// kxcmp_query_channel_params
inline constexpr Refusal query_channel{VI_ERROR_PARAMETER2, kxcmp_ERROR_INVALID_CHANNEL};
inline constexpr Refusal query_mask_out{VI_ERROR_PARAMETER3, kxcmp_ERROR_INVALID_CHANNEL_MASK};
inline constexpr Refusal query_threshold_out{VI_ERROR_PARAMETER4, kxcmp_ERROR_INVALID_THRESHOLD};
inline constexpr Refusal query_polarity_out{VI_ERROR_PARAMETER5, kxcmp_ERROR_INVALID_CHANNEL_POLARITY};
inline constexpr Refusal query_range_out{VI_ERROR_PARAMETER6, kxcmp_ERROR_INVALID_RANGE};
// interrupt polarity and debounce
inline constexpr Refusal irq_polarity{VI_ERROR_PARAMETER2, kxcmp_ERROR_INVALID_IRQ_POLARITY};
inline constexpr Refusal latched_irq_polarity{VI_ERROR_PARAMETER3, kxcmp_ERROR_INVALID_LIRQ_POLARITY};
inline constexpr Refusal irq_polarity_out{VI_ERROR_PARAMETER2, kxcmp_ERROR_NULL_IRQ_POLARITY_QUERY};
inline constexpr Refusal latched_irq_polarity_out{VI_ERROR_PARAMETER3, kxcmp_ERROR_NULL_LIRQ_POLARITY_QUERY};
inline constexpr Refusal debounce{VI_ERROR_PARAMETER2, kxcmp_ERROR_INVALID_DEBOUNCE};
inline constexpr Refusal debounce_out{VI_ERROR_PARAMETER2, kxcmp_ERROR_NULL_DEBOUNCE_QUERY};
// register interface
inline constexpr Refusal reg_interface{VI_ERROR_PARAMETER2, kxcmp_ERROR_INVALID_REG_INTERFACE};
inline constexpr Refusal reg_mask{VI_ERROR_PARAMETER3, kxcmp_ERROR_INVALID_REG_MASK};
inline constexpr Refusal iack_response{VI_ERROR_PARAMETER4, kxcmp_ERROR_INVALID_IACK_RESPONSE};
inline constexpr Refusal clear_latch{VI_ERROR_PARAMETER5, kxcmp_ERROR_INVALID_CLEAR_LATCH};
inline constexpr Refusal reg_interface_out{VI_ERROR_PARAMETER2, kxcmp_ERROR_NULL_REG_INTERFACE_QUERY};
inline constexpr Refusal reg_mask_out{VI_ERROR_PARAMETER3, kxcmp_ERROR_NULL_REG_MASK_QUERY};
inline constexpr Refusal iack_response_out{VI_ERROR_PARAMETER4, kxcmp_ERROR_NULL_REG_INTERFACE_TYPE_QUERY};
inline constexpr Refusal clear_latch_out{VI_ERROR_PARAMETER5, kxcmp_ERROR_NULL_CLEAR_LATCH_QUERY};
// readout
inline constexpr Refusal register_type{VI_ERROR_PARAMETER2, kxcmp_ERROR_INVALID_REGISTER_TYPE};
inline constexpr Refusal register_out{VI_ERROR_PARAMETER3, kxcmp_ERROR_NULL_REGISTER_QUERY};
inline constexpr Refusal latched_out{VI_ERROR_PARAMETER2, kxcmp_ERROR_NULL_LATCHED_QUERY};
// status registers
inline constexpr Refusal sre_mask{VI_ERROR_PARAMETER2, kxcmp_ERROR_INVALID_SRQ};
inline constexpr Refusal ese_mask{VI_ERROR_PARAMETER3, kxcmp_ERROR_INVALID_ESE};
inline constexpr Refusal oper_enable_mask{VI_ERROR_PARAMETER4, kxcmp_ERROR_INVALID_OPER_ENABLE};
inline constexpr Refusal opc_out{VI_ERROR_PARAMETER2, kxcmp_ERROR_NULL_OPC_QUERY};
inline constexpr Refusal status_selector{VI_ERROR_PARAMETER2, kxcmp_ERROR_UNRECOGNIZED_STATUS_REG};
inline constexpr Refusal status_out{VI_ERROR_PARAMETER3, kxcmp_ERROR_NULL_STATUS_QUERY};
}  // namespace refusal

}  // namespace kxcmp
