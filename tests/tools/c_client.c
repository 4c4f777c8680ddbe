/* A C11 program that uses libkxcmp.so the way a customer's program would:
 * only the public header and the shared library.
 *
 *   c_client RESOURCE          open with identity check and reset, ask
 *                              "*IDN?", check the reply, close: exit 0
 *   c_client RESOURCE STATUS   expect kxcmp_init to fail with STATUS (hex)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Kxcmp.h"

static int fail(const char* what, ViStatus status) {
    ViChar message[256];
    kxcmp_error_message(VI_NULL, status, message);
    message[sizeof message - 1] = '\0';
    fprintf(stderr, "c_client: %s: 0x%08X %s\n", what, (unsigned)status, message);
    return 1;
}

/* An identification reply is four comma-separated fields on one line. */
static int is_identification(const char* reply) {
    int commas = 0;
    if (reply[0] == '\0') return 0;
    for (const char* p = reply; *p; ++p) {
        if (*p == '\n' || *p == '\r') return 0;
        if (*p == ',') ++commas;
    }
    return commas == 3;
}

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: c_client RESOURCE [EXPECTED-INIT-STATUS]\n");
        return 2;
    }
    ViSession session = VI_NULL;
    ViStatus status = kxcmp_init(argv[1], VI_TRUE, VI_TRUE, &session);
    if (argc == 3) {
        ViStatus expected = (ViStatus)strtoul(argv[2], NULL, 16);
        if (status != expected) return fail("kxcmp_init did not return the expected status", status);
        if (session != VI_NULL) {
            fprintf(stderr, "c_client: a failed kxcmp_init left a session\n");
            return 1;
        }
        return 0;
    }
    if (status != VI_SUCCESS) return fail("kxcmp_init", status);

    ViChar reply[1025];
    memset(reply, 'x', sizeof reply);
    status = kxcmp_direct_io(session, "*IDN?", reply);
    reply[sizeof reply - 1] = '\0';
    if (status != VI_SUCCESS) {
        kxcmp_close(session);
        return fail("kxcmp_direct_io", status);
    }
    if (!is_identification(reply)) {
        fprintf(stderr, "c_client: not an identification: \"%s\"\n", reply);
        kxcmp_close(session);
        return 1;
    }
    printf("%s\n", reply);
    status = kxcmp_close(session);
    if (status != VI_SUCCESS) return fail("kxcmp_close", status);
    return 0;
}
