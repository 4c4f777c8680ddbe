// libFuzzer target for the formatted-I/O engine (viPrintf and viScanf and
// their relatives): the input is a format string, the arguments it asks for
// and, for a scan, the text scanned. Layout: one byte (bit 0: scan), 48
// bytes from which the arguments are made, the format up to a NUL, then the
// text.
//
// Printing, the arguments a format takes are worked out here the way the
// engine reads them, and passed with those types; integers and pointers go
// as 64-bit values, which the x86-64 and AArch64 calling conventions hand to
// va_arg(int) and va_arg(T*) alike. Every count the engine accepts stays
// within the data buffer here: written counts and widths are at most 65535
// elements, and the '*' counts given are too. Scanning, every argument is a
// pointer to a buffer of its own, larger than anything the text can fill.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "format_engine.h"

namespace {

enum class Kind { gp, real, long_real };

struct Arg {
    Kind kind = Kind::gp;
    long long gp = 0;
    double real = 0;
    long double long_real = 0;
};

constexpr size_t kMaxArgs = 6;

// Printing reads at most 65536 elements of 16 bytes from a data argument.
alignas(16) unsigned char data_buffer[(1 << 20) + 4096];

struct Bytes {
    const std::uint8_t* p;
    size_t n;
    std::uint8_t next() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    long long wide() {
        unsigned long long v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | next();
        return static_cast<long long>(v);
    }
};

// Widths, precisions and counts: the edges first, then small values.
int pick_int(Bytes& b, bool count) {
    static const int kEdges[] = {0, 1, 2, 3, -1, -3, 64, 65535, 65536, -65535, -65536, INT_MIN, INT_MAX, 7, 16, -16};
    const std::uint8_t c = b.next();
    int v = c < 0x80 ? kEdges[c & 15] : static_cast<int>(static_cast<int8_t>(c));
    if (count && (v > 65536 || v < -65536)) v = 65536;  // what the data buffer holds
    return v;
}

double pick_real(Bytes& b) {
    static const double kEdges[] = {0.0, -0.0, 1.5, -2.5e-3, 1e300, -1e-300, DBL_MAX, DBL_MIN / 4, HUGE_VAL, -HUGE_VAL,
                                    NAN, 123456789.0, 0.1, 5e-324, -1.0, 9.96};
    const std::uint8_t c = b.next();
    if (c < 0xC0) return kEdges[c & 15];
    const long long bits = b.wide();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

bool parse_digits(const char*& p) {
    long v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        if (v > 65535) return false;
    }
    return true;
}

// The arguments a printing format takes, in order, as the engine reads them
// (format_spec.cpp, format_output.cpp); false when there are more than
// kMaxArgs. Where the engine would refuse the format, what follows is not
// needed.
bool print_args(const char* p, Bytes& b, std::vector<Arg>& args) {
    auto gp = [&](long long v) { args.push_back(Arg{Kind::gp, v, 0, 0}); };
    const auto data = reinterpret_cast<long long>(data_buffer);
    while (*p) {
        if (args.size() > kMaxArgs) return false;
        if (*p++ != '%') continue;
        if (*p == '%') {
            ++p;
            continue;
        }
        while (*p && std::strchr("-+ #0", *p)) ++p;
        bool array = false, count_arg = false;
        for (;;) {
            if (*p == '@') {
                if (p[1] < '1' || p[1] > '3') return args.size() <= kMaxArgs;
                p += 2;
            } else if (*p == '!') {
                if (p[1] != 'o' || (p[2] != 'l' && p[2] != 'b')) return args.size() <= kMaxArgs;
                p += 3;
            } else if (*p == ',') {
                array = true;
                ++p;
                if (*p == '*') {
                    count_arg = true;
                    ++p;
                } else if (!(*p >= '0' && *p <= '9') || !parse_digits(p)) {
                    return args.size() <= kMaxArgs;
                }
            } else if (*p >= '0' && *p <= '9') {
                if (!parse_digits(p)) return args.size() <= kMaxArgs;
            } else if (*p == '*') {
                gp(pick_int(b, true));  // a width is a count for %b
                ++p;
            } else if (*p == '.') {
                ++p;
                if (*p == '*') {
                    gp(pick_int(b, false));
                    ++p;
                } else if (!parse_digits(p)) {
                    return args.size() <= kMaxArgs;
                }
            } else {
                break;
            }
        }
        char length = 0;
        bool ll = false;
        if (*p && std::strchr("hlLzZ", *p)) {
            length = *p++;
            if (length == 'l' && *p == 'l') {
                ll = true;
                ++p;
            }
        }
        if (*p == '\0') return args.size() <= kMaxArgs;
        const char conversion = *p++;
        if (conversion == 'b' || conversion == 'y') {
            gp(data);
        } else if (array) {
            if (count_arg) gp(pick_int(b, true));
            gp(data);
        } else if (std::strchr("diouxXc", conversion)) {
            gp(length == 'l' || ll ? b.wide() : static_cast<int>(b.wide()));
        } else if (std::strchr("feEgG", conversion)) {
            if (length == 'L')
                args.push_back(Arg{Kind::long_real, 0, 0, static_cast<long double>(pick_real(b)) * 3});
            else
                args.push_back(Arg{Kind::real, 0, pick_real(b), 0});
        } else if (conversion == 's') {
            gp(data);
        }
    }
    return args.size() <= kMaxArgs;
}

class Capped : public kxsim::Output {
public:
    ViStatus put(const char* bytes, size_t n) override {
        if (n > kCap - text.size()) return VI_ERROR_IO;
        text.append(bytes, n);
        return VI_SUCCESS;
    }
    ViStatus end_line() override { return put("\n", 1); }
    std::string text;

private:
    static constexpr size_t kCap = 1 << 20;
};

// One call of the engine's printing or scanning half, with C arguments.
template <class Stream>
ViStatus engine(ViStatus (*half)(const char*, va_list*, Stream&), Stream* stream, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    ViStatus st = half(format, &ap, *stream);
    va_end(ap);
    return st;
}

// Prints with the arguments' own types, one more each level.
template <class... Ts>
ViStatus print_with(kxsim::Output* out, const char* format, const Arg* a, size_t n, Ts... ts) {
    if constexpr (sizeof...(Ts) >= kMaxArgs) {
        return engine(kxsim::format_output, out, format, ts...);
    } else {
        if (n == 0) return engine(kxsim::format_output, out, format, ts...);
        switch (a->kind) {
        case Kind::gp: return print_with(out, format, a + 1, n - 1, ts..., a->gp);
        case Kind::real: return print_with(out, format, a + 1, n - 1, ts..., a->real);
        default: return print_with(out, format, a + 1, n - 1, ts..., a->long_real);
        }
    }
}

class Text : public kxsim::Input {
public:
    Text(const char* p, size_t n) : p_(p), end_(p + n) {}
    int peek() override { return p_ < end_ ? static_cast<unsigned char>(*p_) : -1; }
    void next() override {
        if (p_ < end_) ++p_;
    }
    ViStatus status() const override { return VI_SUCCESS; }

private:
    const char* p_;
    const char* end_;
};

// Scanning: up to 24 pointer arguments (a conversion takes at most three),
// 64 KiB each, where the text is at most 4 KiB. A '#' room read from one is
// at most 1024 elements.
constexpr size_t kScanArgs = 24;
constexpr size_t kScanText = 4096;
alignas(16) unsigned char scan_buffers[kScanArgs][1 << 16];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size < 1 + 48) return 0;
    const bool scanning = input[0] & 1;
    const char* rest = reinterpret_cast<const char*>(input + 49);
    const size_t rest_size = size - 49;
    const size_t format_size = strnlen(rest, rest_size);
    const std::string format(rest, format_size);
    const char* text = rest + format_size + (format_size < rest_size ? 1 : 0);
    const size_t text_size = rest_size - static_cast<size_t>(text - rest);

    if (!scanning) {
        // The data arguments point here: numbers from the input, then a string.
        std::memset(data_buffer, 0, 64);
        for (int i = 0; i < 48; ++i) data_buffer[i] = input[1 + i];
        data_buffer[63] = 0;
        std::vector<Arg> args;
        Bytes values{input + 1, 48};
        if (!print_args(format.c_str(), values, args)) return 0;
        Capped out;
        print_with(&out, format.c_str(), args.data(), args.size());
        return 0;
    }

    size_t conversions = 0;
    for (size_t i = 0; i < format.size(); ++i) conversions += format[i] == '%';
    if (3 * conversions > kScanArgs || text_size > kScanText) return 0;
    Bytes b{input + 1, 48};
    unsigned char* p[kScanArgs];
    for (size_t i = 0; i < kScanArgs; ++i) {
        p[i] = scan_buffers[i];
        const ViInt32 room = static_cast<ViInt32>(b.next()) * 4;  // 0..1020
        std::memcpy(p[i], &room, sizeof room);
    }
    Text text_in(text, text_size);
    kxsim::Input* in = &text_in;
    engine(kxsim::scan_input, in, format.c_str(), p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10],
           p[11], p[12], p[13], p[14], p[15], p[16], p[17], p[18], p[19], p[20], p[21], p[22], p[23]);
    return 0;
}
