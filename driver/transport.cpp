// The word-serial transport. The library build waits for the module before
// every write and read by polling its Response register (VI_TMO_INFINITE is
// set on the session, so this wait is what bounds a transfer); the
// front-panel build transfers at once and relies on the 5000 ms VISA timeout.
#include <cstring>

#include "clock.h"
#include "checks.h"
#include "exchange.h"
#include "kxcmp_internal.h"
#include "log.h"
#include "refusals.h"
#include "visa_binding.h"

namespace {

constexpr ViBusAddress kResponseRegister = 0x0A;
constexpr ViUInt16 kErrNotPending = 0x0800;  // ERR*, active low
constexpr ViUInt16 kWriteReadyMask = 0x1200;  // DIR and Write Ready
constexpr ViUInt16 kReadReadyMask = 0x2000;   // DOR
constexpr ViUInt16 kIdleValue = 0x5B80;       // nothing to hand out
constexpr double kPollPause = 0.001;
constexpr int64_t kReadinessLimit = 20;  // seconds of the calendar clock

// The library build's wait before a transfer: calls kxcmp_is_ws_ready until
// it reports ready or 20 s have passed. While the module idles (0x5B80 before
// a read) each call returns after one poll, so this outer loop is what keeps
// waiting. Nothing has been transferred when it gives up.
[[maybe_unused]] ViStatus await_readiness(ViSession session, ViUInt16 mask) {
    const int64_t start = kxclock::calendar_seconds();
    ViInt16 ready = 0;
    while (ready == 0) {
        if (kxclock::calendar_seconds() - start >= kReadinessLimit) break;
        const ViStatus status = kxcmp_is_ws_ready(session, mask, &ready);
        if (status < VI_SUCCESS) return status;
    }
    return ready != 0 ? VI_SUCCESS : kxcmp_ERROR_DEVICE_NOT_READY;
}

}  // namespace

ViStatus kxcmp_is_ws_ready(ViSession session, ViUInt16 mask, ViPInt16 ready) {
    enum class Poll { waiting, shown, idle };
    *ready = 0;
    const int64_t start = kxclock::calendar_seconds();
    Poll state = Poll::waiting;
    while (state == Poll::waiting) {
        kxclock::sleep(kPollPause);
        if (kxclock::calendar_seconds() - start >= kReadinessLimit) {
            *ready = 0;
            return VI_SUCCESS;
        }
        ViUInt16 value = 0;
        const ViStatus read = visa::viIn16(session, VI_A16_SPACE, kResponseRegister, &value);
        // A session VISA does not know (VI_ERROR_INV_SESSION is the same
        // code) never becomes ready; any other failed read counts as not
        // ready yet.
        if (read == VI_ERROR_INV_OBJECT) return read;
        if (read < VI_SUCCESS) continue;
        if ((value & kErrNotPending) != 0 && (value & mask) == mask) state = Poll::shown;
        if (mask == kReadReadyMask && value == kIdleValue) state = Poll::idle;
    }
    *ready = state == Poll::shown ? 1 : 0;
    return VI_SUCCESS;
}

namespace kxcmp {
ViStatus write_and_log(ViSession session, ViConstString command, ViUInt32 length, ViStatus& log_status) {
    log_status = VI_SUCCESS;
    ViStatus status = first_failure(kxcmp_invalid_session(session),
                                    not_empty(command, refusal::ws_empty_command),
                                    refused_unless(length != 0, refusal::ws_zero_length));
    if (status != VI_SUCCESS) return status;

    if constexpr (kLibraryBuild) {
        status = await_readiness(session, kWriteReadyMask);
        if (status != VI_SUCCESS) return status;
    }

    ViUInt32 written = 0;
    status = visa::viWrite(session, reinterpret_cast<ViConstBuf>(command), length, &written);
    if (status < VI_SUCCESS) return status;
    if (written != length) return kxcmp_ERROR_UNSUCCESSFUL_WRITE;

    status = log_if_enabled(command);
    if (status < VI_SUCCESS) log_status = status;
    return VI_SUCCESS;
}
}  // namespace kxcmp

ViStatus kxcmp_send_ws_cmd(ViSession session, ViConstString command, ViUInt32 length) {
    ViStatus log_status = VI_SUCCESS;
    const ViStatus status = kxcmp::write_and_log(session, command, length, log_status);
    return status != VI_SUCCESS ? status : log_status;
}

ViStatus kxcmp_read_instr_buff(ViSession session, ViChar* buffer, ViUInt32 count) {
    using namespace kxcmp;
    ViStatus status = kxcmp_invalid_session(session);
    if (status != VI_SUCCESS) return status;

    if constexpr (kLibraryBuild) {
        status = await_readiness(session, kReadReadyMask);
        if (status != VI_SUCCESS) return status;
    }

    ViUInt32 received = 0;
    status = visa::viRead(session, reinterpret_cast<ViPBuf>(buffer), count, &received);
    if (status < VI_SUCCESS) return status;
    // A VISA library that reports more than it was given room for must not
    // make us write past the caller's buffer.
    if (received > count) received = count;
    buffer[received] = '\0';
    return VI_SUCCESS;
}

ViStatus kxcmp_check_instr_error(ViSession session) {
    // Query Error, Execution Error and Command Error; Device-Dependent Error
    // (0x08) is deliberately not among them.
    constexpr unsigned kErrorBits = 0x34;
    ViStatus status = kxcmp_invalid_session(session);
    if (status != VI_SUCCESS) return status;
    ViStatus log_status = VI_SUCCESS;
    status = kxcmp::write_and_log(session, "*ESR?", 5, log_status);
    if (status != VI_SUCCESS) return status;
    kxcmp::Reply reply;
    status = kxcmp_read_instr_buff(session, reply.text, kxcmp::kReplyCapacity);
    if (log_status != VI_SUCCESS) return log_status;
    if (status != VI_SUCCESS) return status;
    const unsigned esr = static_cast<unsigned>(kxcmp::leading_integer(reply.text)) & 0xFF;
    return (esr & kErrorBits) != 0 ? kxcmp_ERROR_INSTRUMENT_ERROR : VI_SUCCESS;
}
