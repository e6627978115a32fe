#pragma once

// The inner loop of a half-band up-sampling stage, written once for any type
// of SIMD lanes. x holds the stage's doubled inputs: 2n + 1 past ones, then
// the block's numInput; out receives 2 x numInput samples:
//   out[2i]     = sum over t = 0 ... n of (x[i + t] + x[i + 2n + 1 - t]) x pairTaps[t]
//   out[2i + 1] = x[i + n + 1] x centreTap
// Each lane computes one output and adds its terms in the order of t from a
// sum of 0, which is the order juce::dsp::Oversampling adds them in, so the
// results are the same floats whatever the lane count.
//
// Also compiled into a translation unit built for AVX: it uses nothing from
// the standard library, and its functions have internal linkage, so that no
// inline function is shared between code built for different processors.
namespace
{
template <typename Lanes, int groups>
int filterHalfBandRuns(const float* x, int start, int numInput, const float* pairTaps, int numPairTaps,
                       float centreTap, float* out) noexcept
{
    using V = typename Lanes::Vector;
    constexpr int width = Lanes::width;
    const int newest = 2 * numPairTaps - 1; // of a sum, relative to its oldest input
    const V centre = Lanes::broadcast(centreTap);

    int i = start;
    // Several runs at once: each sum is a chain of dependent additions, and
    // independent chains fill the time each addition takes.
    for (; i + groups * width <= numInput; i += groups * width)
    {
        V sums[groups];
        for (int g = 0; g < groups; ++g)
            sums[g] = Lanes::zero();
        for (int t = 0; t < numPairTaps; ++t)
        {
            const V tap = Lanes::broadcast(pairTaps[t]);
            const float* older = x + i + t;
            const float* newer = x + i + newest - t;
            for (int g = 0; g < groups; ++g)
                sums[g] = Lanes::addProduct(sums[g], Lanes::add(Lanes::load(older + g * width), Lanes::load(newer + g * width)),
                                            tap);
        }
        for (int g = 0; g < groups; ++g)
        {
            const V middle = Lanes::mul(Lanes::load(x + i + g * width + numPairTaps), centre);
            Lanes::storeInterleaved(out + 2 * (i + g * width), sums[g], middle);
        }
    }
    return i;
}

inline void filterHalfBandScalar(const float* x, int start, int numInput, const float* pairTaps, int numPairTaps,
                                 float centreTap, float* out) noexcept
{
    const int newest = 2 * numPairTaps - 1;
    for (int i = start; i < numInput; ++i)
    {
        float sum = 0.0f;
        for (int t = 0; t < numPairTaps; ++t)
            sum += (x[i + t] + x[i + newest - t]) * pairTaps[t];
        out[2 * i] = sum;
        out[2 * i + 1] = x[i + numPairTaps] * centreTap;
    }
}

// Four runs of lanes at a time, then one, then the last few samples alone.
template <typename Lanes>
void filterHalfBand(const float* x, int numInput, const float* pairTaps, int numPairTaps, float centreTap,
                    float* out) noexcept
{
    int i = filterHalfBandRuns<Lanes, 4>(x, 0, numInput, pairTaps, numPairTaps, centreTap, out);
    i = filterHalfBandRuns<Lanes, 1>(x, i, numInput, pairTaps, numPairTaps, centreTap, out);
    filterHalfBandScalar(x, i, numInput, pairTaps, numPairTaps, centreTap, out);
}
} // namespace

#if VANTOR_AVX_KERNEL
// filterHalfBand on eight lanes (HalfBandUpsamplerAvx.cpp); only for a
// processor that has AVX.
void filterHalfBandAvx(const float* x, int numInput, const float* pairTaps, int numPairTaps, float centreTap,
                       float* out) noexcept;
#endif
