// The true-peak meter's bounds on sixteen lanes, for processors with
// AVX-512: compiled apart for them and called only after asking the
// processor. Twice the intervals per pass of the filter halves the loads of
// its taps and the chains of dependent sums; like the eight-lane bounds with
// fused multiply-adds (TruePeakMeterFma.cpp), they round differently by far
// less than the slack they carry, and the peak is still read from the same
// floats on every processor.
#include "TruePeakKernel.h"
#include "SimdLanesAvx.h"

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

// For the last few intervals, fewer than sixteen.
struct FmaLanes : AvxLanes
{
    static Vector addProduct(Vector sum, Vector a, Vector b) noexcept { return _mm256_fmadd_ps(a, b, sum); }
};
} // namespace

float readBoundsAvx512(const float* x, int numIntervals, const float* foldedTaps, float* bounds) noexcept
{
    float largest = 0.0f;
    int n = readBoundRuns<Avx512Lanes>(x, 0, numIntervals, foldedTaps, bounds, largest);
    n = readBoundRuns<FmaLanes>(x, n, numIntervals, foldedTaps, bounds, largest);
    readBoundRuns<ScalarLanes>(x, n, numIntervals, foldedTaps, bounds, largest);
    return largest;
}
