// The number an instrument's reply starts with, as the driver and the panel
// read "*ESR?", "*SRE?" and the module's flag replies.
#pragma once

#include <climits>

namespace kxscpi {

// The reply's leading decimal integer: leading white space skipped (as the C
// locale knows it, whatever locale the host has set), an optional sign,
// digits up to the first other character; 0 when there are none. Values
// beyond 64 bits saturate.
inline long long leading_integer(const char* text) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    unsigned long long magnitude = 0;
    bool saturated = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const unsigned digit = static_cast<unsigned>(*p - '0');
        if (magnitude > (static_cast<unsigned long long>(LLONG_MAX) - digit) / 10) saturated = true;
        if (!saturated) magnitude = magnitude * 10 + digit;
    }
    if (saturated) return negative ? LLONG_MIN : LLONG_MAX;
    return negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
}

}  // namespace kxscpi
