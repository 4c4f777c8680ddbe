/* The further standard VISA operations a complete VISA library offers for
 * message-based and register-based VXI / GPIB-VXI INSTR resources, beyond the
 * ones in visa_operations.h: resource names, locks, the status byte and
 * triggers, buffers and formatted I/O, register access, handlers. Listed as
 * X(name, parameter list) (operations returning ViStatus, a few of them
 * variadic) and as V(name, parameter list) (viPeek and viPoke, which return
 * nothing), so that the simulator's declarations and fault-injection
 * identifiers come from one list. The C prototypes are in visa_extra_api.h. */
#ifndef KX_VISA_EXTRA_OPERATIONS_H
#define KX_VISA_EXTRA_OPERATIONS_H

#include <stdarg.h>

#include "visa_operations.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef ViString ViKeyId;
typedef ViConstString ViConstKeyId;
typedef ViBusAddress* ViPBusAddress;
typedef ViUInt64 ViBusAddress64;
typedef ViBusAddress64* ViPBusAddress64;
typedef ViBusSize* ViPBusSize;
typedef ViUInt8* ViAUInt8;
typedef ViUInt16* ViAUInt16;
typedef ViUInt32* ViAUInt32;
typedef ViUInt64* ViAUInt64;
typedef va_list ViVAList;
typedef ViStatus (*ViHndlr)(ViSession vi, ViEventType event_type, ViEvent event, ViAddr user_handle);

#define KX_VISA_EXTRA_OPERATIONS(X)                                                                    \
    X(viParseRsrc, (ViSession rm, ViConstRsrc name, ViUInt16* intf_type, ViUInt16* intf_num))          \
    X(viParseRsrcEx, (ViSession rm, ViConstRsrc name, ViUInt16* intf_type, ViUInt16* intf_num,         \
                      ViChar rsrc_class[], ViChar expanded_name[], ViChar alias[]))                     \
    X(viLock, (ViSession vi, ViAccessMode lock_type, ViUInt32 timeout, ViConstKeyId requested_key,     \
               ViChar access_key[]))                                                                    \
    X(viUnlock, (ViSession vi))                                                                         \
    X(viReadSTB, (ViSession vi, ViPUInt16 status))                                                      \
    X(viAssertTrigger, (ViSession vi, ViUInt16 protocol))                                               \
    X(viFlush, (ViSession vi, ViUInt16 mask))                                                           \
    X(viSetBuf, (ViSession vi, ViUInt16 mask, ViUInt32 size))                                           \
    X(viBufWrite, (ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 written))                    \
    X(viBufRead, (ViSession vi, ViPBuf buf, ViUInt32 count, ViPUInt32 received))                        \
    X(viPrintf, (ViSession vi, ViConstString format, ...))                                              \
    X(viVPrintf, (ViSession vi, ViConstString format, ViVAList args))                                   \
    X(viSPrintf, (ViSession vi, ViPBuf buf, ViConstString format, ...))                                 \
    X(viVSPrintf, (ViSession vi, ViPBuf buf, ViConstString format, ViVAList args))                      \
    X(viScanf, (ViSession vi, ViConstString format, ...))                                               \
    X(viVScanf, (ViSession vi, ViConstString format, ViVAList args))                                    \
    X(viSScanf, (ViSession vi, ViConstBuf buf, ViConstString format, ...))                              \
    X(viVSScanf, (ViSession vi, ViConstBuf buf, ViConstString format, ViVAList args))                   \
    X(viQueryf, (ViSession vi, ViConstString write_format, ViConstString read_format, ...))             \
    X(viVQueryf, (ViSession vi, ViConstString write_format, ViConstString read_format, ViVAList args))  \
    X(viIn8, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt8 value))                       \
    X(viIn32, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt32 value))                     \
    X(viIn64, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt64 value))                     \
    X(viIn8Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViPUInt8 value))                   \
    X(viIn16Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViPUInt16 value))                 \
    X(viIn32Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViPUInt32 value))                 \
    X(viIn64Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViPUInt64 value))                 \
    X(viOut8, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt8 value))                       \
    X(viOut16, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt16 value))                     \
    X(viOut32, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt32 value))                     \
    X(viOut64, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt64 value))                     \
    X(viOut8Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt8 value))                   \
    X(viOut16Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt16 value))                 \
    X(viOut32Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt32 value))                 \
    X(viOut64Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt64 value))                 \
    X(viMoveIn8, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt8 buf))   \
    X(viMoveIn16, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt16 buf)) \
    X(viMoveIn32, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt32 buf)) \
    X(viMoveIn64, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt64 buf)) \
    X(viMoveIn8Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length, ViAUInt8 buf)) \
    X(viMoveIn16Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length, ViAUInt16 buf)) \
    X(viMoveIn32Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length, ViAUInt32 buf)) \
    X(viMoveIn64Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length, ViAUInt64 buf)) \
    X(viMoveOut8, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt8 buf))  \
    X(viMoveOut16, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt16 buf)) \
    X(viMoveOut32, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt32 buf)) \
    X(viMoveOut64, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt64 buf)) \
    X(viMoveOut8Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length, ViAUInt8 buf)) \
    X(viMoveOut16Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length, ViAUInt16 buf)) \
    X(viMoveOut32Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length, ViAUInt32 buf)) \
    X(viMoveOut64Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length, ViAUInt64 buf)) \
    X(viMapAddress, (ViSession vi, ViUInt16 space, ViBusAddress base, ViBusSize size, ViBoolean access,  \
                     ViAddr suggested, ViPAddr address))                                                \
    X(viUnmapAddress, (ViSession vi))                                                                   \
    X(viInstallHandler, (ViSession vi, ViEventType event_type, ViHndlr handler, ViAddr user_handle))    \
    X(viUninstallHandler, (ViSession vi, ViEventType event_type, ViHndlr handler, ViAddr user_handle))

#define KX_VISA_VOID_OPERATIONS(V)                             \
    V(viPeek8, (ViSession vi, ViAddr address, ViPUInt8 value))   \
    V(viPeek16, (ViSession vi, ViAddr address, ViPUInt16 value)) \
    V(viPeek32, (ViSession vi, ViAddr address, ViPUInt32 value)) \
    V(viPeek64, (ViSession vi, ViAddr address, ViPUInt64 value)) \
    V(viPoke8, (ViSession vi, ViAddr address, ViUInt8 value))    \
    V(viPoke16, (ViSession vi, ViAddr address, ViUInt16 value))  \
    V(viPoke32, (ViSession vi, ViAddr address, ViUInt32 value))  \
    V(viPoke64, (ViSession vi, ViAddr address, ViUInt64 value))

#ifdef __cplusplus
}
#endif

#endif
