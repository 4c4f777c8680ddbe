/* The standard VISA operations this system uses, each listed once as
 * X(name, parameter list, argument list), so that the C prototypes, the
 * binding's table of resolved pointers and the simulator's fault-injection
 * identifiers are generated from one list and cannot drift apart. */
#ifndef KX_VISA_OPERATIONS_H
#define KX_VISA_OPERATIONS_H

#include "visa_types.h"

/* What the system relies on from each (a negative status is a failure and is
 * passed on unchanged; positive statuses are successes with a remark):
 *
 *   viOpenDefaultRM  a new resource-manager session per call.
 *   viOpen           a session on a resource name (no lock, open timeout 0);
 *                    VI_ERROR_RSRC_NFOUND when the name does not resolve.
 *   viClose          releases a session, find list or event; closing a
 *                    resource manager closes everything opened through it.
 *   viSetAttribute   VI_ATTR_TMO_VALUE (ms or VI_TMO_INFINITE) for later
 *                    transfers; VI_ATTR_MAX_QUEUE_LENGTH before events are
 *                    enabled.
 *   viGetAttribute   16-bit VI_ATTR_MANF_ID, _MODEL_CODE, _SLOT, _VXI_LA,
 *                    _INTF_NUM; VI_ATTR_SIGP_STATUS_ID on an event.
 *   viFindRsrc       the first match of a VISA regular expression and a find
 *                    list; VI_ERROR_RSRC_NFOUND when nothing matches.
 *   viFindNext       the next name; VI_ERROR_RSRC_NFOUND when none is left.
 *   viWrite, viRead  one word-serial transfer and its byte count; END on the
 *                    last byte written; a read that fills the buffer first
 *                    returns VI_SUCCESS_MAX_CNT.
 *   viIn16           one 16-bit read in VI_A16_SPACE (the Response register
 *                    is at 0x0A).
 *   viClear          a device clear.
 *   viStatusDesc     a description in a 256-byte buffer; a non-zero status
 *                    when VISA has none.
 *   viEnableEvent, viDisableEvent, viDiscardEvents
 *                    VI_EVENT_VXI_SIGP queued (VI_QUEUE), no longer queued,
 *                    or the queue emptied.
 *   viWaitOnEvent    the oldest queued event as a new event object, or
 *                    VI_ERROR_TMO after the timeout in ms.
 */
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
