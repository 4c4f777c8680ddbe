// Splitting an IEEE 488.2 program message into program message units:
// headers (common or compound, short or long form, case-insensitive) and
// their parameters (decimal and non-decimal numbers with an optional suffix,
// character data, strings, channel lists). Nothing here allocates: every
// text is a view into the message being executed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scpi_errors.h"

namespace kxsim::scpi {

inline constexpr size_t kMaxNodes = 8;
inline constexpr size_t kMaxParams = 8;
inline constexpr size_t kMaxMnemonic = 12;
inline constexpr size_t kMaxListEntries = 256;

enum class ParamKind : uint8_t { number, chars, string, list };

struct Param {
    ParamKind kind = ParamKind::number;
    std::string_view text;    // chars: the word; string: with its quotes; list: between "(@" and ")"
    double number = 0.0;
    std::string_view suffix;  // number: unit suffix, empty when none
};

struct Unit {
    bool empty = true;  // nothing between two separators
    bool common = false;
    bool absolute = false;  // header began with ':'
    bool query = false;
    size_t node_count = 0;
    std::array<std::string_view, kMaxNodes> nodes{};
    size_t param_count = 0;
    std::array<Param, kMaxParams> params{};
};

// Parses the unit that starts at `pos` and moves `pos` past its ';'. After an
// error the rest of the message cannot be trusted and is dropped.
Error parse_unit(std::string_view message, size_t& pos, Unit& unit);

// A header pattern word in the usual notation ("INPut", "REG_ENABLE"): the
// upper-case head is the short form, the whole word the long form.
bool mnemonic_matches(std::string_view pattern_word, std::string_view word);

// A header pattern ("INPut:MASK"; an optional node in brackets:
// "SYSTem:ERRor:[NEXT]") against the nodes of a header, each node matched by
// mnemonic_matches; every node must be used.
bool header_matches(std::string_view pattern, const std::string_view* nodes, size_t count);

// The channels of a list such as "3,4,16" or "1:4" (the text between "(@" and
// ")"), in the order given. Channels outside first..last give -222.
struct ChannelList {
    size_t count = 0;
    std::array<uint8_t, kMaxListEntries> channels{};
};
Error parse_channel_list(std::string_view text, int first, int last, ChannelList& list);

bool iequal(std::string_view a, std::string_view b);

}  // namespace kxsim::scpi
