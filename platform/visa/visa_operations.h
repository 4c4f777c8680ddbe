/* The standard VISA operations this system uses, each listed once as
 * X(name, parameter list, argument list), so that the C prototypes, the
 * binding's table of resolved pointers and the simulator's fault-injection
 * identifiers are generated from one list and cannot drift apart. */
#ifndef KX_VISA_OPERATIONS_H
#define KX_VISA_OPERATIONS_H

#include "visa_types.h"

#define KX_VISA_OPERATIONS(X)                                                                     \
    X(viOpenDefaultRM, (ViPSession vi), (vi))                                                     \
    X(viOpen, (ViSession sesn, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout, ViPSession vi), \
      (sesn, name, mode, timeout, vi))                                                            \
    X(viClose, (ViObject vi), (vi))                                                               \
    X(viSetAttribute, (ViObject vi, ViAttr attr, ViAttrState value), (vi, attr, value))           \
    X(viGetAttribute, (ViObject vi, ViAttr attr, void* value), (vi, attr, value))                 \
    X(viFindRsrc, (ViSession sesn, ViConstString expr, ViPFindList list, ViPUInt32 count, ViChar desc[]), \
      (sesn, expr, list, count, desc))                                                            \
    X(viFindNext, (ViFindList list, ViChar desc[]), (list, desc))                                 \
    X(viWrite, (ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 written), (vi, buf, count, written)) \
    X(viRead, (ViSession vi, ViPBuf buf, ViUInt32 count, ViPUInt32 received), (vi, buf, count, received)) \
    X(viIn16, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt16 value), (vi, space, offset, value)) \
    X(viClear, (ViSession vi), (vi))                                                              \
    X(viStatusDesc, (ViObject vi, ViStatus status, ViChar desc[]), (vi, status, desc))            \
    X(viEnableEvent, (ViSession vi, ViEventType type, ViUInt16 mechanism, ViEventFilter context), \
      (vi, type, mechanism, context))                                                             \
    X(viDisableEvent, (ViSession vi, ViEventType type, ViUInt16 mechanism), (vi, type, mechanism)) \
    X(viDiscardEvents, (ViSession vi, ViEventType type, ViUInt16 mechanism), (vi, type, mechanism)) \
    X(viWaitOnEvent, (ViSession vi, ViEventType type, ViUInt32 timeout, ViPEventType out_type, ViPEvent out_event), \
      (vi, type, timeout, out_type, out_event))

#endif
