// The printing half of VISA's formatted I/O (format_output of
// format_engine.h): viPrintf and its relatives.
#include <cstdio>
#include <string>

#include "format_engine.h"
#include "format_spec.h"

namespace kxsim {

namespace {

using namespace formatting;

// One number through the C library, with the conversion's flags, width and precision.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <class T>
ViStatus put_number(Output& out, const Spec& s, const char* length, char conversion, T value) {
    std::string f = "%" + s.flags;
    if (s.width >= 0) f += std::to_string(s.width);
    if (s.precision >= 0) f += "." + std::to_string(s.precision);
    f += length;
    f += conversion;
    char small[128];
    int n = std::snprintf(small, sizeof small, f.c_str(), value);
    if (n < 0) return VI_ERROR_INV_FMT;
    if (static_cast<size_t>(n) < sizeof small) return out.put(small, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), f.c_str(), value);
    return out.put(big.data(), static_cast<size_t>(n));
}
#pragma GCC diagnostic pop

ViStatus put_integer(Output& out, const Spec& s, long long value, bool is_signed) {
    char conversion = s.conversion == 'i' ? 'd' : s.conversion;
    if (s.nr == 2) return put_number(out, s, "", 'f', static_cast<double>(value));
    if (s.nr == 3) return put_number(out, s, "", 'E', static_cast<double>(value));
    if (is_signed) return put_number(out, s, "ll", conversion, value);
    return put_number(out, s, "ll", conversion, static_cast<unsigned long long>(value));
}

ViStatus put_real(Output& out, const Spec& s, long double value) {
    char conversion = s.nr == 1 ? 'f' : s.nr == 2 ? 'f' : s.nr == 3 ? 'E' : s.conversion;
    Spec t = s;
    if (s.nr == 1) t.precision = 0;
    return put_number(out, t, "L", conversion, value);
}

ViStatus put_binary(Output& out, const Spec& s, va_list* args, bool header) {
    // The element count is the width, given or from a '*' argument.
    long count = s.width;
    if (count < 0) return VI_ERROR_INV_FMT;
    const void* data = va_arg(*args, const void*);
    if (count < 0 || count > kMaxCount) return VI_ERROR_INV_FMT;
    if (!data && count > 0) return VI_ERROR_USER_BUF;
    const size_t size = element_size(s.length);
    const size_t bytes = static_cast<size_t>(count) * size;
    if (header) {
        std::string length = std::to_string(bytes);
        std::string head = "#" + std::to_string(length.size()) + length;
        if (ViStatus st = out.put(head.data(), head.size()); st != VI_SUCCESS) return st;
    }
    const auto* p = static_cast<const unsigned char*>(data);
    char element[8];
    for (long i = 0; i < count; ++i, p += size) {
        // The host is little-endian; big-endian (the default) reverses each element.
        for (size_t b = 0; b < size; ++b) element[b] = static_cast<char>(s.little_endian ? p[b] : p[size - 1 - b]);
        if (ViStatus st = out.put(element, size); st != VI_SUCCESS) return st;
    }
    return VI_SUCCESS;
}

ViStatus put_one(Output& out, const Spec& s, va_list* args) {
    switch (s.conversion) {
    case 'd': case 'i': {
        long long v = s.length == Length::l ? va_arg(*args, long)
                      : s.length == Length::ll ? va_arg(*args, long long)
                      : s.length == Length::h ? static_cast<short>(va_arg(*args, int))
                                              : va_arg(*args, int);
        return put_integer(out, s, v, true);
    }
    case 'o': case 'u': case 'x': case 'X': {
        unsigned long long v = s.length == Length::l ? va_arg(*args, unsigned long)
                               : s.length == Length::ll ? va_arg(*args, unsigned long long)
                               : s.length == Length::h ? static_cast<unsigned short>(va_arg(*args, unsigned))
                                                       : va_arg(*args, unsigned);
        return put_integer(out, s, static_cast<long long>(v), false);
    }
    case 'f': case 'e': case 'E': case 'g': case 'G': {
        long double v = s.length == Length::L ? va_arg(*args, long double) : va_arg(*args, double);
        return put_real(out, s, v);
    }
    case 'c': {
        char c = static_cast<char>(va_arg(*args, int));
        return put_number(out, s, "", 'c', c);
    }
    case 's': {
        const char* text = va_arg(*args, const char*);
        if (!text) return VI_ERROR_USER_BUF;
        return put_number(out, s, "", 's', text);
    }
    default: return VI_ERROR_NSUP_FMT;
    }
}

// "%,10d" and the like: the elements of an array, separated by commas.
ViStatus put_array(Output& out, const Spec& s, va_list* args) {
    long count = s.array_count_arg ? va_arg(*args, int) : s.array_count;
    const void* data = va_arg(*args, const void*);
    if (count < 0 || count > kMaxCount) return VI_ERROR_INV_FMT;
    if (!data && count > 0) return VI_ERROR_USER_BUF;
    for (long i = 0; i < count; ++i) {
        if (i > 0)
            if (ViStatus st = out.put(",", 1); st != VI_SUCCESS) return st;
        ViStatus st = VI_SUCCESS;
        switch (s.conversion) {
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': {
            const bool is_signed = s.conversion == 'd' || s.conversion == 'i';
            long long v = 0;
            switch (s.length) {
            case Length::h:
                v = is_signed ? static_cast<long long>(static_cast<const short*>(data)[i])
                              : static_cast<long long>(static_cast<const unsigned short*>(data)[i]);
                break;
            case Length::l: v = static_cast<long long>(static_cast<const long*>(data)[i]); break;
            case Length::ll: v = static_cast<const long long*>(data)[i]; break;
            default:
                v = is_signed ? static_cast<long long>(static_cast<const int*>(data)[i])
                              : static_cast<long long>(static_cast<const unsigned*>(data)[i]);
                break;
            }
            st = put_integer(out, s, v, is_signed);
            break;
        }
        case 'f': case 'e': case 'E': case 'g': case 'G':
            st = put_real(out, s, s.length == Length::L ? static_cast<const long double*>(data)[i]
                                                        : static_cast<const double*>(data)[i]);
            break;
        default: return VI_ERROR_NSUP_FMT;
        }
        if (st != VI_SUCCESS) return st;
    }
    return VI_SUCCESS;
}

}  // namespace

ViStatus format_output(const char* format, va_list* args, Output& out) {
    if (!format) return VI_ERROR_INV_FMT;
    const char* p = format;
    while (*p) {
        if (*p == '\n') {
            ++p;
            if (ViStatus st = out.end_line(); st != VI_SUCCESS) return st;
            continue;
        }
        if (*p != '%') {
            const char* start = p;
            while (*p && *p != '%' && *p != '\n') ++p;
            if (ViStatus st = out.put(start, static_cast<size_t>(p - start)); st != VI_SUCCESS) return st;
            continue;
        }
        ++p;
        if (*p == '%') {
            ++p;
            if (ViStatus st = out.put("%", 1); st != VI_SUCCESS) return st;
            continue;
        }
        Spec s;
        if (ViStatus st = parse_spec(p, s, false, args); st != VI_SUCCESS) return st;
        ViStatus st;
        if (s.conversion == 'b' || s.conversion == 'y')
            st = put_binary(out, s, args, s.conversion == 'b');
        else if (s.array)
            st = put_array(out, s, args);
        else
            st = put_one(out, s, args);
        if (st != VI_SUCCESS) return st;
    }
    return VI_SUCCESS;
}

// As with C's scanf, white space in the format matches any amount of it,
// other characters must match exactly, and scanning stops at the first
// conversion the input does not satisfy (its argument and the later ones
// are left alone); the status is VI_SUCCESS unless the format is bad or the

}  // namespace kxsim
