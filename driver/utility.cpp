// Reset, self-test, error query, revision query and direct I/O.
#include <cstring>

#include "clock.h"
#include "exchange.h"
#include "kxcmp_internal.h"
#include "refusals.h"

namespace {

// The driver's own revision, a constant of each build.
constexpr const char* kDriverRevision = kxcmp::kFrontPanelBuild ? "1.4" : "1.3";
// The library build gives the module time for its self-test before reading;
// the front-panel build's read waits within the VISA timeout instead.
constexpr double kSelfTestPause = 5.0;

}  // namespace

ViStatus kxcmp_reset(ViSession session) {
    const ViStatus status = kxcmp_invalid_session(session);
    if (status != VI_SUCCESS) return status;
    return kxcmp::command(session, "*RST");
}

ViStatus kxcmp_self_test(ViSession session, ViPInt16 self_test_result, ViChar self_test_message[]) {
    using namespace kxcmp;
    ViStatus status = kxcmp_invalid_session(session);
    if (status != VI_SUCCESS) return status;
    status = send(session, "*TST?");
    if (status != VI_SUCCESS) return status;
    if constexpr (kLibraryBuild) kxclock::sleep(kSelfTestPause);
    Reply reply;
    status = kxcmp_read_instr_buff(session, reply.text, kReplyCapacity);
    if (status != VI_SUCCESS) return status;

    return check_then_store(session, [&] {
        *self_test_result = static_cast<ViInt16>(leading_integer(reply.text) & 0xFF);
        std::strcpy(self_test_message, *self_test_result == 0 ? "PASSED" : "FAILED");
    });
}

ViStatus kxcmp_error_query(ViSession session, ViPInt32 error_code, ViChar error_message[]) {
    using namespace kxcmp;
    ViStatus status = kxcmp_invalid_session(session);
    if (status != VI_SUCCESS) return status;
    // Reading "*ESR?" first clears an error flagged before this call, so that
    // only the query itself can fail the final check.
    (void)kxcmp_check_instr_error(session);

    // The entry is "<number>,<quoted text>" and the text is handed on as sent,
    // quotes and line end included. A reply without a second field gives an
    // empty message; one without any field gives code 0.
    return query_with(session, "SYST:ERR?", StoreOrder::of_build, [&](Reply& reply) {
        size_t length = 0;
        const char* number = field(reply.text, 0, length);
        *error_code = number ? static_cast<ViInt32>(leading_integer(number)) : 0;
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
    ViStatus status = kxcmp_invalid_session(session);
    if (status != VI_SUCCESS) return status;
    Reply reply;
    status = query(session, "*IDN?", reply);
    if (status != VI_SUCCESS) return status;

    size_t length = 0;
    const char* last = nullptr;
    for (int n = 0;; ++n) {
        size_t n_length = 0;
        const char* f = field(reply.text, n, n_length);
        if (f == nullptr) break;
        last = f;
        length = n_length;
    }
    if (last == nullptr) return kxcmp_ERROR_INVALID_RESPONSE;
    copy_text(instrument_revision, last, length);
    cut_at_line_feed(instrument_revision);
    std::strcpy(driver_revision, kDriverRevision);
    return VI_SUCCESS;
}

ViStatus kxcmp_direct_io(ViSession session, ViConstString command, ViChar response[]) {
    using namespace kxcmp;
    ViStatus status = kxcmp_invalid_session(session);
    if (status != VI_SUCCESS) return status;
    if (command == nullptr) return refused(refusal::direct_command);
    if (response == nullptr) return refused(refusal::direct_response);
    response[0] = '\0';

    status = send(session, command);
    if (status != VI_SUCCESS) return status;
    // Any question mark makes the text a query, even one inside a quoted
    // parameter: the module is then expected to answer.
    if (std::strchr(command, '?') != nullptr) {
        Reply reply;
        status = kxcmp_read_instr_buff(session, reply.text, kReplyCapacity);
        if (status != VI_SUCCESS) return status;
        cut_at_line_feed(reply.text);
        std::strcpy(response, reply.text);
    }
    return kxcmp_check_instr_error(session);
}
