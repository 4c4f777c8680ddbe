// A stand-in VISA library for the binding's tests: it answers every entry
// point, hands out resource-manager sessions, and appends each viClose to the
// file named by FAKE_VISA_LOG, so a test can see what the binding closed
// after the process that used it has exited. Built once complete and once
// without viWaitOnEvent (FAKE_VISA_PARTIAL).
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "visa_api.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::atomic<ViSession> next_session{100};
}

FAKE_EXPORT ViStatus viOpenDefaultRM(ViPSession vi) {
    *vi = next_session++;
    return VI_SUCCESS;
}
FAKE_EXPORT ViStatus viOpen(ViSession, ViConstRsrc, ViAccessMode, ViUInt32, ViPSession vi) {
    *vi = next_session++;
    return VI_SUCCESS;
}
FAKE_EXPORT ViStatus viClose(ViObject vi) {
    if (const char* path = std::getenv("FAKE_VISA_LOG")) {
        if (FILE* f = std::fopen(path, "a")) {
            std::fprintf(f, "close %u\n", vi);
            std::fclose(f);
        }
    }
    return VI_SUCCESS;
}
FAKE_EXPORT ViStatus viSetAttribute(ViObject, ViAttr, ViAttrState) { return VI_SUCCESS; }
FAKE_EXPORT ViStatus viGetAttribute(ViObject, ViAttr, void*) { return VI_ERROR_NSUP_ATTR; }
FAKE_EXPORT ViStatus viFindRsrc(ViSession, ViConstString, ViPFindList, ViPUInt32, ViChar[]) {
    return VI_ERROR_RSRC_NFOUND;
}
FAKE_EXPORT ViStatus viFindNext(ViFindList, ViChar[]) { return VI_ERROR_RSRC_NFOUND; }
FAKE_EXPORT ViStatus viWrite(ViSession, ViConstBuf, ViUInt32 count, ViPUInt32 written) {
    *written = count;
    return VI_SUCCESS;
}
FAKE_EXPORT ViStatus viRead(ViSession, ViPBuf, ViUInt32, ViPUInt32 received) {
    *received = 0;
    return VI_ERROR_TMO;
}
FAKE_EXPORT ViStatus viIn16(ViSession, ViUInt16, ViBusAddress, ViPUInt16 value) {
    *value = 0x5B80;
    return VI_SUCCESS;
}
FAKE_EXPORT ViStatus viClear(ViSession) { return VI_SUCCESS; }
FAKE_EXPORT ViStatus viStatusDesc(ViObject, ViStatus, ViChar desc[]) {
    desc[0] = '\0';
    return VI_WARN_UNKNOWN_STATUS;
}
FAKE_EXPORT ViStatus viEnableEvent(ViSession, ViEventType, ViUInt16, ViEventFilter) { return VI_SUCCESS; }
FAKE_EXPORT ViStatus viDisableEvent(ViSession, ViEventType, ViUInt16) { return VI_SUCCESS; }
FAKE_EXPORT ViStatus viDiscardEvents(ViSession, ViEventType, ViUInt16) { return VI_SUCCESS; }
#ifndef FAKE_VISA_PARTIAL
FAKE_EXPORT ViStatus viWaitOnEvent(ViSession, ViEventType, ViUInt32, ViPEventType, ViPEvent) { return VI_ERROR_TMO; }
#endif
