/* One loopback TCP round trip, as the baseline of the gateway benchmark: a
 * client sends a small request (the size of a VXI-11 device_write call) and
 * waits for a small answer from an echo thread, both with TCP_NODELAY, as the
 * gateway and its clients run. Prints the median round trip in microseconds
 * of several runs of N round trips.
 *
 *     bench_tcp_rtt N [REQUEST ANSWER [PIECE]]
 *
 * REQUEST and ANSWER (bytes, 72 and 32 unless given) let one side of the
 * exchange be large: the baseline of a large device_write (a 1 MiB request,
 * a small answer) or device_read (a small request, a 1 MiB answer). PIECE
 * sends the request in writes of at most that many bytes, as an RPC client
 * sends a long call one record buffer at a time (libtirpc's is 64 KiB). */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static int kRequest = 72, kAnswer = 32, kPiece = 0;

static int listener;

static double now_s(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static int write_all(int fd, const char* buf, int n, int piece) {
    int put = 0;
    while (put < n) {
        int step = n - put;
        if (piece > 0 && step > piece) step = piece;
        ssize_t r = write(fd, buf + put, (size_t)step);
        if (r <= 0) return -1;
        put += (int)r;
    }
    return 0;
}

static int read_all(int fd, char* buf, int n) {
    int got = 0;
    while (got < n) {
        ssize_t r = read(fd, buf + got, (size_t)(n - got));
        if (r <= 0) return -1;
        got += (int)r;
    }
    return 0;
}

static void* echo(void* arg) {
    (void)arg;
    int fd = accept(listener, NULL, NULL);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char* buf = calloc(1, (size_t)(kRequest > kAnswer ? kRequest : kAnswer));
    while (buf != NULL && read_all(fd, buf, kRequest) == 0) {
        if (write_all(fd, buf, kAnswer, 0) != 0) break;
    }
    free(buf);
    close(fd);
    return NULL;
}

static int cmp(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
    int n = argc > 1 ? atoi(argv[1]) : 20000;
    if (argc > 3) {
        kRequest = atoi(argv[2]);
        kAnswer = atoi(argv[3]);
    }
    if (argc > 4) kPiece = atoi(argv[4]);
    if (n <= 0 || kRequest <= 0 || kAnswer <= 0 || kPiece < 0) return 2;
    listener = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener, (struct sockaddr*)&a, sizeof a) != 0 || listen(listener, 1) != 0) return 1;
    getsockname(listener, (struct sockaddr*)&a, &len);
    pthread_t t;
    pthread_create(&t, NULL, echo, NULL);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(fd, (struct sockaddr*)&a, sizeof a) != 0) return 1;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char* buf = malloc((size_t)(kRequest > kAnswer ? kRequest : kAnswer));
    if (buf == NULL) return 1;
    memset(buf, 1, (size_t)(kRequest > kAnswer ? kRequest : kAnswer));
    double runs[5];
    for (int r = 0; r < 5; ++r) {
        double t0 = now_s();
        for (int i = 0; i < n; ++i) {
            if (write_all(fd, buf, kRequest, kPiece) != 0 || read_all(fd, buf, kAnswer) != 0) return 1;
        }
        runs[r] = (now_s() - t0) / n * 1e6;
    }
    qsort(runs, 5, sizeof runs[0], cmp);
    printf("%.2f\n", runs[2]);
    close(fd);
    pthread_join(t, NULL);
    return 0;
}
