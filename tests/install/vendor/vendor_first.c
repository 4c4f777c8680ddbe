/* A program that includes its vendor's visa.h and then the driver's header:
 * it must compile without a warning, and the codes must keep their values. */
#include <visa.h>
#include <Kxcmp.h>

typedef char library_nfound_is_standard[(VI_ERROR_LIBRARY_NFOUND == (ViStatus)0xBFFF009EUL) ? 1 : -1];
typedef char session_is_32_bits[(sizeof(ViSession) == 4) ? 1 : -1];

ViStatus open_and_close(ViConstRsrc name) {
    ViSession session = VI_NULL;
    ViStatus status = kxcmp_init(name, VI_TRUE, VI_FALSE, &session);
    if (status < VI_SUCCESS) return status;
    return kxcmp_close(session);
}
