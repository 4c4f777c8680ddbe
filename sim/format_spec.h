// A conversion specification of VISA's formatted I/O, as both directions
// parse it: format_output.cpp prints with it, format_input.cpp scans with
// it. Internal to the simulator.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#include "visa_types.h"

namespace kxsim::formatting {

// Widths, precisions and counts beyond these are refused (VI_ERROR_NSUP_FMT)
// rather than allowed to ask for gigabytes.
inline constexpr int kMaxField = 65535;
inline constexpr long kMaxCount = 1L << 24;

enum class Length { none, h, l, ll, L, z, Z };

// One conversion: %[*][flags][modifiers][width][.precision][,count][length]conversion,
// where the modifiers are VISA's @1/@2/@3 (IEEE 488.2 numeric formats) and
// !ob/!ol (byte order of binary data), accepted in any order.
struct Spec {
    bool suppress = false;      // scanf '*': convert but do not assign
    std::string flags;          // printf flags, passed to the C library
    bool count_arg = false;     // scanf '#': a ViInt32* gives the room and receives the count
    int width = -1;
    int precision = -1;
    bool array = false;
    long array_count = -1;      // ",N"
    bool array_count_arg = false;  // ",*" (printf: ViInt32) or ",#" (scanf: ViInt32*)
    int nr = 0;                 // 488.2 numeric format 1..3
    bool little_endian = false;
    Length length = Length::none;
    char conversion = 0;
};

// p points after '%'; on success it points after the conversion character.
// Printing, a '*' width or precision takes an int from args.
ViStatus parse_spec(const char*& p, Spec& s, bool scanning, va_list* args);

// The element size of binary data (%b, %y).
size_t element_size(Length length);

}  // namespace kxsim::formatting
