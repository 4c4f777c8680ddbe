/* What a VISA program includes: here, the declarations of the simulated
 * chassis's VISA library. */
#ifndef KX_TEST_VISA_H
#define KX_TEST_VISA_H
#include "visa_extra_api.h"
#endif
