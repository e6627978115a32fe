#pragma once

// Small numeric pieces of the per-sample loops, written so that GCC and
// Clang vectorise the loops that use them without relaxed floating-point
// flags.

#include <algorithm>
#include <cstdint>
#include <cstring>

// 10^x for |x| < 300, rounded to float. The power of two is evaluated in
// double precision (relative error under 1e-14 before the final rounding),
// so the result is the correctly rounded one except where the exact value
// lies within 1e-14 of a rounding boundary, where it can be one float step
// away (no such argument turned up among 16.9 million across -8 to 2). It is
// inline and free of library calls so that the per-sample gain loops
// vectorise.
inline float powerOfTen(float x) noexcept
{
    const double t = (double) x * 3.3219280948873623478703194294894; // log2(10)
    constexpr double shifter = 6755399441055744.0; // 1.5 * 2^52: adding it rounds to an integer
    const double rounded = t + shifter;
    const double f = (t - (rounded - shifter)) * 0.69314718055994530941723212145818; // |f| <= ln(2) / 2

    // e^f by its Taylor series to the 11th power: the remainder is below 6e-15.
    double p = 1.0 / 39916800.0;
    p = p * f + 1.0 / 3628800.0;
    p = p * f + 1.0 / 362880.0;
    p = p * f + 1.0 / 40320.0;
    p = p * f + 1.0 / 5040.0;
    p = p * f + 1.0 / 720.0;
    p = p * f + 1.0 / 120.0;
    p = p * f + 1.0 / 24.0;
    p = p * f + 1.0 / 6.0;
    p = p * f + 0.5;
    p = p * f + 1.0;
    p = p * f + 1.0;

    // 2^n from the integer in the low bits of the shifted value.
    std::int64_t bits;
    std::memcpy(&bits, &rounded, sizeof bits);
    const std::int64_t scaleBits = (bits - 0x4338000000000000LL + 1023) << 52;
    double scale;
    std::memcpy(&scale, &scaleBits, sizeof scale);
    return (float) (p * scale);
}

// The largest of start and |value(i)| for i in [0, n), where start is a
// magnitude. Magnitudes are compared as bit patterns, which order
// non-negative floats like their values: a float maximum would keep the
// loop from vectorising (for NaN's sake; no NaN reaches these loops).
template <typename Value>
float largestMagnitude(int n, float start, Value value) noexcept
{
    std::int32_t largest;
    std::memcpy(&largest, &start, sizeof largest);
    for (int i = 0; i < n; ++i)
    {
        const float v = value(i);
        std::int32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        largest = std::max(largest, bits & 0x7fffffff);
    }
    float result;
    std::memcpy(&result, &largest, sizeof result);
    return result;
}

// ifTrue where condition holds, else ifFalse, by masking the bit patterns:
// in a serial loop whose condition follows the signal, a branch would often
// be mispredicted.
inline float select(bool condition, float ifTrue, float ifFalse) noexcept
{
    std::uint32_t trueBits, falseBits;
    std::memcpy(&trueBits, &ifTrue, sizeof trueBits);
    std::memcpy(&falseBits, &ifFalse, sizeof falseBits);
    const std::uint32_t mask = 0u - (std::uint32_t) condition;
    const std::uint32_t bits = (trueBits & mask) | (falseBits & ~mask);
    float result;
    std::memcpy(&result, &bits, sizeof result);
    return result;
}
