// The IEEE 488.2 status structure and the operation status register. Values
// pass through uninterpreted.
#include "checks.h"
#include "exchange.h"
#include "kxcmp_internal.h"
#include "refusals.h"

namespace {

// Indexed by kxcmp_STB_REG .. kxcmp_OPER_COND_REG.
constexpr const char* kStatusQueries[] = {"*STB?", "*ESR?", "*SRE?", "*ESE?", "STAT:OPER:ENAB?", "STAT:OPER:COND?"};

ViStatus check_mask(ViInt16 mask, kxcmp::Refusal refusal) {
    return kxcmp_invalid_integer_range(mask, 0, 255, kxcmp::refused(refusal));
}

}  // namespace

ViStatus kxcmp_set_status_mask(ViSession session, ViInt16 sre_mask, ViInt16 ese_mask, ViInt16 oper_enable_mask) {
    using namespace kxcmp;
    ViStatus status = first_failure(kxcmp_invalid_session(session),
                                    check_mask(sre_mask, refusal::sre_mask),
                                    check_mask(ese_mask, refusal::ese_mask),
                                    check_mask(oper_enable_mask, refusal::oper_enable_mask));
    if (status != VI_SUCCESS) return status;

    // Three separate commands, each checked; earlier masks stay set when a
    // later one fails.
    CommandText text;
    format_command(text, "*SRE %d", sre_mask);
    status = command(session, text.text);
    if (status != VI_SUCCESS) return status;
    format_command(text, "*ESE %d", ese_mask);
    status = command(session, text.text);
    if (status != VI_SUCCESS) return status;
    format_command(text, "STAT:OPER:ENAB %d", oper_enable_mask);
    return command(session, text.text);
}

ViStatus kxcmp_set_oper_complete(ViSession session) {
    const ViStatus status = kxcmp_invalid_session(session);
    if (status != VI_SUCCESS) return status;
    return kxcmp::command(session, "*OPC");
}

ViStatus kxcmp_clear_status_reg(ViSession session) {
    const ViStatus status = kxcmp_invalid_session(session);
    if (status != VI_SUCCESS) return status;
    return kxcmp::command(session, "*CLS");
}

ViStatus kxcmp_get_oper_complete(ViSession session, ViPInt16 opc_result) {
    using namespace kxcmp;
    const ViStatus status = first_failure(kxcmp_invalid_session(session), required(opc_result, refusal::opc_out));
    if (status != VI_SUCCESS) return status;

    return query_int(session, "*OPC?", opc_result, StoreOrder::of_build);
}

ViStatus kxcmp_query_device_status_reg(ViSession session, ViInt16 status_register, ViPInt32 status_result) {
    using namespace kxcmp;
    const ViStatus status = first_failure(kxcmp_invalid_session(session),
                                          kxcmp_invalid_integer_range(status_register, kxcmp_STB_REG,
                                                                      kxcmp_OPER_COND_REG,
                                                                      refused(refusal::status_selector)),
                                          required(status_result, refusal::status_out));
    if (status != VI_SUCCESS) return status;

    return query_with(session, kStatusQueries[status_register], StoreOrder::of_build, [&](Reply& reply) {
        *status_result = static_cast<ViInt32>(leading_integer(reply.text) & 0xFF);
    });
}
