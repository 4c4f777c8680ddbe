// The driver from C++11 on a chassis the program describes to the simulator
// itself: a KX720 at logical address 77 must be found there.
#include <cstdio>

#include <Kxcmp.h>
#include <kxsim.h>

int main() {
    if (kxsim_load_chassis("interface VXI 0\nkx720 la 77 slot 5\n") < VI_SUCCESS) return 1;
    ViInt16 la[255], slot[255], intf[255], count = 0, gpib_vxi = 0;
    const ViStatus status = kxcmp_scan_chassis(la, slot, intf, &count, &gpib_vxi);
    if (status < VI_SUCCESS) return 1;
    for (ViInt16 i = 0; i < count; ++i) std::printf("VXI%d::%d::INSTR slot %d\n", intf[i], la[i], slot[i]);
    return count == 1 && la[0] == 77 && slot[0] == 5 ? 0 : 1;
}
