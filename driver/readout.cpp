// The raw, conditioned and latched input registers (bit k = channel k + 1).
#include "checks.h"
#include "exchange.h"
#include "kxcmp_internal.h"
#include "refusals.h"

ViStatus kxcmp_read_data(ViSession session, ViInt16 register_type, ViPUInt16 register_value) {
    using namespace kxcmp;
    const ViStatus status = first_failure(kxcmp_invalid_session(session),
                                          kxcmp_invalid_integer_range(register_type, kxcmp_READ_RAW_DATA,
                                                                      kxcmp_READ_COND_DATA,
                                                                      refused(refusal::register_type)),
                                          required(register_value, refusal::register_out));
    if (status != VI_SUCCESS) return status;

    return query_int(session, register_type == kxcmp_READ_COND_DATA ? "FETC:COND?" : "FETC:RAW?", register_value,
                     StoreOrder::of_build);
}

// Reading never clears the latch here; that is the register interface's
// clear-latch switch.
ViStatus kxcmp_query_latched_reg(ViSession session, ViPUInt16 register_value) {
    using namespace kxcmp;
    const ViStatus status =
        first_failure(kxcmp_invalid_session(session), required(register_value, refusal::latched_out));
    if (status != VI_SUCCESS) return status;

    return query_int(session, "FETCH:LATC?", register_value);
}

// A whole measurement: reset, enable and configure the listed channels, read
// the three registers. It validates nothing itself; every step after the
// reset reports its failure with a code of its own.
ViStatus kxcmp_setup_and_read_data(ViSession session, const ViInt16 channel_list[], ViInt16 num_channels,
                                   const ViReal32 threshold_list[], const ViInt16 polarity_list[],
                                   const ViInt16 range_list[], ViPUInt16 latched_data, ViPUInt16 raw_data,
                                   ViPUInt16 cond_data) {
    const ViStatus status = kxcmp_reset(session);
    if (status != VI_SUCCESS) return status;
    if (kxcmp_enable_disable_channels(session, 1, channel_list, num_channels) != VI_SUCCESS)
        return kxcmp_ERROR_MASK_CHANNELS;
    if (kxcmp_config_channels(session, channel_list, num_channels, threshold_list, polarity_list, range_list) !=
        VI_SUCCESS)
        return kxcmp_ERROR_SET_CHANNELS;
    if (kxcmp_query_latched_reg(session, latched_data) != VI_SUCCESS) return kxcmp_ERROR_QUERY_LATCHED;
    if (kxcmp_read_data(session, kxcmp_READ_RAW_DATA, raw_data) != VI_SUCCESS) return kxcmp_ERROR_READ_RAW;
    if (kxcmp_read_data(session, kxcmp_READ_COND_DATA, cond_data) != VI_SUCCESS) return kxcmp_ERROR_READ_CONDITIONED;
    return VI_SUCCESS;
}
