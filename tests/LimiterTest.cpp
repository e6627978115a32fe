// The true-peak lookahead limiter: transparency below the ceiling, the
// ceiling in both modes, the soft knee, the lookahead window and delay.
#include "TestHelpers.h"

#include <gtest/gtest.h>

namespace
{
struct LimiterFixture : ::testing::Test
{
    Limiter limiter;

    void prepare(double rate, int block, bool lookahead = true)
    {
        limiter.prepare(rate, block);
        limiter.lookaheadOn = lookahead;
        limiter.lookaheadSamples = lookahead ? (int) std::round((float) rate * 0.001f) : 0;
    }

    // Processes the signal in blocks of the prepared size.
    void run(std::vector<float>& left, std::vector<float>* right = nullptr)
    {
        const int block = limiter.getMaxBlockSamples();
        for (size_t start = 0; start < left.size(); start += (size_t) block)
        {
            const int n = (int) std::min<size_t>((size_t) block, left.size() - start);
            limiter.process(left.data() + start, right != nullptr ? right->data() + start : nullptr, n);
        }
    }

    static std::vector<float> sineVector(int n, double amplitude, double frequency, double rate)
    {
        std::vector<float> v((size_t) n);
        for (int i = 0; i < n; ++i)
            v[(size_t) i] = sine(amplitude, frequency, rate, i);
        return v;
    }
};
} // namespace

TEST_F(LimiterFixture, BelowTheKneeOutputIsTheDelayedInputTimesInputGain)
{
    for (bool truePeak : { true, false })
    {
        for (bool lookahead : { true, false })
        {
            prepare(44100.0, 512, lookahead);
            limiter.truePeakMode = truePeak;
            limiter.inputGainDb = 6.0f;
            const auto input = sineVector(20000, 0.4, 997.0, 44100.0); // 0.4 x 2 = -7.96 dBFS
            auto left = input, right = input;
            run(left, &right);
            const int delay = limiter.lookaheadSamples;
            EXPECT_EQ(limiter.gainReductionDb, 0.0f);
            for (size_t i = (size_t) delay; i < input.size(); ++i)
            {
                ASSERT_FLOAT_EQ(left[i], input[i - (size_t) delay] * dbToGain(6.0f)) << i;
                ASSERT_EQ(right[i], left[i]);
            }
        }
    }
}

TEST_F(LimiterFixture, CeilingIsNeverExceeded)
{
    juce::Random random(7);
    for (int ceilingIndex = 0; ceilingIndex < 3; ++ceilingIndex)
    {
        for (bool truePeak : { true, false })
        {
            for (bool lookahead : { true, false })
            {
                prepare(48000.0, 480, lookahead);
                limiter.ceilingDb = Limiter::ceilingValuesDb[ceilingIndex];
                limiter.truePeakMode = truePeak;
                limiter.inputGainDb = 18.0f;
                limiter.releaseSeconds = 0.01f;
                std::vector<float> left(48000), right(48000);
                for (size_t i = 0; i < left.size(); ++i)
                {
                    left[i] = (float) (sine(0.9, 11000.0, 48000.0, (int) i) + 0.3 * (random.nextFloat() - 0.5));
                    right[i] = random.nextFloat() * 2.0f - 1.0f;
                }
                run(left, &right);
                const float ceiling = dbToGain(limiter.ceilingDb);
                for (size_t i = 0; i < left.size(); ++i)
                {
                    ASSERT_LE(std::abs(left[i]), ceiling);
                    ASSERT_LE(std::abs(right[i]), ceiling);
                }
            }
        }
    }
}

TEST_F(LimiterFixture, CeilingAndKneeConstants)
{
    struct Case
    {
        float ceilingDb, ceilingGain, kneeGain;
    };
    for (const auto& c : { Case { -0.2f, 0.97724f, 0.92257f }, Case { -3.0f, 0.70795f, 0.66834f } })
    {
        prepare(44100.0, 64, false);
        limiter.ceilingDb = c.ceilingDb;
        limiter.truePeakMode = true;
        std::vector<float> loud(64, 5.0f);
        run(loud);
        EXPECT_NEAR(loud[63], c.ceilingGain, 1e-5f) << "hard clamp at the ceiling";

        // A slow sine peaking between knee and ceiling is bent in soft-clip
        // mode only, with no gain reduction involved.
        for (bool truePeak : { true, false })
        {
            prepare(44100.0, 512, false);
            limiter.ceilingDb = c.ceilingDb;
            limiter.truePeakMode = truePeak;
            const float amplitude = 0.5f * (c.ceilingGain + c.kneeGain);
            auto signal = sineVector(44100, amplitude, 50.0, 44100.0);
            run(signal);
            EXPECT_EQ(limiter.gainReductionDb, 0.0f);
            float peak = 0;
            for (float v : signal)
                peak = std::max(peak, std::abs(v));
            const float range = c.ceilingGain - c.kneeGain;
            const float bent = c.kneeGain + range * std::tanh((amplitude - c.kneeGain) / range);
            EXPECT_NEAR(peak, truePeak ? amplitude : bent, 1e-4f) << c.ceilingDb << (truePeak ? " TP" : " SC");
        }
    }
}

TEST_F(LimiterFixture, TruePeakAtTheCeilingCausesNoReduction)
{
    prepare(44100.0, 512, false);
    limiter.ceilingDb = -1.0f;
    // A DC level exactly at the ceiling, faded in slowly so the upsampler's
    // filters do not ring above it.
    const float ceiling = std::pow(10.0f, -1.0f * 0.05f);
    std::vector<float> signal(44100);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = ceiling * (float) std::min(1.0, (double) i / 20000.0);
    run(signal);
    EXPECT_LT(limiter.gainReductionDb, 1e-3f);
}

TEST_F(LimiterFixture, LookaheadWindowHoldsThePeakOfFortyEightSamplesAgo)
{
    prepare(48000.0, 1024, true);
    ASSERT_EQ(limiter.lookaheadSamples, 48);
    ASSERT_EQ(limiter.maxLookaheadSamples, 48);
    // Falling half of a 5 Hz cosine: true peaks decrease on every sample.
    std::vector<float> signal(3000);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = (float) (0.5 * std::cos(2.0 * juce::MathConstants<double>::pi * 5.0 * (double) (i + 4800) / 48000.0 / 4.0 + 0.1));
    std::vector<float> truePeaks;
    for (size_t i = 0; i < signal.size(); ++i)
    {
        float x = signal[i];
        limiter.process(&x, nullptr, 1);
        truePeaks.push_back(limiter.truePeaks[0]);
        if (i >= 500)
        {
            ASSERT_EQ(limiter.windowPeaks[0], truePeaks[i - 48]) << i;
        }
    }
}

TEST_F(LimiterFixture, LookaheadReducesBeforeThePeakLeaves)
{
    // Quiet signal with a loud burst at 10000: with lookahead the gain is
    // already down when the (delayed) burst reaches the output.
    auto makeBurst = [] {
        std::vector<float> v(20000, 0.0f);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = i >= 10000 && i < 10200 ? sine(2.0, 1000.0, 44100.0, (int) i) : sine(0.1, 1000.0, 44100.0, (int) i);
        return v;
    };
    prepare(44100.0, 512, true);
    auto withLookahead = makeBurst();
    run(withLookahead);
    prepare(44100.0, 512, false);
    auto without = makeBurst();
    run(without);

    // Burst sample 10011 is near a sine crest (1000 Hz period is 44.1 samples).
    const float ceiling = dbToGain(-1.0f);
    float clampedWith = 0, clampedWithout = 0;
    for (int i = 10000; i < 10040; ++i)
    {
        clampedWith += std::abs(withLookahead[(size_t) (i + 44)]) >= ceiling ? 1.0f : 0.0f;
        clampedWithout += std::abs(without[(size_t) i]) >= ceiling ? 1.0f : 0.0f;
    }
    EXPECT_LT(clampedWith, clampedWithout) << "the envelope has started earlier";
    EXPECT_NEAR(withLookahead[5000 + 44], sine(0.1, 1000.0, 44100.0, 5000), 1e-6f) << "quiet part delayed by 44";
}

TEST_F(LimiterFixture, SteadyOverloadSettlesOnTheExcess)
{
    prepare(44100.0, 512, true);
    limiter.releaseSeconds = 0.3f;
    auto signal = sineVector(44100 * 2, 1.0, 100.0, 44100.0); // 0 dBTP, ceiling -1 dB
    run(signal);
    EXPECT_NEAR(limiter.gainReductionDb, 1.0f, 0.05f);

    float points[360];
    limiter.history.snapshot(points);
    EXPECT_NEAR(points[359], 1.0f, 0.05f);
    EXPECT_EQ(limiter.history.writeCount.load(), 120u);
}

TEST_F(LimiterFixture, SilenceReleasesToZero)
{
    prepare(44100.0, 512, true);
    std::vector<float> loud(4410, 0.99f), silence(44100, 0.0f);
    run(loud);
    ASSERT_GT(limiter.gainReductionDb, 0.5f);
    run(silence);
    EXPECT_LT(limiter.gainReductionDb, 1e-6f);
    EXPECT_EQ(silence.back(), 0.0f);
}

TEST_F(LimiterFixture, MonoDetectorSeesChannelZeroTwice)
{
    prepare(44100.0, 256, false);
    std::vector<float> mono(256, 0.0f);
    mono[100] = 3.0f;
    run(mono);
    EXPECT_GT(limiter.gainReductionDb, 0.0f);
    EXPECT_LE(mono[100], dbToGain(-1.0f));
}
