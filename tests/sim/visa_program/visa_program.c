/* A small instrument program written the way programs for any VISA library
 * are written: formatted I/O with viPrintf/viScanf/viQueryf, a service
 * request handler, and nothing of the simulator's own interface. It runs on
 * libkxsim_visa.so in real time and exits 0 when every step gave what a
 * real instrument would. */
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <visa.h>

static int failures = 0;

#define CHECK(call)                                                                              \
    do {                                                                                         \
        ViStatus check_status_ = (call);                                                         \
        if (check_status_ < VI_SUCCESS) {                                                        \
            char check_text_[256];                                                               \
            viStatusDesc(VI_NULL, check_status_, check_text_);                                   \
            fprintf(stderr, "%s:%d: %s: %s\n", __FILE__, __LINE__, #call, check_text_);          \
            return 1;                                                                            \
        }                                                                                        \
    } while (0)

#define EXPECT(condition)                                                                        \
    do {                                                                                         \
        if (!(condition)) {                                                                      \
            fprintf(stderr, "%s:%d: expected %s\n", __FILE__, __LINE__, #condition);             \
            ++failures;                                                                          \
        }                                                                                        \
    } while (0)

struct srq_record {
    ViUInt16 status_byte;
    ViEventType type;
    atomic_int count; /* raised last: the fields above are then complete */
};

/* Runs on the library's thread; reading the status byte from here is what
 * a service request handler usually does. */
static ViStatus on_request(ViSession vi, ViEventType type, ViEvent event, ViAddr user) {
    struct srq_record* record = (struct srq_record*)user;
    ViEventType event_type = 0;
    viGetAttribute(event, VI_ATTR_EVENT_TYPE, &event_type);
    record->type = event_type;
    viReadSTB(vi, &record->status_byte);
    atomic_fetch_add(&record->count, 1);
    return VI_SUCCESS;
}

static void pause_ms(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

int main(void) {
    ViSession rm = VI_NULL, kx = VI_NULL, dmm = VI_NULL;
    ViChar idn[256], text[256];
    int ese = -1, esr = -1, values[3] = {0, 0, 0};
    double real = 0;
    ViInt32 room = sizeof text;

    CHECK(viOpenDefaultRM(&rm));
    CHECK(viOpen(rm, "VXI0::24::INSTR", VI_NULL, VI_NULL, &kx));
    CHECK(viSetAttribute(kx, VI_ATTR_TMO_VALUE, 2000));

    /* A typical driver's opening moves. */
    CHECK(viClear(kx));
    CHECK(viPrintf(kx, "*RST;*CLS\n"));
    CHECK(viQueryf(kx, "*IDN?\n", "%t", idn));
    EXPECT(strcmp(idn, "KX Instruments,KX720,0720024,2.10\n") == 0);
    CHECK(viPrintf(kx, "*ESE %d\n", 36));
    CHECK(viQueryf(kx, "*ESE?\n", "%d", &ese));
    EXPECT(ese == 36);
    CHECK(viQueryf(kx, "*ESR?\n", "%d", &esr));
    EXPECT(esr == 0);
    CHECK(viQueryf(kx, "*IDN?\n", "%#[^,]", &room, text));
    EXPECT(strcmp(text, "KX Instruments") == 0 && room == 14);
    CHECK(viFlush(kx, VI_READ_BUF));

    /* Formatting without a device. */
    {
        int out[3] = {4, -5, 6};
        CHECK(viSPrintf(kx, (ViPBuf)text, "%.3f;%,3d;%s", 1.5, out, "end"));
        EXPECT(strcmp(text, "1.500;4,-5,6;end") == 0);
        CHECK(viSScanf(kx, (ViPBuf)text, "%lf;%,3d", &real, values));
        EXPECT(real == 1.5 && values[0] == 4 && values[1] == -5 && values[2] == 6);
    }

    /* A service request from another maker's instrument, to a handler. */
    {
        struct srq_record record = {0, 0, 0};
        atomic_init(&record.count, 0);
        int waited = 0;
        CHECK(viOpen(rm, "VXI0::32::INSTR", VI_NULL, VI_NULL, &dmm));
        CHECK(viInstallHandler(dmm, VI_EVENT_SERVICE_REQ, on_request, &record));
        CHECK(viEnableEvent(dmm, VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL));
        CHECK(viPrintf(dmm, "*SRE 16\n"));
        CHECK(viPrintf(dmm, "*IDN?\n"));
        while (atomic_load(&record.count) == 0 && waited < 5000) {
            pause_ms(5);
            waited += 5;
        }
        EXPECT(atomic_load(&record.count) == 1);
        EXPECT(record.type == VI_EVENT_SERVICE_REQ);
        EXPECT((record.status_byte & 0x50) == 0x50); /* MAV and MSS */
        CHECK(viScanf(dmm, "%255[^\n]", text));
        EXPECT(strcmp(text, "Simulated Systems,Digital Multimeter,32,1.0") == 0);
        CHECK(viDisableEvent(dmm, VI_EVENT_SERVICE_REQ, VI_HNDLR));
        CHECK(viUninstallHandler(dmm, VI_EVENT_SERVICE_REQ, on_request, &record));
    }

    CHECK(viClose(rm));
    printf("%d passed, %d failed\n", failures ? 0 : 1, failures ? 1 : 0);
    return failures ? 1 : 0;
}
