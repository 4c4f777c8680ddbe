/* HiSLIP queries from C for the gateway benchmark: a session (synchronous
 * and asynchronous channel) to a sub-address, then N "*IDN?" queries, each
 * one DataEnd out and its reply back. Prints queries per second.
 *
 *     hislip_query PORT N [SUB-ADDRESS]
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { kHeader = 16, kInitialize = 0, kAsyncInitialize = 17, kDataEnd = 7, kData = 6 };

static double now_s(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static int connect_to(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (struct sockaddr*)&a, sizeof a) != 0) return -1;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

static size_t header(uint8_t* b, int type, int control, uint32_t parameter, uint64_t length) {
    b[0] = 'H';
    b[1] = 'S';
    b[2] = (uint8_t)type;
    b[3] = (uint8_t)control;
    for (int i = 0; i < 4; ++i) b[4 + i] = (uint8_t)(parameter >> (24 - 8 * i));
    for (int i = 0; i < 8; ++i) b[8 + i] = (uint8_t)(length >> (56 - 8 * i));
    return kHeader;
}

/* Received bytes not yet taken, as a client that reads what the socket has
 * keeps them (one read for a header and its payload). One per channel. */
struct stream {
    int fd;
    uint8_t buf[65536];
    size_t begin, end;
};

static int read_all(struct stream* s, uint8_t* b, size_t n) {
    while (n > 0) {
        if (s->begin == s->end) {
            ssize_t r = read(s->fd, s->buf, sizeof s->buf);
            if (r <= 0) return -1;
            s->begin = 0;
            s->end = (size_t)r;
        }
        size_t k = s->end - s->begin < n ? s->end - s->begin : n;
        memcpy(b, s->buf + s->begin, k);
        s->begin += k;
        b += k;
        n -= k;
    }
    return 0;
}

/* One message: its type, parameter and payload (up to cap bytes kept). */
static int read_message(struct stream* fd, int* type, uint32_t* parameter, uint8_t* payload, size_t cap, size_t* length) {
    uint8_t h[kHeader];
    if (read_all(fd, h, kHeader) != 0 || h[0] != 'H' || h[1] != 'S') return -1;
    *type = h[2];
    *parameter = ((uint32_t)h[4] << 24) | ((uint32_t)h[5] << 16) | ((uint32_t)h[6] << 8) | h[7];
    uint64_t n = 0;
    for (int i = 0; i < 8; ++i) n = (n << 8) | h[8 + i];
    if (n > cap) return -1;
    *length = (size_t)n;
    return read_all(fd, payload, (size_t)n);
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: hislip_query PORT N [SUB-ADDRESS]\n");
        return 2;
    }
    const int port = atoi(argv[1]);
    const int n = atoi(argv[2]);
    const char* sub = argc > 3 ? argv[3] : "hislip0";
    uint8_t buf[4096];
    int type = 0;
    uint32_t parameter = 0;
    size_t length = 0;

    static struct stream sync_in, async_in;
    int sync = connect_to(port);
    if (sync < 0) return 1;
    sync_in.fd = sync;
    size_t k = header(buf, kInitialize, 0, (0x0101u << 16) | ('B' << 8) | 'N', strlen(sub));
    memcpy(buf + k, sub, strlen(sub));
    if (write(sync, buf, k + strlen(sub)) < 0 || read_message(&sync_in, &type, &parameter, buf, sizeof buf, &length) != 0 ||
        type != 1) {
        fprintf(stderr, "no InitializeResponse\n");
        return 1;
    }
    int async = connect_to(port);
    async_in.fd = async;
    k = header(buf, kAsyncInitialize, 0, parameter & 0xFFFF, 0);
    if (async < 0 || write(async, buf, k) < 0 || read_message(&async_in, &type, &parameter, buf, sizeof buf, &length) != 0 ||
        type != 18) {
        fprintf(stderr, "no AsyncInitializeResponse\n");
        return 1;
    }
    static const char query[] = "*IDN?\n";
    uint32_t id = 0xFFFFFF00u;
    uint8_t out[kHeader + sizeof query];
    double t0 = 0;
    for (int i = -100; i < n; ++i) { /* 100 to warm up */
        if (i == 0) t0 = now_s();
        k = header(out, kDataEnd, 0, id, sizeof query - 1);
        memcpy(out + k, query, sizeof query - 1);
        if (write(sync, out, k + sizeof query - 1) < 0) return 1;
        for (;;) {
            if (read_message(&sync_in, &type, &parameter, buf, sizeof buf, &length) != 0) return 1;
            if (type == kDataEnd) break;
            if (type != kData) {
                fprintf(stderr, "unexpected message type %d\n", type);
                return 1;
            }
        }
        if (parameter != id || length < 6 || memcmp(buf, "KX", 2) != 0) {
            fprintf(stderr, "wrong reply\n");
            return 1;
        }
        id += 2;
    }
    printf("%.1f\n", n / (now_s() - t0));
    close(async);
    close(sync);
    return 0;
}
