/* KX720 comparator and interrupt module: instrument driver.
 *
 * Every function returns a ViStatus: VI_SUCCESS (0), a VISA status passed on
 * unchanged, or one of the codes below. Texts come back in caller-owned
 * arrays: a reply field can be 1024 characters long, so give 1025 bytes to
 * every text out-parameter (256 to kxcmp_error_message).
 *
 * The session that kxcmp_init returns is the VISA session itself; the module
 * holds every setting. Calls on one session must not overlap (each exchange
 * is a command followed by its reply); the command-log switch is
 * process-wide. */
#ifndef KXCMP_H
#define KXCMP_H

#include "visa_types.h"

#if defined(KXCMP_EXPORTS)
#define KXCMP_API __attribute__((visibility("default")))
#else
#define KXCMP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Channel input range */
#define kxcmp_10VOLTS_RANGE 0
#define kxcmp_100VOLTS_RANGE 1
/* Register selector of kxcmp_read_data */
#define kxcmp_READ_RAW_DATA 0
#define kxcmp_READ_COND_DATA 1
/* Channel and interrupt-output polarity */
#define kxcmp_INVERTED_POLARITY 0
#define kxcmp_NORMAL_POLARITY 1
/* Command-log switch */
#define kxcmp_SCPI_LOG 0
#define kxcmp_NO_SCPI_LOG 1
/* Selector of kxcmp_query_device_status_reg */
#define kxcmp_STB_REG 0
#define kxcmp_ESR_REG 1
#define kxcmp_SRE_REG 2
#define kxcmp_ESE_REG 3
#define kxcmp_OPER_ENAB_REG 4
#define kxcmp_OPER_COND_REG 5

/* Room for kxcmp_scan_chassis: one entry per KX720 in the system. A VXI
 * interface has 256 logical addresses, so kxcmp_MAX_MODULES_PER_INTERFACE
 * entries per VXI interface always suffice. */
#define kxcmp_MAX_MODULES_PER_INTERFACE 256

/* Instrument-specific status codes */
#define kxcmp_ERROR_INVALID_MANF_ID ((ViStatus)0xBFFC0800)
#define kxcmp_ERROR_INVALID_MODEL_CODE ((ViStatus)0xBFFC0801)
#define kxcmp_ERROR_INVALID_RESPONSE ((ViStatus)0xBFFC0802)
#define kxcmp_ERROR_DEVICE_NOT_READY ((ViStatus)0xBFFC0803)
#define kxcmp_ERROR_INSTRUMENT_ERROR ((ViStatus)0xBFFC0804)
#define kxcmp_ERROR_OPENING_LOG ((ViStatus)0xBFFC0806)
#define kxcmp_ERROR_CLOSING_LOG ((ViStatus)0xBFFC0807)
#define kxcmp_ERROR_UNSUCCESSFUL_WRITE ((ViStatus)0xBFFC0808)
#define kxcmp_ERROR_LOW_RESOURCES ((ViStatus)0xBFFC0809)
#define kxcmp_ERROR_END_OF_LOG ((ViStatus)0xBFFC0810)
#define kxcmp_ERROR_SET_INTERRUPT_POLARITY ((ViStatus)0xBFFC0811)
#define kxcmp_ERROR_SET_DEBOUNCE ((ViStatus)0xBFFC0812)
#define kxcmp_ERROR_MASK_CHANNELS ((ViStatus)0xBFFC0813)
#define kxcmp_ERROR_SET_CHANNELS ((ViStatus)0xBFFC0814)
#define kxcmp_ERROR_QUERY_LATCHED ((ViStatus)0xBFFC0815)
#define kxcmp_ERROR_READ_RAW ((ViStatus)0xBFFC0816)
#define kxcmp_ERROR_READ_CONDITIONED ((ViStatus)0xBFFC0817)
/* Front-panel build only */
#define kxcmp_ERROR_NO_WS_COMMAND ((ViStatus)0xBFFC0818)
#define kxcmp_ERROR_WS_LENGTH ((ViStatus)0xBFFC0819)
#define kxcmp_ERROR_NO_DESCRIPTOR ((ViStatus)0xBFFC081B)
#define kxcmp_ERROR_INVALID_ID_QUERY ((ViStatus)0xBFFC081C)
#define kxcmp_ERROR_INVALID_RESET ((ViStatus)0xBFFC081D)
#define kxcmp_ERROR_INVALID_CHANNEL_MASK ((ViStatus)0xBFFC081E)
#define kxcmp_ERROR_INVALID_NUM_CHANNELS ((ViStatus)0xBFFC081F)
#define kxcmp_ERROR_INVALID_CHANNEL ((ViStatus)0xBFFC0820)
#define kxcmp_ERROR_INVALID_THRESHOLD ((ViStatus)0xBFFC0821)
#define kxcmp_ERROR_INVALID_CHANNEL_POLARITY ((ViStatus)0xBFFC0822)
#define kxcmp_ERROR_INVALID_RANGE ((ViStatus)0xBFFC0823)
#define kxcmp_ERROR_INVALID_IRQ_POLARITY ((ViStatus)0xBFFC0824)
#define kxcmp_ERROR_INVALID_LIRQ_POLARITY ((ViStatus)0xBFFC0825)
#define kxcmp_ERROR_INVALID_DEBOUNCE ((ViStatus)0xBFFC0826)
#define kxcmp_ERROR_INVALID_REG_INTERFACE ((ViStatus)0xBFFC0827)
#define kxcmp_ERROR_INVALID_REG_MASK ((ViStatus)0xBFFC0828)
#define kxcmp_ERROR_INVALID_CLEAR_LATCH ((ViStatus)0xBFFC0829)
#define kxcmp_ERROR_INVALID_IACK_RESPONSE ((ViStatus)0xBFFC082A)
#define kxcmp_ERROR_MISSING_RESPONSE ((ViStatus)0xBFFC082B)
#define kxcmp_ERROR_INVALID_REGISTER_TYPE ((ViStatus)0xBFFC082C)
#define kxcmp_ERROR_NULL_REGISTER_QUERY ((ViStatus)0xBFFC082D)
#define kxcmp_ERROR_INVALID_SCPI_LOGGING ((ViStatus)0xBFFC082E)
#define kxcmp_ERROR_NULL_LATCHED_QUERY ((ViStatus)0xBFFC0830)
#define kxcmp_ERROR_NULL_IRQ_POLARITY_QUERY ((ViStatus)0xBFFC0831)
#define kxcmp_ERROR_NULL_LIRQ_POLARITY_QUERY ((ViStatus)0xBFFC0832)
#define kxcmp_ERROR_NULL_DEBOUNCE_QUERY ((ViStatus)0xBFFC0833)
#define kxcmp_ERROR_NULL_REG_INTERFACE_QUERY ((ViStatus)0xBFFC0834)
#define kxcmp_ERROR_NULL_REG_MASK_QUERY ((ViStatus)0xBFFC0835)
#define kxcmp_ERROR_NULL_CLEAR_LATCH_QUERY ((ViStatus)0xBFFC0836)
#define kxcmp_ERROR_NULL_REG_INTERFACE_TYPE_QUERY ((ViStatus)0xBFFC0837)
#define kxcmp_ERROR_INVALID_SRQ ((ViStatus)0xBFFC0838)
#define kxcmp_ERROR_INVALID_ESE ((ViStatus)0xBFFC0839)
#define kxcmp_ERROR_INVALID_OPER_ENABLE ((ViStatus)0xBFFC083A)
#define kxcmp_ERROR_NULL_OPC_QUERY ((ViStatus)0xBFFC083B)
#define kxcmp_ERROR_UNRECOGNIZED_STATUS_REG ((ViStatus)0xBFFC083C)
#define kxcmp_ERROR_NULL_STATUS_QUERY ((ViStatus)0xBFFC083D)

/* Session */
KXCMP_API ViStatus kxcmp_init(ViConstRsrc resource_name, ViBoolean id_query, ViBoolean reset,
                              ViPSession session);
KXCMP_API ViStatus kxcmp_close(ViSession session);

/* Utility */
KXCMP_API ViStatus kxcmp_reset(ViSession session);
KXCMP_API ViStatus kxcmp_self_test(ViSession session, ViPInt16 self_test_result, ViChar self_test_message[]);
/* error_message receives the entry's text field as the module sent it (quotes
 * and line end included); an entry without a text field gives "", one without
 * any field code 0 and "". */
KXCMP_API ViStatus kxcmp_error_query(ViSession session, ViPInt32 error_code, ViChar error_message[]);
KXCMP_API ViStatus kxcmp_revision_query(ViSession session, ViChar driver_revision[], ViChar instrument_revision[]);
KXCMP_API ViStatus kxcmp_direct_io(ViSession session, ViConstString command, ViChar response[]);
/* Writes one entry per KX720 found into each array (see
 * kxcmp_MAX_MODULES_PER_INTERFACE for their size); needs no session. */
KXCMP_API ViStatus kxcmp_scan_chassis(ViInt16 logical_address_list[], ViInt16 slot_list[], ViInt16 interface_list[],
                                      ViPInt16 module_count, ViPInt16 gpib_vxi);
/* message: room for 256 characters. */
KXCMP_API ViStatus kxcmp_error_message(ViSession session, ViStatus status_code, ViChar message[]);
/* log_file_path: at most 127 characters. */
KXCMP_API ViStatus kxcmp_enable_disable_SCPILog(ViInt16 logging, ViConstString log_file_path);

/* Channels (1 to 16) */
KXCMP_API ViStatus kxcmp_enable_disable_channels(ViSession session, ViUInt16 channel_mask, const ViInt16 channel_list[],
                                                 ViInt16 num_channels);
KXCMP_API ViStatus kxcmp_config_channels(ViSession session, const ViInt16 channel_list[], ViInt16 num_channels,
                                         const ViReal32 threshold_list[], const ViInt16 polarity_list[],
                                         const ViInt16 range_list[]);
KXCMP_API ViStatus kxcmp_query_channel_params(ViSession session, ViInt16 channel, ViPUInt16 channel_mask,
                                              ViPReal32 threshold, ViPInt16 polarity, ViPInt16 range);

/* Module settings */
KXCMP_API ViStatus kxcmp_config_interrupt_polarity(ViSession session, ViUInt16 irq_polarity,
                                                   ViUInt16 latched_irq_polarity);
KXCMP_API ViStatus kxcmp_query_interrupt_polarity(ViSession session, ViPUInt16 irq_polarity,
                                                  ViPUInt16 latched_irq_polarity);
KXCMP_API ViStatus kxcmp_config_debounce(ViSession session, ViReal64 debounce_time);
KXCMP_API ViStatus kxcmp_query_debounce(ViSession session, ViPReal64 debounce_time);
KXCMP_API ViStatus kxcmp_set_board_parameters(ViSession session, ViUInt16 irq_polarity, ViUInt16 latched_irq_polarity,
                                              ViReal64 debounce_time);
KXCMP_API ViStatus kxcmp_config_reg_interface(ViSession session, ViUInt16 reg_interface, ViUInt16 reg_mask,
                                              ViUInt16 iack_response, ViUInt16 clear_latch);
KXCMP_API ViStatus kxcmp_query_reg_interface(ViSession session, ViPUInt16 reg_interface, ViPUInt16 reg_mask,
                                             ViPUInt16 iack_response, ViPUInt16 clear_latch);

/* Readout */
KXCMP_API ViStatus kxcmp_read_data(ViSession session, ViInt16 register_type, ViPUInt16 register_value);
KXCMP_API ViStatus kxcmp_query_latched_reg(ViSession session, ViPUInt16 register_value);
KXCMP_API ViStatus kxcmp_setup_and_read_data(ViSession session, const ViInt16 channel_list[], ViInt16 num_channels,
                                             const ViReal32 threshold_list[], const ViInt16 polarity_list[],
                                             const ViInt16 range_list[], ViPUInt16 latched_data, ViPUInt16 raw_data,
                                             ViPUInt16 cond_data);

/* Status registers */
KXCMP_API ViStatus kxcmp_set_status_mask(ViSession session, ViInt16 sre_mask, ViInt16 ese_mask,
                                         ViInt16 oper_enable_mask);
KXCMP_API ViStatus kxcmp_set_oper_complete(ViSession session);
KXCMP_API ViStatus kxcmp_get_oper_complete(ViSession session, ViPInt16 opc_result);
KXCMP_API ViStatus kxcmp_clear_status_reg(ViSession session);
KXCMP_API ViStatus kxcmp_query_device_status_reg(ViSession session, ViInt16 status_register, ViPInt32 status_result);

#ifdef __cplusplus
}
#endif

#endif
