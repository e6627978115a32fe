// The half-band kernel on eight lanes, for processors with AVX. This file
// alone is compiled for AVX; the up-sampler calls into it only after asking
// the processor. Additions and multiplications stay separate (no fused
// multiply-add), so the sums round exactly as on four lanes.
#include "HalfBandKernel.h"
#include "SimdLanesAvx.h"

void filterHalfBandAvx(const float* x, int numInput, const float* pairTaps, int numPairTaps, float centreTap,
                       float* out) noexcept
{
    filterHalfBand<AvxLanes>(x, numInput, pairTaps, numPairTaps, centreTap, out);
}
