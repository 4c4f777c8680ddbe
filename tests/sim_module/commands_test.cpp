// The module's command side: parsing, replies, settings as stored, the status
// structure and the error queue, and input that no controller should send.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "module_harness.h"

namespace kxsim::test {
namespace {

constexpr const char* kIdn = "KX Instruments,KX720,0720024,2.10\n";

struct Case {
    const char* message;
    const char* reply;  // the whole reply, line feed included; "" for none
    std::vector<int> errors;
};

void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.message << '"'; }

// A test name from the message a case sends ("INP:MASK? 5" gives
// "INP_MASKQuery_5_4"): letters and digits kept, "?" as "Query", "-" as
// "Minus", every other run of characters as one "_", and the case's index
// for uniqueness.
std::string case_name(std::string_view message, size_t index) {
    std::string name;
    for (char c : message.substr(0, 40)) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            name += c;
        } else if (c == '?') {
            name += "Query";
        } else if (c == '-') {
            name += "Minus";
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    if (!name.empty() && name.back() != '_') name += '_';
    return name + std::to_string(index);
}

class Exchange : public ::testing::TestWithParam<Case> {};

// Each case starts from power-on and ends with the reply and the error queue
// the module shows.
TEST_P(Exchange, RepliesAndErrors) {
    Bench b;
    b.quiet();
    const Case& c = GetParam();
    EXPECT_EQ(b.ask(c.message), c.reply);
    EXPECT_EQ(b.errors(), c.errors);
    EXPECT_EQ(b.ask("*IDN?"), kIdn) << "the next message is answered";
}

INSTANTIATE_TEST_SUITE_P(
    Headers, Exchange,
    ::testing::Values(
        Case{"*IDN?", kIdn, {}}, Case{"*idn?", kIdn, {}}, Case{"  *IDN?  ", kIdn, {}},
        Case{"*IDN?\n", kIdn, {}},
        Case{"INP:MASK? 5", "0\n", {}}, Case{"INPUT:MASK? 5", "0\n", {}}, Case{"input:mask? 5", "0\n", {}},
        Case{"Inp:Mask? 5", "0\n", {}}, Case{":INP:MASK? 5", "0\n", {}},
        Case{"INPU:MASK? 5", "", {-113}},  // neither short nor long form
        Case{"FETC:RAW?", "0\n", {}}, Case{"FETCH:RAW?", "0\n", {}}, Case{"FETC:COND?", "0\n", {}},
        Case{"FETCH:CONDITION?", "0\n", {}}, Case{"FETC:LATC?", "0\n", {}}, Case{"FETCH:LATCHED?", "0\n", {}},
        Case{"SYST:ERR?", "0,\"No error\"\n", {}}, Case{"SYSTEM:ERROR:NEXT?", "0,\"No error\"\n", {}},
        Case{"STAT:OPER:COND?", "0\n", {}}, Case{"STATUS:OPERATION:ENABLE?", "0\n", {}},
        Case{"INHOUSE:PSEUDO?", "0\n", {}}, Case{"inhouse:clear_latch?", "0\n", {}},
        Case{"OUTPUT:POLARITY:EXTERNAL:LATCHED?", "NORM\n", {}}, Case{"OUTP:POL:EXT:INT?", "NORM\n", {}},
        Case{"BOGUS", "", {-113}}, Case{"*IDNX?", "", {-113}}, Case{"*RST?", "", {-113}},
        Case{"FETC:RAW", "", {-113}}, Case{"INP", "", {-113}}, Case{"INP:", "", {-102}},
        Case{"INP::MASK?", "", {-102}}, Case{"ABCDEFGHIJKLM?", "", {-112}}, Case{"*IDN?x", "", {-111}},
        Case{"INP:MASK?5", "", {-111}}, Case{"\x80\x81", "", {-101}}),
    [](const auto& param_info) { return case_name(param_info.param.message, param_info.index); });

INSTANTIATE_TEST_SUITE_P(
    Compound, Exchange,
    ::testing::Values(
        Case{"*IDN?;*IDN?", "KX Instruments,KX720,0720024,2.10;KX Instruments,KX720,0720024,2.10\n", {}},
        // ';' keeps the node of the previous header, ";:" goes back to the root.
        Case{"INP:OFFS -2.500000, (@5);POL INV, (@5);RANG 100, (@5);OFFS? 5;POL? 5;RANG? 5",
             "-2.48;INV;100\n", {}},
        Case{"OUTP:POL:EXT:LATC INV;:OUTP:POL:EXT:INT NORM;:OUTP:POL:EXT:LATC?;INT?", "INV;NORM\n", {}},
        Case{"INP:MASK? 1;FETC:RAW?", "0\n", {-113}},  // FETC is no node of INPut
        Case{"INP:MASK? 1;:FETC:RAW?", "0;0\n", {}},
        Case{"INP:MASK 1,(@2);*ESR?;MASK? 2", "0;1\n", {}},  // common commands leave the node alone
        Case{"*IDN?;BOGUS;*IDN?", "KX Instruments,KX720,0720024,2.10\n", {-113}},  // nothing after a command error
        Case{"INP:MASK 2,(@1);MASK? 1", "0\n", {-222}},  // an execution error does not stop the message
        Case{"*IDN?;", kIdn, {}}, Case{";;", "", {}}, Case{"", "", {}}),
    [](const auto& param_info) { return case_name(param_info.param.message, param_info.index); });

INSTANTIATE_TEST_SUITE_P(
    Parameters, Exchange,
    ::testing::Values(
        Case{"INP:MASK 1, (@3,4,16);MASK? (@1:5,16)", "0,0,1,1,0,1\n", {}},
        Case{"INP:MASK 1,(@4:2);MASK? (@1:5)", "0,1,1,1,0\n", {}},
        Case{"INP:MASK ON,(@1);MASK? (@1, 2)", "1,0\n", {}},
        Case{"INP:MASK 1;MASK?", "1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1\n", {}},  // no list: every channel
        Case{"INP:MASK 1.4,(@1);MASK? 1", "1\n", {}},  // a decimal number is rounded
        Case{"INP:MASK 1,(@0)", "", {-222}}, Case{"INP:MASK 1,(@17)", "", {-222}},
        Case{"INP:MASK 1,(@1,17);MASK? 1", "0\n", {-222}},  // refused as a whole
        Case{"INP:MASK 1,(@3", "", {-171}}, Case{"INP:MASK 1,(@)", "", {-171}},
        Case{"INP:MASK 1,(@1,,2)", "", {-171}}, Case{"INP:MASK 1,(@a)", "", {-171}},
        Case{"INP:MASK 1,(3)", "", {-178}}, Case{"INP:MASK 1,\"(@3)\"", "", {-158}},
        Case{"INP:MASK 1,(@1:16,1:16,1:16,1:16,1:16,1:16,1:16,1:16,1:16,1:16,1:16,1:16,1:16,1:16,1:16,1:16,1)",
             "", {-223}},
        Case{"INP:MASK 1,", "", {-109}}, Case{"INP:MASK", "", {-109}}, Case{"INP:MASK 1,(@1),2", "", {-108}},
        Case{"INP:MASK 1 (@1)", "", {-103}},
        Case{"INP:OFFS 1E0,(@1);OFFS? 1", "1.00\n", {}}, Case{"INP:OFFS +.5e+1,(@1);OFFS? 1", "5.00\n", {}},
        Case{"INP:OFFS -2500 MV,(@1);OFFS? 1", "-2.48\n", {}}, Case{"INP:OFFS 2V,(@1);OFFS? 1", "2.00\n", {}},
        Case{"INP:OFFS 2 A,(@1)", "", {-131}}, Case{"INP:MASK 1 V,(@1)", "", {-138}},
        Case{"INP:OFFS 1.2.3,(@1)", "", {-121}}, Case{"INP:OFFS -,(@1)", "", {-121}},
        Case{"INP:OFFS 1e,(@1)", "", {-121}}, Case{"INP:OFFS 1e40000,(@1)", "", {-123}},
        Case{"INP:OFFS 1e300,(@1)", "", {-222}}, Case{"INP:OFFS 1e-400,(@1);OFFS? 1", "0.00\n", {}},
        Case{"*SRE #H21;*SRE?;*ESE #B101;*ESE?;*ESE #Q7;*ESE?", "33;5;7\n", {}},
        Case{"*ESE #HG", "", {-121}}, Case{"*ESE #3abc", "", {-168}}, Case{"*ESE #", "", {-161}},
        Case{"INP:POL NORMAL,(@1);POL? 1;POL INVERTED,(@1);POL? 1;POL inv,(@1);POL? 1", "NORM;INV;INV\n", {}},
        Case{"INP:POL FOO,(@1)", "", {-224}}, Case{"INP:POL 1,(@1)", "", {-128}},
        Case{"INP:POL ABCDEFGHIJKLM,(@1)", "", {-144}}, Case{"INP:OFFS NORM,(@1)", "", {-148}},
        Case{"INP:RANG 10,(@1);RANG? 1;RANG 1E2,(@1);RANG? 1;RANG 100.0,(@1);RANG? 1", "10;100;100\n", {}},
        Case{"INP:RANG 50,(@1)", "", {-224}},
        Case{"INP:OFFS \"abc", "", {-151}}, Case{"INP:OFFS 'it''s',(@1)", "", {-158}}),
    [](const auto& param_info) { return case_name(param_info.param.message, param_info.index); });

// ---- Settings as the module stores them ------------------------------------

struct Stored {
    const char* command;
    const char* query;
    const char* reply;
};

void PrintTo(const Stored& s, std::ostream* os) { *os << '"' << s.command << "\" then \"" << s.query << '"'; }

class StoredSetting : public ::testing::TestWithParam<Stored> {};

TEST_P(StoredSetting, ReadsBackAsStored) {
    Bench b;
    b.quiet();
    b.ask(GetParam().command);
    EXPECT_EQ(b.ask(GetParam().query), GetParam().reply);
    EXPECT_EQ(b.errors(), std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(
    Thresholds, StoredSetting,
    ::testing::Values(Stored{"INP:OFFS -10.000000, (@1)", "INP:OFFS? 1", "-10.00\n"},
                      Stored{"INP:OFFS 9.960000, (@1)", "INP:OFFS? 1", "9.96\n"},
                      Stored{"INP:OFFS -2.500000, (@1)", "INP:OFFS? 1", "-2.48\n"},  // between two codes
                      Stored{"INP:OFFS 0.100000, (@1)", "INP:OFFS? 1", "0.12\n"},
                      Stored{"INP:OFFS 0.010000, (@1)", "INP:OFFS? 1", "0.00\n"},
                      Stored{"INP:OFFS -0.030000, (@1)", "INP:OFFS? 1", "-0.04\n"},
                      Stored{"INP:OFFS 9.960000, (@16)", "INP:OFFS? (@15:16)", "0.00,9.96\n"}),
    [](const auto& param_info) { return case_name(param_info.param.command, param_info.index); });

INSTANTIATE_TEST_SUITE_P(
    Debounce, StoredSetting,
    ::testing::Values(Stored{"INP:DEB 0.000010", "INP:DEB?", "9.6e-06\n"},
                      Stored{"INP:DEB 0.629146", "INP:DEB?", "0.6291456\n"},
                      Stored{"INP:DEB 0.001000", "INP:DEB?", "0.0009984\n"},  // 104 steps
                      Stored{"INP:DEB 0.000030", "INP:DEB?", "2.88e-05\n"},
                      Stored{"INP:DEB 1 MS", "INP:DEB?", "0.0009984\n"},
                      Stored{"INP:DEB 10 US", "INP:DEB?", "9.6e-06\n"}),
    [](const auto& param_info) { return case_name(param_info.param.command, param_info.index); });

INSTANTIATE_TEST_SUITE_P(
    Switches, StoredSetting,
    ::testing::Values(Stored{"OUTP:POL:EXT:LATC NORM;:OUTP:POL:EXT:INT INV", "OUTP:POL:EXT:INT?", "INV\n"},
                      Stored{"OUTP:POL:EXT:LATC INV;:OUTP:POL:EXT:INT NORM", "OUTP:POL:EXT:LATC?", "INV\n"},
                      Stored{"INHOUSE:REG_ENABLE 1", "INHOUSE:REG_ENABLE?", "1\n"},
                      Stored{"INHOUSE:REGINT 0", "INHOUSE:REGINT?", "0\n"},
                      Stored{"INHOUSE:CLEAR_LATCH 1", "INHOUSE:CLEAR_LATCH?", "1\n"},
                      Stored{"INP:MASK 1, (@7)", "INP:MASK? 7", "1\n"},
                      Stored{"*SRE 255", "*SRE?", "191\n"},  // the summary bit cannot be enabled
                      Stored{"STAT:OPER:ENAB 255", "STAT:OPER:ENAB?", "255\n"}),
    [](const auto& param_info) { return case_name(param_info.param.command, param_info.index); });

TEST(Settings, RefusedValuesChangeNothing) {
    Bench b;
    b.ask("INP:OFFS 1.0,(@1);:INP:DEB 0.001;:INHOUSE:REG_ENABLE 1;:*ESE 4");
    b.quiet();
    struct {
        const char* command;
        int error;
    } refused[] = {{"INP:OFFS 9.970000,(@1)", -222}, {"INP:OFFS -10.010000,(@1)", -222}, {"INP:DEB 0.000009", -222},
                   {"INP:DEB 0.630000", -222},       {"INHOUSE:REG_ENABLE 2", -222},     {"*ESE 256", -222},
                   {"*ESE -1", -222},                {"STAT:OPER:ENAB 65536", -222},     {"INP:RANG 1000,(@1)", -224}};
    for (auto& r : refused) {
        b.ask(r.command);
        EXPECT_EQ(b.errors(), std::vector<int>{r.error}) << r.command;
    }
    EXPECT_EQ(b.ask("INP:OFFS? 1;DEB?;RANG? 1;:INHOUSE:REG_ENABLE?;:*ESE?"), "1.00;0.0009984;10;1;4\n");
}

// Power-on and *RST defaults, and what *RST keeps.
TEST(Settings, ResetAndPowerOnDefaults) {
    Bench b;
    const char* all = "INP:MASK? 1;OFFS? 1;POL? 1;RANG? 1;DEB?;:OUTP:POL:EXT:LATC?;INT?;"
                      ":INHOUSE:PSEUDO?;REG_ENABLE?;REGINT?;CLEAR_LATCH?;:*ESE?;*SRE?;:STAT:OPER:ENAB?";
    const std::string defaults = "0;0.00;NORM;10;9.6e-06;NORM;NORM;0;0;1;0;0;0;0\n";
    EXPECT_EQ(b.ask(all), defaults);
    b.ask("INP:MASK 1,(@1);OFFS 5,(@1);POL INV,(@1);RANG 100,(@1);DEB 0.01;:OUTP:POL:EXT:LATC INV;INT INV;"
          ":INHOUSE:REG_ENABLE 1;REGINT 0;CLEAR_LATCH 1;:*ESE 36;*SRE 32;:STAT:OPER:ENAB 7;BOGUS");
    b.ask("*RST");
    // The status structure and the register interface survive *RST ...
    EXPECT_EQ(b.ask(all), "0;0.00;NORM;10;9.6e-06;NORM;NORM;0;1;0;1;36;32;7\n");
    EXPECT_EQ(b.errors(), std::vector<int>{-113});
    // ... and a power cycle brings everything back.
    b.ask("BOGUS");
    b.module.power_cycle(1.0);
    EXPECT_EQ(b.ask(all), defaults);
    EXPECT_EQ(b.esr(), 0x80);
    EXPECT_EQ(b.errors(), std::vector<int>{});
}

TEST(Settings, RegisterInterfaceComesIntoForceAtPowerOn) {
    Bench b;
    b.ask("INHOUSE:PSEUDO 1");
    EXPECT_EQ(b.ask("INHOUSE:PSEUDO?"), "0\n");
    b.ask("*RST");
    EXPECT_EQ(b.ask("INHOUSE:PSEUDO?"), "0\n");
    b.module.power_cycle(1.0);
    EXPECT_EQ(b.ask("INHOUSE:PSEUDO?"), "1\n");
    b.ask("INHOUSE:PSEUDO 0");
    EXPECT_EQ(b.ask("INHOUSE:PSEUDO?"), "1\n");
    b.module.power_cycle(2.0);
    EXPECT_EQ(b.ask("INHOUSE:PSEUDO?"), "0\n");
}

TEST(Settings, SelfTestAndIdentity) {
    Bench b;
    b.quiet();
    EXPECT_EQ(b.ask("*TST?"), "0\n");
    b.module.fail_self_test(true);
    EXPECT_NE(b.ask("*TST?"), "0\n");
    EXPECT_EQ(b.errors(), std::vector<int>{-330});
    b.module.fail_self_test(false);
    EXPECT_EQ(b.ask("*TST?"), "0\n");

    Kx720 other(7, "Maker,Model,123,9.99");
    other.write("*IDN?", true, 0.0);
    char buf[64];
    bool end = false;
    size_t n = other.read(buf, sizeof buf, end);
    EXPECT_EQ(std::string(buf, n), "Maker,Model,123,9.99\n");
    EXPECT_TRUE(end);
}

// ---- Status structure and error queue --------------------------------------

TEST(Status, EachErrorClassSetsItsEventBit) {
    Bench b;
    EXPECT_EQ(b.esr(), 0x80) << "power on";
    EXPECT_EQ(b.esr(), 0) << "*ESR? reads and clears";
    struct {
        const char* message;
        int bit;
    } cases[] = {{"BOGUS", 0x20}, {"INP:MASK 2,(@1)", 0x10}, {"*TST?", 0x08}, {"*OPC", 0x01}};
    b.module.fail_self_test(true);
    for (auto& c : cases) {
        b.ask(c.message);
        EXPECT_EQ(b.esr(), c.bit) << c.message;
    }
    bool end = false;
    b.module.read(nullptr, 0, end);  // nothing to read: query error
    EXPECT_EQ(b.esr(), 0x04);
    b.module.raise_esr(0x40);
    EXPECT_EQ(b.esr(), 0x40);
}

TEST(Status, ErrorQueueKeepsOrderAndEndsInOverflow) {
    Bench b;
    for (int i = 0; i < 20; ++i) b.ask(i % 2 ? "BOGUS" : "INP:MASK 2,(@1)");
    std::vector<int> errors = b.errors();
    ASSERT_EQ(errors.size(), 16u);
    EXPECT_EQ(errors[0], -222);
    EXPECT_EQ(errors[1], -113);
    EXPECT_EQ(errors[14], -222);
    EXPECT_EQ(errors[15], -350);
    EXPECT_EQ(b.ask("SYST:ERR?"), "0,\"No error\"\n");
    b.ask("BOGUS");
    EXPECT_EQ(b.ask("SYST:ERR?"), "-113,\"Undefined header\"\n");
}

TEST(Status, ClsClearsEventsAndErrorsNotEnables) {
    Bench b;
    b.ask("*ESE 255;*SRE 4;BOGUS");
    b.ask("*CLS");
    EXPECT_EQ(b.ask("*ESR?;*ESE?;*SRE?;SYST:ERR?"), "0;255;4;0,\"No error\"\n");
}

TEST(Status, StatusByteSummaries) {
    Bench b;
    b.quiet();
    EXPECT_EQ(b.ask("*STB?"), "0\n");
    b.ask("BOGUS");  // error queue and, through *ESE, the event summary
    EXPECT_EQ(b.ask("*STB?"), "4\n");
    b.ask("*ESE 32");
    EXPECT_EQ(b.ask("*STB?"), "36\n");
    b.ask("*SRE 32");
    EXPECT_EQ(b.ask("*STB?"), "100\n");  // + request
    b.ask("*CLS;*SRE 16");
    EXPECT_EQ(b.ask("*IDN?;*STB?"), std::string(kIdn).substr(0, std::string(kIdn).size() - 1) + ";80\n");
}

TEST(Status, QueryInterruptedAndUnterminated) {
    Bench b;
    b.quiet();
    b.module.write("*IDN?", true, 0.0);
    b.module.write("*ESR?", true, 0.0);  // the unread reply is lost
    EXPECT_EQ(b.take(), "4\n");
    EXPECT_EQ(b.errors(), std::vector<int>{-410});

    // A reply read in part, then a new message.
    b.module.write("*IDN?", true, 0.0);
    char buf[4];
    bool end = true;
    EXPECT_EQ(b.module.read(buf, sizeof buf, end), 4u);
    EXPECT_FALSE(end);
    b.ask("*CLS");
    EXPECT_EQ(b.module.reply_pending(), 0u);

    // Reading when nothing was asked.
    b.ask("*RST");
    EXPECT_EQ(b.module.read(buf, sizeof buf, end), 0u);
    EXPECT_EQ(b.errors(), std::vector<int>{-420});

    // Two messages in one write, split at the line feed.
    b.module.write("*IDN?\n*ESR?\n", true, 0.0);
    EXPECT_EQ(b.take(), "4\n");
    EXPECT_EQ(b.errors(), std::vector<int>{-410});
}

TEST(Status, ResponseRegisterFollowsTheReply) {
    Bench b;
    EXPECT_EQ(b.module.response_register(), 0x5B80);
    b.module.write("*IDN?", true, 0.0);
    EXPECT_EQ(b.module.response_register() & 0x2000, 0x2000);
    EXPECT_EQ(b.module.response_register() & 0x1A00, 0x1A00) << "still ready for input";
    b.take();
    EXPECT_EQ(b.module.response_register(), 0x5B80);
    b.module.write("*IDN?", true, 0.0);
    b.module.device_clear();
    EXPECT_EQ(b.module.response_register(), 0x5B80);
    EXPECT_EQ(b.ask("*IDN?"), kIdn);
}

// ---- Transport and hostile input -------------------------------------------

TEST(Transport, MessageInPieces) {
    Bench b;
    b.module.write("*ID", false, 0.0);
    EXPECT_EQ(b.module.reply_pending(), 0u);
    b.module.write("N?", true, 0.0);
    EXPECT_EQ(b.take(), kIdn);
    // A line feed ends a message without END.
    b.module.write("*IDN?\n", false, 0.0);
    EXPECT_EQ(b.take(), kIdn);
}

TEST(Transport, DeviceClearDropsHalfAMessage) {
    Bench b;
    b.quiet();
    b.module.write("INP:MASK 1,(@", false, 0.0);
    b.module.device_clear();
    EXPECT_EQ(b.ask("*IDN?"), kIdn);
    EXPECT_EQ(b.errors(), std::vector<int>{});
}

TEST(Transport, OverlongMessageIsDroppedWithOverrun) {
    Bench b;
    b.quiet();
    std::string huge(1 << 20, 'A');
    b.module.write(huge, false, 0.0);
    b.module.write(huge, true, 0.0);
    EXPECT_EQ(b.module.reply_pending(), 0u);
    EXPECT_EQ(b.errors(), std::vector<int>{-363});
    EXPECT_EQ(b.esr() & 0x08, 0x08);
    // A long but legal message still fits.
    std::string many = "*CLS";
    while (many.size() < 4000) many += ";*CLS";
    b.ask(many + ";*IDN?");
    EXPECT_EQ(b.errors(), std::vector<int>{});
}

TEST(Transport, LongRepliesAreCappedNotGrown) {
    Bench b;
    b.quiet();
    std::string many = "INP:MASK? (@1:16,1:16,1:16,1:16,1:16,1:16,1:16,1:16,1:16,1:16,1:16,1:16,1:16,1:16,1:16,1:16)";
    for (int i = 0; i < 7; ++i) many += ";" + many;
    many.resize(4000);
    many = many.substr(0, many.rfind(';'));
    std::string reply = b.ask(many);
    EXPECT_LE(reply.size(), 70000u);
    b.ask("*CLS");
    EXPECT_EQ(b.ask("*IDN?"), kIdn);
}

TEST(Transport, BinaryGarbageLeavesTheModuleWorking) {
    Bench b;
    std::string junk;
    for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 131 + 7) & 0xFF);
    for (const std::string& bad :
         {junk, std::string("\"unbalanced"), std::string("INP:MASK 1,(@1"), std::string("((((@"),
          std::string(1000, ';'), std::string(1000, ':'), std::string("*IDN?") + std::string(1, '\0') + "x",
          std::string("INP:OFFS ") + std::string(300, '9') + ",(@1)"}) {
        b.module.write(bad, true, 0.0);
        b.take();
        b.ask("*CLS");
        EXPECT_EQ(b.ask("*IDN?"), kIdn);
    }
    b.ask("INP:OFFS " + std::string(300, '1') + ",(@1)");
    EXPECT_EQ(b.errors(), std::vector<int>{-124});
}

}  // namespace
}  // namespace kxsim::test
