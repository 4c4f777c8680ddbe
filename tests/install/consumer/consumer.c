/* Finds the first KX720, opens it with identity check and reset, and prints
 * the driver's and the module's revisions. Exit status 0 on success. */
#include <stdio.h>

#include <Kxcmp.h>

int main(void) {
    ViInt16 la[255], slot[255], intf[255], count = 0, gpib_vxi = 0;
    ViStatus status = kxcmp_scan_chassis(la, slot, intf, &count, &gpib_vxi);
    if (status < VI_SUCCESS || count < 1) {
        fprintf(stderr, "scan: 0x%08X, %d modules\n", (unsigned)status, (int)count);
        return 1;
    }
    char name[64];
    snprintf(name, sizeof name, "VXI%d::%d::INSTR", (int)intf[0], (int)la[0]);
    ViSession session = VI_NULL;
    status = kxcmp_init(name, VI_TRUE, VI_TRUE, &session);
    if (status < VI_SUCCESS) {
        fprintf(stderr, "init %s: 0x%08X\n", name, (unsigned)status);
        return 1;
    }
    ViChar driver[256] = {0}, instrument[256] = {0};
    status = kxcmp_revision_query(session, driver, instrument);
    printf("%s driver %s instrument %s\n", name, driver, instrument);
    const ViStatus closed = kxcmp_close(session);
    return status < VI_SUCCESS || closed < VI_SUCCESS;
}
