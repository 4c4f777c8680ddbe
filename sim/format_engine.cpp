#include "format_engine.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace kxsim {

namespace {

// Widths, precisions and counts beyond these are refused (VI_ERROR_NSUP_FMT)
// rather than allowed to ask for gigabytes.
constexpr int kMaxField = 65535;
constexpr long kMaxCount = 1L << 24;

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

bool parse_number(const char*& p, int& value) {
    long v = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        v = v * 10 + (*p++ - '0');
        if (v > kMaxField) return false;
    }
    value = static_cast<int>(v);
    return true;
}

// p points after '%'; on success it points after the conversion character.
ViStatus parse_spec(const char*& p, Spec& s, bool scanning, va_list* args) {
    if (scanning && *p == '*') {
        s.suppress = true;
        ++p;
    }
    while (*p && std::strchr(scanning ? "#" : "-+ #0", *p)) {
        if (scanning)
            s.count_arg = true;
        else
            s.flags += *p;
        ++p;
    }
    for (;;) {
        if (*p == '@') {
            if (p[1] < '1' || p[1] > '3') return VI_ERROR_INV_FMT;
            s.nr = p[1] - '0';
            p += 2;
        } else if (*p == '!') {
            if (p[1] != 'o' || (p[2] != 'l' && p[2] != 'b')) return VI_ERROR_INV_FMT;
            s.little_endian = p[2] == 'l';
            p += 3;
        } else if (*p == ',') {
            s.array = true;
            ++p;
            if (*p == (scanning ? '#' : '*')) {
                s.array_count_arg = true;
                ++p;
            } else {
                int n = 0;
                if (!std::isdigit(static_cast<unsigned char>(*p)) || !parse_number(p, n)) return VI_ERROR_INV_FMT;
                s.array_count = n;
            }
        } else if (std::isdigit(static_cast<unsigned char>(*p))) {
            if (!parse_number(p, s.width)) return VI_ERROR_NSUP_FMT;
        } else if (*p == '*' && !scanning) {
            int w = va_arg(*args, int);
            if (w < 0) {
                s.flags += '-';
                w = -w;
            }
            if (w > kMaxField) return VI_ERROR_NSUP_FMT;
            s.width = w;
            ++p;
        } else if (*p == '.') {
            ++p;
            s.precision = 0;
            if (*p == '*' && !scanning) {
                int prec = va_arg(*args, int);
                if (prec > kMaxField) return VI_ERROR_NSUP_FMT;
                s.precision = prec < 0 ? -1 : prec;
                ++p;
            } else if (!parse_number(p, s.precision)) {
                return VI_ERROR_NSUP_FMT;
            }
        } else {
            break;
        }
    }
    switch (*p) {
    case 'h': s.length = Length::h; ++p; break;
    case 'l':
        ++p;
        s.length = Length::l;
        if (*p == 'l') {
            s.length = Length::ll;
            ++p;
        }
        break;
    case 'L': s.length = Length::L; ++p; break;
    case 'z': s.length = Length::z; ++p; break;
    case 'Z': s.length = Length::Z; ++p; break;
    default: break;
    }
    if (*p == '\0') return VI_ERROR_INV_FMT;  // the format ends inside a conversion
    s.conversion = *p++;
    return VI_SUCCESS;
}

// The element size of binary data (%b, %y).
size_t element_size(Length length) {
    switch (length) {
    case Length::h: return 2;
    case Length::l: case Length::z: return 4;
    case Length::ll: case Length::Z: return 8;
    default: return 1;
    }
}

// ---- Output -------------------------------------------------------------------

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

// ---- Input --------------------------------------------------------------------

void skip_space(Input& in) {
    while (in.peek() >= 0 && std::isspace(in.peek())) in.next();
}

// Collects up to `limit` bytes for which `accept(byte, collected)` holds.
template <class Accept>
std::string collect(Input& in, size_t limit, Accept accept) {
    std::string token;
    while (token.size() < limit) {
        int c = in.peek();
        if (c < 0 || !accept(c, token)) break;
        token += static_cast<char>(c);
        in.next();
    }
    return token;
}

// An integer in the conversion's base; %d and %i also take IEEE 488.2
// non-decimal forms (#H1F, #Q17, #B101).
bool scan_integer(Input& in, const Spec& s, long long& value) {
    skip_space(in);
    size_t limit = s.width > 0 ? static_cast<size_t>(s.width) : 64;
    int base = s.conversion == 'o' ? 8 : (s.conversion == 'x' || s.conversion == 'X') ? 16 : s.conversion == 'i' ? 0 : 10;
    if ((s.conversion == 'd' || s.conversion == 'i') && in.peek() == '#') {
        in.next();
        int c = std::toupper(in.peek());
        base = c == 'H' ? 16 : c == 'Q' ? 8 : c == 'B' ? 2 : 0;
        if (base == 0) return false;
        in.next();
    }
    // Only characters that belong to the number are taken from the input.
    std::string token = collect(in, limit, [&](int c, const std::string& t) {
        if (c == '+' || c == '-') return t.empty();
        std::string_view digits(t);
        if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
        if (base == 0) {  // %i: 0x.. hexadecimal, 0.. octal, else decimal
            if ((c == 'x' || c == 'X') && digits == "0") return true;
            bool hex = digits.size() >= 2 && (digits[1] == 'x' || digits[1] == 'X');
            return hex ? std::isxdigit(c) != 0 : std::isdigit(c) != 0;
        }
        if (base == 16) return std::isxdigit(c) != 0;
        return c >= '0' && c < '0' + std::min(base, 10);
    });
    if (token.empty() || token == "+" || token == "-") return false;
    char* end = nullptr;
    if (s.conversion == 'd' || s.conversion == 'i')
        value = std::strtoll(token.c_str(), &end, base);
    else
        value = static_cast<long long>(std::strtoull(token.c_str(), &end, base));
    return end != token.c_str();
}

bool scan_real(Input& in, const Spec& s, long double& value) {
    skip_space(in);
    size_t limit = s.width > 0 ? static_cast<size_t>(s.width) : 64;
    std::string token = collect(in, limit, [](int c, const std::string& t) {
        if (c == '+' || c == '-') return t.empty() || t.back() == 'e' || t.back() == 'E';
        if (c == 'e' || c == 'E') return !t.empty() && t.find_first_of("eE") == std::string::npos;
        if (c == '.') return t.find_first_of(".eE") == std::string::npos;
        return std::isdigit(c) != 0;
    });
    if (token.empty()) return false;
    char* end = nullptr;
    value = std::strtold(token.c_str(), &end);
    return end != token.c_str();
}

template <class T>
void store(void* dest, long i, T v) {
    static_cast<T*>(dest)[i] = v;
}

void store_integer(void* dest, long i, const Spec& s, long long v) {
    switch (s.length) {
    case Length::h: store<short>(dest, i, static_cast<short>(v)); break;
    case Length::l: store<long>(dest, i, static_cast<long>(v)); break;
    case Length::ll: store<long long>(dest, i, v); break;
    default: store<int>(dest, i, static_cast<int>(v)); break;
    }
}

void store_real(void* dest, long i, const Spec& s, long double v) {
    switch (s.length) {
    case Length::l: case Length::Z: store<double>(dest, i, static_cast<double>(v)); break;
    case Length::L: store<long double>(dest, i, v); break;
    default: store<float>(dest, i, static_cast<float>(v)); break;
    }
}

// The room of a text or block destination: the width, or the ViInt32 that
// '#' points at (written back with what was stored). -1: unbounded.
struct Room {
    long limit = -1;
    ViInt32* count = nullptr;
};

ViStatus take_room(const Spec& s, va_list* args, Room& room) {
    if (s.count_arg) {
        room.count = s.suppress ? nullptr : va_arg(*args, ViInt32*);
        if (!s.suppress && !room.count) return VI_ERROR_USER_BUF;
        room.limit = room.count ? *room.count : -1;
        if (room.count && room.limit < 0) return VI_ERROR_INV_FMT;
    } else if (s.width >= 0) {
        room.limit = s.width;
    }
    return VI_SUCCESS;
}

// %s, %t, %T, %[...], %c: text into a char buffer. A '#' room counts the
// terminating zero; a width counts characters only (the buffer holds one
// more), as in C. %c stores no terminating zero.
ViStatus scan_text(Input& in, const Spec& s, const char*& format, va_list* args, bool& matched) {
    std::string set;
    bool negate = false;
    if (s.conversion == '[') {
        if (*format == '^') {
            negate = true;
            ++format;
        }
        if (*format == ']') set += *format++;
        while (*format && *format != ']') set += *format++;
        if (*format != ']') return VI_ERROR_INV_FMT;
        ++format;
    }
    Room room;
    if (ViStatus st = take_room(s, args, room); st != VI_SUCCESS) return st;
    char* dest = s.suppress ? nullptr : va_arg(*args, char*);
    if (!s.suppress && !dest) return VI_ERROR_USER_BUF;
    const bool terminate = s.conversion != 'c';
    size_t limit;
    if (room.count) {
        if (terminate && room.limit == 0) return VI_ERROR_INV_FMT;
        limit = static_cast<size_t>(terminate ? room.limit - 1 : room.limit);
    } else if (room.limit >= 0) {
        limit = static_cast<size_t>(room.limit);
    } else {
        limit = s.conversion == 'c' ? 1 : SIZE_MAX;
    }
    if (s.conversion == 's') skip_space(in);

    size_t stored = 0;
    auto keep = [&](int c) {
        if (dest && stored < limit) dest[stored] = static_cast<char>(c);
        ++stored;
    };
    bool any = false;
    for (;;) {
        int c = in.peek();
        if (c < 0) break;
        bool take = false, last = false;
        switch (s.conversion) {
        case 's': take = !std::isspace(c); break;
        case 'c': take = true; break;
        case 't': take = true; break;
        case 'T': take = true; last = c == '\n'; break;
        case '[': take = (set.find(static_cast<char>(c)) != std::string::npos) != negate; break;
        }
        if (!take || (stored >= limit && s.conversion != 't' && s.conversion != 'T')) break;
        keep(c);
        any = true;
        in.next();
        if (last) break;
    }
    matched = any;
    size_t n = std::min(stored, limit);
    if (dest && terminate) dest[n] = '\0';
    if (room.count) *room.count = static_cast<ViInt32>(n);
    return VI_SUCCESS;
}

// %b: an IEEE 488.2 definite-length block ("#<digits><length><data>") or an
// indefinite one ("#0<data>" up to END); %y: raw data of the given count.
// Elements beyond the room are read and dropped.
ViStatus scan_binary(Input& in, const Spec& s, va_list* args, bool& matched) {
    Room room;
    if (ViStatus st = take_room(s, args, room); st != VI_SUCCESS) return st;
    if (room.limit < 0) return VI_ERROR_INV_FMT;  // a block needs its room
    unsigned char* dest = s.suppress ? nullptr : va_arg(*args, unsigned char*);
    if (!s.suppress && !dest) return VI_ERROR_USER_BUF;
    const size_t size = element_size(s.length);
    matched = false;
    long long bytes = -1;  // -1: up to END
    if (s.conversion == 'b') {
        skip_space(in);
        if (in.peek() != '#') return VI_SUCCESS;
        in.next();
        int digits = in.peek() - '0';
        if (digits < 0 || digits > 9) return VI_SUCCESS;
        in.next();
        if (digits > 0) {
            bytes = 0;
            for (int i = 0; i < digits; ++i) {
                int c = in.peek();
                if (c < '0' || c > '9') return VI_SUCCESS;
                bytes = bytes * 10 + (c - '0');
                in.next();
            }
        }
    } else {
        bytes = room.limit * static_cast<long long>(size);
    }
    long stored = 0;
    unsigned char element[8];
    size_t filled = 0;
    for (long long taken = 0; bytes < 0 || taken < bytes; ++taken) {
        int c = in.peek();
        if (c < 0) break;
        in.next();
        element[filled++] = static_cast<unsigned char>(c);
        if (filled < size) continue;
        filled = 0;
        if (stored < room.limit) {
            if (dest)
                for (size_t b = 0; b < size; ++b)
                    dest[stored * size + b] = s.little_endian ? element[b] : element[size - 1 - b];
            ++stored;
        }
    }
    matched = true;
    if (room.count) *room.count = static_cast<ViInt32>(stored);
    return VI_SUCCESS;
}

// One numeric conversion, or an array of them separated by commas.
ViStatus scan_numbers(Input& in, const Spec& s, va_list* args, bool& matched) {
    const bool real = std::strchr("feEgG", s.conversion) != nullptr;
    long room = 1;
    ViInt32* count = nullptr;
    if (s.array) {
        if (s.array_count_arg) {
            count = va_arg(*args, ViInt32*);
            if (!count) return VI_ERROR_USER_BUF;
            room = *count;
        } else {
            room = s.array_count;
        }
        if (room < 0 || room > kMaxCount) return VI_ERROR_INV_FMT;
    }
    void* dest = s.suppress ? nullptr : va_arg(*args, void*);
    if (!s.suppress && !dest) return VI_ERROR_USER_BUF;
    long n = 0;
    for (; n < room; ++n) {
        if (n > 0) {
            skip_space(in);
            if (in.peek() != ',') break;
            in.next();
        }
        if (real) {
            long double v = 0;
            if (!scan_real(in, s, v)) break;
            if (dest) store_real(dest, n, s, v);
        } else {
            long long v = 0;
            if (!scan_integer(in, s, v)) break;
            if (dest) store_integer(dest, n, s, v);
        }
    }
    if (count) *count = static_cast<ViInt32>(n);
    matched = n > 0 || room == 0;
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
// device read fails.
ViStatus scan_input(const char* format, va_list* args, Input& in) {
    if (!format) return VI_ERROR_INV_FMT;
    const char* p = format;
    while (*p) {
        if (std::isspace(static_cast<unsigned char>(*p))) {
            while (std::isspace(static_cast<unsigned char>(*p))) ++p;
            skip_space(in);
            continue;
        }
        if (*p != '%' || p[1] == '%') {
            char expected = *p;
            p += *p == '%' ? 2 : 1;
            if (in.peek() != static_cast<unsigned char>(expected)) return in.status();
            in.next();
            continue;
        }
        ++p;
        Spec s;
        if (ViStatus st = parse_spec(p, s, true, args); st != VI_SUCCESS) return st;
        bool matched = false;
        ViStatus st;
        switch (s.conversion) {
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
        case 'f': case 'e': case 'E': case 'g': case 'G':
            st = scan_numbers(in, s, args, matched);
            break;
        case 's': case 'c': case 't': case 'T': case '[':
            st = scan_text(in, s, p, args, matched);
            break;
        case 'b': case 'y':
            st = scan_binary(in, s, args, matched);
            break;
        default:
            return VI_ERROR_NSUP_FMT;
        }
        if (st != VI_SUCCESS) return st;
        if (in.status() != VI_SUCCESS) return in.status();
        if (!matched) return VI_SUCCESS;
    }
    return in.status();
}

}  // namespace kxsim
