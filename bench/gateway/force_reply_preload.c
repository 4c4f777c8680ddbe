/* Preloaded into kxgateway by the benchmark: before the gateway loads the
 * simulated VISA library, forces the reply to "BIG?" on the KX720 at
 * logical address 24 to KXBENCH_BIG_REPLY bytes, for every query, so that a
 * device_read of that size has something to read. The library is the one
 * KXSIM_VISA names; the gateway's own dlopen of it later finds it loaded. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef int (*ForceReply)(short intf, short la, const char* command, const char* reply, size_t length,
                          unsigned times);

__attribute__((constructor)) static void force_big_reply(void) {
    const char* library = getenv("KXSIM_VISA");
    const char* size = getenv("KXBENCH_BIG_REPLY");
    if (library == NULL || size == NULL) return;
    const size_t bytes = (size_t)strtoul(size, NULL, 10);
    void* handle = dlopen(library, RTLD_NOW | RTLD_GLOBAL);
    ForceReply force = handle ? (ForceReply)dlsym(handle, "kxsim_force_reply") : NULL;
    char* reply = malloc(bytes + 1);
    if (force == NULL || reply == NULL) {
        fprintf(stderr, "force_reply_preload: %s\n", handle ? "no kxsim_force_reply" : dlerror());
        return;
    }
    memset(reply, 'B', bytes);
    const int status = force(0, 24, "BIG?", reply, bytes, 0);  /* 0: until the faults are cleared */
    if (status != 0) fprintf(stderr, "force_reply_preload: kxsim_force_reply gave %d\n", status);
    free(reply);
}
