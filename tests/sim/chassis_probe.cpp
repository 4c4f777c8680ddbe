// Prints the resources the simulator offers, one per line, as a fresh
// process sees them (so that KXSIM_CHASSIS at start-up can be tested).
#include <cstdio>

#include "visa_api.h"

int main() {
    ViSession rm = VI_NULL;
    if (viOpenDefaultRM(&rm) != VI_SUCCESS) return 2;
    ViFindList list = VI_NULL;
    ViChar desc[VI_FIND_BUFLEN];
    ViStatus st = viFindRsrc(rm, "?*", &list, nullptr, desc);
    while (st == VI_SUCCESS) {
        std::printf("%s\n", desc);
        st = viFindNext(list, desc);
    }
    viClose(rm);
    return 0;
}
