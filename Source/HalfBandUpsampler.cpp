#include "HalfBandUpsampler.h"

#include "HalfBandKernel.h"
#include "SimdLanes.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>

namespace
{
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
