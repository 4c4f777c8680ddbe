/* KX720 comparator and interrupt module: instrument driver.
 *
 * Every function returns a ViStatus: VI_SUCCESS (0), a VISA status passed on
 * unchanged, or one of the codes below. Texts come back in caller-owned
 * arrays: a reply field can be 1024 characters long, so give
 * kxcmp_TEXT_SIZE (1025) bytes to every text out-parameter
 * (kxcmp_MESSAGE_SIZE, 256, to kxcmp_error_message).
 *
 * The session that kxcmp_init returns is the VISA session itself; the module
 * holds every setting.
 *
 * Threads. Open one session per module at a time: two sessions on one
 * module, in one process or in two, interleave their exchanges, so each may
 * take the other's reply as its own, and kxcmp_init's reset and device
 * clear destroy a reply the other is waiting for. Calls on one session must
 * not overlap (each exchange is a command followed by its reply); calls on
 * sessions to different modules may run in parallel threads. The command
 * log is process-wide and thread-safe: switching it while other threads send
 * never makes their calls fail, and every line is written whole.
 *
 * Two builds share this header. The library build (libkxcmp.so) refuses an
 * argument with VI_ERROR_PARAMETERn, n being the argument's position (the
 * session is 1); the front-panel build, linked into the soft front panel,
 * has a code of its own for nearly every argument. Below, "lib" and "fp"
 * name the two where they differ. Arguments are checked in the order each
 * function lists its codes, and nothing is sent before all of a function's
 * checks have passed, unless the function says otherwise. A session of 0
 * gives VI_ERROR_INV_OBJECT in both builds, before any other check.
 * Every out-parameter and list argument is checked for NULL before anything
 * is sent: lib refuses it with VI_ERROR_PARAMETERn; fp with the code the
 * function lists for it, else VI_ERROR_INV_PARAMETER.
 *
 * Exchanges. Every function that talks to the module does so in exchanges:
 * a command is written and then checked with "*ESR?"; a query is written,
 * its reply read, and then checked. A failed exchange gives, in this order:
 *   kxcmp_ERROR_DEVICE_NOT_READY    lib only: the module's Response register
 *                                   did not show it ready to take a command
 *                                   or to give a reply within 20 s (a read
 *                                   of it that fails is polled again, except
 *                                   VI_ERROR_INV_OBJECT, alias
 *                                   VI_ERROR_INV_SESSION, for a closed or
 *                                   unknown session, which is returned at
 *                                   once, as fp returns it);
 *   a VISA status                   the write or read failed (fp: a transfer
 *                                   not done in 5000 ms gives VI_ERROR_TMO);
 *   kxcmp_ERROR_UNSUCCESSFUL_WRITE  fewer bytes written than the command has;
 *   kxcmp_ERROR_OPENING_LOG, _LOW_RESOURCES, _END_OF_LOG, _CLOSING_LOG
 *                                   the command log is on and its line could
 *                                   not be written (the command was sent;
 *                                   a query's reply is still read, and not
 *                                   handed out, so the session stays in
 *                                   step for its next exchange);
 *   kxcmp_ERROR_INSTRUMENT_ERROR    the "*ESR?" reply has Query, Execution or
 *                                   Command Error set (Device-Dependent Error
 *                                   alone does not count).
 * "Exchange failures" below means these. A failed exchange ends the
 * function; the exchanges before it have had their effect on the module.
 *
 * Out-parameters. Unless a function says otherwise, each value is stored
 * only after its own exchange and check have passed, in both builds; after
 * a failure the values of the earlier exchanges are stored and the rest are
 * left as they were. Where the front-panel build stores a value before its
 * check, the function says so: there the value is written even when the
 * check then fails.
 *
 * With a vendor's VISA. This header includes our "visa_types.h" for the
 * VISA types and status codes it uses. A program that also uses its VISA
 * vendor's declarations includes the vendor's visa.h (or visatype.h) before
 * Kxcmp.h; visa_types.h then steps aside and the vendor's definitions,
 * which have the same names and sizes, are used. */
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

/* Channels are numbered 1 to kxcmp_NUM_CHANNELS. */
#define kxcmp_NUM_CHANNELS 16
/* Channel thresholds in volts, in either range; compared in single
 * precision. */
#define kxcmp_MIN_THRESHOLD (-10.0f)
#define kxcmp_MAX_THRESHOLD 9.96f
/* Debounce time in seconds: one step of 9.6 us up to 65536 steps. */
#define kxcmp_MIN_DEBOUNCE 9.6e-06
#define kxcmp_MAX_DEBOUNCE 0.6291456

/* The module's interrupts reach VISA as VI_EVENT_VXI_SIGP events. Bits 8 to
 * 14 of the event's Status/ID word (VI_ATTR_SIGP_STATUS_ID) carry a code;
 * bit 15 and the low byte (the module's logical address) are not part of
 * it. An input interrupt and the Request True event are the module's
 * interrupts; a signal with any other code is not. kxcmp_IS_INTERRUPT reads
 * its argument twice. */
#define kxcmp_INTERRUPT_CODE_MASK 0x7F00
#define kxcmp_INPUT_INTERRUPT_CODE 0x7B
#define kxcmp_REQUEST_TRUE_CODE 0x7D
#define kxcmp_STATUS_ID_CODE(status_id) (((status_id) & kxcmp_INTERRUPT_CODE_MASK) >> 8)
#define kxcmp_IS_INTERRUPT(status_id)                                \
    (kxcmp_STATUS_ID_CODE(status_id) == kxcmp_INPUT_INTERRUPT_CODE || \
     kxcmp_STATUS_ID_CODE(status_id) == kxcmp_REQUEST_TRUE_CODE)

/* Room for text out-parameters: a reply field can be 1024 characters long
 * and comes back terminated, so kxcmp_TEXT_SIZE bytes; kxcmp_error_message
 * writes at most kxcmp_MESSAGE_SIZE with its terminator. */
#define kxcmp_TEXT_SIZE 1025
#define kxcmp_MESSAGE_SIZE 256

/* The KX720 in its VXI configuration registers (12 bits each): what
 * kxcmp_init compares when asked to check the module's identity. */
#define kxcmp_MANUFACTURER_ID 0xD61
#define kxcmp_MODEL_CODE 0x2D0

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

/* ---- Session ---------------------------------------------------------- */

/* Opens a session to the KX720 at resource_name, optionally checks its
 * identity and resets it, and clears its interface.
 *   resource_name  a VISA resource name, e.g. "VXI0::24::INSTR"; not NULL
 *                  or empty.
 *   id_query       1: compare the manufacturer ID (0xD61) and model code
 *                  (0x2D0) in the VXI configuration registers; 0: do not.
 *   reset          1: send "*RST" and check it; 0: do not.
 *   session        receives the session; not NULL.
 * Returns, in order:
 *   lib VI_ERROR_PARAMETER1 / fp kxcmp_ERROR_NO_DESCRIPTOR     resource_name
 *   lib VI_ERROR_PARAMETER2 / fp kxcmp_ERROR_INVALID_ID_QUERY  id_query
 *   lib VI_ERROR_PARAMETER3 / fp kxcmp_ERROR_INVALID_RESET     reset
 *   lib VI_ERROR_PARAMETER4 / fp VI_ERROR_INV_PARAMETER        session NULL
 *   the VISA status of opening the resource manager or the resource, or of
 *   setting the I/O timeout (lib: infinite, the readiness wait bounds each
 *   transfer; fp: 5000 ms);
 *   identity: a VISA status reading an attribute, kxcmp_ERROR_INVALID_MANF_ID,
 *   kxcmp_ERROR_INVALID_MODEL_CODE (lib reads and compares the maker before
 *   it reads the model code; fp reads both, then compares);
 *   reset: exchange failures ("*RST"; fp checks the session first, as
 *   kxcmp_reset does);
 *   the VISA status of viClear.
 * *session: untouched after a refused argument or a failed opening of the
 * resource manager; 0 after any later failure, the new session being closed
 * again; the session on success. */
KXCMP_API ViStatus kxcmp_init(ViConstRsrc resource_name, ViBoolean id_query, ViBoolean reset,
                              ViPSession session);

/* Closes a session opened by kxcmp_init, and the VISA resource manager
 * kxcmp_init opened for it. Nothing is sent.
 * Returns VI_ERROR_INV_OBJECT for session 0; otherwise lib gives
 * VI_ERROR_CLOSING_FAILED when viClose fails and VI_SUCCESS when it does
 * not, fp gives viClose's own status (warnings included). When closing the
 * session fails for a reason other than VI_ERROR_INV_OBJECT, the resource
 * manager stays open, so that a second call can close both. Sessions still
 * open when the program exits are closed then. */
KXCMP_API ViStatus kxcmp_close(ViSession session);

/* ---- Utility ---------------------------------------------------------- */

/* Resets the module to its power-on settings.
 * Sends "*RST". Returns VI_ERROR_INV_OBJECT, then exchange failures. */
KXCMP_API ViStatus kxcmp_reset(ViSession session);

/* Runs the module's self-test and reports its result.
 *   self_test_result  receives the result (0: passed): a reply of 0..255
 *                     as sent, -1..-255 as its low 8 bits, any other number
 *                     (256, -256, 1e6, 0.5) 255, so that no failure reads
 *                     as 0.
 *   self_test_message receives "PASSED" or "FAILED"; room for 7 bytes.
 * Sends "*TST?"; lib then waits 5 s before it reads the reply, fp reads at
 * once within its 5000 ms timeout.
 * Returns, in order:
 *   VI_ERROR_INV_OBJECT;
 *   lib VI_ERROR_PARAMETER2 / fp VI_ERROR_INV_PARAMETER  self_test_result NULL
 *   lib VI_ERROR_PARAMETER3 / fp VI_ERROR_INV_PARAMETER  self_test_message NULL
 *   exchange failures;
 *   kxcmp_ERROR_INVALID_RESPONSE  the reply does not begin with a number
 *                                 (neither out-parameter is written).
 * lib stores both only after the check passed; fp stores both before the
 * check, so they hold the reply's result when the check then fails. */
KXCMP_API ViStatus kxcmp_self_test(ViSession session, ViPInt16 self_test_result, ViChar self_test_message[]);

/* Reads the oldest entry of the module's error queue.
 *   error_code     receives the entry's number (0: the queue was empty); a
 *                  number beyond the 32-bit range saturates to INT32_MIN or
 *                  INT32_MAX, so that no error reads as 0.
 *   error_message  receives the entry's text field as the module sent it
 *                  (quotes and line end included); 1025 bytes.
 * An entry without a text field gives ""; one without any field code 0
 * and "". Sends "*ESR?" first and ignores its result, which clears an error
 * flagged before this call, then "SYST:ERR?" and its check.
 * Returns, in order:
 *   VI_ERROR_INV_OBJECT;
 *   lib VI_ERROR_PARAMETER2 / fp VI_ERROR_INV_PARAMETER  error_code NULL
 *   lib VI_ERROR_PARAMETER3 / fp VI_ERROR_INV_PARAMETER  error_message NULL
 *   exchange failures of "SYST:ERR?".
 * lib stores both only after the check passed; fp stores both before it. */
KXCMP_API ViStatus kxcmp_error_query(ViSession session, ViPInt32 error_code, ViChar error_message[]);

/* Gives the driver's revision and the module's firmware revision.
 *   driver_revision      receives lib "1.3", fp "1.4"; 4 bytes or more.
 *   instrument_revision  receives the last comma-separated field of the
 *                        "*IDN?" reply, cut at its line feed; 1025 bytes.
 * Sends "*IDN?". Returns, in order:
 *   VI_ERROR_INV_OBJECT;
 *   lib VI_ERROR_PARAMETER2 / fp VI_ERROR_INV_PARAMETER  driver_revision NULL
 *   lib VI_ERROR_PARAMETER3 / fp VI_ERROR_INV_PARAMETER  instrument_revision
 *                                                        NULL
 *   exchange failures;
 *   kxcmp_ERROR_INVALID_RESPONSE  the reply has no field at all.
 * After a failure neither text is written (both builds). */
KXCMP_API ViStatus kxcmp_revision_query(ViSession session, ViChar driver_revision[], ViChar instrument_revision[]);

/* Sends any command text to the module and, for a query, returns its reply.
 *   command   sent unchanged; not NULL. Any "?" in it, even inside a quoted
 *             parameter, makes it a query whose reply is read.
 *   response  receives the reply cut at its line feed ("" for a command);
 *             1025 bytes; not NULL.
 * Returns, in order:
 *   VI_ERROR_INV_OBJECT;
 *   lib VI_ERROR_PARAMETER2 / fp kxcmp_ERROR_NO_WS_COMMAND      command NULL
 *   lib VI_ERROR_PARAMETER3 / fp kxcmp_ERROR_MISSING_RESPONSE   response NULL
 *   lib VI_ERROR_PARAMETER2 / fp kxcmp_ERROR_NO_WS_COMMAND      command ""
 *   exchange failures (the write, the read for a query, then "*ESR?").
 * response is set to "" once the pointers pass; a query's reply is stored
 * before the check in both builds, so it is there when the check fails. */
KXCMP_API ViStatus kxcmp_direct_io(ViSession session, ViConstString command, ViChar response[]);

/* Lists the KX720s of every VXI and GPIB-VXI interface; needs no session
 * and sends nothing to any module.
 *   logical_address_list, slot_list, interface_list
 *                 receive one entry per KX720 found, in the order VISA finds
 *                 them (see kxcmp_MAX_MODULES_PER_INTERFACE for their size).
 *   module_count  receives the number of entries.
 *   gpib_vxi      receives 0 when the first instrument found is on a VXI
 *                 interface, 1 when it is behind a GPIB-VXI controller.
 * Instruments of another maker or model, or whose identity cannot be read,
 * are skipped.
 * Returns lib VI_ERROR_PARAMETER1..5 / fp VI_ERROR_INV_PARAMETER for the
 * first argument that is NULL, before anything is opened; then the VISA
 * status of opening the resource manager, of the search
 * (VI_ERROR_RSRC_NFOUND when there is no VXI instrument at all: an empty
 * system is an error, not a count of 0), of opening an instrument or of
 * reading its logical address, slot or interface number.
 * *module_count is 0 from the start; after a failure the lists and the
 * count hold the modules found before it, and gpib_vxi is untouched when
 * the search failed. The same in both builds. */
KXCMP_API ViStatus kxcmp_scan_chassis(ViInt16 logical_address_list[], ViInt16 slot_list[], ViInt16 interface_list[],
                                      ViPInt16 module_count, ViPInt16 gpib_vxi);

/* Gives the text for a status code: the driver's own codes from the build's
 * table (a code the build does not have, or an unknown code in the
 * instrument range 0xBFFC0800..0xBFFC0FFE, gives "Unknown Error"); lib also
 * has "Error in Parameter n" for VI_ERROR_PARAMETER1..8; every other code is
 * VISA's description through session, or "Unknown Error" when VISA has
 * none.
 *   message  room for 256 characters.
 * Returns lib VI_ERROR_PARAMETER3 / fp VI_ERROR_INV_PARAMETER when message
 * is NULL; VI_SUCCESS otherwise. */
KXCMP_API ViStatus kxcmp_error_message(ViSession session, ViStatus status_code, ViChar message[]);

/* Switches the command log, which appends every command written to any
 * module as one line to a text file; process-wide.
 *   logging        kxcmp_SCPI_LOG (0): log into log_file_path, which is
 *                  created or emptied now; kxcmp_NO_SCPI_LOG (1): stop.
 *   log_file_path  at most 127 characters; read only when logging is 0.
 * Returns, in order:
 *   lib VI_ERROR_PARAMETER1 / fp kxcmp_ERROR_INVALID_SCPI_LOGGING  logging
 *   lib VI_ERROR_PARAMETER2 / fp kxcmp_ERROR_OPENING_LOG  path NULL or longer
 *                                                         than 127 characters
 *   kxcmp_ERROR_OPENING_LOG, kxcmp_ERROR_CLOSING_LOG  the file could not be
 *   created or closed: the path stays recorded and logging stays on. */
KXCMP_API ViStatus kxcmp_enable_disable_SCPILog(ViInt16 logging, ViConstString log_file_path);

/* ---- Channels (1 to kxcmp_NUM_CHANNELS) ------------------------------- */

/* Enables or disables the listed channels.
 *   channel_mask  1: enable, 0: disable.
 *   channel_list  num_channels channel numbers, 1..kxcmp_NUM_CHANNELS.
 *   num_channels  1..kxcmp_NUM_CHANNELS.
 * Returns, in order:
 *   VI_ERROR_INV_OBJECT;
 *   lib VI_ERROR_PARAMETER2 / fp kxcmp_ERROR_INVALID_CHANNEL_MASK  channel_mask
 *   lib VI_ERROR_PARAMETER4 / fp kxcmp_ERROR_INVALID_NUM_CHANNELS  num_channels
 *   lib VI_ERROR_PARAMETER3 / fp kxcmp_ERROR_INVALID_CHANNEL  channel_list
 *                                                NULL, or its first bad channel
 *   exchange failures.
 * Sends one command: "INP:MASK 1, (@3,4,16)". */
KXCMP_API ViStatus kxcmp_enable_disable_channels(ViSession session, ViUInt16 channel_mask, const ViInt16 channel_list[],
                                                 ViInt16 num_channels);

/* Sets threshold, polarity and input range of the listed channels.
 *   channel_list    num_channels channel numbers, 1..kxcmp_NUM_CHANNELS.
 *   num_channels    1..kxcmp_NUM_CHANNELS.
 *   threshold_list  volts, kxcmp_MIN_THRESHOLD..kxcmp_MAX_THRESHOLD (NaN
 *                   refused).
 *   polarity_list   kxcmp_INVERTED_POLARITY or kxcmp_NORMAL_POLARITY.
 *   range_list      kxcmp_10VOLTS_RANGE or kxcmp_100VOLTS_RANGE.
 * Returns, in order:
 *   VI_ERROR_INV_OBJECT;
 *   lib VI_ERROR_PARAMETER3 / fp kxcmp_ERROR_INVALID_NUM_CHANNELS  num_channels
 *   a list that is NULL, with the code of its entries below, in the order
 *   channel, threshold, polarity, range;
 *   then entry by entry, for the first entry with a bad value:
 *   lib VI_ERROR_PARAMETER2 / fp kxcmp_ERROR_INVALID_CHANNEL           channel
 *   lib VI_ERROR_PARAMETER4 / fp kxcmp_ERROR_INVALID_THRESHOLD         threshold
 *   lib VI_ERROR_PARAMETER5 / fp kxcmp_ERROR_INVALID_CHANNEL_POLARITY  polarity
 *   lib VI_ERROR_PARAMETER6 / fp kxcmp_ERROR_INVALID_RANGE             range
 *   exchange failures.
 * Sends one command per channel, in list order, the threshold with six
 * decimals: "INP:OFFS -2.500000, (@5);POL NORM, (@5);RANG 100, (@5)"
 * (polarity INV or NORM, range 10 or 100). A failed command ends the call;
 * the channels before it are configured. */
KXCMP_API ViStatus kxcmp_config_channels(ViSession session, const ViInt16 channel_list[], ViInt16 num_channels,
                                         const ViReal32 threshold_list[], const ViInt16 polarity_list[],
                                         const ViInt16 range_list[]);

/* Reads the settings of one channel.
 *   channel       1..kxcmp_NUM_CHANNELS.
 *   channel_mask  receives 1 when the channel is enabled, 0 when not.
 *   threshold     receives the threshold in volts.
 *   polarity      receives kxcmp_NORMAL_POLARITY for a reply "NORM",
 *                 kxcmp_INVERTED_POLARITY for anything else.
 *   range         receives kxcmp_10VOLTS_RANGE for a reply "10",
 *                 kxcmp_100VOLTS_RANGE for anything else.
 * Returns, in order:
 *   VI_ERROR_INV_OBJECT;
 *   lib VI_ERROR_PARAMETER2 / fp kxcmp_ERROR_INVALID_CHANNEL           channel
 *   lib VI_ERROR_PARAMETER3 / fp kxcmp_ERROR_INVALID_CHANNEL_MASK      NULL
 *   lib VI_ERROR_PARAMETER4 / fp kxcmp_ERROR_INVALID_THRESHOLD         NULL
 *   lib VI_ERROR_PARAMETER5 / fp kxcmp_ERROR_INVALID_CHANNEL_POLARITY  NULL
 *   lib VI_ERROR_PARAMETER6 / fp kxcmp_ERROR_INVALID_RANGE             NULL
 *   exchange failures.
 * Sends, for channel 5: "INP:MASK? 5", "INP:OFFS? 5", "INP:POL? 5",
 * "INP:RANG? 5", each checked before its value is stored (both builds). */
KXCMP_API ViStatus kxcmp_query_channel_params(ViSession session, ViInt16 channel, ViPUInt16 channel_mask,
                                              ViPReal32 threshold, ViPInt16 polarity, ViPInt16 range);

/* ---- Module settings -------------------------------------------------- */

/* Sets the polarity of the interrupt output and of the latched interrupt
 * output.
 *   irq_polarity, latched_irq_polarity  kxcmp_INVERTED_POLARITY or
 *                                       kxcmp_NORMAL_POLARITY.
 * Returns, in order:
 *   VI_ERROR_INV_OBJECT;
 *   lib VI_ERROR_PARAMETER2 / fp kxcmp_ERROR_INVALID_IRQ_POLARITY   irq
 *   lib VI_ERROR_PARAMETER3 / fp kxcmp_ERROR_INVALID_LIRQ_POLARITY  latched
 *   exchange failures.
 * Sends one command: "OUTP:POL:EXT:LATC NORM;:OUTP:POL:EXT:INT INV". */
KXCMP_API ViStatus kxcmp_config_interrupt_polarity(ViSession session, ViUInt16 irq_polarity,
                                                   ViUInt16 latched_irq_polarity);

/* Reads the two interrupt-output polarities.
 *   irq_polarity, latched_irq_polarity  receive kxcmp_NORMAL_POLARITY for
 *                                       a reply "NORM", otherwise
 *                                       kxcmp_INVERTED_POLARITY.
 * Returns, in order:
 *   VI_ERROR_INV_OBJECT;
 *   lib VI_ERROR_PARAMETER2 / fp kxcmp_ERROR_NULL_IRQ_POLARITY_QUERY   NULL
 *   lib VI_ERROR_PARAMETER3 / fp kxcmp_ERROR_NULL_LIRQ_POLARITY_QUERY  NULL
 *   exchange failures.
 * Sends "OUTP:POL:EXT:LATC?" (stored into latched_irq_polarity), then
 * "OUTP:POL:EXT:INT?" (into irq_polarity), each checked before it is
 * stored (both builds). */
KXCMP_API ViStatus kxcmp_query_interrupt_polarity(ViSession session, ViPUInt16 irq_polarity,
                                                  ViPUInt16 latched_irq_polarity);

/* Sets the input debounce time.
 *   debounce_time  seconds, kxcmp_MIN_DEBOUNCE..kxcmp_MAX_DEBOUNCE (NaN
 *                  refused).
 * Returns VI_ERROR_INV_OBJECT, lib VI_ERROR_PARAMETER2 / fp
 * kxcmp_ERROR_INVALID_DEBOUNCE, then exchange failures.
 * Sends the time with six decimals: "INP:DEB 0.000010". */
KXCMP_API ViStatus kxcmp_config_debounce(ViSession session, ViReal64 debounce_time);

/* Reads the debounce time in seconds.
 * Returns VI_ERROR_INV_OBJECT, lib VI_ERROR_PARAMETER2 / fp
 * kxcmp_ERROR_NULL_DEBOUNCE_QUERY for NULL, then exchange failures.
 * Sends "INP:DEB?"; the value is stored only after the check (both
 * builds). */
KXCMP_API ViStatus kxcmp_query_debounce(ViSession session, ViPReal64 debounce_time);

/* kxcmp_config_interrupt_polarity, then kxcmp_config_debounce, with the
 * same arguments and commands. It checks nothing itself: any failure of
 * the first step, a refused argument or invalid session included, gives
 * kxcmp_ERROR_SET_INTERRUPT_POLARITY, any of the second
 * kxcmp_ERROR_SET_DEBOUNCE (the polarities are then set). */
KXCMP_API ViStatus kxcmp_set_board_parameters(ViSession session, ViUInt16 irq_polarity, ViUInt16 latched_irq_polarity,
                                              ViReal64 debounce_time);

/* Sets the register-interface switches, a hierarchy: reg_mask and
 * clear_latch count only while reg_interface is 1, iack_response only
 * while reg_mask is 1 too. What lies below a switch that is 0 is neither
 * checked nor sent.
 *   reg_interface  1: the register interface is on; 0: off.
 *   reg_mask       1: the register mask is on; 0: off.
 *   iack_response  1 or 0 (sent inverted: the module's sense of this switch
 *                  is the opposite).
 *   clear_latch    1: reading clears the latched register; 0: it does not.
 * Returns, in order:
 *   VI_ERROR_INV_OBJECT;
 *   lib VI_ERROR_PARAMETER2 / fp kxcmp_ERROR_INVALID_REG_INTERFACE   reg_interface
 *   lib VI_ERROR_PARAMETER3 / fp kxcmp_ERROR_INVALID_REG_MASK        reg_mask
 *   lib VI_ERROR_PARAMETER5 / fp kxcmp_ERROR_INVALID_CLEAR_LATCH     clear_latch
 *   lib VI_ERROR_PARAMETER4 / fp kxcmp_ERROR_INVALID_IACK_RESPONSE   iack_response
 *   exchange failures.
 * Sends one command: "INHOUSE:PSEUDO 0", or with the interface on
 * "INHOUSE:PSEUDO 1;:INHOUSE:REG_ENABLE 1;:INHOUSE:CLEAR_LATCH 0" followed,
 * with the mask on, by ";:INHOUSE:REGINT 1" for iack_response 0. */
KXCMP_API ViStatus kxcmp_config_reg_interface(ViSession session, ViUInt16 reg_interface, ViUInt16 reg_mask,
                                              ViUInt16 iack_response, ViUInt16 clear_latch);

/* Reads the register-interface switches, following the same hierarchy:
 * only reg_interface is read while the interface is off, and iack_response
 * only while the mask is on; the others are then left untouched and their
 * pointers not checked.
 * Returns, in order:
 *   VI_ERROR_INV_OBJECT;
 *   lib VI_ERROR_PARAMETER2 / fp kxcmp_ERROR_NULL_REG_INTERFACE_QUERY  NULL
 *   exchange failures of "INHOUSE:PSEUDO?";
 *   lib VI_ERROR_PARAMETER3 / fp kxcmp_ERROR_NULL_REG_MASK_QUERY       NULL
 *   lib VI_ERROR_PARAMETER5 / fp kxcmp_ERROR_NULL_CLEAR_LATCH_QUERY    NULL
 *   exchange failures of "INHOUSE:REG_ENABLE?";
 *   lib VI_ERROR_PARAMETER4 / fp kxcmp_ERROR_NULL_REG_INTERFACE_TYPE_QUERY
 *                                                                   NULL
 *   exchange failures of "INHOUSE:REGINT?", then "INHOUSE:CLEAR_LATCH?".
 * The later pointer checks come after exchanges, so a refusal there follows
 * traffic. Each value is the reply's leading integer (iack_response
 * inverted: 0 for a reply 1, otherwise 1). fp stores reg_interface before
 * its check (lib after it); the other values are stored after their
 * checks in both builds. */
KXCMP_API ViStatus kxcmp_query_reg_interface(ViSession session, ViPUInt16 reg_interface, ViPUInt16 reg_mask,
                                             ViPUInt16 iack_response, ViPUInt16 clear_latch);

/* ---- Readout ---------------------------------------------------------- */

/* Reads the raw or the conditioned input register (bit k: channel k + 1).
 *   register_type   kxcmp_READ_RAW_DATA or kxcmp_READ_COND_DATA.
 *   register_value  receives the register; not NULL.
 * Returns, in order:
 *   VI_ERROR_INV_OBJECT;
 *   lib VI_ERROR_PARAMETER2 / fp kxcmp_ERROR_INVALID_REGISTER_TYPE  type
 *   lib VI_ERROR_PARAMETER3 / fp kxcmp_ERROR_NULL_REGISTER_QUERY    NULL
 *   exchange failures.
 * Sends "FETC:RAW?" or "FETC:COND?". lib stores the value after the check,
 * fp before it. */
KXCMP_API ViStatus kxcmp_read_data(ViSession session, ViInt16 register_type, ViPUInt16 register_value);

/* Reads the latched input register (bit k: channel k + 1). Reading clears
 * it only when the register interface's clear-latch switch is on.
 * Returns VI_ERROR_INV_OBJECT, lib VI_ERROR_PARAMETER2 / fp
 * kxcmp_ERROR_NULL_LATCHED_QUERY for NULL, then exchange failures.
 * Sends "FETCH:LATC?"; the value is stored after the check (both builds). */
KXCMP_API ViStatus kxcmp_query_latched_reg(ViSession session, ViPUInt16 register_value);

/* A whole measurement: kxcmp_reset, kxcmp_enable_disable_channels with
 * mask 1, kxcmp_config_channels, kxcmp_query_latched_reg and kxcmp_read_data
 * for the raw and the conditioned register, with the commands and ranges of
 * those functions. It checks nothing itself. Returns kxcmp_reset's own
 * status when the reset fails, then for a failure of each later step, of
 * whatever cause: kxcmp_ERROR_MASK_CHANNELS, kxcmp_ERROR_SET_CHANNELS,
 * kxcmp_ERROR_QUERY_LATCHED, kxcmp_ERROR_READ_RAW,
 * kxcmp_ERROR_READ_CONDITIONED. The three out-parameters are stored as
 * those functions store them. */
KXCMP_API ViStatus kxcmp_setup_and_read_data(ViSession session, const ViInt16 channel_list[], ViInt16 num_channels,
                                             const ViReal32 threshold_list[], const ViInt16 polarity_list[],
                                             const ViInt16 range_list[], ViPUInt16 latched_data, ViPUInt16 raw_data,
                                             ViPUInt16 cond_data);

/* ---- Status registers ------------------------------------------------- */

/* Sets the Service Request Enable, Standard Event Status Enable and
 * operation status enable masks, each 0..255.
 * Returns, in order:
 *   VI_ERROR_INV_OBJECT;
 *   lib VI_ERROR_PARAMETER2 / fp kxcmp_ERROR_INVALID_SRQ          sre_mask
 *   lib VI_ERROR_PARAMETER3 / fp kxcmp_ERROR_INVALID_ESE          ese_mask
 *   lib VI_ERROR_PARAMETER4 / fp kxcmp_ERROR_INVALID_OPER_ENABLE  oper_enable_mask
 *   exchange failures.
 * Sends three commands, each checked: "*SRE 32", "*ESE 60",
 * "STAT:OPER:ENAB 1"; the masks before a failed one stay set. */
KXCMP_API ViStatus kxcmp_set_status_mask(ViSession session, ViInt16 sre_mask, ViInt16 ese_mask,
                                         ViInt16 oper_enable_mask);

/* Has the module set Operation Complete once its pending operations end.
 * Sends "*OPC". Returns VI_ERROR_INV_OBJECT, then exchange failures. */
KXCMP_API ViStatus kxcmp_set_oper_complete(ViSession session);

/* Reads the Operation Complete query's answer.
 *   opc_result  receives the reply's integer (1); not NULL.
 * Returns VI_ERROR_INV_OBJECT, lib VI_ERROR_PARAMETER2 / fp
 * kxcmp_ERROR_NULL_OPC_QUERY for NULL, then exchange failures.
 * Sends "*OPC?". lib stores after the check, fp before it. */
KXCMP_API ViStatus kxcmp_get_oper_complete(ViSession session, ViPInt16 opc_result);

/* Clears the status registers and the error queue.
 * Sends "*CLS". Returns VI_ERROR_INV_OBJECT, then exchange failures. */
KXCMP_API ViStatus kxcmp_clear_status_reg(ViSession session);

/* Reads one status register; its low 8 bits are stored.
 *   status_register  kxcmp_STB_REG ("*STB?"), kxcmp_ESR_REG ("*ESR?"),
 *                    kxcmp_SRE_REG ("*SRE?"), kxcmp_ESE_REG ("*ESE?"),
 *                    kxcmp_OPER_ENAB_REG ("STAT:OPER:ENAB?"),
 *                    kxcmp_OPER_COND_REG ("STAT:OPER:COND?").
 * Returns, in order:
 *   VI_ERROR_INV_OBJECT;
 *   lib VI_ERROR_PARAMETER2 / fp kxcmp_ERROR_UNRECOGNIZED_STATUS_REG  selector
 *   lib VI_ERROR_PARAMETER3 / fp kxcmp_ERROR_NULL_STATUS_QUERY        NULL
 *   exchange failures.
 * lib stores after the check, fp before it. */
KXCMP_API ViStatus kxcmp_query_device_status_reg(ViSession session, ViInt16 status_register, ViPInt32 status_result);

#ifdef __cplusplus
}
#endif

#endif
