// Register access to the A16 configuration space: widths and VXI byte
// order, read-only and read/write registers, block moves, mapped windows.
#include "sim_fixture.h"

#include <vector>

namespace {

class Registers : public SimTest {
public:
    void SetUp() override {
        SimTest::SetUp();
        vi = open(kKx720);
    }
    void TearDown() override {
        EXPECT_EQ(viClose(vi), VI_SUCCESS);
        SimTest::TearDown();
    }
    ViSession vi = VI_NULL;
};

TEST_F(Registers, WidthsInVxiByteOrder) {
    ViUInt8 b = 0;
    ViUInt16 w = 0;
    ViUInt32 l = 0;
    ASSERT_EQ(viIn8(vi, VI_A16_SPACE, 0x00, &b), VI_SUCCESS);
    EXPECT_EQ(b, 0xBD);  // the high byte of the ID register sits at the even address
    ASSERT_EQ(viIn8(vi, VI_A16_SPACE, 0x01, &b), VI_SUCCESS);
    EXPECT_EQ(b, 0x61);
    ASSERT_EQ(viIn32(vi, VI_A16_SPACE, 0x00, &l), VI_SUCCESS);
    EXPECT_EQ(l, 0xBD6102D0u);  // ID, then Device Type
    ASSERT_EQ(viIn16Ex(vi, VI_A16_SPACE, 0x02, &w), VI_SUCCESS);
    EXPECT_EQ(w, 0x02D0);

    // Configuration registers ignore writes; the device-dependent ones keep them.
    EXPECT_EQ(viOut16(vi, VI_A16_SPACE, 0x00, 0x1234), VI_SUCCESS);
    EXPECT_EQ(viOut32(vi, VI_A16_SPACE, 0x08, 0x11112222), VI_SUCCESS);
    ASSERT_EQ(viIn16(vi, VI_A16_SPACE, 0x00, &w), VI_SUCCESS);
    EXPECT_EQ(w, 0xBD61);
    EXPECT_EQ(response(vi), 0x5B80);
    ASSERT_EQ(viIn16(vi, VI_A16_SPACE, 0x20, &w), VI_SUCCESS);
    EXPECT_EQ(w, 0xFFFF);  // after power-on
    ASSERT_EQ(viOut32(vi, VI_A16_SPACE, 0x20, 0xCAFEF00D), VI_SUCCESS);
    ASSERT_EQ(viOut8Ex(vi, VI_A16_SPACE, 0x3F, 0x5A), VI_SUCCESS);
    ASSERT_EQ(viIn16(vi, VI_A16_SPACE, 0x20, &w), VI_SUCCESS);
    EXPECT_EQ(w, 0xCAFE);
    ASSERT_EQ(viIn8(vi, VI_A16_SPACE, 0x23, &b), VI_SUCCESS);
    EXPECT_EQ(b, 0x0D);
    ASSERT_EQ(viIn16(vi, VI_A16_SPACE, 0x3E, &w), VI_SUCCESS);
    EXPECT_EQ(w, 0xFF5A);
    // Each module has its own; a power cycle restores them.
    ViSession other = open("VXI0::40::INSTR");
    ASSERT_EQ(viIn32(other, VI_A16_SPACE, 0x20, &l), VI_SUCCESS);
    EXPECT_EQ(l, 0xFFFFFFFFu);
    EXPECT_EQ(viClose(other), VI_SUCCESS);
    ASSERT_EQ(kxsim_power_cycle(0, 24), VI_SUCCESS);
    ASSERT_EQ(viIn32(vi, VI_A16_SPACE, 0x20, &l), VI_SUCCESS);
    EXPECT_EQ(l, 0xFFFFFFFFu);

    // Little-endian byte order swaps within each transfer.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_SRC_BYTE_ORDER, VI_LITTLE_ENDIAN), VI_SUCCESS);
    ASSERT_EQ(viIn16(vi, VI_A16_SPACE, 0x00, &w), VI_SUCCESS);
    EXPECT_EQ(w, 0x61BD);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_DEST_BYTE_ORDER, VI_LITTLE_ENDIAN), VI_SUCCESS);
    ASSERT_EQ(viOut16(vi, VI_A16_SPACE, 0x30, 0x1234), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_SRC_BYTE_ORDER, VI_BIG_ENDIAN), VI_SUCCESS);
    ASSERT_EQ(viIn16(vi, VI_A16_SPACE, 0x30, &w), VI_SUCCESS);
    EXPECT_EQ(w, 0x3412);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_SRC_BYTE_ORDER, 2), VI_ERROR_NSUP_ATTR_STATE);
}

TEST_F(Registers, RefusedAccesses) {
    struct Case {
        int width;
        ViUInt16 space;
        ViBusAddress offset;
        ViStatus status;
    };
    const Case cases[] = {
        {64, VI_A16_SPACE, 0x00, VI_ERROR_NSUP_WIDTH},      {16, VI_A24_SPACE, 0x00, VI_ERROR_INV_SPACE},
        {32, VI_A32_SPACE, 0x00, VI_ERROR_INV_SPACE},       {16, 0, 0x00, VI_ERROR_INV_SPACE},
        {32, VI_A16_SPACE, 0x3E, VI_ERROR_INV_OFFSET},      {16, VI_A16_SPACE, 0x40, VI_ERROR_INV_OFFSET},
        {1, VI_A16_SPACE, 0x40, VI_ERROR_INV_OFFSET},       {1, VI_A16_SPACE, ~0ULL, VI_ERROR_INV_OFFSET},
        {32, VI_A16_SPACE, 0x02, VI_ERROR_NSUP_ALIGN_OFFSET}, {16, VI_A16_SPACE, 0x21, VI_ERROR_NSUP_ALIGN_OFFSET},
    };
    for (const Case& c : cases) {
        ViUInt64 sink = 0;
        ViStatus in = c.width == 1 ? viIn8(vi, c.space, c.offset, reinterpret_cast<ViUInt8*>(&sink))
                      : c.width == 16 ? viIn16(vi, c.space, c.offset, reinterpret_cast<ViUInt16*>(&sink))
                      : c.width == 32 ? viIn32(vi, c.space, c.offset, reinterpret_cast<ViUInt32*>(&sink))
                                      : viIn64(vi, c.space, c.offset, &sink);
        ViStatus out = c.width == 1 ? viOut8(vi, c.space, c.offset, 0)
                       : c.width == 16 ? viOut16(vi, c.space, c.offset, 0)
                       : c.width == 32 ? viOut32(vi, c.space, c.offset, 0)
                                       : viOut64(vi, c.space, c.offset, 0);
        EXPECT_EQ(in, c.status) << c.width << " at " << c.offset;
        EXPECT_EQ(out, c.status) << c.width << " at " << c.offset;
        EXPECT_EQ(sink, 0u);
    }
    EXPECT_EQ(viIn32(vi, VI_A16_SPACE, 0, nullptr), VI_ERROR_INV_PARAMETER);
    ViUInt64 v = 0;
    EXPECT_EQ(viIn64Ex(vi, VI_A16_SPACE, 0, &v), VI_ERROR_NSUP_WIDTH);
    EXPECT_EQ(viOut64Ex(vi, VI_A16_SPACE, 0, 0), VI_ERROR_NSUP_WIDTH);
}

TEST_F(Registers, BlockMoves) {
    const ViUInt16 pattern[4] = {0x0102, 0x0304, 0x0506, 0x0708};
    ASSERT_EQ(viMoveOut16(vi, VI_A16_SPACE, 0x20, 4, const_cast<ViUInt16*>(pattern)), VI_SUCCESS);
    ViUInt16 back[4] = {};
    ASSERT_EQ(viMoveIn16(vi, VI_A16_SPACE, 0x20, 4, back), VI_SUCCESS);
    EXPECT_EQ(std::vector<ViUInt16>(back, back + 4), std::vector<ViUInt16>(pattern, pattern + 4));
    ViUInt8 bytes[8] = {};
    ASSERT_EQ(viMoveIn8(vi, VI_A16_SPACE, 0x20, 8, bytes), VI_SUCCESS);
    EXPECT_EQ(bytes[0], 0x01);
    EXPECT_EQ(bytes[7], 0x08);
    ViUInt32 longs[2] = {};
    ASSERT_EQ(viMoveIn32Ex(vi, VI_A16_SPACE, 0x20, 2, longs), VI_SUCCESS);
    EXPECT_EQ(longs[1], 0x05060708u);

    // Increment 0: the same register each time, like a FIFO.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_SRC_INCREMENT, 0), VI_SUCCESS);
    ViUInt16 same[3] = {};
    ASSERT_EQ(viMoveIn16(vi, VI_A16_SPACE, 0x0A, 3, same), VI_SUCCESS);
    EXPECT_EQ(same[2], 0x5B80);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_DEST_INCREMENT, 0), VI_SUCCESS);
    ASSERT_EQ(viMoveOut16(vi, VI_A16_SPACE, 0x3E, 4, const_cast<ViUInt16*>(pattern)), VI_SUCCESS);
    ViUInt16 last = 0;
    ASSERT_EQ(viIn16(vi, VI_A16_SPACE, 0x3E, &last), VI_SUCCESS);
    EXPECT_EQ(last, 0x0708);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_SRC_INCREMENT, 2), VI_ERROR_NSUP_ATTR_STATE);
    ViInt32 inc = 9;
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_DEST_INCREMENT, &inc), VI_SUCCESS);
    EXPECT_EQ(inc, 0);

    // Past the end of the space, huge counts, no buffer, 64 bits.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_SRC_INCREMENT, 1), VI_SUCCESS);
    ViUInt16 room[40] = {};
    EXPECT_EQ(viMoveIn16(vi, VI_A16_SPACE, 0x30, 9, room), VI_ERROR_INV_OFFSET);
    EXPECT_EQ(room[0], 0);  // nothing moved
    EXPECT_EQ(viMoveIn16(vi, VI_A16_SPACE, 0x30, 8, room), VI_SUCCESS);
    EXPECT_EQ(viMoveIn16(vi, VI_A16_SPACE, 0x00, ~0ULL, room), VI_ERROR_INV_LENGTH);
    EXPECT_EQ(viMoveIn16(vi, VI_A16_SPACE, 0x00, 0, nullptr), VI_SUCCESS);
    EXPECT_EQ(viMoveIn16(vi, VI_A16_SPACE, 0x00, 2, nullptr), VI_ERROR_USER_BUF);
    EXPECT_EQ(viMoveOut16(vi, VI_A16_SPACE, 0x00, 2, nullptr), VI_ERROR_USER_BUF);
    ViUInt64 wide[2] = {};
    EXPECT_EQ(viMoveIn64(vi, VI_A16_SPACE, 0x00, 2, wide), VI_ERROR_NSUP_WIDTH);
    EXPECT_EQ(viMoveOut64Ex(vi, VI_A16_SPACE, 0x00, 2, wide), VI_ERROR_NSUP_WIDTH);
    EXPECT_EQ(viMoveOut8(vi, VI_A24_SPACE, 0x00, 2, bytes), VI_ERROR_INV_SPACE);
}

TEST_F(Registers, MappedWindow) {
    ViUInt16 access = 0;
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_WIN_ACCESS, &access), VI_SUCCESS);
    EXPECT_EQ(access, VI_NMAPPED);
    EXPECT_EQ(viUnmapAddress(vi), VI_ERROR_WINDOW_NMAPPED);
    ViAddr base = nullptr;
    EXPECT_EQ(viMapAddress(vi, VI_A24_SPACE, 0, 0x40, VI_FALSE, VI_NULL, &base), VI_ERROR_INV_SPACE);
    EXPECT_EQ(viMapAddress(vi, VI_A16_SPACE, 0x40, 2, VI_FALSE, VI_NULL, &base), VI_ERROR_INV_OFFSET);
    EXPECT_EQ(viMapAddress(vi, VI_A16_SPACE, 0x20, 0x21, VI_FALSE, VI_NULL, &base), VI_ERROR_INV_SIZE);
    EXPECT_EQ(viMapAddress(vi, VI_A16_SPACE, 0x20, 0, VI_FALSE, VI_NULL, &base), VI_ERROR_INV_SIZE);
    EXPECT_EQ(viMapAddress(vi, VI_A16_SPACE, 0x00, 0x40, VI_TRUE, VI_NULL, &base), VI_ERROR_INV_ACC_MODE);
    EXPECT_EQ(viMapAddress(vi, VI_A16_SPACE, 0x00, 0x40, VI_FALSE, VI_NULL, nullptr), VI_ERROR_INV_PARAMETER);

    ASSERT_EQ(viMapAddress(vi, VI_A16_SPACE, 0x00, 0x40, VI_FALSE, VI_NULL, &base), VI_SUCCESS);
    EXPECT_EQ(viMapAddress(vi, VI_A16_SPACE, 0x00, 0x40, VI_FALSE, VI_NULL, &base), VI_ERROR_WINDOW_MAPPED);
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_WIN_ACCESS, &access), VI_SUCCESS);
    EXPECT_EQ(access, VI_USE_OPERS);  // through viPeek and viPoke only
    ViBusSize size = 0;
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_WIN_SIZE_64, &size), VI_SUCCESS);
    EXPECT_EQ(size, 0x40u);
    auto at = [&](size_t offset) { return static_cast<ViAddr>(static_cast<char*>(base) + offset); };
    ViUInt16 w = 0;
    viPeek16(vi, at(0x00), &w);
    EXPECT_EQ(w, 0xBD61);
    viPoke32(vi, at(0x24), 0x01020304);
    ViUInt32 l = 0;
    viPeek32(vi, at(0x24), &l);
    EXPECT_EQ(l, 0x01020304u);
    ViUInt8 b = 0;
    viPeek8(vi, at(0x27), &b);
    EXPECT_EQ(b, 0x04);
    // Outside the window, misaligned, 64 bits, another session: all ones, no write.
    viPeek16(vi, at(0x40), &w);
    EXPECT_EQ(w, 0xFFFF);
    viPeek16(vi, at(0x25), &w);
    EXPECT_EQ(w, 0xFFFF);
    ViUInt64 q = 0;
    viPeek64(vi, at(0x20), &q);
    EXPECT_EQ(q, ~0ULL);
    viPoke16(vi, at(0x41), 0);
    viPeek16(vi, nullptr, nullptr);
    ViSession other = open("VXI0::40::INSTR");
    viPeek16(other, at(0x00), &w);
    EXPECT_EQ(w, 0xFFFF);
    EXPECT_EQ(viClose(other), VI_SUCCESS);

    EXPECT_EQ(viUnmapAddress(vi), VI_SUCCESS);
    viPeek16(vi, at(0x00), &w);
    EXPECT_EQ(w, 0xFFFF);
    // A session closed with its window mapped releases it.
    ASSERT_EQ(viMapAddress(vi, VI_A16_SPACE, 0x20, 0x20, VI_FALSE, VI_NULL, &base), VI_SUCCESS);
}

// Every access with a byte outside the window, near either end or far from
// it, reads all ones and writes nothing, for every width; the first and the
// last element inside reach the registers. Two windows: the whole space (its
// start is the start of the reserved page, so addresses just below it are
// below every offset), and 0x22..0x3D, which leaves aligned 32-bit accesses
// straddling each end.
TEST_F(Registers, MappedWindowBounds) {
    auto registers = [&] {
        std::vector<ViUInt8> bytes;
        for (ViBusAddress off = 0; off < 0x40; off += 2) {
            ViUInt16 w = 0;
            EXPECT_EQ(viIn16(vi, VI_A16_SPACE, off, &w), VI_SUCCESS);
            bytes.push_back(static_cast<ViUInt8>(w >> 8));
            bytes.push_back(static_cast<ViUInt8>(w));
        }
        return bytes;
    };
    const unsigned widths[] = {1, 2, 4, 8};
    auto peek = [&](uintptr_t address, unsigned width) -> uint64_t {
        auto* a = reinterpret_cast<ViAddr>(address);
        ViUInt8 b = 0;
        ViUInt16 w = 0;
        ViUInt32 l = 0;
        ViUInt64 q = 0;
        switch (width) {
        case 1: viPeek8(vi, a, &b); return b;
        case 2: viPeek16(vi, a, &w); return w;
        case 4: viPeek32(vi, a, &l); return l;
        default: viPeek64(vi, a, &q); return q;
        }
    };
    auto poke = [&](uintptr_t address, unsigned width, uint64_t value) {
        auto* a = reinterpret_cast<ViAddr>(address);
        switch (width) {
        case 1: viPoke8(vi, a, static_cast<ViUInt8>(value)); break;
        case 2: viPoke16(vi, a, static_cast<ViUInt16>(value)); break;
        case 4: viPoke32(vi, a, static_cast<ViUInt32>(value)); break;
        default: viPoke64(vi, a, value); break;
        }
    };
    const uint64_t ones[] = {0, 0xFF, 0xFFFF, 0, 0xFFFFFFFF, 0, 0, 0, ~0ULL};

    struct Window {
        ViBusAddress base;
        ViBusSize size;
    };
    for (const Window win : {Window{0x00, 0x40}, Window{0x22, 0x1C}}) {
        SCOPED_TRACE("window at " + std::to_string(win.base));
        for (ViBusAddress off = 0x20; off < 0x40; off += 2) ASSERT_EQ(viOut16(vi, VI_A16_SPACE, off, 0x5AA5), VI_SUCCESS);
        ViAddr mapped = nullptr;
        ASSERT_EQ(viMapAddress(vi, VI_A16_SPACE, win.base, win.size, VI_FALSE, VI_NULL, &mapped), VI_SUCCESS);
        const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
        const uintptr_t end = start + win.size;
        const std::vector<ViUInt8> before = registers();

        const struct {
            const char* what;
            uintptr_t address;
        } outside[] = {
            {"1 below", start - 1},
            {"2 below", start - 2},
            {"4 below", start - 4},
            {"8 below", start - 8},
            {"at the end", end},
            {"2 past the end", end + 2},
            {"4 past the end", end + 4},
            {"straddling the end", end - 2},
            {"straddling the start", start - 2},
            {"far below", start - (uintptr_t{1} << 40)},
            {"far above", start + (uintptr_t{1} << 40)},
            {"half the address space away", start + (~uintptr_t{0} >> 1) + 1},
            {"address 0", 0},
            {"the last 4 bytes of memory", ~uintptr_t{0} - 3},
        };
        for (const auto& c : outside) {
            for (unsigned width : widths) {
                // Only the accesses with a byte outside the window.
                if (c.address >= start && c.address < end && width <= end - c.address && width <= 4) continue;
                SCOPED_TRACE(std::string(c.what) + ", width " + std::to_string(width));
                EXPECT_EQ(peek(c.address, width), ones[width]);
                poke(c.address, width, 0);
                EXPECT_EQ(registers(), before);
            }
        }

        // The first and the last aligned element of each width inside.
        for (unsigned width : {1u, 2u, 4u}) {
            SCOPED_TRACE("width " + std::to_string(width));
            const ViBusAddress first = (win.base + width - 1) / width * width;
            const ViBusAddress last = (win.base + win.size - width) / width * width;
            for (ViBusAddress off : {first, last}) {
                uint64_t expected = 0;
                for (unsigned k = 0; k < width; ++k) expected = expected << 8 | before[off + k];
                EXPECT_EQ(peek(start + (off - win.base), width), expected) << "offset " << off;
            }
            poke(start + (last - win.base), width, 0x0BADF00D);
            EXPECT_EQ(peek(start + (last - win.base), width), 0x0BADF00D & ones[width]);
            poke(start + (last - win.base), width, 0x5AA55AA5);
        }
        EXPECT_EQ(viUnmapAddress(vi), VI_SUCCESS);
    }
}

}  // namespace
