// Texts for every status the driver can return: the driver's own codes from
// the message table of the build, everything else from VISA.
#include <cstdint>
#include <cstring>

#include "kxcmp_internal.h"
#include "refusals.h"
#include "visa_binding.h"

namespace {

struct Message {
    ViStatus code;
    const char* library;      // nullptr: no entry in the library build
    const char* front_panel;  // nullptr: no entry in the front-panel build
};

// The texts are the ones programs have always shown, spelling included.
constexpr Message kMessages[] = {
    {kxcmp_ERROR_INVALID_MANF_ID, "Invalid Manufacture ID", "Invalid Manufacture ID"},
    {kxcmp_ERROR_INVALID_RESPONSE, "Invalid Response", "Invalid Response"},
    {kxcmp_ERROR_DEVICE_NOT_READY, "Device Not Ready", nullptr},
    {kxcmp_ERROR_INSTRUMENT_ERROR, "Instrument error", "Instrument error"},
    {kxcmp_ERROR_OPENING_LOG, "Error opening Log file", "Error opening Log file"},
    {kxcmp_ERROR_CLOSING_LOG, "Error closing Log file", "Error closing Log file"},
    {kxcmp_ERROR_UNSUCCESSFUL_WRITE, "Unsuccessful Write", "Unsuccessful Write"},
    {kxcmp_ERROR_LOW_RESOURCES, "Running low on System Resources", "Running low on System Resources"},
    {kxcmp_ERROR_END_OF_LOG, "End of Log File encountered", "End of Log File encountered"},
    {kxcmp_ERROR_SET_INTERRUPT_POLARITY, "Error setting interrupt polarity", "Error setting interrupt polarity"},
    {kxcmp_ERROR_SET_DEBOUNCE, "Error setting the debounce time", "Error setting the debounce time"},
    {kxcmp_ERROR_MASK_CHANNELS, "Error masking or unmasking channels", "Error masking or unmasking channels"},
    {kxcmp_ERROR_SET_CHANNELS, "Error setting the channels", "Error setting the channels"},
    {kxcmp_ERROR_QUERY_LATCHED, "Error querying latched register", "Error querying latched register"},
    {kxcmp_ERROR_READ_RAW, "Error reading raw data ", "Error reading raw data "},
    {kxcmp_ERROR_READ_CONDITIONED, "Error reading the conditioned data", "Error reading the conditioned data"},
    {kxcmp_ERROR_NO_WS_COMMAND, nullptr, "No WS command was sent"},
    {kxcmp_ERROR_WS_LENGTH, nullptr, "WS command write length is invalid"},
    {kxcmp_ERROR_NO_DESCRIPTOR, nullptr, "No Instrument Descriptor was passed to the kxcmp_init function"},
    {kxcmp_ERROR_INVALID_ID_QUERY, nullptr, "Invalid ID Query parameter sent to kxcmp_init"},
    {kxcmp_ERROR_INVALID_RESET, nullptr, "Invalid Reset parameter sent to kxcmp_init"},
    {kxcmp_ERROR_INVALID_CHANNEL_MASK, nullptr, "Invalid Channel Mask parameter"},
    {kxcmp_ERROR_INVALID_NUM_CHANNELS, nullptr, "Invalid Number of Channels specified"},
    {kxcmp_ERROR_INVALID_CHANNEL, nullptr, "Invalid Channel number specified"},
    {kxcmp_ERROR_INVALID_THRESHOLD, nullptr,
     "Invalid Threshold setting.  Valid levels are between -10.00v and +9.96v"},
    {kxcmp_ERROR_INVALID_CHANNEL_POLARITY, nullptr, "Invalid Channel Polarity setting"},
    {kxcmp_ERROR_INVALID_RANGE, nullptr,
     "Invalid Input Reange.  Valid values are kxcmp_10VOLTS_RANGE(0) and kxcmp_100VOLTS_RANGE(1)"},
    {kxcmp_ERROR_INVALID_IRQ_POLARITY, nullptr, "Invalid IRQ Polarity setting"},
    {kxcmp_ERROR_INVALID_LIRQ_POLARITY, nullptr, "Invalid Latched IRQ Polarity setting"},
    {kxcmp_ERROR_INVALID_DEBOUNCE, nullptr,
     "Invalid Debounce setting.  Valid values are between 0.0000096 and 0.6291456 seconds"},
    {kxcmp_ERROR_INVALID_REG_INTERFACE, nullptr, "Invalid Register Interface setting"},
    {kxcmp_ERROR_INVALID_REG_MASK, nullptr, "Invalid Register Mask setting"},
    {kxcmp_ERROR_INVALID_CLEAR_LATCH, nullptr, "Invalid Clear Latch setting"},
    {kxcmp_ERROR_INVALID_IACK_RESPONSE, nullptr, "Invalid IACK Response setting"},
    {kxcmp_ERROR_MISSING_RESPONSE, nullptr, "Missing Response parameter"},
    {kxcmp_ERROR_INVALID_REGISTER_TYPE, nullptr,
     "Invalid Register Type.  Valid values are kxcmp_READ_RAW_DATA(0) and kxcmp_READ_COND_DATA(1)"},
    {kxcmp_ERROR_NULL_REGISTER_QUERY, nullptr, "Register query parameter parameter is NULL"},
    {kxcmp_ERROR_INVALID_SCPI_LOGGING, nullptr,
     "Invalid SCPI Logging parameter.  Valid values are kxcmp_SCPI_LOG and kxcmp_NO_SCPI_LOG"},
    {kxcmp_ERROR_NULL_LATCHED_QUERY, nullptr, "Latched Register query parameter is NULL"},
    {kxcmp_ERROR_NULL_IRQ_POLARITY_QUERY, nullptr, "IRQ Polarity query parameter is NULL"},
    {kxcmp_ERROR_NULL_LIRQ_POLARITY_QUERY, nullptr, "LIRQ Polarity query parameter is NULL"},
    {kxcmp_ERROR_NULL_DEBOUNCE_QUERY, nullptr, "Debounce query parameter is NULL"},
    {kxcmp_ERROR_NULL_REG_INTERFACE_QUERY, nullptr, "Register Interface query parameter is NULL"},
    {kxcmp_ERROR_NULL_REG_MASK_QUERY, nullptr, "Register Mask query parameter is NULL"},
    {kxcmp_ERROR_NULL_CLEAR_LATCH_QUERY, nullptr, "Clear Latch query parameter is NULL"},
    {kxcmp_ERROR_NULL_REG_INTERFACE_TYPE_QUERY, nullptr, "Register Interface Type query parameter is NULL"},
    {kxcmp_ERROR_INVALID_SRQ, nullptr, "Invalid SRQ value.  Valid values are 0 to 255"},
    {kxcmp_ERROR_INVALID_ESE, nullptr, "Invalid ESE value. Valid values are 0 to 255"},
    {kxcmp_ERROR_INVALID_OPER_ENABLE, nullptr, "Invalid STAT:OPER:ENAB value.  Valid values are 0 to 255"},
    {kxcmp_ERROR_NULL_OPC_QUERY, nullptr, "OPC result query parameter is NULL"},
    {kxcmp_ERROR_UNRECOGNIZED_STATUS_REG, nullptr, "Unrecognized Status Register"},
    {kxcmp_ERROR_NULL_STATUS_QUERY, nullptr, "Status result query parameter is NULL"},
};

constexpr const char* kParameterMessages[] = {
    "Error in Parameter 1", "Error in Parameter 2", "Error in Parameter 3", "Error in Parameter 4",
    "Error in Parameter 5", "Error in Parameter 6", "Error in Parameter 7", "Error in Parameter 8",
};

constexpr const char* kUnknown = "Unknown Error";
// The instrument-specific range: codes in it never reach VISA.
constexpr uint32_t kFirstInstrumentCode = 0xBFFC0800;
constexpr uint32_t kLastInstrumentCode = 0xBFFC0FFE;
// The caller provides room for VISA's 256-character descriptions.
constexpr size_t kMessageRoom = kxcmp_MESSAGE_SIZE;

const char* instrument_message(ViStatus code) {
    for (const Message& m : kMessages) {
        if (m.code == code) {
            const char* text = kxcmp::kFrontPanelBuild ? m.front_panel : m.library;
            return text != nullptr ? text : kUnknown;
        }
    }
    return kUnknown;
}

void put(ViChar message[], const char* text) {
    std::strncpy(message, text, kMessageRoom - 1);
    message[kMessageRoom - 1] = '\0';
}

}  // namespace

ViStatus kxcmp_error_message(ViSession session, ViStatus status_code, ViChar message[]) {
    if (message == nullptr) return kxcmp::refused(kxcmp::refusal::message_out);
    const auto code = static_cast<uint32_t>(status_code);
    if (code >= kFirstInstrumentCode && code <= kLastInstrumentCode) {
        put(message, instrument_message(status_code));
        return VI_SUCCESS;
    }
    // Only the library build has texts for the instrument-driver parameter codes.
    if constexpr (kxcmp::kLibraryBuild) {
        if (status_code >= VI_ERROR_PARAMETER1 && status_code <= VI_ERROR_PARAMETER8) {
            put(message, kParameterMessages[status_code - VI_ERROR_PARAMETER1]);
            return VI_SUCCESS;
        }
    }
    if (visa::viStatusDesc(session, status_code, message) != VI_SUCCESS) put(message, kUnknown);
    return VI_SUCCESS;
}
