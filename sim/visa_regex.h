// The regular expressions of viFindRsrc: '?' any one character, '*' and '+'
// zero/one or more of the preceding character or group, [list] and [^list]
// with ranges, '|' alternation (lowest precedence), (..) grouping, '\'
// escape. The whole resource name must match; letters match regardless of
// case, as resource names do.
#pragma once

#include <bitset>
#include <optional>
#include <string_view>
#include <vector>

namespace kxsim {

class VisaRegex {
public:
    // Nothing when the expression is malformed (VI_ERROR_INV_EXPR).
    static std::optional<VisaRegex> compile(std::string_view expr);
    bool matches(std::string_view text) const;

private:
    struct State {
        enum Kind { set, split, match } kind = match;
        std::bitset<256> chars;  // kind == set
        int out = -1;
        int out2 = -1;           // kind == split
    };
    std::vector<State> states_;
    int start_ = -1;

    friend class RegexParser;
};

}  // namespace kxsim
