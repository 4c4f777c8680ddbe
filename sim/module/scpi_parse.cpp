#include "scpi_parse.h"

#include <charconv>
#include <cmath>

namespace kxsim::scpi {

namespace {

constexpr size_t kMaxMantissaDigits = 255;
constexpr int kMaxExponent = 32000;

bool is_space(char c) { return static_cast<unsigned char>(c) <= ' '; }
bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word(char c) { return is_alpha(c) || is_digit(c) || c == '_'; }
// Outside 7-bit printable ASCII, never part of a program message.
bool is_invalid(char c) { return static_cast<unsigned char>(c) >= 0x7F; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The message being parsed and the position in it.
struct Cursor {
    std::string_view s;
    size_t pos;

    bool done() const { return pos >= s.size(); }
    char peek(size_t ahead = 0) const { return pos + ahead < s.size() ? s[pos + ahead] : '\0'; }
    void skip_space() {
        while (!done() && is_space(s[pos])) ++pos;
    }
    bool at_separator() const { return done() || s[pos] == ';' || s[pos] == ','; }
    // What a bad character after a well-formed element means.
    Error stray() const { return is_invalid(peek()) ? Error::invalid_character : Error::syntax_error; }
};

Error read_mnemonic(Cursor& c, std::string_view& word) {
    if (!is_alpha(c.peek())) return c.done() ? Error::syntax_error : c.stray();
    size_t begin = c.pos;
    while (!c.done() && is_word(c.s[c.pos])) ++c.pos;
    word = c.s.substr(begin, c.pos - begin);
    return word.size() > kMaxMnemonic ? Error::mnemonic_too_long : Error::no_error;
}

Error read_header(Cursor& c, Unit& u) {
    if (c.peek() == '*') {
        ++c.pos;
        u.common = true;
        u.node_count = 1;
        return read_mnemonic(c, u.nodes[0]);
    }
    if (c.peek() == ':') {
        u.absolute = true;
        ++c.pos;
        if (c.peek() == '*') return read_header(c, u);  // ";:*ESE?" reads as ";*ESE?"
    }
    for (;;) {
        if (u.node_count == kMaxNodes) return Error::command_header_error;
        if (Error e = read_mnemonic(c, u.nodes[u.node_count++]); e != Error::no_error) return e;
        if (c.peek() != ':') return Error::no_error;
        ++c.pos;
    }
}

int digit_value(char c) {
    c = upper(c);
    if (is_digit(c)) return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

// #H, #Q and #B numbers (hexadecimal, octal, binary).
Error read_non_decimal(Cursor& c, Param& p) {
    char base_char = upper(c.peek(1));
    int base = base_char == 'H' ? 16 : base_char == 'Q' ? 8 : 2;
    c.pos += 2;
    size_t begin = c.pos;
    uint64_t value = 0;
    while (!c.done() && is_word(c.s[c.pos])) {
        int d = digit_value(c.s[c.pos]);
        if (d >= base) return Error::invalid_character_in_number;
        if (c.pos - begin >= 16) return Error::too_many_digits;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        ++c.pos;
    }
    if (c.pos == begin) return Error::invalid_character_in_number;
    p.kind = ParamKind::number;
    p.number = static_cast<double>(value);
    p.text = c.s.substr(begin - 2, c.pos - begin + 2);
    return Error::no_error;
}

size_t skip_digits(Cursor& c) {
    size_t begin = c.pos;
    while (!c.done() && is_digit(c.s[c.pos])) ++c.pos;
    return c.pos - begin;
}

// Decimal numeric program data (NRf): [sign] mantissa [E [sign] exponent],
// then an optional suffix such as V, MV, S, MS or US.
Error read_number(Cursor& c, Param& p) {
    size_t begin = c.pos;
    bool negative = false;
    if (c.peek() == '+' || c.peek() == '-') {
        negative = c.peek() == '-';
        ++c.pos;
    }
    size_t digits = skip_digits(c);
    if (c.peek() == '.') {
        ++c.pos;
        digits += skip_digits(c);
    }
    if (digits == 0) return Error::invalid_character_in_number;
    if (digits > kMaxMantissaDigits) return Error::too_many_digits;
    bool negative_exponent = false;
    if (c.peek() == 'E' || c.peek() == 'e') {
        ++c.pos;
        if (c.peek() == '+' || c.peek() == '-') {
            negative_exponent = c.peek() == '-';
            ++c.pos;
        }
        size_t exp_begin = c.pos;
        if (skip_digits(c) == 0) return Error::invalid_character_in_number;
        int exponent = 0;
        for (size_t i = exp_begin; i < c.pos; ++i) {
            exponent = exponent * 10 + (c.s[i] - '0');
            if (exponent > kMaxExponent) return Error::exponent_too_large;
        }
    }
    p.kind = ParamKind::number;
    p.text = c.s.substr(begin, c.pos - begin);
    std::string_view digits_text = p.text;
    if (digits_text.front() == '+') digits_text.remove_prefix(1);
    auto [end, ec] = std::from_chars(digits_text.data(), digits_text.data() + digits_text.size(), p.number);
    if (ec == std::errc::result_out_of_range)
        p.number = negative_exponent ? 0.0 : (negative ? -HUGE_VAL : HUGE_VAL);
    else if (ec != std::errc() || end != digits_text.data() + digits_text.size())
        return Error::invalid_character_in_number;

    size_t after = c.pos;
    c.skip_space();
    if (is_alpha(c.peek())) {
        size_t s = c.pos;
        while (!c.done() && (is_alpha(c.s[c.pos]) || c.s[c.pos] == '/')) ++c.pos;
        p.suffix = c.s.substr(s, c.pos - s);
        if (p.suffix.size() > kMaxMnemonic) return Error::suffix_too_long;
    } else {
        c.pos = after;
    }
    if (!c.at_separator() && !is_space(c.peek()))
        return is_invalid(c.peek()) ? Error::invalid_character : Error::invalid_character_in_number;
    return Error::no_error;
}

Error read_string(Cursor& c, Param& p) {
    char quote = c.peek();
    size_t begin = c.pos++;
    for (;;) {
        if (c.done()) return Error::invalid_string_data;
        if (c.s[c.pos++] != quote) continue;
        if (c.peek() != quote) break;
        ++c.pos;  // a doubled quote stands for itself
    }
    p.kind = ParamKind::string;
    p.text = c.s.substr(begin, c.pos - begin);
    return Error::no_error;
}

Error read_list(Cursor& c, Param& p) {
    if (c.peek(1) != '@') return Error::expression_data_not_allowed;
    c.pos += 2;
    size_t begin = c.pos;
    while (!c.done() && c.s[c.pos] != ')') {
        if (c.s[c.pos] == '(' || c.s[c.pos] == ';') return Error::invalid_expression;
        ++c.pos;
    }
    if (c.done()) return Error::invalid_expression;
    p.kind = ParamKind::list;
    p.text = c.s.substr(begin, c.pos - begin);
    ++c.pos;
    return Error::no_error;
}

Error read_param(Cursor& c, Param& p) {
    p = Param{};
    char ch = c.peek();
    Error e = Error::no_error;
    if (ch == '"' || ch == '\'') {
        e = read_string(c, p);
    } else if (ch == '(') {
        e = read_list(c, p);
    } else if (ch == '#') {
        char base = upper(c.peek(1));
        if (base == 'H' || base == 'Q' || base == 'B') return read_non_decimal(c, p);
        return is_digit(c.peek(1)) ? Error::block_data_not_allowed : Error::invalid_block_data;
    } else if (is_digit(ch) || ch == '+' || ch == '-' || ch == '.') {
        return read_number(c, p);
    } else if (is_alpha(ch)) {
        size_t begin = c.pos;
        while (!c.done() && is_word(c.s[c.pos])) ++c.pos;
        p.kind = ParamKind::chars;
        p.text = c.s.substr(begin, c.pos - begin);
        if (p.text.size() > kMaxMnemonic) return Error::character_data_too_long;
    } else {
        return ch == '\0' && c.done() ? Error::missing_parameter : c.stray();
    }
    if (e != Error::no_error) return e;
    if (!c.at_separator() && !is_space(c.peek())) return c.stray();
    return Error::no_error;
}

}  // namespace

bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

bool mnemonic_matches(std::string_view pattern, std::string_view word) {
    size_t short_len = 0;
    while (short_len < pattern.size() && !(pattern[short_len] >= 'a' && pattern[short_len] <= 'z')) ++short_len;
    return iequal(word, pattern) || iequal(word, pattern.substr(0, short_len));
}

bool header_matches(std::string_view pattern, const std::string_view* nodes, size_t count) {
    if (pattern.empty()) return count == 0;
    const size_t colon = pattern.find(':');
    std::string_view word = pattern.substr(0, colon);
    const std::string_view rest = colon == std::string_view::npos ? std::string_view{} : pattern.substr(colon + 1);
    const bool optional = word.front() == '[';
    if (optional) word = word.substr(1, word.size() - 2);
    if (count > 0 && mnemonic_matches(word, nodes[0]) && header_matches(rest, nodes + 1, count - 1)) return true;
    return optional && header_matches(rest, nodes, count);
}

Error parse_unit(std::string_view message, size_t& pos, Unit& u) {
    u.empty = true;
    u.common = u.absolute = u.query = false;
    u.node_count = u.param_count = 0;
    Cursor c{message, pos};
    c.skip_space();
    if (c.done() || c.peek() == ';') {
        pos = c.pos + (c.done() ? 0 : 1);
        return Error::no_error;
    }
    u.empty = false;
    if (Error e = read_header(c, u); e != Error::no_error) return e;
    if (c.peek() == '?') {
        u.query = true;
        ++c.pos;
    }
    if (!c.done() && c.peek() != ';') {
        if (!is_space(c.peek())) return is_invalid(c.peek()) ? Error::invalid_character : Error::header_separator_error;
        c.skip_space();
    }
    while (!c.done() && c.peek() != ';') {
        if (u.param_count == kMaxParams) return Error::parameter_not_allowed;
        if (Error e = read_param(c, u.params[u.param_count++]); e != Error::no_error) return e;
        c.skip_space();
        if (c.peek() == ',') {
            ++c.pos;
            c.skip_space();
            if (c.done() || c.peek() == ';') return Error::missing_parameter;
        } else if (!c.done() && c.peek() != ';') {
            return is_invalid(c.peek()) ? Error::invalid_character : Error::invalid_separator;
        }
    }
    pos = c.pos + (c.done() ? 0 : 1);
    return Error::no_error;
}

Error parse_channel_list(std::string_view text, int first, int last, ChannelList& list) {
    list.count = 0;
    Cursor c{text, 0};
    bool out_of_range = false;
    auto read_channel = [&](int& value) {
        c.skip_space();
        size_t begin = c.pos;
        value = 0;
        while (!c.done() && is_digit(c.s[c.pos])) {
            if (value < 1000) value = value * 10 + (c.s[c.pos] - '0');
            ++c.pos;
        }
        c.skip_space();
        return c.pos > begin && is_digit(c.s[begin]);
    };
    do {
        int from = 0;
        if (!read_channel(from)) return Error::invalid_expression;
        int to = from;
        if (c.peek() == ':') {
            ++c.pos;
            if (!read_channel(to)) return Error::invalid_expression;
        }
        if (!c.done() && c.peek() != ',') return Error::invalid_expression;
        if (from < first || from > last || to < first || to > last) {
            out_of_range = true;
            continue;
        }
        int step = to >= from ? 1 : -1;
        for (int ch = from;; ch += step) {
            if (list.count == kMaxListEntries) return Error::too_much_data;
            list.channels[list.count++] = static_cast<uint8_t>(ch);
            if (ch == to) break;
        }
    } while (!c.done() && c.s[c.pos++] == ',');
    return out_of_range ? Error::data_out_of_range : Error::no_error;
}

}  // namespace kxsim::scpi
