// Channel lists given on the command line: "3", "1-8", "1,3,5-16", "all".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Kxcmp.h"

namespace kxtool {

// The channels of a list, ascending, each once (entries may overlap and come
// in any order). Entries are channel numbers 1..16 and ascending ranges
// FIRST-LAST, joined by commas; "all" stands alone for the 16. Nothing else
// is taken: no blanks, no empty entry, no descending range. On a refusal
// `problem` says what is wrong, for a usage error.
std::optional<std::vector<ViInt16>> parse_channel_list(std::string_view text, std::string& problem);

}  // namespace kxtool
