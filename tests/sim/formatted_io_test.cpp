// Formatted and buffered I/O: viPrintf/viScanf/viQueryf and their forms,
// the conversions a driver uses, the buffers and when they reach the device.
#include "sim_fixture.h"

#include <climits>
#include <cstdarg>
#include <vector>

namespace {

class FormattedIo : public SimTest {
public:
    void SetUp() override {
        SimTest::SetUp();
        vi = open(kKx720);
        kxsim_traffic_clear();
    }
    void TearDown() override {
        EXPECT_EQ(viClose(vi), VI_SUCCESS);
        SimTest::TearDown();
    }
    static std::string written(size_t index) {
        char buf[512];
        long n = kxsim_traffic_get(index, buf, sizeof buf);
        return n < 0 ? "<none>" : std::string(buf, static_cast<size_t>(n));
    }
    // The reply to `command` as viPrintf sends it, with its line feed.
    void force(const std::string& command, const std::string& reply) {
        ASSERT_EQ(kxsim_force_reply(0, 24, (command + "\n").c_str(), reply.data(), reply.size(), 1), VI_SUCCESS);
    }
    ViSession vi = VI_NULL;
};

TEST_F(FormattedIo, QueriesTheWayDriversWriteThem) {
    ViChar idn[256] = "";
    ASSERT_EQ(viQueryf(vi, "*IDN?\n", "%t", idn), VI_SUCCESS);
    EXPECT_STREQ(idn, "KX Instruments,KX720,0720024,2.10\n");
    ASSERT_EQ(viPrintf(vi, "*ESE %d;*SRE %d\n", 36, 1), VI_SUCCESS);
    int ese = -1, sre = -1;
    ASSERT_EQ(viQueryf(vi, "*ESE?;*SRE?\n", "%d;%d", &ese, &sre), VI_SUCCESS);
    EXPECT_EQ(ese, 36);
    EXPECT_EQ(sre, 1);
    // One viPrintf, one message, END on its line feed.
    EXPECT_EQ(written(1), "*ESE 36;*SRE 1\n");
    // viPrintf then viScanf, twice: the line feed closing the first reply
    // does not spoil the second scan.
    long esr = -1;
    ASSERT_EQ(viPrintf(vi, "*ESR?\n"), VI_SUCCESS);
    ASSERT_EQ(viScanf(vi, "%ld", &esr), VI_SUCCESS);
    EXPECT_EQ(esr, 128);  // Power On
    ASSERT_EQ(viPrintf(vi, "*ESE?\n"), VI_SUCCESS);
    ASSERT_EQ(viScanf(vi, "%d", &ese), VI_SUCCESS);
    EXPECT_EQ(ese, 36);
}

TEST_F(FormattedIo, WriteBufferReachesTheDevice) {
    // Without a line feed the bytes wait in the buffer ...
    ASSERT_EQ(viPrintf(vi, "*IDN"), VI_SUCCESS);
    EXPECT_EQ(kxsim_traffic_count(), 0u);
    ASSERT_EQ(viPrintf(vi, "?"), VI_SUCCESS);
    // ... until viFlush sends them with END.
    ASSERT_EQ(viFlush(vi, VI_WRITE_BUF), VI_SUCCESS);
    EXPECT_EQ(written(0), "*IDN?");
    ViChar text[256];
    ASSERT_EQ(viScanf(vi, "%255[^,]", text), VI_SUCCESS);
    EXPECT_STREQ(text, "KX Instruments");
    ASSERT_EQ(viFlush(vi, VI_READ_BUF_DISCARD), VI_SUCCESS);

    // Discarded bytes never go out.
    ASSERT_EQ(viPrintf(vi, "BOGUS"), VI_SUCCESS);
    ASSERT_EQ(viFlush(vi, VI_WRITE_BUF_DISCARD), VI_SUCCESS);
    ASSERT_EQ(viFlush(vi, VI_WRITE_BUF), VI_SUCCESS);
    EXPECT_EQ(kxsim_traffic_count(), 1u);

    // A full buffer goes out without END; the rest follows with the line feed.
    ASSERT_EQ(viSetBuf(vi, VI_WRITE_BUF, 4), VI_SUCCESS);
    ASSERT_EQ(viPrintf(vi, "*ESE 4;*ESE?\n"), VI_SUCCESS);
    EXPECT_EQ(written(1), "*ESE");
    EXPECT_EQ(written(3), "ESE?");
    EXPECT_EQ(written(4), "\n");
    int ese = -1;
    ASSERT_EQ(viScanf(vi, "%d", &ese), VI_SUCCESS);
    EXPECT_EQ(ese, 4);

    // VI_FLUSH_ON_ACCESS sends at the end of every call.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS), VI_SUCCESS);
    ASSERT_EQ(viSetBuf(vi, VI_WRITE_BUF, 4096), VI_SUCCESS);
    kxsim_traffic_clear();
    ASSERT_EQ(viPrintf(vi, "*CLS"), VI_SUCCESS);
    EXPECT_EQ(written(0), "*CLS");
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_DISABLE), VI_ERROR_NSUP_ATTR_STATE);

    ViUInt32 n = 0;
    ASSERT_EQ(viBufWrite(vi, reinterpret_cast<ViConstBuf>("*ESR?"), 5, &n), VI_SUCCESS);
    EXPECT_EQ(n, 5u);
    ViByte reply[16];
    ASSERT_EQ(viBufRead(vi, reply, sizeof reply, &n), VI_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), n), "0\n");
}

TEST_F(FormattedIo, ReadBufferKeepsWhatAScanLeaves) {
    force("LIST?", "1,2,3;4.5E+00;text here\n");
    ASSERT_EQ(viPrintf(vi, "LIST?\n"), VI_SUCCESS);
    int values[5] = {0, 0, 0, 0, 0};
    ViInt32 count = 5;
    ASSERT_EQ(viScanf(vi, "%,#d;", &count, values), VI_SUCCESS);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(values[2], 3);
    double real = 0;
    ASSERT_EQ(viScanf(vi, "%lf;", &real), VI_SUCCESS);  // the same reply, from the buffer
    EXPECT_EQ(real, 4.5);
    // A read of nothing takes nothing, with or without a buffer.
    ViUInt32 n = 7;
    EXPECT_EQ(viBufRead(vi, nullptr, 0, &n), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(n, 0u);
    ViByte rest[64];
    ASSERT_EQ(viBufRead(vi, rest, sizeof rest, &n), VI_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rest), n), "text here\n");

    // With VI_FLUSH_ON_ACCESS each scan starts on a new reply.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS), VI_SUCCESS);
    force("LIST?", "7,8\n");
    int first = 0;
    ASSERT_EQ(viQueryf(vi, "LIST?\n", "%d", &first), VI_SUCCESS);
    EXPECT_EQ(first, 7);
    ViStatus st = VI_SUCCESS;
    receive(vi, &st);
    EXPECT_EQ(st, VI_ERROR_TMO);  // the ",8" went with the buffer
}

TEST_F(FormattedIo, BinaryBlocks) {
    const ViUInt16 words[3] = {0x0102, 0xA0B0, 0x7FFF};
    ViChar text[64];
    ASSERT_EQ(viSPrintf(vi, reinterpret_cast<ViPBuf>(text), "%*hb", 3, words), VI_SUCCESS);
    EXPECT_EQ(std::string(text, 3), "#16");
    EXPECT_EQ(static_cast<unsigned char>(text[3]), 0x01);  // big-endian by default
    EXPECT_EQ(static_cast<unsigned char>(text[4]), 0x02);
    ViUInt16 back[4] = {};
    ViInt32 count = 4;
    ASSERT_EQ(viSScanf(vi, reinterpret_cast<ViConstBuf>(text), "%#hb", &count, back), VI_SUCCESS);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(std::vector<ViUInt16>(back, back + 3), std::vector<ViUInt16>(words, words + 3));

    // From the device: a block with a line feed inside and one after it.
    const std::string block = std::string("#210") + "ab\ncdefghi" + "\n";
    force("DATA?", block);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_FALSE), VI_SUCCESS);
    ViByte data[4] = {};
    count = 4;  // room for four: the rest of the block is read and dropped
    ASSERT_EQ(viQueryf(vi, "DATA?\n", "%#b", &count, data), VI_SUCCESS);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 4), "ab\nc");
    ViStatus st = VI_SUCCESS;
    receive(vi, &st);
    EXPECT_EQ(st, VI_ERROR_TMO);  // nothing of the block is left on the device

    // Little-endian 32-bit elements.
    const ViUInt32 longs[1] = {0x11223344};
    ASSERT_EQ(viSPrintf(vi, reinterpret_cast<ViPBuf>(text), "%!ol1lb", longs), VI_SUCCESS);
    EXPECT_EQ(static_cast<unsigned char>(text[3]), 0x44);
}

TEST_F(FormattedIo, ConversionsThroughViSPrintfAndViSScanf) {
    ViChar out[256];
    struct Case {
        const char* expected;
        ViStatus status;
    };
    auto print = [&](const char* format, ...) {
        va_list args;
        va_start(args, format);
        ViStatus st = viVSPrintf(vi, reinterpret_cast<ViPBuf>(out), format, args);
        va_end(args);
        return st;
    };
    ASSERT_EQ(print("%d|%5d|%-4d|%05.1f|%e|%s|%c|%x|%%", -7, 42, 3, 2.25, 1500.0, "ok", 'Z', 255), VI_SUCCESS);
    EXPECT_STREQ(out, "-7|   42|3   |002.2|1.500000e+03|ok|Z|ff|%");
    ASSERT_EQ(print("%ld,%hd,%lld,%u", 1L << 40, 70000, -1LL, 4000000000u), VI_SUCCESS);
    EXPECT_STREQ(out, "1099511627776,4464,-1,4000000000");
    double reals[3] = {0.5, -1, 2};
    int ints[2] = {9, 8};
    ASSERT_EQ(print("%,3.1f|%,*d", reals, 2, ints), VI_SUCCESS);
    EXPECT_STREQ(out, "0.5,-1.0,2.0|9,8");
    ASSERT_EQ(print("%@1f|%@3d", 2.6, 5), VI_SUCCESS);
    EXPECT_STREQ(out, "3|5.000000E+00");

    int i = 0;
    unsigned u = 0;
    float f = 0;
    double d = 0;
    char word[8] = "", line[16] = "";
    ASSERT_EQ(viSScanf(vi, reinterpret_cast<ViConstBuf>("  -12 #HFF 2.5 3e2 word rest of\nline"), "%d %x %f %le %7s %15T",
                       &i, &u, &f, &d, word, line),
              VI_SUCCESS);
    EXPECT_EQ(i, -12);
    EXPECT_EQ(u, 0u);  // %x does not take 488.2 prefixes: scanning stopped there
    int q = 0, bits = 0;
    ASSERT_EQ(viSScanf(vi, reinterpret_cast<ViConstBuf>("#HFF,#Q17,#B101"), "%d,%d,%i", &i, &q, &bits), VI_SUCCESS);
    EXPECT_EQ(i, 255);
    EXPECT_EQ(q, 15);
    EXPECT_EQ(bits, 5);
    ASSERT_EQ(viSScanf(vi, reinterpret_cast<ViConstBuf>("2.5 3e2 longword rest of\nline"), "%f %le %7s %15T", &f, &d,
                       word, line),
              VI_SUCCESS);
    EXPECT_EQ(f, 2.5f);
    EXPECT_EQ(d, 300.0);
    EXPECT_STREQ(word, "longwor");  // a width bounds the text
    EXPECT_STREQ(line, "d rest of\n");
    ViInt32 room = 4;
    char small[4];
    ASSERT_EQ(viSScanf(vi, reinterpret_cast<ViConstBuf>("abcdef"), "%#t", &room, small), VI_SUCCESS);
    EXPECT_STREQ(small, "abc");  // '#' counts the terminating zero
    EXPECT_EQ(room, 3);
    // A number takes only its own characters: units after it stay for the format.
    int volts = 0, second_value = 0;
    float real_volts = 0;
    ASSERT_EQ(viSScanf(vi, reinterpret_cast<ViConstBuf>("12V,2.5E1V,7"), "%dV,%fV,%d", &volts, &real_volts,
                       &second_value),
              VI_SUCCESS);
    EXPECT_EQ(volts, 12);
    EXPECT_EQ(real_volts, 25.0f);
    EXPECT_EQ(second_value, 7);
    int skipped = 0;
    ASSERT_EQ(viSScanf(vi, reinterpret_cast<ViConstBuf>("1 2"), "%*d %d", &skipped), VI_SUCCESS);
    EXPECT_EQ(skipped, 2);
}

TEST_F(FormattedIo, BadFormatsAndArguments) {
    ViChar out[64];
    const char* bad[] = {"%", "%5", "%,", "%@4d", "%!ox", "%l"};
    for (const char* format : bad) {
        EXPECT_EQ(viSPrintf(vi, reinterpret_cast<ViPBuf>(out), format, 1), VI_ERROR_INV_FMT) << format;
        int sink = 0;
        EXPECT_EQ(viSScanf(vi, reinterpret_cast<ViConstBuf>("1"), format, &sink), VI_ERROR_INV_FMT) << format;
    }
    EXPECT_EQ(viSPrintf(vi, reinterpret_cast<ViPBuf>(out), "%q", 1), VI_ERROR_NSUP_FMT);
    EXPECT_EQ(viSPrintf(vi, reinterpret_cast<ViPBuf>(out), "%999999d", 1), VI_ERROR_NSUP_FMT);
    // A '*' width: negative is left-justified, a magnitude beyond a written
    // width's limit is refused the same way, INT_MIN included.
    ASSERT_EQ(viSPrintf(vi, reinterpret_cast<ViPBuf>(out), "[%*d]", 4, 7), VI_SUCCESS);
    EXPECT_STREQ(out, "[   7]");
    ASSERT_EQ(viSPrintf(vi, reinterpret_cast<ViPBuf>(out), "[%*d]", -4, 7), VI_SUCCESS);
    EXPECT_STREQ(out, "[7   ]");
    for (int width : {INT_MIN, INT_MIN + 1, -65536, 65536, INT_MAX}) {
        EXPECT_EQ(viSPrintf(vi, reinterpret_cast<ViPBuf>(out), "%*d", width, 5), VI_ERROR_NSUP_FMT) << width;
        EXPECT_EQ(viSPrintf(vi, reinterpret_cast<ViPBuf>(out), "%*b", width, "x"), VI_ERROR_NSUP_FMT) << width;
    }
    EXPECT_EQ(viSPrintf(vi, reinterpret_cast<ViPBuf>(out), "%s", nullptr), VI_ERROR_USER_BUF);
    EXPECT_EQ(viSPrintf(vi, reinterpret_cast<ViPBuf>(out), "%b", "x"), VI_ERROR_INV_FMT);  // a block needs a count
    EXPECT_EQ(viSPrintf(vi, nullptr, "x"), VI_ERROR_USER_BUF);
    EXPECT_EQ(viSPrintf(vi, reinterpret_cast<ViPBuf>(out), nullptr), VI_ERROR_INV_FMT);
    EXPECT_EQ(viSScanf(vi, reinterpret_cast<ViConstBuf>("1"), "%d", nullptr), VI_ERROR_USER_BUF);
    EXPECT_EQ(viSScanf(vi, reinterpret_cast<ViConstBuf>("#13abc"), "%b", out), VI_ERROR_INV_FMT);  // and its room
    EXPECT_EQ(viSScanf(vi, reinterpret_cast<ViConstBuf>("abc"), "%[abc", out), VI_ERROR_INV_FMT);
    EXPECT_EQ(viPrintf(vi, nullptr), VI_ERROR_INV_FMT);
    EXPECT_EQ(viScanf(rm, "%d", out), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viQueryf(vi, "*IDN?\n", nullptr), VI_ERROR_INV_FMT);
    EXPECT_EQ(kxsim_traffic_count(), 0u);

    // A scan whose reply never comes times out like viRead.
    int value = 77;
    EXPECT_EQ(viScanf(vi, "%d", &value), VI_ERROR_TMO);
    EXPECT_EQ(value, 77);
}

}  // namespace
