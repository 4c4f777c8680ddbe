/* Kxcmp.h on its own, compiled as C and as C++ (the same text is fed to both
 * compilers): the header must need nothing else and stay warning-free. */
#include "Kxcmp.h"

int header_alone(void);

int header_alone(void) {
    ViInt16 channels[kxcmp_NUM_CHANNELS];
    ViReal32 threshold = kxcmp_MAX_THRESHOLD - kxcmp_MIN_THRESHOLD;
    ViReal64 debounce = kxcmp_MAX_DEBOUNCE - kxcmp_MIN_DEBOUNCE;
    ViStatus (*init)(ViConstRsrc, ViBoolean, ViBoolean, ViPSession) = kxcmp_init;
    channels[0] = 1;
    return channels[0] + (threshold > 0.0f) + (debounce > 0.0) + (init != 0) +
           (kxcmp_ERROR_NULL_STATUS_QUERY < VI_SUCCESS);
}
