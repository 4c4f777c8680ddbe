// Reset, self-test, error query, revision query and direct I/O.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "clock.h"
#include "checks.h"
#include "exchange.h"
#include "kxcmp_internal.h"
#include "refusals.h"

namespace {

// The driver's own revision, a constant of each build.
constexpr const char* kDriverRevision = kxcmp::kFrontPanelBuild ? "1.4" : "1.3";
// The library build gives the module time for its self-test before reading;
// the front-panel build's read waits within the VISA timeout instead.
constexpr double kSelfTestPause = 5.0;
// The result a self-test reply gives when it cannot be one byte.
constexpr ViInt16 kSelfTestOutOfRange = 255;

// The "*TST?" result: 0..255 as sent, -1..-255 as their low 8 bits. Any
// other number (256, -256, 1e6, 0.5) would lose its failure when cut to
// 8 bits, so it is 255; a reply without a number gives nothing.
std::optional<ViInt16> self_test_result_of(const char* reply) {
    const std::optional<double> number = kxcmp::leading_number(reply);
    if (!number) return std::nullopt;
    const double n = *number;
    if (n != std::trunc(n) || n < -255.0 || n > 255.0) return kSelfTestOutOfRange;
    return static_cast<ViInt16>(static_cast<int>(n) & 0xFF);
}

}  // namespace

ViStatus kxcmp_reset(ViSession session) {
    const ViStatus status = kxcmp_invalid_session(session);
    if (status != VI_SUCCESS) return status;
    return kxcmp::command(session, "*RST");
}

ViStatus kxcmp_self_test(ViSession session, ViPInt16 self_test_result, ViChar self_test_message[]) {
    using namespace kxcmp;
    ViStatus status = first_failure(kxcmp_invalid_session(session),
                                    required(self_test_result, refusal::self_test_result_out),
                                    required(self_test_message, refusal::self_test_message_out));
    if (status != VI_SUCCESS) return status;
    ViStatus log_status = VI_SUCCESS;
    status = write_and_log(session, "*TST?", 5, log_status);
    if (status != VI_SUCCESS) return status;
    if constexpr (kLibraryBuild) kxclock::sleep(kSelfTestPause);
    Reply reply;
    status = kxcmp_read_instr_buff(session, reply.text, kReplyCapacity);
    if (log_status != VI_SUCCESS) return log_status;
    if (status != VI_SUCCESS) return status;

    const std::optional<ViInt16> result = self_test_result_of(reply.text);
    status = check_then_store(session, [&] {
        if (!result) return;
        *self_test_result = *result;
        std::strcpy(self_test_message, *result == 0 ? "PASSED" : "FAILED");
    });
    if (status != VI_SUCCESS) return status;
    return result ? VI_SUCCESS : kxcmp_ERROR_INVALID_RESPONSE;
}

ViStatus kxcmp_error_query(ViSession session, ViPInt32 error_code, ViChar error_message[]) {
    using namespace kxcmp;
    const ViStatus status = first_failure(kxcmp_invalid_session(session),
                                          required(error_code, refusal::error_code_out),
                                          required(error_message, refusal::error_message_out));
    if (status != VI_SUCCESS) return status;
    // Reading "*ESR?" first clears an error flagged before this call, so that
    // only the query itself can fail the final check.
    (void)kxcmp_check_instr_error(session);

    // The entry is "<number>,<quoted text>" and the text is handed on as sent,
    // quotes and line end included. A reply without a second field gives an
    // empty message; one without any field gives code 0. A number beyond
    // 32 bits saturates, so that no error wraps round to 0.
    return query_with(session, "SYST:ERR?", StoreOrder::of_build, [&](Reply& reply) {
        size_t length = 0;
        const char* number = field(reply.text, 0, length);
        const long long code = number ? leading_integer(number) : 0;
        *error_code = static_cast<ViInt32>(std::clamp<long long>(code, INT32_MIN, INT32_MAX));
        const char* text = field(reply.text, 1, length);
        if (text != nullptr) {
            copy_text(error_message, text, length);
        } else {
            error_message[0] = '\0';
        }
    });
}

ViStatus kxcmp_revision_query(ViSession session, ViChar driver_revision[], ViChar instrument_revision[]) {
    using namespace kxcmp;
    ViStatus status = first_failure(kxcmp_invalid_session(session),
                                    required(driver_revision, refusal::driver_revision_out),
                                    required(instrument_revision, refusal::instrument_revision_out));
    if (status != VI_SUCCESS) return status;
    Reply reply;
    status = query(session, "*IDN?", reply);
    if (status != VI_SUCCESS) return status;

    // The last field of the reply.
    size_t last_length = 0;
    const char* last = nullptr;
    for (int n = 0;; ++n) {
        size_t length = 0;
        const char* next = field(reply.text, n, length);
        if (next == nullptr) break;
        last = next;
        last_length = length;
    }
    if (last == nullptr) return kxcmp_ERROR_INVALID_RESPONSE;
    copy_text(instrument_revision, last, last_length);
    cut_at_line_feed(instrument_revision);
    std::strcpy(driver_revision, kDriverRevision);
    return VI_SUCCESS;
}

ViStatus kxcmp_direct_io(ViSession session, ViConstString command, ViChar response[]) {
    using namespace kxcmp;
    ViStatus status = first_failure(kxcmp_invalid_session(session),
                                    required(command, refusal::direct_command),
                                    required(response, refusal::direct_response));
    if (status != VI_SUCCESS) return status;
    response[0] = '\0';

    // The send refuses an empty command, so after response is cleared.
    ViStatus log_status = VI_SUCCESS;
    status = write_and_log(session, command, static_cast<ViUInt32>(std::strlen(command)), log_status);
    if (status != VI_SUCCESS) return status;
    // Any question mark makes the text a query, even one inside a quoted
    // parameter: the module is then expected to answer. A failed log line is
    // reported only once that reply is read (and not handed out).
    const bool query = std::strchr(command, '?') != nullptr;
    if (!query && log_status != VI_SUCCESS) return log_status;
    if (query) {
        Reply reply;
        status = kxcmp_read_instr_buff(session, reply.text, kReplyCapacity);
        if (log_status != VI_SUCCESS) return log_status;
        if (status != VI_SUCCESS) return status;
        cut_at_line_feed(reply.text);
        std::strcpy(response, reply.text);
    }
    return kxcmp_check_instr_error(session);
}
