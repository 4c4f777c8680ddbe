// The scanning half of VISA's formatted I/O (scan_input of
// format_engine.h): viScanf and its relatives.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "format_engine.h"
#include "format_spec.h"

namespace kxsim {

namespace {

using namespace formatting;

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
