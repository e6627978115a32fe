// The numeric pieces of the per-sample loops: the power of ten behind every
// per-sample gain, the bit-pattern maximum of magnitudes and the masked
// select.
#include "VectorMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
std::int32_t bitsOf(float x)
{
    std::int32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

float nextByBits(float x, std::int32_t step)
{
    std::int32_t bits = bitsOf(x);
    bits += x < 0.0f ? -step : step;
    float y;
    std::memcpy(&y, &bits, sizeof y);
    return y;
}
} // namespace

TEST(PowerOfTen, IsTheCorrectlyRoundedPowerAcrossTheGainRange)
{
    // Every 1009th float from -8 (a reduction of 160 dB) to 2 (a boost of
    // 40 dB) against the long-double power rounded to float.
    long checked = 0, differing = 0;
    for (float x = -8.0f; x < 2.0f;)
    {
        const float actual = powerOfTen(x);
        const auto expected = (float) std::pow(10.0L, (long double) x);
        if (actual != expected)
        {
            ++differing;
            ASSERT_LE(std::abs(bitsOf(actual) - bitsOf(expected)), 1) << "x = " << x;
        }
        ++checked;
        x = x < 0.0f && x > -1.0e-30f ? 1.0e-30f : nextByBits(x, 1009);
    }
    EXPECT_GT(checked, 1500000);
    // Only where the exact value lies within 1e-14 of a rounding boundary (or
    // where long double is no wider than double).
    EXPECT_LT(differing, checked / 100000);
}

TEST(PowerOfTen, UnityAndExactPowers)
{
    EXPECT_EQ(powerOfTen(0.0f), 1.0f);
    EXPECT_EQ(powerOfTen(-0.0f), 1.0f);
    // Reductions below 1e-7 dB give a gain of exactly 1.
    for (float db : { 1.0e-7f, 3.0e-8f, 1.0e-20f, 1.0e-40f })
        EXPECT_EQ(powerOfTen(db * -0.05f), 1.0f) << db;
    for (int n = -10; n <= 10; ++n)
        EXPECT_EQ(powerOfTen((float) n), (float) std::pow(10.0L, n)) << n;
    EXPECT_EQ(powerOfTen(-60.0f), 0.0f); // underflows like powf
    EXPECT_EQ(powerOfTen(60.0f), std::numeric_limits<float>::infinity());
}

TEST(LargestMagnitude, OfValuesAndStart)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        std::vector<float> values;
        float start;
        float expected;
    };
    const Case cases[] = {
        { {}, 0.25f, 0.25f },
        { { -3.0f, 2.0f, 1.0f }, 0.0f, 3.0f },
        { { -3.0f, 2.0f, 1.0f }, 5.0f, 5.0f },
        { { -0.0f, 0.0f }, 0.0f, 0.0f },
        { { 1.0e-40f, -2.0e-40f }, 0.0f, 2.0e-40f }, // subnormals keep their order
        { { 0.5f, -inf, 7.0f }, 0.0f, inf },
        { { 1.0f, 1.0000001f, -0.99999994f, 0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f, 0.015625f }, 0.0f, 1.0000001f },
    };
    for (const auto& c : cases)
        EXPECT_EQ(largestMagnitude((int) c.values.size(), c.start, [&](int i) { return c.values[(size_t) i]; }),
                  c.expected);
}

TEST(Select, PicksBitForBit)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::pair<float, float> pairs[] = { { 1.0f, 2.0f }, { -0.0f, 0.0f }, { 1.0e-40f, -inf }, { nan, 3.0f } };
    for (const auto& [a, b] : pairs)
    {
        EXPECT_EQ(bitsOf(select(true, a, b)), bitsOf(a));
        EXPECT_EQ(bitsOf(select(false, a, b)), bitsOf(b));
    }
}
