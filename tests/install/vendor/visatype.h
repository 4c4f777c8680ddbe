/* Stands in for a VISA vendor's visatype.h: the standard type names, spelled
 * as vendors spell them for 64-bit Linux, under the usual include guard. */
#ifndef __VISATYPE_HEADER__
#define __VISATYPE_HEADER__

typedef unsigned long long ViUInt64;
typedef signed long long ViInt64;
typedef unsigned int ViUInt32;
typedef signed int ViInt32;
typedef unsigned short ViUInt16;
typedef signed short ViInt16;
typedef unsigned char ViUInt8;
typedef signed char ViInt8;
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

#define VI_NULL (0)
#define VI_TRUE (1)
#define VI_FALSE (0)
#define _VI_ERROR (-2147483647L - 1)
#define VI_SUCCESS (0L)

#endif
