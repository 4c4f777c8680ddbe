// The conversions of VISA's formatted I/O (viPrintf and viScanf and their
// relatives), independent of sessions and buffers: format_output writes to
// an Output, scan_input reads from an Input. Arguments come from a va_list
// that both share, so that viQueryf's read format takes the arguments the
// write format left.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "visa_types.h"

namespace kxsim {

class Output {
public:
    virtual ~Output() = default;
    virtual ViStatus put(const char* bytes, size_t n) = 0;
    // A line feed in the format string: the byte, then END (a flush).
    virtual ViStatus end_line() = 0;
};

class Input {
public:
    virtual ~Input() = default;
    // The next byte, or -1 at the end of the message or on an error
    // (reported by status()).
    virtual int peek() = 0;
    virtual void next() = 0;
    virtual ViStatus status() const = 0;
};

ViStatus format_output(const char* format, va_list* args, Output& out);
ViStatus scan_input(const char* format, va_list* args, Input& in);

}  // namespace kxsim
