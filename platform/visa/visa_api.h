/* The standard VISA entry points as a VISA shared library exports them (C
 * linkage). Only a VISA implementation (the simulator) and code that talks to
 * one directly (benchmarks, tests) include this; the driver reaches VISA
 * through visa_binding.h. */
#ifndef KX_VISA_API_H
#define KX_VISA_API_H

#include "visa_operations.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KX_VISA_DECLARE(name, params, args) ViStatus name params;
KX_VISA_OPERATIONS(KX_VISA_DECLARE)
#undef KX_VISA_DECLARE

#ifdef __cplusplus
}
#endif

#endif
