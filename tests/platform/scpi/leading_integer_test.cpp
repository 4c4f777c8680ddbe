// The leading integer of a reply, as the driver and the panel read it.
#include <gtest/gtest.h>

#include <climits>

#include "leading_integer.h"

namespace {

TEST(LeadingInteger, ReadsTheNumberARepliesStartsWith) {
    const struct {
        const char* reply;
        long long value;
    } cases[] = {
        {"36\n", 36},
        {"  \t\r\n\v\f7", 7},      // every C-locale blank before it
        {"+12", 12},
        {"-113,\"Undefined header\"", -113},
        {"1;2", 1},
        {"", 0},
        {"none", 0},
        {"-", 0},
        {"+-3", 0},
        {"9223372036854775807", LLONG_MAX},
        {"9223372036854775808", LLONG_MAX},  // saturates instead of wrapping
        {"-99999999999999999999", LLONG_MIN},
        {"0012x", 12},
    };
    for (const auto& c : cases) EXPECT_EQ(kxscpi::leading_integer(c.reply), c.value) << '"' << c.reply << '"';
}

}  // namespace
