// Header patterns against the nodes of a parsed header: short and long forms,
// optional nodes, and headers that stop short or run on.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "scpi_parse.h"

namespace {

struct HeaderCase {
    std::string_view pattern;
    std::vector<std::string_view> nodes;
    bool matches;
};

TEST(HeaderMatch, PatternsAgainstNodes) {
    const HeaderCase cases[] = {
        {"INPut:MASK", {"INP", "MASK"}, true},
        {"INPut:MASK", {"input", "mask"}, true},
        {"INPut:MASK", {"INPU", "MASK"}, false},      // neither short nor long form
        {"INPut:MASK", {"INP"}, false},               // stops short
        {"INPut:MASK", {"INP", "MASK", "X"}, false},  // runs on
        {"INPut:MASK", {}, false},
        {"SYSTem:ERRor:[NEXT]", {"SYST", "ERR"}, true},
        {"SYSTem:ERRor:[NEXT]", {"SYST", "ERR", "NEXT"}, true},
        {"SYSTem:ERRor:[NEXT]", {"SYST", "ERR", "NEX"}, false},
        {"STATus:OPERation:[EVENt]", {"STAT", "OPER", "EVEN"}, true},
        {"STATus:OPERation:[EVENt]", {"STAT", "OPER", "COND"}, false},
        {"INHOUSE:REG_ENABLE", {"inhouse", "reg_enable"}, true},
        {"INHOUSE:REG_ENABLE", {"INHOUSE", "REG"}, false},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(kxsim::scpi::header_matches(c.pattern, c.nodes.data(), c.nodes.size()), c.matches)
            << c.nodes.size() << " nodes";
    }
}

}  // namespace
