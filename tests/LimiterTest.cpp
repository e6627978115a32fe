// The true-peak lookahead limiter: transparency below the ceiling, the
// ceiling in both modes, the soft knee, the lookahead window and delay.
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace
{
struct LimiterFixture : ::testing::Test
{
    Limiter limiter;

    void prepare(double rate, int block, bool lookahead = true)
    {
        limiter.prepare(rate, block);
        limiter.setLookahead(lookahead);
    }

    // Selects the ceiling choice of that level.
    void setCeilingDb(float db)
    {
        const auto& choices = Limiter::ceilingValuesDb;
        const auto found = std::find(choices.begin(), choices.end(), db);
        ASSERT_NE(found, choices.end()) << db << " dB is no ceiling choice";
        limiter.setCeilingChoice((float) (found - choices.begin()));
    }

    void setTruePeakMode(bool truePeak) { limiter.setModeChoice(truePeak ? 0.0f : 1.0f); }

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
            setTruePeakMode(truePeak);
            limiter.setInputGainDb(6.0f);
            const auto input = sineVector(20000, 0.4, 997.0, 44100.0); // 0.4 x 2 = -7.96 dBFS
            auto left = input, right = input;
            run(left, &right);
            const int delay = limiter.getLatencySamples();
            EXPECT_EQ(limiter.getGainReductionDb(), 0.0f);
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
                limiter.setCeilingChoice((float) ceilingIndex);
                setTruePeakMode(truePeak);
                limiter.setInputGainDb(18.0f);
                limiter.setReleaseMs(10.0f);
                std::vector<float> left(48000), right(48000);
                for (size_t i = 0; i < left.size(); ++i)
                {
                    left[i] = (float) (sine(0.9, 11000.0, 48000.0, (int) i) + 0.3 * (random.nextFloat() - 0.5));
                    right[i] = random.nextFloat() * 2.0f - 1.0f;
                }
                run(left, &right);
                const float ceiling = dbToGain(limiter.getCeilingDb());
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
        setCeilingDb(c.ceilingDb);
        setTruePeakMode(true);
        std::vector<float> loud(64, 5.0f);
        run(loud);
        EXPECT_NEAR(loud[63], c.ceilingGain, 1e-5f) << "hard clamp at the ceiling";

        // A slow sine peaking between knee and ceiling is bent in soft-clip
        // mode only, with no gain reduction involved.
        for (bool truePeak : { true, false })
        {
            prepare(44100.0, 512, false);
            setCeilingDb(c.ceilingDb);
            setTruePeakMode(truePeak);
            const float amplitude = 0.5f * (c.ceilingGain + c.kneeGain);
            auto signal = sineVector(44100, amplitude, 50.0, 44100.0);
            run(signal);
            EXPECT_EQ(limiter.getGainReductionDb(), 0.0f);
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
    setCeilingDb(-1.0f);
    // A DC level exactly at the ceiling, faded in slowly so the upsampler's
    // filters do not ring above it.
    const float ceiling = std::pow(10.0f, -1.0f * 0.05f);
    std::vector<float> signal(44100);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = ceiling * (float) std::min(1.0, (double) i / 20000.0);
    run(signal);
    EXPECT_LT(limiter.getGainReductionDb(), 1e-3f);
}

TEST_F(LimiterFixture, LookaheadWindowHoldsThePeakOfFortyEightSamplesAgo)
{
    prepare(48000.0, 1024, true);
    ASSERT_EQ(limiter.getLatencySamples(), 48);
    ASSERT_EQ(limiter.getMaxLookaheadSamples(), 48);
    // Falling half of a 5 Hz cosine: true peaks decrease on every sample.
    std::vector<float> signal(3000);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = (float) (0.5 * std::cos(2.0 * juce::MathConstants<double>::pi * 5.0 * (double) (i + 4800) / 48000.0 / 4.0 + 0.1));
    std::vector<float> truePeaks;
    for (size_t i = 0; i < signal.size(); ++i)
    {
        float x = signal[i];
        limiter.process(&x, nullptr, 1);
        truePeaks.push_back(limiter.getTruePeaks()[0]);
        if (i >= 500)
        {
            ASSERT_EQ(limiter.getWindowPeaks()[0], truePeaks[i - 48]) << i;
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
    limiter.setReleaseMs(300.0f);
    auto signal = sineVector(44100 * 2, 1.0, 100.0, 44100.0); // 0 dBTP, ceiling -1 dB
    run(signal);
    EXPECT_NEAR(limiter.getGainReductionDb(), 1.0f, 0.05f);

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
    ASSERT_GT(limiter.getGainReductionDb(), 0.5f);
    run(silence);
    EXPECT_LT(limiter.getGainReductionDb(), 1e-6f);
    EXPECT_EQ(silence.back(), 0.0f);
}

// A mono block is detected as both of the up-sampler's channels: after a
// stereo block with a loud right channel, mono blocks give exactly what
// stereo blocks with channel 0 in both channels give. Feeding silence (or
// anything else) to the second channel would leave its filter ringing with
// the loud block instead.
TEST_F(LimiterFixture, MonoDetectorSeesChannelZeroTwice)
{
    const auto quiet = sineVector(256, 0.2, 440.0, 44100.0);
    const auto loud = sineVector(256, 3.0, 7000.0, 44100.0);
    const auto later = sineVector(2048, 0.85, 9000.0, 44100.0);

    Limiter mono, stereo;
    for (auto* l : { &mono, &stereo })
    {
        l->prepare(44100.0, 256);
        l->setLookahead(true);
        auto left = quiet, right = loud;
        l->process(left.data(), right.data(), 256);
    }

    auto monoOut = later, stereoLeft = later, stereoRight = later;
    for (int start = 0; start < 2048; start += 256)
    {
        mono.process(monoOut.data() + start, nullptr, 256);
        stereo.process(stereoLeft.data() + start, stereoRight.data() + start, 256);
        ASSERT_EQ(mono.getGainReductionDb(), stereo.getGainReductionDb()) << start;
    }
    EXPECT_EQ(monoOut, stereoLeft);
    EXPECT_GT(mono.getGainReductionDb(), 0.0f) << "the 9 kHz sine's true peaks pass the ceiling";
}

TEST(LimiterSettings, SettersConvertGuardAndClamp)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    Limiter limiter;
    limiter.prepare(48000.0, 64);
    struct Case
    {
        float ceilingIndex, releaseMs, modeIndex, lookaheadIndex;
        float ceilingDb, releaseSeconds;
        bool truePeak;
        int lookaheadSamples;
    };
    const Case cases[] = {
        { 0.0f, 10.0f, 0.0f, 0.0f, -3.0f, 0.01f, true, 48 },
        { 2.0f, 300.0f, 1.0f, 1.0f, -0.2f, 0.3f, false, 0 },
        { 1.9f, 25.0f, 0.9f, 0.9f, -1.0f, 0.025f, true, 48 },  // choices truncate
        { 7.0f, 0.0f, 1.0f, 1.0f, -0.2f, 0.001f, false, 0 },   // the last choice; no zero time
        { -1.0f, -5.0f, 0.0f, 0.0f, -3.0f, 0.001f, true, 48 }, // the first choice
        { nan, nan, nan, nan, -3.0f, 0.001f, true, 48 },       // as they were
        { inf, -inf, inf, -inf, -3.0f, 0.001f, true, 48 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.ceilingIndex << " " << c.releaseMs << " " << c.lookaheadIndex);
        limiter.setCeilingChoice(c.ceilingIndex);
        limiter.setReleaseMs(c.releaseMs);
        limiter.setModeChoice(c.modeIndex);
        limiter.setLookaheadChoice(c.lookaheadIndex);
        EXPECT_EQ(limiter.getCeilingDb(), c.ceilingDb);
        EXPECT_FLOAT_EQ(limiter.getReleaseSeconds(), c.releaseSeconds);
        EXPECT_EQ(limiter.isTruePeakMode(), c.truePeak);
        EXPECT_EQ(limiter.getLatencySamples(), c.lookaheadSamples);
    }

    limiter.setInputGainDb(6.0f);
    limiter.setInputGainDb(nan);
    EXPECT_EQ(limiter.getInputGainDb(), 6.0f);
}

// The lookahead in samples is worked out at the rate of the last prepare,
// rounded, and never beyond what the buffers were sized for.
TEST(LimiterSettings, LookaheadFollowsThePreparedRate)
{
    const std::pair<double, int> cases[] = { { 44100.0, 44 }, { 48000.0, 48 }, { 22050.0, 22 }, { 96000.0, 96 },
                                             { 1000.0, 1 },   { 400.0, 0 },    { 44150.0, 44 }, { 44500.0, 45 } };
    for (const auto& [rate, expected] : cases)
    {
        Limiter limiter;
        limiter.prepare(rate, 64);
        limiter.setLookahead(true);
        EXPECT_EQ(limiter.getLatencySamples(), expected) << rate;
        EXPECT_LE(limiter.getLatencySamples(), limiter.getMaxLookaheadSamples()) << rate;
    }
}

// Out of the box a limiter runs at the plug-in's default settings.
TEST(LimiterSettings, DefaultsAreTheParameterDefaults)
{
    Limiter fresh, set;
    set.setInputGainDb(Parameters::limiterInputGain.defaultValue);
    set.setCeilingChoice(Parameters::limiterCeiling.defaultValue);
    set.setReleaseMs(Parameters::limiterRelease.defaultValue);
    set.setModeChoice(Parameters::limiterMode.defaultValue);
    set.setLookaheadChoice(Parameters::limiterLookahead.defaultValue);
    EXPECT_EQ(fresh.getInputGainDb(), set.getInputGainDb());
    EXPECT_EQ(fresh.getCeilingDb(), set.getCeilingDb());
    EXPECT_EQ(fresh.getReleaseSeconds(), set.getReleaseSeconds());
    EXPECT_EQ(fresh.isTruePeakMode(), set.isTruePeakMode());
    EXPECT_EQ(fresh.isLookaheadOn(), set.isLookaheadOn());
}

// The window maximum against the plain definition: the largest peak of the
// last `length` samples, where a change of length keeps only what the last
// window held (a sample that left it does not come back when it grows).
TEST(LimiterWindowMaximum, EqualsTheLargestOfTheWindowAcrossPushesAndLengthChanges)
{
    constexpr int longest = 49;
    Limiter::WindowMaximum window;
    window.prepare(longest);

    juce::Random random(11);
    std::vector<float> all;    // every peak pushed, oldest first
    size_t horizon = 0;        // no window reaches back before this one
    std::vector<float> peaks, maxima;
    for (int round = 0; round < 400; ++round)
    {
        if (random.nextInt(4) == 0)
        {
            const int length = 1 + random.nextInt(longest);
            const size_t kept = (size_t) std::min(window.getLength(), length - 1);
            horizon = std::max(horizon, all.size() - std::min(kept, all.size()));
            window.setLength(length);
        }

        const int n = 1 + random.nextInt(random.nextBool() ? 4 : 300);
        peaks.resize((size_t) n);
        maxima.assign((size_t) n, -1.0f);
        for (auto& p : peaks)
            p = random.nextInt(3) == 0 ? 0.0f : random.nextFloat() * 2.0f;
        window.push(peaks.data(), n, maxima.data());

        for (int i = 0; i < n; ++i)
        {
            all.push_back(peaks[(size_t) i]);
            const size_t end = all.size();
            const size_t windowStart = end - std::min(end, (size_t) window.getLength());
            const size_t start = std::max(windowStart, horizon);
            const float expected = *std::max_element(all.begin() + (std::ptrdiff_t) start, all.end());
            ASSERT_EQ(maxima[(size_t) i], expected) << "round " << round << ", sample " << i;
        }
    }
}

namespace
{
// Writes the block, then gathers its delayed copy from the ring's runs.
std::vector<float> writeAndReadDelayed(Limiter::DelayRing& ring, const std::vector<float>& block, int delay)
{
    ring.write(block.data(), (int) block.size());
    std::vector<float> delayed;
    for (const auto& run : ring.delayed((int) block.size(), delay))
        delayed.insert(delayed.end(), run.samples, run.samples + run.length);
    return delayed;
}
} // namespace

// Each sample comes out `delay` samples later, across the ring's wrap, at
// any block size, and a changed delay reads further back or nearer at once.
TEST(LimiterDelayRing, DelaysBySamplesAcrossBlocksAndChanges)
{
    constexpr int maxBlock = 64, maxDelay = 10;
    const std::vector<std::vector<int>> delaySequences = { { 0 }, { 1 }, { 10 }, { 10, 3, 0, 10 }, { 0, 10, 5 } };
    juce::Random random(5);
    for (const auto& delays : delaySequences)
    {
        Limiter::DelayRing ring;
        ring.prepare(maxBlock, maxDelay);
        int index = 0; // of the next input sample; input sample i is i + 1
        for (int delay : delays)
        {
            for (int block = 0; block < 40; ++block)
            {
                const int n = 1 + random.nextInt(maxBlock);
                std::vector<float> samples((size_t) n);
                for (int i = 0; i < n; ++i)
                    samples[(size_t) i] = (float) (index + i + 1);
                samples = writeAndReadDelayed(ring, samples, delay);
                ASSERT_EQ(samples.size(), (size_t) n);
                for (int i = 0; i < n; ++i)
                {
                    const int source = index + i - delay;
                    ASSERT_EQ(samples[(size_t) i], source >= 0 ? (float) (source + 1) : 0.0f)
                        << "delay " << delay << ", sample " << index + i;
                }
                index += n;
            }
        }
        ring.reset();
        EXPECT_EQ(writeAndReadDelayed(ring, std::vector<float>(5, 1.0f), 3),
                  (std::vector<float> { 0.0f, 0.0f, 0.0f, 1.0f, 1.0f }))
            << "nothing from before the reset";
    }
}
