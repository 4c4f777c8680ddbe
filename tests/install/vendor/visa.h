/* Stands in for a VISA vendor's visa.h: includes visatype.h and spells the
 * standard codes differently from the driver's header. */
#ifndef __VISA_HEADER__
#define __VISA_HEADER__

#include "visatype.h"

#define VI_ERROR_LIBRARY_NFOUND (_VI_ERROR + 0x3FFF009EL)
#define VI_ERROR_RSRC_NFOUND (_VI_ERROR + 0x3FFF0011L)
#define VI_ERROR_TMO (_VI_ERROR + 0x3FFF0015L)
#define VI_ATTR_TMO_VALUE (0x3FFF001AUL)
#define VI_TMO_INFINITE (0xFFFFFFFFUL)

ViStatus viOpenDefaultRM(ViPSession vi);

#endif
