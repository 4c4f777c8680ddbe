// Parsing of conversion specifications (format_spec.h).
#include "format_spec.h"

#include <cctype>
#include <cstring>

namespace kxsim::formatting {

namespace {

bool parse_number(const char*& p, int& value) {
    long v = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        v = v * 10 + (*p++ - '0');
        if (v > kMaxField) return false;
    }
    value = static_cast<int>(v);
    return true;
}

}  // namespace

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
            // A negative width is a '-' flag and its magnitude, as in C; a
            // magnitude beyond kMaxField is refused like a written one
            // (INT_MIN among them, whose magnitude no int holds).
            int w = va_arg(*args, int);
            if (w < -kMaxField || w > kMaxField) return VI_ERROR_NSUP_FMT;
            if (w < 0) {
                s.flags += '-';
                w = -w;
            }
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

size_t element_size(Length length) {
    switch (length) {
    case Length::h: return 2;
    case Length::l: case Length::z: return 4;
    case Length::ll: case Length::Z: return 8;
    default: return 1;
    }
}

}  // namespace kxsim::formatting
