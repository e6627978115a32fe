#pragma once

// Sixteen lanes with fused multiply-adds, for processors with AVX-512: only
// for the files compiled for it, and, like SimdLanesFma.h, only for loops
// whose results need not match the other lanes' bit for bit. Everything here
// has internal linkage.

#include <immintrin.h>

namespace
{
struct Avx512Lanes
{
    using Vector = __m512;
    static constexpr int width = 16;

    static Vector zero() noexcept { return _mm512_setzero_ps(); }
    static Vector broadcast(float value) noexcept { return _mm512_set1_ps(value); }
    static Vector load(const float* p) noexcept { return _mm512_loadu_ps(p); }
    static void store(float* p, Vector v) noexcept { _mm512_storeu_ps(p, v); }
    static Vector add(Vector a, Vector b) noexcept { return _mm512_add_ps(a, b); }
    static Vector sub(Vector a, Vector b) noexcept { return _mm512_sub_ps(a, b); }
    static Vector mul(Vector a, Vector b) noexcept { return _mm512_mul_ps(a, b); }
    static Vector addProduct(Vector sum, Vector a, Vector b) noexcept { return _mm512_fmadd_ps(a, b, sum); }
    static Vector abs(Vector v) noexcept { return _mm512_abs_ps(v); }
    // (The masked form: GCC 12 warns of an undefined source in the plain one.)
    static Vector max(Vector a, Vector b) noexcept { return _mm512_maskz_max_ps((__mmask16) 0xffff, a, b); }
};
} // namespace
