// The detector's up-sampler against the object it stands in for, the real
// juce::dsp::Oversampling<float> (two half-band equiripple FIR stages,
// maximum quality): the same floats, bit for bit, for any signal, rate, block
// size and sequence of blocks, before and after a reset.
#include "HalfBandUpsampler.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

namespace
{
enum class Signal
{
    noise,
    hotNoise,      // the processor lets inputs up to 1e6 through
    tinyNoise,     // subnormal samples and products
    nearNyquist,   // sines at 0.45 and 0.49 of the rate, full scale
    impulses,
    silence,
    square,        // full scale, 997 Hz
    musicLike
};

const Signal allSignals[] = { Signal::noise,  Signal::hotNoise, Signal::tinyNoise, Signal::nearNyquist,
                              Signal::impulses, Signal::silence, Signal::square,   Signal::musicLike };

// Every rate the processor is tested at; the up-sampler itself knows no
// rate, but each rate puts the test tones somewhere else in its band.
const double allRates[] = { 8000.0,  11025.0,  16000.0,  22050.0,  32000.0,  44100.0,  48000.0, 88200.0,
                            96000.0, 176400.0, 192000.0, 352800.0, 384000.0, 705600.0, 768000.0 };

float sampleOf(Signal s, int channel, int i, double rate, juce::Random& random)
{
    const double pi = juce::MathConstants<double>::pi;
    switch (s)
    {
        case Signal::noise: return 2.0f * random.nextFloat() - 1.0f;
        case Signal::hotNoise: return 1.0e6f * (2.0f * random.nextFloat() - 1.0f);
        case Signal::tinyNoise: return 1.0e-39f * (2.0f * random.nextFloat() - 1.0f);
        case Signal::nearNyquist:
            return (float) std::sin(2.0 * pi * (channel == 0 ? 0.49 : 0.45) * i + 0.3 * channel);
        case Signal::impulses: return i % 97 == channel * 13 ? 1.0f : 0.0f;
        case Signal::silence: return 0.0f;
        case Signal::square: return std::fmod(997.0 * i / rate, 1.0) < 0.5 ? 1.0f : -1.0f;
        case Signal::musicLike:
            return (float) (0.5 * std::sin(2.0 * pi * 110.0 * i / rate + channel)
                            + 0.3 * std::sin(2.0 * pi * 5000.0 * i / rate) * std::sin(2.0 * pi * 3.0 * i / rate))
                   + 0.05f * (random.nextFloat() - 0.5f);
    }
    return 0.0f;
}

struct StereoSignal
{
    std::vector<float> left, right;
};

StereoSignal makeSignal(Signal s, int length, double rate)
{
    juce::Random random(17);
    StereoSignal signal { std::vector<float>((size_t) length), std::vector<float>((size_t) length) };
    for (int i = 0; i < length; ++i)
    {
        signal.left[(size_t) i] = sampleOf(s, 0, i, rate, random);
        signal.right[(size_t) i] = sampleOf(s, 1, i, rate, random);
    }
    return signal;
}

// Ours and JUCE's, prepared alike, fed the same blocks.
struct Pair
{
    HalfBandUpsampler ours;
    juce::dsp::Oversampling<float> reference { 2, 2, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple,
                                               true, false };

    Pair(int maxBlock, HalfBandUpsampler::Kernel kernel)
    {
        ours.prepare(maxBlock, kernel);
        reference.initProcessing((size_t) maxBlock);
    }

    void reset()
    {
        ours.reset();
        reference.reset();
    }

    // Up-samples one block with both; true when every output sample is the
    // same float. The message names the first that is not.
    ::testing::AssertionResult sameOutput(StereoSignal& signal, int start, int n)
    {
        float* inputs[] = { signal.left.data() + start, signal.right.data() + start };
        ours.process(inputs[0], inputs[1], n);
        const auto expected = reference.processSamplesUp(juce::dsp::AudioBlock<float>(inputs, 2, (size_t) n));
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < 4 * n; ++k)
            {
                const float want = expected.getSample(ch, k), got = ours.output(ch)[k];
                if (std::memcmp(&want, &got, sizeof(float)) != 0)
                    return ::testing::AssertionFailure() << "channel " << ch << ", output " << k << " of the block at "
                                                         << start << " (length " << n << "): " << got << " instead of "
                                                         << want;
            }
        return ::testing::AssertionSuccess();
    }
};

const HalfBandUpsampler::Kernel allKernels[] = { HalfBandUpsampler::Kernel::widest,
                                                  HalfBandUpsampler::Kernel::baseline };
} // namespace

// Random block lengths up to the prepared maximum, so that every position in
// the kernel's runs of lanes meets a block boundary, with a reset half-way.
TEST(HalfBandUpsampler, EqualsJuceOversamplingAtEveryRateAcrossBlocksAndResets)
{
    const int maxBlocks[] = { 1, 3, 8, 33, 512 };
    constexpr int length = 6000;
    for (auto kernel : allKernels)
    {
        for (double rate : allRates)
        {
            for (Signal s : allSignals)
            {
                SCOPED_TRACE(testing::Message() << "kernel " << (int) kernel << ", rate " << rate << ", signal " << (int) s);
                auto signal = makeSignal(s, length, rate);
                const int maxBlock = maxBlocks[(size_t) s % std::size(maxBlocks)];
                Pair pair(maxBlock, kernel);
                juce::Random blockLengths((juce::int64) rate + (int) s);
                for (int start = 0; start < length;)
                {
                    const int n = std::min(1 + blockLengths.nextInt(maxBlock), length - start);
                    if (start < length / 2 && start + n >= length / 2)
                        pair.reset();
                    ASSERT_TRUE(pair.sameOutput(signal, start, n));
                    start += n;
                }
            }
        }
    }
}

// Every block length a host may use, up to the largest the processor
// prepares, each as a run of equal blocks.
TEST(HalfBandUpsampler, EqualsJuceOversamplingAtEveryBlockSize)
{
    std::vector<int> blockSizes;
    for (int n = 1; n <= 40; ++n)
        blockSizes.push_back(n);
    for (int n : { 63, 64, 65, 127, 128, 480, 512, 1000, 1024, 4096, 8192, 65536 })
        blockSizes.push_back(n);

    for (auto kernel : allKernels)
    {
        for (int block : blockSizes)
        {
            const int length = std::max(3 * block, 400);
            auto signal = makeSignal(Signal::musicLike, length, 48000.0);
            Pair pair(block, kernel);
            for (int start = 0; start + block <= length; start += block)
                ASSERT_TRUE(pair.sameOutput(signal, start, block)) << "kernel " << (int) kernel << ", block " << block;
        }
    }
}

// A second prepare, for a new block size, starts again from silence.
TEST(HalfBandUpsampler, PrepareClearsThePast)
{
    auto loud = makeSignal(Signal::square, 300, 44100.0);
    auto quiet = makeSignal(Signal::impulses, 300, 44100.0);
    HalfBandUpsampler used;
    used.prepare(300);
    used.process(loud.left.data(), loud.right.data(), 300);
    used.prepare(100);
    Pair fresh(100, HalfBandUpsampler::Kernel::widest);
    for (int start = 0; start < 300; start += 100)
    {
        used.process(quiet.left.data() + start, quiet.right.data() + start, 100);
        ASSERT_TRUE(fresh.sameOutput(quiet, start, 100));
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_TRUE(std::equal(used.output(ch), used.output(ch) + 400, fresh.ours.output(ch))) << start;
    }
}
