#pragma once

// Eight lanes, for processors with AVX: only for the files compiled for AVX,
// which the up-sampler and the true-peak meter call into after asking the
// processor. Like SimdLanes.h, everything here has internal linkage.

#include <immintrin.h>

namespace
{
struct AvxLanes
{
    using Vector = __m256;
    static constexpr int width = 8;

    static Vector zero() noexcept { return _mm256_setzero_ps(); }
    static Vector broadcast(float value) noexcept { return _mm256_set1_ps(value); }
    static Vector load(const float* p) noexcept { return _mm256_loadu_ps(p); }
    static void store(float* p, Vector v) noexcept { _mm256_storeu_ps(p, v); }
    static Vector add(Vector a, Vector b) noexcept { return _mm256_add_ps(a, b); }
    static Vector sub(Vector a, Vector b) noexcept { return _mm256_sub_ps(a, b); }
    static Vector mul(Vector a, Vector b) noexcept { return _mm256_mul_ps(a, b); }
    static Vector addProduct(Vector sum, Vector a, Vector b) noexcept { return add(sum, mul(a, b)); }
    static Vector abs(Vector v) noexcept { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v); }
    static Vector max(Vector a, Vector b) noexcept { return _mm256_max_ps(a, b); }
    static void storeInterleaved(float* out, Vector even, Vector odd) noexcept
    {
        // Unpacking works within each half: e0 o0 e1 o1 | e4 o4 e5 o5 and
        // e2 o2 e3 o3 | e6 o6 e7 o7; the halves then go in order.
        const Vector low = _mm256_unpacklo_ps(even, odd);
        const Vector high = _mm256_unpackhi_ps(even, odd);
        _mm256_storeu_ps(out, _mm256_permute2f128_ps(low, high, 0x20));
        _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(low, high, 0x31));
    }
};
} // namespace
