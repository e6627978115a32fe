// The true-peak meter's bounds on sixteen lanes, for processors with
// AVX-512: compiled apart for them and called only after asking the
// processor. Twice the intervals per pass of the filter halves the loads of
// its taps and the chains of dependent sums; like the eight-lane bounds with
// fused multiply-adds (TruePeakMeterFma.cpp), they round differently by far
// less than the slack they carry, and the peak is still read from the same
// floats on every processor.
#include "TruePeakKernel.h"
#include "SimdLanesAvx512.h"
#include "SimdLanesFma.h"

float readBoundsAvx512(const float* x, int numIntervals, const float* foldedTaps, float* bounds) noexcept
{
    // Sixteen at a time, then eight, then one by one.
    float largest = 0.0f;
    int n = readBoundRuns<Avx512Lanes>(x, 0, numIntervals, foldedTaps, bounds, largest);
    n = readBoundRuns<FmaLanes>(x, n, numIntervals, foldedTaps, bounds, largest);
    readBoundRuns<ScalarLanes>(x, n, numIntervals, foldedTaps, bounds, largest);
    return largest;
}
