#pragma once

// Eight lanes with fused multiply-adds, for processors with AVX2 and FMA:
// only for the files compiled for them. Sums round differently from
// AvxLanes', so only for loops whose results need not match the others' bit
// for bit. Like SimdLanes.h, everything here has internal linkage.

#include "SimdLanesAvx.h"

namespace
{
struct FmaLanes : AvxLanes
{
    static Vector addProduct(Vector sum, Vector a, Vector b) noexcept { return _mm256_fmadd_ps(a, b, sum); }
};
} // namespace
