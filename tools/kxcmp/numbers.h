// Numbers given on the command line: the whole word must be the number.
#pragma once

#include <optional>
#include <string_view>

namespace kxtool {

// A decimal integer within [min, max].
std::optional<long> parse_integer(std::string_view text, long min, long max);

// A decimal number, in fixed or exponent form. Any value from_chars reads,
// "nan" and "inf" included: range checks are the caller's.
std::optional<double> parse_real(std::string_view text);

}  // namespace kxtool
