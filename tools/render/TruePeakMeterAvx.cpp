// The true-peak meter's loops on eight lanes, for processors with AVX. This
// file alone is compiled for AVX; the meter calls into it only after asking
// the processor. Additions and multiplications stay separate (no fused
// multiply-add), so the sums round exactly as on four lanes.
#include "TruePeakKernel.h"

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
};
} // namespace

float readBoundsAvx(const float* x, int numIntervals, const float* foldedTaps, float* bounds) noexcept
{
    return readBounds<AvxLanes>(x, numIntervals, foldedTaps, bounds);
}

void readIntervalAvx(const float* x, const float* fineTaps, float* points) noexcept
{
    readInterval<AvxLanes>(x, fineTaps, points);
}
