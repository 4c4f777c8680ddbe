// The module's SCPI error numbers and texts, in one list that gives both the
// codes and the messages. The class of an error (hundreds digit) decides
// which bit of the standard event status register it sets.
#pragma once

#include <cstdint>
#include <string_view>

namespace kxsim {

#define KXSIM_SCPI_ERRORS(X)                                                   \
    X(no_error, 0, "No error")                                                 \
    X(command_error, -100, "Command error")                                    \
    X(invalid_character, -101, "Invalid character")                            \
    X(syntax_error, -102, "Syntax error")                                      \
    X(invalid_separator, -103, "Invalid separator")                            \
    X(data_type_error, -104, "Data type error")                                \
    X(parameter_not_allowed, -108, "Parameter not allowed")                    \
    X(missing_parameter, -109, "Missing parameter")                            \
    X(command_header_error, -110, "Command header error")                      \
    X(header_separator_error, -111, "Header separator error")                  \
    X(mnemonic_too_long, -112, "Program mnemonic too long")                    \
    X(undefined_header, -113, "Undefined header")                              \
    X(numeric_data_error, -120, "Numeric data error")                          \
    X(invalid_character_in_number, -121, "Invalid character in number")        \
    X(exponent_too_large, -123, "Exponent too large")                          \
    X(too_many_digits, -124, "Too many digits")                                \
    X(numeric_data_not_allowed, -128, "Numeric data not allowed")              \
    X(suffix_error, -130, "Suffix error")                                      \
    X(invalid_suffix, -131, "Invalid suffix")                                  \
    X(suffix_too_long, -134, "Suffix too long")                                \
    X(suffix_not_allowed, -138, "Suffix not allowed")                          \
    X(character_data_error, -140, "Character data error")                      \
    X(invalid_character_data, -141, "Invalid character data")                  \
    X(character_data_too_long, -144, "Character data too long")                \
    X(character_data_not_allowed, -148, "Character data not allowed")          \
    X(string_data_error, -150, "String data error")                            \
    X(invalid_string_data, -151, "Invalid string data")                        \
    X(string_data_not_allowed, -158, "String data not allowed")                \
    X(block_data_error, -160, "Block data error")                              \
    X(invalid_block_data, -161, "Invalid block data")                          \
    X(block_data_not_allowed, -168, "Block data not allowed")                  \
    X(expression_error, -170, "Expression error")                              \
    X(invalid_expression, -171, "Invalid expression")                          \
    X(expression_data_not_allowed, -178, "Expression data not allowed")        \
    X(execution_error, -200, "Execution error")                                \
    X(parameter_error, -220, "Parameter error")                                \
    X(settings_conflict, -221, "Settings conflict")                            \
    X(data_out_of_range, -222, "Data out of range")                            \
    X(too_much_data, -223, "Too much data")                                    \
    X(illegal_parameter_value, -224, "Illegal parameter value")                \
    X(device_specific_error, -300, "Device-specific error")                    \
    X(self_test_failed, -330, "Self-test failed")                              \
    X(queue_overflow, -350, "Queue overflow")                                  \
    X(input_buffer_overrun, -363, "Input buffer overrun")                      \
    X(query_error, -400, "Query error")                                        \
    X(query_interrupted, -410, "Query INTERRUPTED")                            \
    X(query_unterminated, -420, "Query UNTERMINATED")                          \
    X(query_deadlocked, -430, "Query DEADLOCKED")                              \
    X(query_unterminated_indefinite, -440, "Query UNTERMINATED after indefinite response")

enum class Error : int16_t {
#define KXSIM_ERROR_ENUM(name, code, text) name = code,
    KXSIM_SCPI_ERRORS(KXSIM_ERROR_ENUM)
#undef KXSIM_ERROR_ENUM
};

inline std::string_view error_text(Error e) {
    switch (e) {
#define KXSIM_ERROR_TEXT(name, code, text) \
    case Error::name:                      \
        return text;
        KXSIM_SCPI_ERRORS(KXSIM_ERROR_TEXT)
#undef KXSIM_ERROR_TEXT
    }
    return "Unknown error";
}

// Standard event status bits.
inline constexpr uint8_t kEsrOpc = 0x01;
inline constexpr uint8_t kEsrQueryError = 0x04;
inline constexpr uint8_t kEsrDeviceError = 0x08;
inline constexpr uint8_t kEsrExecutionError = 0x10;
inline constexpr uint8_t kEsrCommandError = 0x20;
inline constexpr uint8_t kEsrPowerOn = 0x80;

// The event status bit an error sets: -1xx command, -2xx execution, -3xx
// device-dependent, -4xx query.
inline uint8_t esr_bit(Error e) {
    switch (-static_cast<int>(e) / 100) {
    case 1: return kEsrCommandError;
    case 2: return kEsrExecutionError;
    case 3: return kEsrDeviceError;
    case 4: return kEsrQueryError;
    default: return 0;
    }
}

}  // namespace kxsim
