#include "HalfBandUpsampler.h"

#include "HalfBandKernel.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
#endif

namespace
{
#if defined(__SSE2__) || defined(_M_X64)
// What every x86-64 processor has.
struct SseLanes
{
    using Vector = __m128;
    static constexpr int width = 4;

    static Vector zero() noexcept { return _mm_setzero_ps(); }
    static Vector broadcast(float value) noexcept { return _mm_set1_ps(value); }
    static Vector load(const float* p) noexcept { return _mm_loadu_ps(p); }
    static Vector add(Vector a, Vector b) noexcept { return _mm_add_ps(a, b); }
    static Vector mul(Vector a, Vector b) noexcept { return _mm_mul_ps(a, b); }
    static Vector addProduct(Vector sum, Vector a, Vector b) noexcept { return add(sum, mul(a, b)); }
    static void storeInterleaved(float* out, Vector even, Vector odd) noexcept
    {
        _mm_storeu_ps(out, _mm_unpacklo_ps(even, odd));
        _mm_storeu_ps(out + 4, _mm_unpackhi_ps(even, odd));
    }
};
using NativeLanes = SseLanes;
#else
// Anywhere else: plain loops over four lanes, which compilers vectorise.
// addProduct is one expression, as JUCE's sum is, so that a compiler that
// contracts it into a fused multiply-add (as clang does for ARM) contracts
// both alike.
struct PlainLanes
{
    struct Vector
    {
        float lane[4];
    };
    static constexpr int width = 4;

    static Vector zero() noexcept { return { { 0.0f, 0.0f, 0.0f, 0.0f } }; }
    static Vector broadcast(float value) noexcept { return { { value, value, value, value } }; }
    static Vector load(const float* p) noexcept { return { { p[0], p[1], p[2], p[3] } }; }
    static Vector add(Vector a, Vector b) noexcept
    {
        for (int l = 0; l < width; ++l)
            a.lane[l] += b.lane[l];
        return a;
    }
    static Vector mul(Vector a, Vector b) noexcept
    {
        for (int l = 0; l < width; ++l)
            a.lane[l] *= b.lane[l];
        return a;
    }
    static Vector addProduct(Vector sum, Vector a, Vector b) noexcept
    {
        for (int l = 0; l < width; ++l)
            sum.lane[l] += a.lane[l] * b.lane[l];
        return sum;
    }
    static void storeInterleaved(float* out, Vector even, Vector odd) noexcept
    {
        for (int l = 0; l < width; ++l)
        {
            out[2 * l] = even.lane[l];
            out[2 * l + 1] = odd.lane[l];
        }
    }
};
using NativeLanes = PlainLanes;
#endif

auto chooseKernel(HalfBandUpsampler::Kernel kernel) noexcept
{
   #if VANTOR_AVX_KERNEL
    if (kernel == HalfBandUpsampler::Kernel::widest && __builtin_cpu_supports("avx"))
        return &filterHalfBandAvx;
   #endif
    juce::ignoreUnused(kernel);
    return &filterHalfBand<NativeLanes>;
}
} // namespace

//==============================================================================
void HalfBandUpsampler::Stage::design(float normalisedTransitionWidth, float stopbandDb)
{
    const auto coefficients =
        juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod(normalisedTransitionWidth, stopbandDb);
    const float* taps = coefficients->getRawCoefficients();
    const int numTaps = (int) coefficients->getFilterOrder() + 1; // 4n + 3
    historyLength = numTaps / 2;
    pairTaps.clear();
    for (int k = 0; k < historyLength; k += 2)
        pairTaps.push_back(taps[k]);
    centreTap = taps[historyLength];
}

void HalfBandUpsampler::Stage::prepare(int maxInput)
{
    for (auto& channel : inputs)
        channel.assign((size_t) (historyLength + maxInput), 0.0f);
}

void HalfBandUpsampler::Stage::reset() noexcept
{
    for (auto& channel : inputs)
        std::fill(channel.begin(), channel.end(), 0.0f);
}

void HalfBandUpsampler::Stage::run(int channel, int numInput, float* out) noexcept
{
    float* const x = inputs[(size_t) channel].data();
    float* const block = x + historyLength;
    // Each stage filters twice its input, which makes up for the zeros that
    // up-sampling puts between the samples.
    for (int i = 0; i < numInput; ++i)
        block[i] = 2 * block[i];

    filter(x, numInput, pairTaps.data(), (int) pairTaps.size(), centreTap, out);

    // The newest inputs become the next block's past (moving down, so a
    // block shorter than the history overlaps harmlessly).
    std::copy(x + numInput, x + numInput + historyLength, x);
}

//==============================================================================
void HalfBandUpsampler::prepare(int maxBlock, Kernel kernel)
{
    // The stages juce::dsp::Oversampling builds for a factor of 4 with
    // half-band equiripple filters at maximum quality: its n-th stage has
    // these up-sampling widths and stop-band attenuations.
    int n = 0;
    for (auto* stage : { &first, &second })
    {
        stage->design(0.10f * (n == 0 ? 0.5f : 1.0f), -90.0f + 10.0f * (float) n);
        stage->filter = chooseKernel(kernel);
        ++n;
    }
    first.prepare(maxBlock);
    second.prepare(2 * maxBlock);
    for (auto& channel : outputs)
        channel.assign((size_t) (factor * maxBlock), 0.0f);
}

void HalfBandUpsampler::reset() noexcept
{
    first.reset();
    second.reset();
}

void HalfBandUpsampler::process(const float* left, const float* right, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;
    const float* const channels[] = { left, right };
    for (int ch = 0; ch < numChannels; ++ch)
    {
        std::copy(channels[ch], channels[ch] + numSamples, first.blockInput(ch));
        first.run(ch, numSamples, second.blockInput(ch));
        second.run(ch, 2 * numSamples, outputs[(size_t) ch].data());
    }
}
