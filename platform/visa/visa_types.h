/* VISA types, status codes, attribute and event identifiers (VPP-4.3 names and
 * numbers), sized as 64-bit Linux VISA libraries size them: sessions, statuses,
 * attributes and 32-bit integers are 32 bits; attribute states and bus
 * addresses are 64 bits. Usable from C and C++.
 *
 * A program that also uses a vendor's VISA includes the vendor's visa.h (or
 * visatype.h) first: its types and codes are then the ones in force and this
 * header adds only what the vendor's headers did not define. */
#ifndef KX_VISA_TYPES_H
#define KX_VISA_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A vendor's visatype.h (visa.h includes it) came first: its typedefs stand. */
#ifndef __VISATYPE_HEADER__
typedef uint64_t ViUInt64;
typedef int64_t ViInt64;
typedef uint32_t ViUInt32;
typedef int32_t ViInt32;
typedef uint16_t ViUInt16;
typedef int16_t ViInt16;
typedef uint8_t ViUInt8;
typedef int8_t ViInt8;
typedef char ViChar;
typedef unsigned char ViByte;
typedef void* ViAddr;
typedef float ViReal32;
typedef double ViReal64;

typedef ViUInt64* ViPUInt64;
typedef ViInt64* ViPInt64;
typedef ViUInt32* ViPUInt32;
typedef ViInt32* ViPInt32;
typedef ViUInt16* ViPUInt16;
typedef ViInt16* ViPInt16;
typedef ViUInt8* ViPUInt8;
typedef ViInt8* ViPInt8;
typedef ViChar* ViPChar;
typedef ViByte* ViPByte;
typedef ViReal32* ViPReal32;
typedef ViReal64* ViPReal64;
typedef ViAddr* ViPAddr;

typedef ViUInt16 ViBoolean;
typedef ViBoolean* ViPBoolean;

typedef ViChar* ViString;
typedef const ViChar* ViConstString;
typedef ViString ViRsrc;
typedef ViConstString ViConstRsrc;
typedef ViByte* ViBuf;
typedef const ViByte* ViConstBuf;
typedef ViByte* ViPBuf;

typedef ViInt32 ViStatus;
typedef ViStatus* ViPStatus;

typedef ViUInt32 ViObject;
typedef ViObject* ViPObject;
typedef ViObject ViSession;
typedef ViSession* ViPSession;
typedef ViObject ViFindList;
typedef ViFindList* ViPFindList;
typedef ViObject ViEvent;
typedef ViEvent* ViPEvent;

typedef ViUInt32 ViAttr;
typedef ViUInt64 ViAttrState;
typedef ViUInt32 ViEventType;
typedef ViEventType* ViPEventType;
typedef ViUInt32 ViEventFilter;
typedef ViUInt32 ViAccessMode;
typedef ViUInt64 ViBusAddress;
typedef ViUInt64 ViBusSize;

#define VI_NULL 0
#define VI_TRUE 1
#define VI_FALSE 0
#endif /* __VISATYPE_HEADER__ */

/* A vendor's visa.h came first: its standard codes, attributes and constants
 * stand (the same numbers, spelled its own way). */
#ifndef __VISA_HEADER__

/* Completion and warning codes */
#define VI_SUCCESS ((ViStatus)0)
#define VI_SUCCESS_EVENT_EN ((ViStatus)0x3FFF0002)
#define VI_SUCCESS_EVENT_DIS ((ViStatus)0x3FFF0003)
#define VI_SUCCESS_QUEUE_EMPTY ((ViStatus)0x3FFF0004)
#define VI_SUCCESS_TERM_CHAR ((ViStatus)0x3FFF0005)
#define VI_SUCCESS_MAX_CNT ((ViStatus)0x3FFF0006)
#define VI_WARN_QUEUE_OVERFLOW ((ViStatus)0x3FFF000C)
#define VI_WARN_CONFIG_NLOADED ((ViStatus)0x3FFF0077)
#define VI_SUCCESS_DEV_NPRESENT ((ViStatus)0x3FFF007D)
#define VI_SUCCESS_QUEUE_NEMPTY ((ViStatus)0x3FFF0080)
#define VI_WARN_NULL_OBJECT ((ViStatus)0x3FFF0082)
#define VI_WARN_NSUP_ATTR_STATE ((ViStatus)0x3FFF0084)
#define VI_WARN_UNKNOWN_STATUS ((ViStatus)0x3FFF0085)
#define VI_WARN_NSUP_BUF ((ViStatus)0x3FFF0088)
#define VI_SUCCESS_NCHAIN ((ViStatus)0x3FFF0098)
#define VI_SUCCESS_NESTED_SHARED ((ViStatus)0x3FFF0099)
#define VI_SUCCESS_NESTED_EXCLUSIVE ((ViStatus)0x3FFF009A)

/* Error codes */
#define VI_ERROR_SYSTEM_ERROR ((ViStatus)0xBFFF0000)
#define VI_ERROR_INV_OBJECT ((ViStatus)0xBFFF000E)
#define VI_ERROR_RSRC_LOCKED ((ViStatus)0xBFFF000F)
#define VI_ERROR_INV_EXPR ((ViStatus)0xBFFF0010)
#define VI_ERROR_RSRC_NFOUND ((ViStatus)0xBFFF0011)
#define VI_ERROR_INV_RSRC_NAME ((ViStatus)0xBFFF0012)
#define VI_ERROR_INV_ACC_MODE ((ViStatus)0xBFFF0013)
#define VI_ERROR_TMO ((ViStatus)0xBFFF0015)
#define VI_ERROR_CLOSING_FAILED ((ViStatus)0xBFFF0016)
#define VI_ERROR_INV_DEGREE ((ViStatus)0xBFFF001B)
#define VI_ERROR_INV_JOB_ID ((ViStatus)0xBFFF001C)
#define VI_ERROR_NSUP_ATTR ((ViStatus)0xBFFF001D)
#define VI_ERROR_NSUP_ATTR_STATE ((ViStatus)0xBFFF001E)
#define VI_ERROR_ATTR_READONLY ((ViStatus)0xBFFF001F)
#define VI_ERROR_INV_LOCK_TYPE ((ViStatus)0xBFFF0020)
#define VI_ERROR_INV_ACCESS_KEY ((ViStatus)0xBFFF0021)
#define VI_ERROR_INV_EVENT ((ViStatus)0xBFFF0026)
#define VI_ERROR_INV_MECH ((ViStatus)0xBFFF0027)
#define VI_ERROR_HNDLR_NINSTALLED ((ViStatus)0xBFFF0028)
#define VI_ERROR_INV_HNDLR_REF ((ViStatus)0xBFFF0029)
#define VI_ERROR_INV_CONTEXT ((ViStatus)0xBFFF002A)
#define VI_ERROR_QUEUE_OVERFLOW ((ViStatus)0xBFFF002D)
#define VI_ERROR_NENABLED ((ViStatus)0xBFFF002F)
#define VI_ERROR_ABORT ((ViStatus)0xBFFF0030)
#define VI_ERROR_RAW_WR_PROT_VIOL ((ViStatus)0xBFFF0034)
#define VI_ERROR_RAW_RD_PROT_VIOL ((ViStatus)0xBFFF0035)
#define VI_ERROR_OUTP_PROT_VIOL ((ViStatus)0xBFFF0036)
#define VI_ERROR_INP_PROT_VIOL ((ViStatus)0xBFFF0037)
#define VI_ERROR_BERR ((ViStatus)0xBFFF0038)
#define VI_ERROR_IN_PROGRESS ((ViStatus)0xBFFF0039)
#define VI_ERROR_INV_SETUP ((ViStatus)0xBFFF003A)
#define VI_ERROR_QUEUE_ERROR ((ViStatus)0xBFFF003B)
#define VI_ERROR_ALLOC ((ViStatus)0xBFFF003C)
#define VI_ERROR_INV_MASK ((ViStatus)0xBFFF003D)
#define VI_ERROR_IO ((ViStatus)0xBFFF003E)
#define VI_ERROR_INV_FMT ((ViStatus)0xBFFF003F)
#define VI_ERROR_NSUP_FMT ((ViStatus)0xBFFF0041)
#define VI_ERROR_LINE_IN_USE ((ViStatus)0xBFFF0042)
#define VI_ERROR_NSUP_MODE ((ViStatus)0xBFFF0046)
#define VI_ERROR_SRQ_NOCCURRED ((ViStatus)0xBFFF004A)
#define VI_ERROR_INV_SPACE ((ViStatus)0xBFFF004E)
#define VI_ERROR_INV_OFFSET ((ViStatus)0xBFFF0051)
#define VI_ERROR_INV_WIDTH ((ViStatus)0xBFFF0052)
#define VI_ERROR_NSUP_OFFSET ((ViStatus)0xBFFF0054)
#define VI_ERROR_NSUP_VAR_WIDTH ((ViStatus)0xBFFF0055)
#define VI_ERROR_WINDOW_NMAPPED ((ViStatus)0xBFFF0057)
#define VI_ERROR_RESP_PENDING ((ViStatus)0xBFFF0059)
#define VI_ERROR_NLISTENERS ((ViStatus)0xBFFF005F)
#define VI_ERROR_NCIC ((ViStatus)0xBFFF0060)
#define VI_ERROR_NSYS_CNTLR ((ViStatus)0xBFFF0061)
#define VI_ERROR_NSUP_OPER ((ViStatus)0xBFFF0067)
#define VI_ERROR_INTR_PENDING ((ViStatus)0xBFFF0068)
#define VI_ERROR_ASRL_PARITY ((ViStatus)0xBFFF006A)
#define VI_ERROR_ASRL_FRAMING ((ViStatus)0xBFFF006B)
#define VI_ERROR_ASRL_OVERRUN ((ViStatus)0xBFFF006C)
#define VI_ERROR_TRIG_NMAPPED ((ViStatus)0xBFFF006E)
#define VI_ERROR_NSUP_ALIGN_OFFSET ((ViStatus)0xBFFF0070)
#define VI_ERROR_USER_BUF ((ViStatus)0xBFFF0071)
#define VI_ERROR_RSRC_BUSY ((ViStatus)0xBFFF0072)
#define VI_ERROR_NSUP_WIDTH ((ViStatus)0xBFFF0076)
#define VI_ERROR_INV_PARAMETER ((ViStatus)0xBFFF0078)
#define VI_ERROR_INV_PROT ((ViStatus)0xBFFF0079)
#define VI_ERROR_INV_SIZE ((ViStatus)0xBFFF007B)
#define VI_ERROR_WINDOW_MAPPED ((ViStatus)0xBFFF0080)
#define VI_ERROR_NIMPL_OPER ((ViStatus)0xBFFF0081)
#define VI_ERROR_INV_LENGTH ((ViStatus)0xBFFF0083)
#define VI_ERROR_INV_MODE ((ViStatus)0xBFFF0091)
#define VI_ERROR_SESN_NLOCKED ((ViStatus)0xBFFF009C)
#define VI_ERROR_MEM_NSHARED ((ViStatus)0xBFFF009D)
#define VI_ERROR_LIBRARY_NFOUND ((ViStatus)0xBFFF009E)
#define VI_ERROR_NSUP_INTR ((ViStatus)0xBFFF009F)
#define VI_ERROR_INV_LINE ((ViStatus)0xBFFF00A0)
#define VI_ERROR_FILE_ACCESS ((ViStatus)0xBFFF00A1)
#define VI_ERROR_FILE_IO ((ViStatus)0xBFFF00A2)
#define VI_ERROR_NSUP_LINE ((ViStatus)0xBFFF00A3)
#define VI_ERROR_NSUP_MECH ((ViStatus)0xBFFF00A4)
#define VI_ERROR_INTF_NUM_NCONFIG ((ViStatus)0xBFFF00A5)
#define VI_ERROR_CONN_LOST ((ViStatus)0xBFFF00A6)

#endif /* __VISA_HEADER__ */

/* Instrument-driver code space (VPP-3.4), also in a vendor's vpptype.h */
#ifndef __VPPTYPE_HEADER__
#define VI_ERROR_PARAMETER1 ((ViStatus)0xBFFC0001)
#define VI_ERROR_PARAMETER2 ((ViStatus)0xBFFC0002)
#define VI_ERROR_PARAMETER3 ((ViStatus)0xBFFC0003)
#define VI_ERROR_PARAMETER4 ((ViStatus)0xBFFC0004)
#define VI_ERROR_PARAMETER5 ((ViStatus)0xBFFC0005)
#define VI_ERROR_PARAMETER6 ((ViStatus)0xBFFC0006)
#define VI_ERROR_PARAMETER7 ((ViStatus)0xBFFC0007)
#define VI_ERROR_PARAMETER8 ((ViStatus)0xBFFC0008)
#define VI_INSTR_WARNING_OFFSET ((ViStatus)0x3FFC0800)
#define VI_INSTR_ERROR_OFFSET ((ViStatus)0xBFFC0800)
#endif /* __VPPTYPE_HEADER__ */

#ifndef __VISA_HEADER__

/* Attributes */
#define VI_ATTR_RSRC_CLASS ((ViAttr)0xBFFF0001)
#define VI_ATTR_RSRC_NAME ((ViAttr)0xBFFF0002)
#define VI_ATTR_RSRC_IMPL_VERSION ((ViAttr)0x3FFF0003)
#define VI_ATTR_RSRC_LOCK_STATE ((ViAttr)0x3FFF0004)
#define VI_ATTR_MAX_QUEUE_LENGTH ((ViAttr)0x3FFF0005)
#define VI_ATTR_USER_DATA ((ViAttr)0x3FFF0007)
#define VI_ATTR_SEND_END_EN ((ViAttr)0x3FFF0016)
#define VI_ATTR_TERMCHAR ((ViAttr)0x3FFF0018)
#define VI_ATTR_TMO_VALUE ((ViAttr)0x3FFF001A)
#define VI_ATTR_IO_PROT ((ViAttr)0x3FFF001C)
#define VI_ATTR_TERMCHAR_EN ((ViAttr)0x3FFF0038)
#define VI_ATTR_VXI_DEV_CLASS ((ViAttr)0x3FFF006C)
#define VI_ATTR_MAINFRAME_LA ((ViAttr)0x3FFF0070)
#define VI_ATTR_MANF_NAME ((ViAttr)0xBFFF0072)
#define VI_ATTR_MODEL_NAME ((ViAttr)0xBFFF0077)
#define VI_ATTR_RM_SESSION ((ViAttr)0x3FFF00C4)
#define VI_ATTR_VXI_LA ((ViAttr)0x3FFF00D5)
#define VI_ATTR_MANF_ID ((ViAttr)0x3FFF00D9)
#define VI_ATTR_MODEL_CODE ((ViAttr)0x3FFF00DF)
#define VI_ATTR_SLOT ((ViAttr)0x3FFF00E8)
#define VI_ATTR_RSRC_SPEC_VERSION ((ViAttr)0x3FFF0170)
#define VI_ATTR_INTF_TYPE ((ViAttr)0x3FFF0171)
#define VI_ATTR_RSRC_MANF_NAME ((ViAttr)0xBFFF0174)
#define VI_ATTR_RSRC_MANF_ID ((ViAttr)0x3FFF0175)
#define VI_ATTR_INTF_NUM ((ViAttr)0x3FFF0176)
#define VI_ATTR_USER_DATA_32 ((ViAttr)0x3FFF0007)
#define VI_ATTR_USER_DATA_64 ((ViAttr)0x3FFF000A)
#define VI_ATTR_DMA_ALLOW_EN ((ViAttr)0x3FFF001E)
#define VI_ATTR_RD_BUF_OPER_MODE ((ViAttr)0x3FFF002A)
#define VI_ATTR_RD_BUF_SIZE ((ViAttr)0x3FFF002B)
#define VI_ATTR_WR_BUF_OPER_MODE ((ViAttr)0x3FFF002D)
#define VI_ATTR_WR_BUF_SIZE ((ViAttr)0x3FFF002E)
#define VI_ATTR_SUPPRESS_END_EN ((ViAttr)0x3FFF0036)
#define VI_ATTR_DEST_ACCESS_PRIV ((ViAttr)0x3FFF0039)
#define VI_ATTR_DEST_BYTE_ORDER ((ViAttr)0x3FFF003A)
#define VI_ATTR_SRC_ACCESS_PRIV ((ViAttr)0x3FFF003C)
#define VI_ATTR_SRC_BYTE_ORDER ((ViAttr)0x3FFF003D)
#define VI_ATTR_SRC_INCREMENT ((ViAttr)0x3FFF0040)
#define VI_ATTR_DEST_INCREMENT ((ViAttr)0x3FFF0041)
#define VI_ATTR_WIN_ACCESS_PRIV ((ViAttr)0x3FFF0045)
#define VI_ATTR_WIN_BYTE_ORDER ((ViAttr)0x3FFF0047)
#define VI_ATTR_CMDR_LA ((ViAttr)0x3FFF006B)
#define VI_ATTR_WIN_BASE_ADDR_32 ((ViAttr)0x3FFF0098)
#define VI_ATTR_WIN_SIZE_32 ((ViAttr)0x3FFF009A)
#define VI_ATTR_WIN_BASE_ADDR_64 ((ViAttr)0x3FFF009B)
#define VI_ATTR_WIN_SIZE_64 ((ViAttr)0x3FFF009C)
#define VI_ATTR_MEM_BASE_32 ((ViAttr)0x3FFF00AD)
#define VI_ATTR_WIN_ACCESS ((ViAttr)0x3FFF00C3)
#define VI_ATTR_MEM_BASE_64 ((ViAttr)0x3FFF00D0)
#define VI_ATTR_MEM_SIZE_64 ((ViAttr)0x3FFF00D1)
#define VI_ATTR_MEM_SIZE_32 ((ViAttr)0x3FFF00DD)
#define VI_ATTR_MEM_SPACE ((ViAttr)0x3FFF00DE)
#define VI_ATTR_INTF_INST_NAME ((ViAttr)0xBFFF00E9)
#define VI_ATTR_IMMEDIATE_SERV ((ViAttr)0x3FFF0100)
#define VI_ATTR_TRIG_ID ((ViAttr)0x3FFF0177)
#define VI_ATTR_4882_COMPLIANT ((ViAttr)0x3FFF019F)
#define VI_ATTR_EVENT_TYPE ((ViAttr)0x3FFF4010)
#define VI_ATTR_SIGP_STATUS_ID ((ViAttr)0x3FFF4011)

/* Events and mechanisms */
#define VI_EVENT_IO_COMPLETION ((ViEventType)0x3FFF2009)
#define VI_EVENT_SERVICE_REQ ((ViEventType)0x3FFF200B)
#define VI_EVENT_VXI_SIGP ((ViEventType)0x3FFF2020)
#define VI_EVENT_VXI_VME_INTR ((ViEventType)0xBFFF2021)
#define VI_ALL_ENABLED_EVENTS ((ViEventType)0x3FFF7FFF)

#define VI_QUEUE ((ViUInt16)1)
#define VI_HNDLR ((ViUInt16)2)
#define VI_SUSPEND_HNDLR ((ViUInt16)4)
#define VI_ALL_MECH ((ViUInt16)0xFFFF)

/* Address spaces, timeouts, locks, interfaces */
#define VI_A16_SPACE ((ViUInt16)1)
#define VI_A24_SPACE ((ViUInt16)2)
#define VI_A32_SPACE ((ViUInt16)3)

#define VI_TMO_IMMEDIATE 0L
#define VI_TMO_INFINITE 0xFFFFFFFFUL

#define VI_NO_LOCK ((ViAccessMode)0)
#define VI_EXCLUSIVE_LOCK ((ViAccessMode)1)
#define VI_SHARED_LOCK ((ViAccessMode)2)
#define VI_LOAD_CONFIG ((ViAccessMode)4)

#define VI_FIND_BUFLEN 256

#define VI_ANY_HNDLR 0
#define VI_TRIG_SW (-1)
#define VI_TRIG_PROT_DEFAULT ((ViUInt16)0)
#define VI_TRIG_PROT_ON ((ViUInt16)1)
#define VI_TRIG_PROT_OFF ((ViUInt16)2)
#define VI_TRIG_PROT_SYNC ((ViUInt16)5)

#define VI_READ_BUF ((ViUInt16)1)
#define VI_WRITE_BUF ((ViUInt16)2)
#define VI_READ_BUF_DISCARD ((ViUInt16)4)
#define VI_WRITE_BUF_DISCARD ((ViUInt16)8)
#define VI_IO_IN_BUF ((ViUInt16)16)
#define VI_IO_OUT_BUF ((ViUInt16)32)
#define VI_IO_IN_BUF_DISCARD ((ViUInt16)64)
#define VI_IO_OUT_BUF_DISCARD ((ViUInt16)128)

#define VI_FLUSH_ON_ACCESS ((ViUInt16)1)
#define VI_FLUSH_WHEN_FULL ((ViUInt16)2)
#define VI_FLUSH_DISABLE ((ViUInt16)3)

#define VI_BIG_ENDIAN ((ViUInt16)0)
#define VI_LITTLE_ENDIAN ((ViUInt16)1)
#define VI_DATA_PRIV ((ViUInt16)0)
#define VI_BLCK_NPRIV ((ViUInt16)5)

#define VI_NMAPPED ((ViUInt16)1)
#define VI_USE_OPERS ((ViUInt16)2)
#define VI_DEREF_ADDR ((ViUInt16)3)

#define VI_PROT_NORMAL ((ViUInt16)1)
#define VI_PROT_FDC ((ViUInt16)2)

#define VI_VXI_CLASS_MEMORY ((ViUInt16)0)
#define VI_VXI_CLASS_EXTENDED ((ViUInt16)1)
#define VI_VXI_CLASS_MESSAGE ((ViUInt16)2)
#define VI_VXI_CLASS_REGISTER ((ViUInt16)3)
#define VI_VXI_CLASS_OTHER ((ViUInt16)4)

#define VI_UNKNOWN_LA (-1)

#define VI_INTF_GPIB 1
#define VI_INTF_VXI 2
#define VI_INTF_GPIB_VXI 3
#define VI_INTF_ASRL 4
#endif /* __VISA_HEADER__ */

#ifdef __cplusplus
}
#endif

#endif
