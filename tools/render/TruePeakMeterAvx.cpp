// The true-peak meter's loops on eight lanes, for processors with AVX. This
// file alone is compiled for AVX; the meter calls into it only after asking
// the processor. Additions and multiplications stay separate (no fused
// multiply-add), so the sums round exactly as on four lanes.
#include "TruePeakKernel.h"
#include "SimdLanesAvx.h"

float readBoundsAvx(const float* x, int numIntervals, const float* foldedTaps, float* bounds) noexcept
{
    return readBounds<AvxLanes>(x, numIntervals, foldedTaps, bounds);
}

void readIntervalAvx(const float* x, const float* fineTaps, float* points) noexcept
{
    readInterval<AvxLanes>(x, fineTaps, points);
}
