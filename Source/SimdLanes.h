#pragma once

// The SIMD lanes the up-sampler and the true-peak meter write their loops
// for: one lane, and the four lanes every build has (SSE2 on x86-64, plain
// loops elsewhere). SimdLanesAvx.h adds eight for processors with AVX.
// Additions and multiplications stay separate (no fused multiply-add), so a
// sum rounds the same on any number of lanes.
//
// Also compiled into translation units built for AVX: everything here has
// internal linkage, so that no inline function is shared between code built
// for different processors.

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
#endif

namespace
{
struct ScalarLanes
{
    using Vector = float;
    static constexpr int width = 1;

    static Vector zero() noexcept { return 0.0f; }
    static Vector broadcast(float value) noexcept { return value; }
    static Vector load(const float* p) noexcept { return *p; }
    static void store(float* p, Vector v) noexcept { *p = v; }
    static Vector add(Vector a, Vector b) noexcept { return a + b; }
    static Vector sub(Vector a, Vector b) noexcept { return a - b; }
    static Vector mul(Vector a, Vector b) noexcept { return a * b; }
    static Vector addProduct(Vector sum, Vector a, Vector b) noexcept { return sum + a * b; }
    static Vector abs(Vector v) noexcept { return v < 0.0f ? -v : v; }
    static Vector max(Vector a, Vector b) noexcept { return a < b ? b : a; }
};

#if defined(__SSE2__) || defined(_M_X64)
// What every x86-64 processor has.
struct SseLanes
{
    using Vector = __m128;
    static constexpr int width = 4;

    static Vector zero() noexcept { return _mm_setzero_ps(); }
    static Vector broadcast(float value) noexcept { return _mm_set1_ps(value); }
    static Vector load(const float* p) noexcept { return _mm_loadu_ps(p); }
    static void store(float* p, Vector v) noexcept { _mm_storeu_ps(p, v); }
    static Vector add(Vector a, Vector b) noexcept { return _mm_add_ps(a, b); }
    static Vector sub(Vector a, Vector b) noexcept { return _mm_sub_ps(a, b); }
    static Vector mul(Vector a, Vector b) noexcept { return _mm_mul_ps(a, b); }
    static Vector addProduct(Vector sum, Vector a, Vector b) noexcept { return add(sum, mul(a, b)); }
    static Vector abs(Vector v) noexcept { return _mm_andnot_ps(_mm_set1_ps(-0.0f), v); }
    static Vector max(Vector a, Vector b) noexcept { return _mm_max_ps(a, b); }
    static void storeInterleaved(float* out, Vector even, Vector odd) noexcept
    {
        _mm_storeu_ps(out, _mm_unpacklo_ps(even, odd));
        _mm_storeu_ps(out + 4, _mm_unpackhi_ps(even, odd));
    }
};
using NativeLanes = SseLanes;
#else
// Anywhere else: plain loops over four lanes, which compilers vectorise.
// addProduct is the one lane's single expression, as JUCE's sum is, so that a
// compiler that contracts it into a fused multiply-add (as clang does for
// ARM) contracts all alike.
struct PlainLanes
{
    struct Vector
    {
        float lane[4];
    };
    static constexpr int width = 4;

    static Vector zero() noexcept { return { { 0.0f, 0.0f, 0.0f, 0.0f } }; }
    static Vector broadcast(float value) noexcept { return { { value, value, value, value } }; }
    static Vector load(const float* p) noexcept { return { { p[0], p[1], p[2], p[3] } }; }
    static void store(float* p, Vector v) noexcept
    {
        for (int l = 0; l < width; ++l)
            p[l] = v.lane[l];
    }
    static Vector add(Vector a, Vector b) noexcept
    {
        for (int l = 0; l < width; ++l)
            a.lane[l] += b.lane[l];
        return a;
    }
    static Vector sub(Vector a, Vector b) noexcept
    {
        for (int l = 0; l < width; ++l)
            a.lane[l] -= b.lane[l];
        return a;
    }
    static Vector mul(Vector a, Vector b) noexcept
    {
        for (int l = 0; l < width; ++l)
            a.lane[l] *= b.lane[l];
        return a;
    }
    static Vector addProduct(Vector sum, Vector a, Vector b) noexcept
    {
        for (int l = 0; l < width; ++l)
            sum.lane[l] = ScalarLanes::addProduct(sum.lane[l], a.lane[l], b.lane[l]);
        return sum;
    }
    static Vector abs(Vector v) noexcept
    {
        for (int l = 0; l < width; ++l)
            v.lane[l] = ScalarLanes::abs(v.lane[l]);
        return v;
    }
    static Vector max(Vector a, Vector b) noexcept
    {
        for (int l = 0; l < width; ++l)
            a.lane[l] = ScalarLanes::max(a.lane[l], b.lane[l]);
        return a;
    }
    static void storeInterleaved(float* out, Vector even, Vector odd) noexcept
    {
        for (int l = 0; l < width; ++l)
        {
            out[2 * l] = even.lane[l];
            out[2 * l + 1] = odd.lane[l];
        }
    }
};
using NativeLanes = PlainLanes;
#endif
} // namespace
