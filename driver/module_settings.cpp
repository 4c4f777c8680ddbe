// Settings of the whole module: the two interrupt-output polarities, the
// debounce time and the register-interface switches.
#include "checks.h"
#include "exchange.h"
#include "kxcmp_internal.h"
#include "refusals.h"

namespace {

// 1 when the reply, cut at its first line feed, is exactly "NORM".
ViStatus query_polarity(ViSession session, const char* text, ViUInt16* polarity) {
    return kxcmp::query_keyword<ViUInt16>(session, text, "NORM", polarity, 1, 0);
}

}  // namespace

ViStatus kxcmp_config_interrupt_polarity(ViSession session, ViUInt16 irq_polarity, ViUInt16 latched_irq_polarity) {
    using namespace kxcmp;
    const ViStatus status = first_failure(kxcmp_invalid_session(session),
                                          zero_or_one(irq_polarity, refusal::irq_polarity),
                                          zero_or_one(latched_irq_polarity, refusal::latched_irq_polarity));
    if (status != VI_SUCCESS) return status;

    CommandText text;
    format_command(text, "OUTP:POL:EXT:LATC %s;:OUTP:POL:EXT:INT %s", kPolarityText[latched_irq_polarity],
                   kPolarityText[irq_polarity]);
    return command(session, text.text);
}

ViStatus kxcmp_query_interrupt_polarity(ViSession session, ViPUInt16 irq_polarity, ViPUInt16 latched_irq_polarity) {
    using namespace kxcmp;
    ViStatus status = first_failure(kxcmp_invalid_session(session),
                                    required(irq_polarity, refusal::irq_polarity_out),
                                    required(latched_irq_polarity, refusal::latched_irq_polarity_out));
    if (status != VI_SUCCESS) return status;

    status = query_polarity(session, "OUTP:POL:EXT:LATC?", latched_irq_polarity);
    if (status != VI_SUCCESS) return status;
    return query_polarity(session, "OUTP:POL:EXT:INT?", irq_polarity);
}

ViStatus kxcmp_config_debounce(ViSession session, ViReal64 debounce_time) {
    using namespace kxcmp;
    const ViStatus status = first_failure(
        kxcmp_invalid_session(session),
        kxcmp_invalid_real_range(debounce_time, kxcmp_MIN_DEBOUNCE, kxcmp_MAX_DEBOUNCE, refused(refusal::debounce)));
    if (status != VI_SUCCESS) return status;

    // Six decimals: the module receives the time rounded to the microsecond.
    CommandText text;
    format_command(text, "INP:DEB ");
    append_fixed6(text, debounce_time);
    return command(session, text.text);
}

ViStatus kxcmp_query_debounce(ViSession session, ViPReal64 debounce_time) {
    using namespace kxcmp;
    const ViStatus status =
        first_failure(kxcmp_invalid_session(session), required(debounce_time, refusal::debounce_out));
    if (status != VI_SUCCESS) return status;

    return query_real(session, "INP:DEB?", debounce_time);
}

// Validates nothing itself: the caller learns which step failed, not why.
ViStatus kxcmp_set_board_parameters(ViSession session, ViUInt16 irq_polarity, ViUInt16 latched_irq_polarity,
                                    ViReal64 debounce_time) {
    if (kxcmp_config_interrupt_polarity(session, irq_polarity, latched_irq_polarity) != VI_SUCCESS)
        return kxcmp_ERROR_SET_INTERRUPT_POLARITY;
    if (kxcmp_config_debounce(session, debounce_time) != VI_SUCCESS) return kxcmp_ERROR_SET_DEBOUNCE;
    return VI_SUCCESS;
}

// The switches form a hierarchy: mask and clear latch count only while the
// register interface is on, the acknowledge response only while the mask is
// on too. What lies below a switch that is off is neither checked nor sent.
ViStatus kxcmp_config_reg_interface(ViSession session, ViUInt16 reg_interface, ViUInt16 reg_mask,
                                    ViUInt16 iack_response, ViUInt16 clear_latch) {
    using namespace kxcmp;
    const bool interface_on = reg_interface == 1;
    const bool mask_on = interface_on && reg_mask == 1;
    const ViStatus status = first_failure(kxcmp_invalid_session(session),
                                          zero_or_one(reg_interface, refusal::reg_interface),
                                          switch_below(interface_on, reg_mask, refusal::reg_mask),
                                          switch_below(interface_on, clear_latch, refusal::clear_latch),
                                          switch_below(mask_on, iack_response, refusal::iack_response));
    if (status != VI_SUCCESS) return status;

    CommandText text;
    format_command(text, "INHOUSE:PSEUDO %s", interface_on ? "1" : "0");
    if (interface_on)
        append(text, ";:INHOUSE:REG_ENABLE %s;:INHOUSE:CLEAR_LATCH %s", reg_mask == 1 ? "1" : "0",
               clear_latch == 1 ? "1" : "0");
    // The module's sense of this switch is the inverse of the driver's.
    if (mask_on) append(text, ";:INHOUSE:REGINT %s", iack_response == 0 ? "1" : "0");
    return command(session, text.text);
}

ViStatus kxcmp_query_reg_interface(ViSession session, ViPUInt16 reg_interface, ViPUInt16 reg_mask,
                                   ViPUInt16 iack_response, ViPUInt16 clear_latch) {
    using namespace kxcmp;
    ViStatus status =
        first_failure(kxcmp_invalid_session(session), required(reg_interface, refusal::reg_interface_out));
    if (status != VI_SUCCESS) return status;

    status = query_int(session, "INHOUSE:PSEUDO?", reg_interface, StoreOrder::of_build);
    if (status != VI_SUCCESS) return status;
    if (*reg_interface != 1) return VI_SUCCESS;

    status = first_failure(required(reg_mask, refusal::reg_mask_out), required(clear_latch, refusal::clear_latch_out));
    if (status != VI_SUCCESS) return status;
    status = query_int(session, "INHOUSE:REG_ENABLE?", reg_mask);
    if (status != VI_SUCCESS) return status;

    if (*reg_mask == 1) {
        status = required(iack_response, refusal::iack_response_out);
        if (status != VI_SUCCESS) return status;
        // The module's sense of this switch is the inverse of the driver's.
        status = query_with(session, "INHOUSE:REGINT?", StoreOrder::after_check,
                            [&](Reply& reply) { *iack_response = leading_integer(reply.text) == 1 ? 0 : 1; });
        if (status != VI_SUCCESS) return status;
    }

    return query_int(session, "INHOUSE:CLEAR_LATCH?", clear_latch);
}
