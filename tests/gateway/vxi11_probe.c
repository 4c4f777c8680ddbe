/* A VXI-11 client on libtirpc and its own rpcgen client stubs, independent of
 * the gateway's request path. Used by the gateway tests and the benchmark:
 *
 *   vxi11_probe PORT errors          error codes of the core channel's misuse
 *   vxi11_probe PORT abort           device_abort ends a blocked read
 *   vxi11_probe PORT srq             a service request reaches the interrupt channel
 *   vxi11_probe PORT load C N        C processes x N queries on inst0 and inst1
 *   vxi11_probe PORT bench N DEVICE  N *IDN? queries; prints queries per second
 *   vxi11_probe PORT hold DEVICE     lock DEVICE, then a read that waits (killed by the test)
 *   vxi11_probe PORT bulk N DEVICE BYTES
 *                                    N device_write calls of BYTES, then N queries
 *                                    "BIG?" whose device_read asks for BYTES; prints
 *                                    the median microseconds of one write and of one read
 *
 * Exit status 0 when every check passed; failures are printed. The stubs keep
 * their results in static storage, so each process uses them from one thread
 * at a time (the abort check's second thread calls only device_abort_1). */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <rpc/rpc.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "vxi11.h"

static int failures = 0;
static unsigned short core_port = 0;

#define CHECK(cond, ...)                                   \
    do {                                                   \
        if (!(cond)) {                                     \
            fprintf(stderr, "FAIL %s:%d: ", __FILE__, __LINE__); \
            fprintf(stderr, __VA_ARGS__);                  \
            fprintf(stderr, "\n");                         \
            ++failures;                                    \
        }                                                  \
    } while (0)

static double now_s(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static CLIENT* connect_to(unsigned short port, unsigned long prog, unsigned long vers) {
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sock = RPC_ANYSOCK;
    CLIENT* c = clnttcp_create(&a, prog, vers, &sock, 0, 0);
    if (c == NULL) {
        clnt_pcreateerror("vxi11_probe: connect");
        exit(2);
    }
    struct timeval tv = {30, 0};
    clnt_control(c, CLSET_TIMEOUT, (char*)&tv);
    return c;
}

static Create_LinkResp open_link(CLIENT* c, const char* device, int lock) {
    Create_LinkParms p;
    memset(&p, 0, sizeof p);
    p.clientId = 1;
    p.lockDevice = lock;
    p.lock_timeout = 1000;
    p.device = (char*)device;
    Create_LinkResp* r = create_link_1(&p, c);
    if (r == NULL) {
        clnt_perror(c, "create_link");
        exit(2);
    }
    return *r;
}

static long write_text(CLIENT* c, long lid, const char* text, unsigned long flags) {
    Device_WriteParms p;
    memset(&p, 0, sizeof p);
    p.lid = lid;
    p.io_timeout = 2000;
    p.lock_timeout = 0;
    p.flags = (long)flags;
    p.data.data_len = (u_int)strlen(text);
    p.data.data_val = (char*)text;
    Device_WriteResp* r = device_write_1(&p, c);
    return r == NULL ? -1 : r->error;
}

/* Reads into buf (zero-terminated); returns the error code (-1: RPC failed). */
static long read_text(CLIENT* c, long lid, char* buf, size_t size, unsigned long io_timeout, long* reason) {
    Device_ReadParms p;
    memset(&p, 0, sizeof p);
    p.lid = lid;
    p.requestSize = (u_long)(size - 1);
    p.io_timeout = io_timeout;
    p.flags = VXI11_FLAG_TERMCHRSET;
    p.termChar = '\n';
    Device_ReadResp* r = device_read_1(&p, c);
    if (r == NULL) return -1;
    size_t n = r->data.data_len < size - 1 ? r->data.data_len : size - 1;
    if (n > 0) memcpy(buf, r->data.data_val, n);
    buf[n] = '\0';
    if (reason != NULL) *reason = r->reason;
    long error = r->error;
    xdr_free((xdrproc_t)xdr_Device_ReadResp, (char*)r);
    return error;
}

static long destroy(CLIENT* c, long lid) {
    Device_Error* e = destroy_link_1(&lid, c);
    return e == NULL ? -1 : e->error;
}

static long generic(CLIENT* c, int proc, long lid, long flags, unsigned long lock_timeout) {
    Device_GenericParms p = {lid, flags, lock_timeout, 2000};
    Device_Error* e = NULL;
    switch (proc) {
    case device_trigger: e = device_trigger_1(&p, c); break;
    case device_clear: e = device_clear_1(&p, c); break;
    case device_remote: e = device_remote_1(&p, c); break;
    case device_local: e = device_local_1(&p, c); break;
    }
    return e == NULL ? -1 : e->error;
}

/* ------------------------------------------------------------------ errors */

static int check_errors(void) {
    CLIENT* a = connect_to(core_port, DEVICE_CORE, DEVICE_CORE_VERSION);
    CLIENT* b = connect_to(core_port, DEVICE_CORE, DEVICE_CORE_VERSION);
    char buf[256];

    CHECK(open_link(a, "inst7", 0).error == VXI11_ERR_NOT_ACCESSIBLE, "unknown instN");
    CHECK(open_link(a, "vxi0,99", 0).error == VXI11_ERR_NOT_ACCESSIBLE, "unknown logical address");
    CHECK(open_link(a, "gpib0,5", 0).error == VXI11_ERR_NOT_ACCESSIBLE, "other interface");

    Create_LinkResp la = open_link(a, "inst0", 0);
    Create_LinkResp lb = open_link(b, "INST0", 0);
    CHECK(la.error == 0 && lb.error == 0, "links %ld %ld", la.error, lb.error);
    CHECK(la.maxRecvSize == 4096, "maxRecvSize %lu", la.maxRecvSize);
    CHECK(la.abortPort != 0, "abort port");

    /* Another connection's link, and a link that never was. */
    CHECK(write_text(a, lb.lid, "*IDN?", VXI11_FLAG_END) == VXI11_ERR_INVALID_LINK, "foreign link");
    CHECK(write_text(a, 12345, "*IDN?", VXI11_FLAG_END) == VXI11_ERR_INVALID_LINK, "invalid link");
    CHECK(generic(a, device_clear, 12345, 0, 0) == VXI11_ERR_INVALID_LINK, "clear on invalid link");

    /* A write longer than maxRecvSize. */
    char big[5000];
    memset(big, 'A', sizeof big - 1);
    big[sizeof big - 1] = '\0';
    CHECK(write_text(a, la.lid, big, VXI11_FLAG_END) == VXI11_ERR_PARAMETER, "oversize write");

    /* Locks: no lock held, held by another link (with and without waiting). */
    Device_Error* e = device_unlock_1(&la.lid, a);
    CHECK(e && e->error == VXI11_ERR_NO_LOCK, "unlock without lock");
    Device_LockParms lp = {la.lid, 0, 0};
    e = device_lock_1(&lp, a);
    CHECK(e && e->error == 0, "lock");
    e = device_lock_1(&lp, a);
    CHECK(e && e->error == 0, "lock again by the holder");
    Device_LockParms lpb = {lb.lid, VXI11_FLAG_WAITLOCK, 300};
    double t0 = now_s();
    e = device_lock_1(&lpb, b);
    CHECK(e && e->error == VXI11_ERR_LOCKED, "second lock");
    CHECK(now_s() - t0 >= 0.25, "lock wait lasted %.3f s", now_s() - t0);
    CHECK(write_text(b, lb.lid, "*IDN?", VXI11_FLAG_END) == VXI11_ERR_LOCKED, "write while locked");
    CHECK(generic(b, device_trigger, lb.lid, 0, 0) == VXI11_ERR_LOCKED, "trigger while locked");
    CHECK(write_text(a, la.lid, "*IDN?", VXI11_FLAG_END) == 0, "holder writes");
    long reason = 0;
    CHECK(read_text(a, la.lid, buf, sizeof buf, 2000, &reason) == 0 && strstr(buf, "KX720") != NULL,
          "holder reads: %s", buf);
    CHECK(reason == VXI11_REASON_CHR, "reason %ld", reason);
    e = device_unlock_1(&la.lid, a);
    CHECK(e && e->error == 0, "unlock");
    CHECK(write_text(b, lb.lid, "*IDN?", VXI11_FLAG_END) == 0, "write after unlock");
    CHECK(read_text(b, lb.lid, buf, sizeof buf, 2000, NULL) == 0, "read after unlock");

    /* A lock taken with the link; destroying the link releases it. */
    Create_LinkResp lc = open_link(a, "vxi0,40", 1);
    CHECK(lc.error == 0, "link with lock");
    Create_LinkResp ld = open_link(b, "vxi0,40", 1);
    CHECK(ld.error == VXI11_ERR_LOCKED, "link with lock on a locked device: %ld", ld.error);
    CHECK(destroy(a, lc.lid) == 0, "destroy");
    CHECK(destroy(a, lc.lid) == VXI11_ERR_INVALID_LINK, "destroy twice");
    ld = open_link(b, "vxi0,40", 1);
    CHECK(ld.error == 0, "lock free after destroy: %ld", ld.error);
    CHECK(destroy(b, ld.lid) == 0, "destroy the locking link");

    /* Request size, reasons, trigger, clear, remote, local, docmd. */
    CHECK(write_text(a, la.lid, "*IDN?", VXI11_FLAG_END) == 0, "write");
    Device_ReadParms rp;
    memset(&rp, 0, sizeof rp);
    rp.lid = la.lid;
    rp.requestSize = 4;
    rp.io_timeout = 2000;
    Device_ReadResp* rr = device_read_1(&rp, a);
    CHECK(rr && rr->error == 0 && rr->reason == VXI11_REASON_REQCNT && rr->data.data_len == 4, "request count");
    if (rr) xdr_free((xdrproc_t)xdr_Device_ReadResp, (char*)rr);
    rp.requestSize = 200;
    rr = device_read_1(&rp, a);
    CHECK(rr && rr->error == 0 && (rr->reason & VXI11_REASON_END) != 0, "END");
    if (rr) xdr_free((xdrproc_t)xdr_Device_ReadResp, (char*)rr);
    CHECK(generic(a, device_trigger, la.lid, 0, 0) == 0, "trigger");
    CHECK(generic(a, device_clear, la.lid, 0, 0) == 0, "clear");
    CHECK(generic(a, device_remote, la.lid, 0, 0) == 0, "remote");
    CHECK(generic(a, device_local, la.lid, 0, 0) == 0, "local");
    Device_DocmdParms dp;
    memset(&dp, 0, sizeof dp);
    dp.lid = la.lid;
    dp.cmd = 0x20000;
    Device_DocmdResp* dr = device_docmd_1(&dp, a);
    CHECK(dr && dr->error == VXI11_ERR_NOT_SUPPORTED, "docmd");
    Device_GenericParms gp = {la.lid, 0, 0, 2000};
    Device_ReadStbResp* sr = device_readstb_1(&gp, a);
    CHECK(sr && sr->error == 0, "readstb");

    /* Interrupt channel misuse. */
    e = destroy_intr_chan_1(NULL, a);
    CHECK(e && e->error == VXI11_ERR_NO_CHANNEL, "destroy_intr_chan without a channel");
    Device_RemoteFunc rf = {0x0A000001UL, 1234, DEVICE_INTR, DEVICE_INTR_VERSION, DEVICE_TCP};
    e = create_intr_chan_1(&rf, a);
    CHECK(e && e->error != 0, "interrupt channel to a third address refused");

    /* --max-links (the test starts the gateway with 4): two links are open. */
    Create_LinkResp third = open_link(a, "vxi0,32", 0);
    Create_LinkResp fourth = open_link(a, "vxi0,0", 0);
    CHECK(third.error == 0 && fourth.error == 0, "third and fourth links");
    CHECK(open_link(a, "vxi0,24", 0).error == VXI11_ERR_OUT_OF_RESOURCES, "fifth link");
    CHECK(destroy(a, third.lid) == 0, "destroy third");
    third = open_link(a, "vxi0,24", 0);
    CHECK(third.error == 0, "slot free again");

    clnt_destroy(a);
    clnt_destroy(b);
    return failures;
}

/* ------------------------------------------------------------------- abort */

struct blocked_read {
    CLIENT* c;
    long lid;
    long error;
    double seconds;
};

static void* do_blocked_read(void* arg) {
    struct blocked_read* br = arg;
    char buf[64];
    double t0 = now_s();
    br->error = read_text(br->c, br->lid, buf, sizeof buf, 20000, NULL);
    br->seconds = now_s() - t0;
    return NULL;
}

static int check_abort(void) {
    CLIENT* c = connect_to(core_port, DEVICE_CORE, DEVICE_CORE_VERSION);
    Create_LinkResp l = open_link(c, "inst0", 0);
    CHECK(l.error == 0, "link");
    CLIENT* ab = connect_to(l.abortPort, DEVICE_ASYNC, DEVICE_ASYNC_VERSION);
    Device_Link bogus = 999999;
    Device_Error* e = device_abort_1(&bogus, ab);
    CHECK(e && e->error == VXI11_ERR_INVALID_LINK, "abort of an invalid link");

    /* Nothing was asked, so the read waits for its 20 s timeout... */
    struct blocked_read br = {c, l.lid, 0, 0};
    pthread_t t;
    pthread_create(&t, NULL, do_blocked_read, &br);
    usleep(400 * 1000);
    e = device_abort_1(&l.lid, ab);
    CHECK(e && e->error == 0, "abort");
    pthread_join(t, NULL);
    /* ...until the abort ends it. */
    CHECK(br.error == VXI11_ERR_ABORT, "read ended with %ld", br.error);
    CHECK(br.seconds < 2.0, "read lasted %.3f s", br.seconds);
    /* The link goes on. */
    char buf[256];
    CHECK(write_text(c, l.lid, "*IDN?", VXI11_FLAG_END) == 0, "write after abort");
    CHECK(read_text(c, l.lid, buf, sizeof buf, 2000, NULL) == 0 && strstr(buf, "KX720"), "read after abort");
    /* A plain timeout for comparison: error 15. */
    double t0 = now_s();
    CHECK(read_text(c, l.lid, buf, sizeof buf, 300, NULL) == VXI11_ERR_IO_TIMEOUT, "timeout");
    CHECK(now_s() - t0 >= 0.28 && now_s() - t0 < 2.0, "timeout after %.3f s", now_s() - t0);
    destroy(c, l.lid);
    clnt_destroy(ab);
    clnt_destroy(c);
    return failures;
}

/* --------------------------------------------------------------------- srq */

static pthread_mutex_t srq_mutex = PTHREAD_MUTEX_INITIALIZER;
static int srq_count = 0;
static char srq_handle[64];

/* A void result, in the shape of an XDR routine. */
static bool_t xdr_nothing(XDR* xdrs, void* unused) {
    (void)xdrs;
    (void)unused;
    return TRUE;
}

static void intr_dispatch(struct svc_req* req, SVCXPRT* xprt) {
    if (req->rq_proc == NULLPROC) {
        svc_sendreply(xprt, (xdrproc_t)xdr_nothing, NULL);
        return;
    }
    if (req->rq_proc != device_intr_srq) {
        svcerr_noproc(xprt);
        return;
    }
    Device_SrqParms p;
    memset(&p, 0, sizeof p);
    if (!svc_getargs(xprt, (xdrproc_t)xdr_Device_SrqParms, (char*)&p)) {
        svcerr_decode(xprt);
        return;
    }
    pthread_mutex_lock(&srq_mutex);
    ++srq_count;
    size_t n = p.handle.handle_len < sizeof srq_handle - 1 ? p.handle.handle_len : sizeof srq_handle - 1;
    memcpy(srq_handle, p.handle.handle_val, n);
    srq_handle[n] = '\0';
    pthread_mutex_unlock(&srq_mutex);
    svc_freeargs(xprt, (xdrproc_t)xdr_Device_SrqParms, (char*)&p);
    svc_sendreply(xprt, (xdrproc_t)xdr_nothing, NULL);
}

static atomic_int intr_stop = 0;
static void* intr_server(void* arg) {
    (void)arg;
    while (!atomic_load(&intr_stop)) {
        fd_set fds = svc_fdset;
        struct timeval tv = {0, 100 * 1000};
        int r = select(FD_SETSIZE, &fds, NULL, NULL, &tv);
        if (r > 0) svc_getreqset(&fds);
    }
    return NULL;
}

static int wait_srq(int count, double seconds) {
    double until = now_s() + seconds;
    for (;;) {
        pthread_mutex_lock(&srq_mutex);
        int n = srq_count;
        pthread_mutex_unlock(&srq_mutex);
        if (n >= count || now_s() > until) return n;
        usleep(20 * 1000);
    }
}

static int check_srq(void) {
    SVCXPRT* xprt = svctcp_create(RPC_ANYSOCK, 0, 0);
    CHECK(xprt != NULL, "interrupt server");
    if (xprt == NULL) return failures;
    /* Protocol 0: not registered with the portmapper. */
    svc_register(xprt, DEVICE_INTR, DEVICE_INTR_VERSION, intr_dispatch, 0);
    pthread_t t;
    pthread_create(&t, NULL, intr_server, NULL);

    CLIENT* c = connect_to(core_port, DEVICE_CORE, DEVICE_CORE_VERSION);
    Device_RemoteFunc rf = {INADDR_LOOPBACK, xprt->xp_port, DEVICE_INTR, DEVICE_INTR_VERSION, DEVICE_TCP};
    Device_Error* e = create_intr_chan_1(&rf, c);
    CHECK(e && e->error == 0, "create_intr_chan: %ld", e ? e->error : -1);
    e = create_intr_chan_1(&rf, c);
    CHECK(e && e->error == VXI11_ERR_CHANNEL_ESTABLISHED, "second create_intr_chan");

    /* The multimeter requests service when its status byte's ESB bit, enabled
     * by *SRE 32, comes on: a command error sets it through *ESE 32. */
    Create_LinkResp l = open_link(c, "vxi0,32", 0);
    CHECK(l.error == 0, "link");
    Device_EnableSrqParms sp;
    memset(&sp, 0, sizeof sp);
    sp.lid = l.lid;
    sp.enable = 1;
    sp.handle.handle_val = "srq-handle-42";
    sp.handle.handle_len = (u_int)strlen(sp.handle.handle_val);
    e = device_enable_srq_1(&sp, c);
    CHECK(e && e->error == 0, "enable_srq");
    CHECK(write_text(c, l.lid, "*CLS;*ESE 32;*SRE 32", VXI11_FLAG_END) == 0, "setup");
    CHECK(wait_srq(1, 0.5) == 0, "no request before the error");
    CHECK(write_text(c, l.lid, "NO:SUCH:COMMAND", VXI11_FLAG_END) == 0, "error");
    CHECK(wait_srq(1, 5.0) == 1, "service request arrived");
    pthread_mutex_lock(&srq_mutex);
    CHECK(strcmp(srq_handle, "srq-handle-42") == 0, "handle %s", srq_handle);
    pthread_mutex_unlock(&srq_mutex);
    Device_GenericParms gp = {l.lid, 0, 0, 2000};
    Device_ReadStbResp* sr = device_readstb_1(&gp, c);
    CHECK(sr && sr->error == 0 && (sr->stb & 0x40) != 0, "status byte requests service: 0x%02x", sr ? sr->stb : 0);

    /* Disabled: a new request is not passed on. */
    sp.enable = 0;
    e = device_enable_srq_1(&sp, c);
    CHECK(e && e->error == 0, "disable srq");
    CHECK(write_text(c, l.lid, "*CLS", VXI11_FLAG_END) == 0, "clear status");
    CHECK(write_text(c, l.lid, "NO:SUCH:COMMAND", VXI11_FLAG_END) == 0, "error again");
    CHECK(wait_srq(2, 0.6) == 1, "nothing after disable");

    e = destroy_intr_chan_1(NULL, c);
    CHECK(e && e->error == 0, "destroy_intr_chan");
    destroy(c, l.lid);
    clnt_destroy(c);
    atomic_store(&intr_stop, 1);
    pthread_join(t, NULL);
    return failures;
}

/* -------------------------------------------------------------------- load */

static int one_client(int index, int queries) {
    const char* device = index % 2 ? "inst1" : "inst0";
    const char* expect = index % 2 ? "KX720,0720040" : "KX720,0720024";
    CLIENT* c = connect_to(core_port, DEVICE_CORE, DEVICE_CORE_VERSION);
    Create_LinkResp l = open_link(c, device, 0);
    if (l.error != 0) {
        fprintf(stderr, "client %d: link error %ld\n", index, l.error);
        return 1;
    }
    char buf[256];
    int bad = 0;
    /* Eight clients share each module: each query is made under the link's
     * lock, as VXI-11 clients sharing an instrument do, so that no client
     * reads the reply to another's query. */
    Device_LockParms lp = {l.lid, VXI11_FLAG_WAITLOCK, 10000};
    for (int i = 0; i < queries && bad < 5; ++i) {
        /* Alternating queries, so a reply given to the wrong query shows. */
        const int idn = i % 2 == 0;
        Device_Error* e = device_lock_1(&lp, c);
        if (e == NULL || e->error != 0) {
            fprintf(stderr, "client %d query %d: lock failed\n", index, i);
            ++bad;
            continue;
        }
        const long we = write_text(c, l.lid, idn ? "*IDN?" : "*ESR?", VXI11_FLAG_END);
        const long re = we == 0 ? read_text(c, l.lid, buf, sizeof buf, 5000, NULL) : we;
        e = device_unlock_1(&l.lid, c);
        if (we != 0 || re != 0 || e == NULL || e->error != 0) {
            fprintf(stderr, "client %d query %d failed (%ld, %ld)\n", index, i, we, re);
            ++bad;
            continue;
        }
        if (idn ? strstr(buf, expect) == NULL : (buf[0] < '0' || buf[0] > '9')) {
            fprintf(stderr, "client %d query %d: wrong reply %s\n", index, i, buf);
            ++bad;
        }
    }
    destroy(c, l.lid);
    clnt_destroy(c);
    return bad != 0;
}

static int run_load(int clients, int queries) {
    pid_t pids[64];
    if (clients > 64) clients = 64;
    for (int i = 0; i < clients; ++i) {
        pids[i] = fork();
        if (pids[i] == 0) _exit(one_client(i, queries));
    }
    int bad = 0;
    for (int i = 0; i < clients; ++i) {
        int status = 0;
        waitpid(pids[i], &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "client %d: wait status 0x%x\n", i, status);
            ++bad;
        }
    }
    CHECK(bad == 0, "%d of %d clients failed", bad, clients);
    return failures;
}

/* --------------------------------------------------------------- bench, hold */

static int run_bench(int queries, const char* device) {
    CLIENT* c = connect_to(core_port, DEVICE_CORE, DEVICE_CORE_VERSION);
    Create_LinkResp l = open_link(c, device, 0);
    if (l.error != 0) return 1;
    char buf[256];
    for (int i = 0; i < 50; ++i) {
        write_text(c, l.lid, "*IDN?", VXI11_FLAG_END);
        read_text(c, l.lid, buf, sizeof buf, 5000, NULL);
    }
    double t0 = now_s();
    for (int i = 0; i < queries; ++i) {
        if (write_text(c, l.lid, "*IDN?", VXI11_FLAG_END) != 0 || read_text(c, l.lid, buf, sizeof buf, 5000, NULL) != 0)
            return 1;
    }
    double dt = now_s() - t0;
    printf("%.1f\n", queries / dt);
    destroy(c, l.lid);
    clnt_destroy(c);
    return 0;
}

static int cmp_double(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

/* Large transfers: the write is BYTES of 'A' with END (the module keeps what
 * fits its input buffer); the read is the reply to "BIG?", which the
 * benchmark forces to BYTES on the gateway's chassis. Only the timed RPC
 * itself is counted, each one alone, and the median is printed. */
static int run_bulk(int n, const char* device, unsigned bytes) {
    CLIENT* c = connect_to(core_port, DEVICE_CORE, DEVICE_CORE_VERSION);
    Create_LinkResp l = open_link(c, device, 0);
    if (l.error != 0 || n <= 0) return 1;
    char* data = malloc(bytes);
    double* times = malloc(sizeof(double) * (size_t)n);
    if (data == NULL || times == NULL) return 1;
    memset(data, 'A', bytes);
    double write_us = 0, read_us = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = -3; i < n; ++i) {  /* three untimed to warm up */
            double t0 = 0;
            if (pass == 0) {
                Device_WriteParms p;
                memset(&p, 0, sizeof p);
                p.lid = l.lid;
                p.io_timeout = 5000;
                p.flags = VXI11_FLAG_END;
                p.data.data_len = bytes;
                p.data.data_val = data;
                t0 = now_s();
                Device_WriteResp* r = device_write_1(&p, c);
                if (r == NULL || r->error != 0 || r->size != bytes) {
                    fprintf(stderr, "bulk write failed\n");
                    return 1;
                }
            } else {
                if (write_text(c, l.lid, "BIG?", VXI11_FLAG_END) != 0) return 1;
                Device_ReadParms p;
                memset(&p, 0, sizeof p);
                p.lid = l.lid;
                p.requestSize = bytes;
                p.io_timeout = 5000;
                t0 = now_s();
                Device_ReadResp* r = device_read_1(&p, c);
                const int ok = r != NULL && r->error == 0 && r->data.data_len == bytes;
                if (r != NULL) xdr_free((xdrproc_t)xdr_Device_ReadResp, (char*)r);
                if (!ok) {
                    fprintf(stderr, "bulk read failed (is the reply to BIG? forced to %u bytes?)\n", bytes);
                    return 1;
                }
            }
            if (i >= 0) times[i] = (now_s() - t0) * 1e6;
        }
        qsort(times, (size_t)n, sizeof times[0], cmp_double);
        *(pass == 0 ? &write_us : &read_us) = times[n / 2];
    }
    printf("%.1f %.1f\n", write_us, read_us);
    free(times);
    free(data);
    destroy(c, l.lid);
    clnt_destroy(c);
    return 0;
}

static int run_hold(const char* device) {
    CLIENT* c = connect_to(core_port, DEVICE_CORE, DEVICE_CORE_VERSION);
    Create_LinkResp l = open_link(c, device, 1);
    if (l.error != 0) return 1;
    printf("holding\n");
    fflush(stdout);
    char buf[64];
    read_text(c, l.lid, buf, sizeof buf, 60000, NULL);
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: vxi11_probe PORT errors|abort|srq|load C N|bench N DEVICE|hold DEVICE|bulk N DEVICE BYTES\n");
        return 2;
    }
    core_port = (unsigned short)atoi(argv[1]);
    const char* mode = argv[2];
    if (strcmp(mode, "errors") == 0) return check_errors() != 0;
    if (strcmp(mode, "abort") == 0) return check_abort() != 0;
    if (strcmp(mode, "srq") == 0) return check_srq() != 0;
    if (strcmp(mode, "load") == 0 && argc == 5) return run_load(atoi(argv[3]), atoi(argv[4])) != 0;
    if (strcmp(mode, "bench") == 0 && argc == 5) return run_bench(atoi(argv[3]), argv[4]);
    if (strcmp(mode, "hold") == 0 && argc == 4) return run_hold(argv[3]);
    if (strcmp(mode, "bulk") == 0 && argc == 6) return run_bulk(atoi(argv[3]), argv[4], (unsigned)atol(argv[5]));
    fprintf(stderr, "vxi11_probe: bad arguments\n");
    return 2;
}
