// The true-peak meter's bounds on eight lanes with fused multiply-adds, for
// processors with AVX2 and FMA; compiled apart for them and called only after
// asking the processor. Only the bounds: they round differently from four
// lanes by far less than the slack they carry, so the intervals they pass
// over are still the ones that cannot hold the peak, while the points the
// peak is read from keep the same floats on every processor.
#include "TruePeakKernel.h"
#include "SimdLanesFma.h"

float readBoundsFma(const float* x, int numIntervals, const float* foldedTaps, float* bounds) noexcept
{
    return readBounds<FmaLanes>(x, numIntervals, foldedTaps, bounds);
}
