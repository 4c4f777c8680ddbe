#include <cmath>

#include "kxcmp_internal.h"

ViStatus kxcmp_invalid_session(ViSession session) { return session == 0 ? VI_ERROR_INV_OBJECT : VI_SUCCESS; }

// Callers pass wider integers (ViUInt16 switches, counts) through the
// ViInt16 parameter, so only their low 16 bits, read as signed, take part.
ViStatus kxcmp_invalid_integer_range(ViInt16 value, ViInt16 min, ViInt16 max, ViStatus error_code) {
    return (value < min || value > max) ? error_code : VI_SUCCESS;
}

// Written so that a NaN, which fails every comparison, is refused.
ViStatus kxcmp_invalid_real_range(ViReal64 value, ViReal64 min, ViReal64 max, ViStatus error_code) {
    return (min <= value && value <= max) ? VI_SUCCESS : error_code;
}
