// Status texts: the build's own table for the instrument range, the library
// build's parameter texts, VISA's descriptions for the rest.
#include <cstring>
#include <map>

#include "harness.h"

namespace drvt {
namespace {

constexpr const char* kUnknown = "Unknown Error";

struct Text {
    uint32_t code;
    const char* library;      // nullptr: "Unknown Error"
    const char* front_panel;  // nullptr: "Unknown Error"
};

const Text kTexts[] = {
    {0xBFFC0800, "Invalid Manufacture ID", "Invalid Manufacture ID"},
    {0xBFFC0801, nullptr, nullptr},
    {0xBFFC0802, "Invalid Response", "Invalid Response"},
    {0xBFFC0803, "Device Not Ready", nullptr},
    {0xBFFC0804, "Instrument error", "Instrument error"},
    {0xBFFC0806, "Error opening Log file", "Error opening Log file"},
    {0xBFFC0807, "Error closing Log file", "Error closing Log file"},
    {0xBFFC0808, "Unsuccessful Write", "Unsuccessful Write"},
    {0xBFFC0809, "Running low on System Resources", "Running low on System Resources"},
    {0xBFFC0810, "End of Log File encountered", "End of Log File encountered"},
    {0xBFFC0811, "Error setting interrupt polarity", "Error setting interrupt polarity"},
    {0xBFFC0812, "Error setting the debounce time", "Error setting the debounce time"},
    {0xBFFC0813, "Error masking or unmasking channels", "Error masking or unmasking channels"},
    {0xBFFC0814, "Error setting the channels", "Error setting the channels"},
    {0xBFFC0815, "Error querying latched register", "Error querying latched register"},
    {0xBFFC0816, "Error reading raw data ", "Error reading raw data "},
    {0xBFFC0817, "Error reading the conditioned data", "Error reading the conditioned data"},
    {0xBFFC0818, nullptr, "No WS command was sent"},
    {0xBFFC0819, nullptr, "WS command write length is invalid"},
    {0xBFFC081B, nullptr, "No Instrument Descriptor was passed to the kxcmp_init function"},
    {0xBFFC081C, nullptr, "Invalid ID Query parameter sent to kxcmp_init"},
    {0xBFFC081D, nullptr, "Invalid Reset parameter sent to kxcmp_init"},
    {0xBFFC081E, nullptr, "Invalid Channel Mask parameter"},
    {0xBFFC081F, nullptr, "Invalid Number of Channels specified"},
    {0xBFFC0820, nullptr, "Invalid Channel number specified"},
    {0xBFFC0821, nullptr, "Invalid Threshold setting.  Valid levels are between -10.00v and +9.96v"},
    {0xBFFC0822, nullptr, "Invalid Channel Polarity setting"},
    {0xBFFC0823, nullptr,
     "Invalid Input Reange.  Valid values are kxcmp_10VOLTS_RANGE(0) and kxcmp_100VOLTS_RANGE(1)"},
    {0xBFFC0824, nullptr, "Invalid IRQ Polarity setting"},
    {0xBFFC0825, nullptr, "Invalid Latched IRQ Polarity setting"},
    {0xBFFC0826, nullptr, "Invalid Debounce setting.  Valid values are between 0.0000096 and 0.6291456 seconds"},
    {0xBFFC0827, nullptr, "Invalid Register Interface setting"},
    {0xBFFC0828, nullptr, "Invalid Register Mask setting"},
    {0xBFFC0829, nullptr, "Invalid Clear Latch setting"},
    {0xBFFC082A, nullptr, "Invalid IACK Response setting"},
    {0xBFFC082B, nullptr, "Missing Response parameter"},
    {0xBFFC082C, nullptr,
     "Invalid Register Type.  Valid values are kxcmp_READ_RAW_DATA(0) and kxcmp_READ_COND_DATA(1)"},
    {0xBFFC082D, nullptr, "Register query parameter parameter is NULL"},
    {0xBFFC082E, nullptr, "Invalid SCPI Logging parameter.  Valid values are kxcmp_SCPI_LOG and kxcmp_NO_SCPI_LOG"},
    {0xBFFC0830, nullptr, "Latched Register query parameter is NULL"},
    {0xBFFC0831, nullptr, "IRQ Polarity query parameter is NULL"},
    {0xBFFC0832, nullptr, "LIRQ Polarity query parameter is NULL"},
    {0xBFFC0833, nullptr, "Debounce query parameter is NULL"},
    {0xBFFC0834, nullptr, "Register Interface query parameter is NULL"},
    {0xBFFC0835, nullptr, "Register Mask query parameter is NULL"},
    {0xBFFC0836, nullptr, "Clear Latch query parameter is NULL"},
    {0xBFFC0837, nullptr, "Register Interface Type query parameter is NULL"},
    {0xBFFC0838, nullptr, "Invalid SRQ value.  Valid values are 0 to 255"},
    {0xBFFC0839, nullptr, "Invalid ESE value. Valid values are 0 to 255"},
    {0xBFFC083A, nullptr, "Invalid STAT:OPER:ENAB value.  Valid values are 0 to 255"},
    {0xBFFC083B, nullptr, "OPC result query parameter is NULL"},
    {0xBFFC083C, nullptr, "Unrecognized Status Register"},
    {0xBFFC083D, nullptr, "Status result query parameter is NULL"},
};

std::string message_for(ViSession session, ViStatus code) {
    Marked text(300);
    EXPECT_EQ(kxcmp_error_message(session, code, text.data()), VI_SUCCESS);
    return text.text();
}

// What the driver should show for a code it hands to VISA.
std::string visa_text(ViStatus code) {
    ViChar desc[256] = {};
    return viStatusDesc(0, code, desc) == VI_SUCCESS ? std::string(desc) : kUnknown;
}

using MessageTest = DriverTest;

TEST_F(MessageTest, EveryCodeOfTheInstrumentRangeWithoutAskingVisa) {
    std::map<ViStatus, std::string> expected;
    for (const Text& t : kTexts) {
        const char* text = kFront ? t.front_panel : t.library;
        expected[static_cast<ViStatus>(t.code)] = text ? text : kUnknown;
    }
    // The whole range, listed or not, up to its last code.
    std::vector<ViStatus> codes;
    for (uint32_t c = 0xBFFC0800u; c <= 0xBFFC0850u; ++c) codes.push_back(static_cast<ViStatus>(c));
    for (uint32_t c : {0xBFFC0900u, 0xBFFC0FFDu, 0xBFFC0FFEu}) codes.push_back(static_cast<ViStatus>(c));
    for (ViStatus code : codes) {
        const auto it = expected.find(code);
        EXPECT_EQ(message_for(0, code), it == expected.end() ? kUnknown : it->second)
            << std::hex << static_cast<uint32_t>(code);
    }
    EXPECT_EQ(calls(KXSIM_OP_viStatusDesc), 0u);
}

TEST_F(MessageTest, ParameterCodes) {
    for (int n = 1; n <= 8; ++n) {
        const ViStatus code = VI_ERROR_PARAMETER1 + (n - 1);
        kxsim_calls_clear();
        const std::string text = message_for(0, code);
        if (kFront) {
            EXPECT_EQ(calls(KXSIM_OP_viStatusDesc), 1u) << n;
            EXPECT_EQ(text, visa_text(code)) << n;
        } else {
            EXPECT_EQ(calls(KXSIM_OP_viStatusDesc), 0u) << n;
            EXPECT_EQ(text, "Error in Parameter " + std::to_string(n));
        }
    }
}

TEST_F(MessageTest, CodesOutsideTheInstrumentRangeGoToVisa) {
    ViSession session = 0;
    ASSERT_EQ(kxcmp_init(kResource, 1, 0, &session), VI_SUCCESS);
    for (ViStatus code : {static_cast<ViStatus>(0xBFFC0FFF), static_cast<ViStatus>(0xBFFC07FF), VI_SUCCESS,
                          VI_ERROR_INV_OBJECT, VI_ERROR_RSRC_NFOUND, VI_ERROR_TMO, static_cast<ViStatus>(0xBFFC0000),
                          static_cast<ViStatus>(0xBFFC0009), static_cast<ViStatus>(0x12345678)}) {
        for (ViSession s : {session, ViSession{0}}) {
            kxsim_calls_clear();
            const std::string text = message_for(s, code);
            EXPECT_EQ(calls(KXSIM_OP_viStatusDesc), 1u) << std::hex << static_cast<uint32_t>(code);
            EXPECT_FALSE(text.empty());
            if (s == 0) {
                EXPECT_EQ(text, visa_text(code)) << std::hex << static_cast<uint32_t>(code);
            }
        }
    }
    EXPECT_EQ(kxcmp_close(session), VI_SUCCESS);
}

TEST_F(MessageTest, VisaWithoutADescriptionGivesUnknownError) {
    for (ViStatus failure : {VI_ERROR_INV_OBJECT, VI_WARN_UNKNOWN_STATUS}) {
        kxsim_fail_call(KXSIM_OP_viStatusDesc, 1, failure);
        EXPECT_EQ(message_for(0, VI_ERROR_TMO), kUnknown);
        kxsim_clear_faults();
    }
    if (kFront) {
        kxsim_fail_call(KXSIM_OP_viStatusDesc, 1, VI_WARN_UNKNOWN_STATUS);
        EXPECT_EQ(message_for(0, VI_ERROR_PARAMETER3), kUnknown);
    }
}

TEST_F(MessageTest, TextsFitTheDocumentedBuffer) {
    for (const Text& t : kTexts) {
        Marked text(256 + 64);
        ASSERT_EQ(kxcmp_error_message(0, static_cast<ViStatus>(t.code), text.data()), VI_SUCCESS);
        EXPECT_LT(std::strlen(text.data()), 256u);
        for (size_t i = 256; i < text.bytes.size(); ++i) ASSERT_EQ(text.bytes[i], '#');
    }
}

}  // namespace
}  // namespace drvt
