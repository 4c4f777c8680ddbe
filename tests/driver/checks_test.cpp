// The three argument checks every exported function is built from.
#include <cmath>
#include <limits>

#include "harness.h"

namespace drvt {
namespace {

constexpr ViStatus kCode = static_cast<ViStatus>(0xBFFC0ABC);

TEST(IntegerRange, ComparesTheLow16BitsAsSigned) {
    struct Case {
        long value;  // what a caller hands in, possibly wider than 16 bits
        ViStatus expected;
    };
    const Case cases[] = {
        {0, VI_SUCCESS},  {1, VI_SUCCESS},  {-1, kCode},     {2, kCode},
        {65535, kCode},   {65536, VI_SUCCESS}, {65537, VI_SUCCESS}, {-32768, kCode},
        {32767, kCode},   {131071, kCode},
    };
    for (const Case& c : cases) {
        const ViInt16 low16 = static_cast<ViInt16>(c.value);
        EXPECT_EQ(kxcmp_invalid_integer_range(low16, 0, 1, kCode), c.expected) << c.value;
    }
}

TEST(IntegerRange, BothLimitsAreInside) {
    EXPECT_EQ(kxcmp_invalid_integer_range(1, 1, 16, kCode), VI_SUCCESS);
    EXPECT_EQ(kxcmp_invalid_integer_range(16, 1, 16, kCode), VI_SUCCESS);
    EXPECT_EQ(kxcmp_invalid_integer_range(0, 1, 16, kCode), kCode);
    EXPECT_EQ(kxcmp_invalid_integer_range(17, 1, 16, kCode), kCode);
    EXPECT_EQ(kxcmp_invalid_integer_range(255, 0, 255, kCode), VI_SUCCESS);
    EXPECT_EQ(kxcmp_invalid_integer_range(256, 0, 255, kCode), kCode);
}

TEST(RealRange, LimitsPassNaNAndOutsideAreRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        ViStatus expected;
    };
    const Case cases[] = {
        {-10.0, VI_SUCCESS},
        {9.96, VI_SUCCESS},
        {0.0, VI_SUCCESS},
        {std::nextafter(9.96, 100.0), kCode},
        {std::nextafter(-10.0, -100.0), kCode},
        {nan, kCode},
        {-nan, kCode},
        {inf, kCode},
        {-inf, kCode},
    };
    for (const Case& c : cases) EXPECT_EQ(kxcmp_invalid_real_range(c.value, -10.0, 9.96, kCode), c.expected) << c.value;
}

TEST(InvalidSession, RefusesOnlyZero) {
    EXPECT_EQ(kxcmp_invalid_session(0), VI_ERROR_INV_OBJECT);
    for (ViSession s : {1u, 2u, 0x7FFFFFFFu, 0xFFFFFFFFu}) EXPECT_EQ(kxcmp_invalid_session(s), VI_SUCCESS) << s;
}

TEST_F(DriverTest, InvalidSessionPassesAClosedHandle) {
    ViSession s = 0;
    ASSERT_EQ(kxcmp_init(kResource, 1, 0, &s), VI_SUCCESS);
    ASSERT_EQ(kxcmp_close(s), VI_SUCCESS);
    EXPECT_EQ(kxcmp_invalid_session(s), VI_SUCCESS);
    // The later VISA call is what notices.
    EXPECT_LT(kxcmp_reset(s), VI_SUCCESS);
}

}  // namespace
}  // namespace drvt
