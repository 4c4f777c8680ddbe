#include <gtest/gtest.h>

#include "kx720.h"

namespace {

std::string query(kxsim::Kx720& m, std::string_view cmd) {
    m.write(cmd, true, 0.0);
    std::string reply;
    char buf[256];
    bool end = false;
    while (m.reply_pending()) reply.append(buf, m.read(buf, sizeof buf, end));
    return reply;
}

TEST(Kx720, AnswersIdentificationAndErrors) {
    kxsim::Kx720 m(24, "");
    EXPECT_EQ(query(m, "*IDN?"), "KX Instruments,KX720,0720024,2.10\n");
    EXPECT_EQ(query(m, "*ESR?"), "128\n");
    EXPECT_EQ(query(m, "BOGUS"), "");
    EXPECT_EQ(query(m, "*ESR?"), "32\n");
    EXPECT_EQ(query(m, "SYST:ERR?"), "-113,\"Undefined header\"\n");
    EXPECT_EQ(query(m, "SYST:ERR?"), "0,\"No error\"\n");
}

}  // namespace
