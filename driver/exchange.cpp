#include "exchange.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <locale.h>
#include <stdlib.h>

namespace kxcmp {

namespace {
__attribute__((format(printf, 2, 0))) void vappend(CommandText& out, const char* fmt, va_list args) {
    const size_t used = std::strlen(out.text);
    std::vsnprintf(out.text + used, sizeof out.text - used, fmt, args);
}
}  // namespace

void format_command(CommandText& out, const char* fmt, ...) {
    out.text[0] = '\0';
    va_list args;
    va_start(args, fmt);
    vappend(out, fmt, args);
    va_end(args);
}

void append(CommandText& out, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vappend(out, fmt, args);
    va_end(args);
}

void append_fixed6(CommandText& out, double value) {
    char digits[64];
    const auto result = std::to_chars(digits, digits + sizeof digits - 1, value, std::chars_format::fixed, 6);
    *result.ptr = '\0';
    append(out, "%s", digits);
}

ViStatus send(ViSession session, const char* text) {
    return kxcmp_send_ws_cmd(session, text, static_cast<ViUInt32>(std::strlen(text)));
}

ViStatus command(ViSession session, const char* text) {
    const ViStatus status = send(session, text);
    if (status != VI_SUCCESS) return status;
    return kxcmp_check_instr_error(session);
}

ViStatus ask(ViSession session, const char* text, Reply& reply) {
    ViStatus log_status = VI_SUCCESS;
    const ViStatus status = write_and_log(session, text, static_cast<ViUInt32>(std::strlen(text)), log_status);
    if (status != VI_SUCCESS) return status;
    const ViStatus read = kxcmp_read_instr_buff(session, reply.text, kReplyCapacity);
    return log_status != VI_SUCCESS ? log_status : read;
}

ViStatus query(ViSession session, const char* text, Reply& reply) {
    const ViStatus status = ask(session, text, reply);
    if (status != VI_SUCCESS) return status;
    return kxcmp_check_instr_error(session);
}

namespace {
// White space as the C locale knows it, whatever locale the host has set.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace


std::optional<double> leading_number(const char* text) {
    const char* p = text;
    while (is_space(*p)) ++p;
    const char* start = p;
    if (*p == '+' || *p == '-') ++p;
    size_t mantissa_digits = 0;
    while (is_digit(*p)) ++p, ++mantissa_digits;
    if (*p == '.') {
        ++p;
        while (is_digit(*p)) ++p, ++mantissa_digits;
    }
    if (mantissa_digits == 0) return std::nullopt;
    if (*p == 'e' || *p == 'E') {
        const char* exponent = p + 1;
        if (*exponent == '+' || *exponent == '-') ++exponent;
        if (is_digit(*exponent)) {
            p = exponent;
            while (is_digit(*p)) ++p;
        }
    }
    // Only the decimal span goes to strtod (no hex, no "inf"), in the C
    // locale whatever the host program's locale is.
    char span[kReplyCapacity + 1];
    const size_t length = std::min(static_cast<size_t>(p - start), sizeof span - 1);
    std::memcpy(span, start, length);
    span[length] = '\0';
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return strtod_l(span, nullptr, c_locale);
}

ViReal32 to_single(double value) {
    constexpr double kLargest = std::numeric_limits<ViReal32>::max();
    if (value > kLargest) return std::numeric_limits<ViReal32>::infinity();
    if (value < -kLargest) return -std::numeric_limits<ViReal32>::infinity();
    return static_cast<ViReal32>(value);
}

void cut_at_line_feed(char* text) {
    if (text[0] == '\0') return;
    char* line_feed = std::strchr(text + 1, '\n');
    if (line_feed != nullptr) *line_feed = '\0';
}

const char* field(const char* text, int n, size_t& length) {
    const char* p = text;
    for (int i = 0;; ++i) {
        while (*p == ',') ++p;
        if (*p == '\0') return nullptr;
        const char* start = p;
        while (*p != '\0' && *p != ',') ++p;
        if (i == n) {
            length = static_cast<size_t>(p - start);
            return start;
        }
    }
}

void copy_text(ViChar* out, const char* text, size_t length) {
    std::memmove(out, text, length);
    out[length] = '\0';
}

}  // namespace kxcmp
