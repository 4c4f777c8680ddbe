/* Every VISA entry point a complete VISA library exports for VXI and
 * GPIB-VXI INSTR resources (C linkage): the operations of visa_api.h and the
 * further ones of visa_extra_operations.h. A VISA program written against
 * any VISA library includes this header and links libkxsim_visa.so. */
#ifndef KX_VISA_EXTRA_API_H
#define KX_VISA_EXTRA_API_H

#include "visa_api.h"
#include "visa_extra_operations.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KX_VISA_DECLARE_EXTRA(name, params) ViStatus name params;
#define KX_VISA_DECLARE_VOID(name, params) void name params;
KX_VISA_EXTRA_OPERATIONS(KX_VISA_DECLARE_EXTRA)
KX_VISA_VOID_OPERATIONS(KX_VISA_DECLARE_VOID)
#undef KX_VISA_DECLARE_EXTRA
#undef KX_VISA_DECLARE_VOID

#ifdef __cplusplus
}
#endif

#endif
