/* The C side of the Python readout benchmark: the three driver calls that
 * kxcmp's KX720.read() makes (raw, conditioned, latched), in a loop, timed
 * here so that only the calls are measured. Loaded by bench_read.py with
 * ctypes into the process that runs the Python side, on the same session. */
#include <time.h>

#include "Kxcmp.h"

__attribute__((visibility("default"))) double kxbench_c_reads(ViSession session, int rounds, ViStatus* failed) {
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    *failed = VI_SUCCESS;
    for (int i = 0; i < rounds; ++i) {
        ViUInt16 raw = 0, conditioned = 0, latched = 0;
        ViStatus status = kxcmp_read_data(session, kxcmp_READ_RAW_DATA, &raw);
        if (status >= VI_SUCCESS) status = kxcmp_read_data(session, kxcmp_READ_COND_DATA, &conditioned);
        if (status >= VI_SUCCESS) status = kxcmp_query_latched_reg(session, &latched);
        if (status < VI_SUCCESS) {
            *failed = status;
            break;
        }
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    return (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) * 1e-9;
}
