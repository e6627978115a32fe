// The sliding-window calculator and the crest-factor meter built on it.
#include "TestHelpers.h"

#include <gtest/gtest.h>

TEST(CrestFactorCalc, WindowSizes)
{
    CrestFactorCalc calc;
    // Each pair is a sample rate and the window length it must give. The numbers match 0.4 s of
    // samples, e.g. 44100 × 0.4 = 17640. A rate of 1.25 (0.5 samples), zero and a negative rate
    // all fall back to a one-sample window.
    const std::pair<double, int> cases[] = { { 44100.0, 17640 }, { 48000.0, 19200 }, { 1.25, 1 }, { 0.0, 1 }, { -5.0, 1 } };
    for (const auto& [rate, size] : cases)
    {
        calc.prepare(rate);
        EXPECT_EQ(calc.getWindowSize(), size) << rate;
    }
}

TEST(CrestFactorCalc, WindowMaximumAndMeanSquare)
{
    CrestFactorCalc calc;
    calc.prepare(10.0); // W = 4

    // Strictly decreasing run longer than the window: the peak is always the
    // value pushed W - 1 samples before the newest.
    for (int i = 0; i < 10; ++i)
    {
        calc.pushSample(10.0f - (float) i);
        if (i >= 3)
        {
            // At i = 3 the window holds 10, 9, 8, 7, so the peak is 10; at i = 9 it holds 4, 3, 2,
            // 1, so the peak is 4.
            EXPECT_EQ(calc.getPeak(), 10.0f - (float) (i - 3));
        }
    }
    // Squares of 4, 3, 2, 1 over the window.
    EXPECT_FLOAT_EQ(calc.getRms(), std::sqrt((16.0f + 9.0f + 4.0f + 1.0f) / 4.0f));

    // Equal values keep the peak.
    calc.reset();
    for (int i = 0; i < 3; ++i)
        calc.pushSample(0.5f);
    EXPECT_EQ(calc.getPeak(), 0.5f);

    // While filling, the RMS covers the samples so far.
    calc.reset();
    calc.pushSample(3.0f);
    calc.pushSample(4.0f);
    EXPECT_EQ(calc.getFilled(), 2);
    // With two of four samples in, the mean square is (9 + 16) / 2 = 12.5, divided by the filled
    // count rather than by W.
    EXPECT_FLOAT_EQ(calc.getRms(), std::sqrt(12.5f));
}

TEST(CrestFactorCalc, PeakIsTheExactWindowMaximumAtEveryReadout)
{
    // Windows shorter and longer than a chunk, read after every push or now
    // and then, across resets.
    for (double rate : { 10.0, 37.5, 100.0, 1000.0 })
    {
        CrestFactorCalc calc;
        calc.prepare(rate);
        const int w = calc.getWindowSize();
        std::vector<float> pushed;
        juce::Random random(11);
        for (int i = 0; i < 5000; ++i)
        {
            if (i == 2500)
            {
                calc.reset();
                pushed.clear();
            }
            // Falling runs, plateaus and spikes.
            const float v = i % 300 < 100 ? 1.0f - (float) (i % 100) / 100.0f
                                          : (i % 300 < 200 ? 0.25f : random.nextFloat());
            calc.pushSample(v);
            pushed.push_back(v);
            // Short windows (w < 50) are checked after every push, longer ones only on every
            // seventh sample.
            if (i % 7 == 0 || w < 50)
            {
                // The reference maximum spans the last w values, or all values pushed since the
                // reset while there are fewer than w.
                const size_t from = pushed.size() > (size_t) w ? pushed.size() - (size_t) w : 0;
                const float expected = *std::max_element(pushed.begin() + (long) from, pushed.end());
                ASSERT_EQ(calc.getPeak(), expected) << "rate " << rate << " sample " << i;
            }
        }
    }
}

TEST(CrestFactorCalc, RunningSumDoesNotDrift)
{
    CrestFactorCalc calc;
    calc.prepare(100.0); // W = 40
    juce::Random random(3);
    // A million random pushes would leave behind any rounding error a running sum picks up; the
    // next 40 pushes then replace the whole 40-sample window.
    for (int i = 0; i < 1000000; ++i)
        calc.pushSample(random.nextFloat());
    for (int i = 0; i < 40; ++i)
        calc.pushSample(0.25f);
    // With the window holding only 0.25, the mean square is 0.0625 and the RMS must come back to
    // 0.25 within float tolerance.
    EXPECT_FLOAT_EQ(calc.getRms(), 0.25f);
}

namespace
{
struct Meter : ::testing::Test
{
    CrestFactorMeter meter;

    // Builds a buffer of n samples per channel from fill(channel, index) and passes it to the
    // meter in a single update call, with the given transport flag.
    void feed(int n, const std::function<float(int, int)>& fill, bool playing = true, int channels = 2)
    {
        auto b = makeBuffer(channels, n, fill);
        meter.update(b, playing);
    }
    float momentary() const { return meter.momentaryCrestDb.load(); }
    float integrated() const { return meter.integratedCrestDb.load(); }
};
} // namespace

TEST_F(Meter, SquareAndSineCrestFactors)
{
    meter.prepare(44100.0);
    feed(44100, [](int, int i) { return i % 2 == 0 ? 1.0f : -1.0f; });
    EXPECT_FLOAT_EQ(momentary(), 0.0f);
    EXPECT_FLOAT_EQ(integrated(), 0.0f);

    meter.prepare(44100.0);
    feed(44100, [](int, int i) { return sine(1.0, 1000.0, 44100.0, i); });
    EXPECT_NEAR(momentary(), 3.0103f, 0.01f);
    // The gate leaves out the sine's samples below -18 dBFS, which raises the
    // integrated RMS: analytically 2.649 dB.
    EXPECT_NEAR(integrated(), 2.649f, 0.01f);
}

TEST_F(Meter, SilenceHasNoValue)
{
    meter.prepare(44100.0);
    feed(1000, [](int, int) { return 0.0f; });
    EXPECT_EQ(momentary(), -1000.0f);
    EXPECT_EQ(integrated(), -1000.0f);
}

TEST_F(Meter, IntegratedGateCountsOnlyLoudSamples)
{
    meter.prepare(44100.0);
    feed(44100, [](int, int i) { return sine(0.1, 440.0, 44100.0, i); }); // -20 dBFS peak
    EXPECT_EQ(integrated(), -1000.0f);
    EXPECT_GT(momentary(), 2.9f);
    EXPECT_NEAR(meter.integratedPeak, 0.1f, 1e-3f);

    // A later loud part: the quiet part's peak still counts, its RMS does not.
    feed(4410, [](int, int) { return 0.5f; });
    // Every sample of the 0.5 block passes the gate, so the gated RMS is 0.5; the held peak is
    // max(0.1, 0.5) = 0.5, which gives 0 dB.
    EXPECT_NEAR(integrated(), 0.0f, 1e-5f);
}

TEST_F(Meter, StopAndRestartResetsOnlyTheIntegratedValue)
{
    meter.prepare(44100.0);
    feed(44100, [](int, int i) { return sine(1.0, 1000.0, 44100.0, i); });
    const float m = momentary(), in = integrated();
    feed(512, [](int, int) { return 0.9f; }, false);
    EXPECT_EQ(momentary(), m) << "frozen while stopped";
    EXPECT_EQ(integrated(), in);

    // Playing again after the stopped block clears the integrated value, and a single 0.01 sample
    // does not pass the gate to give it a new one.
    feed(1, [](int, int) { return 0.01f; }, true); // below the gate
    EXPECT_EQ(integrated(), -1000.0f);
    EXPECT_NEAR(momentary(), m, 0.05f) << "the momentary window kept its content";
}

TEST_F(Meter, ResetRequestsAreConsumedOncePerBlockPlayingOrNot)
{
    meter.prepare(44100.0);
    feed(44100, [](int, int i) { return sine(1.0, 1000.0, 44100.0, i); });

    meter.resetMomentaryRequested = true;
    meter.resetMomentaryRequested = true;
    meter.resetIntegratedRequested = true;
    // A zero-length, stopped block is enough to consume both flags; setting one twice still leads
    // to a single reset.
    feed(0, [](int, int) { return 0.0f; }, false);
    EXPECT_FALSE(meter.resetMomentaryRequested.load());
    EXPECT_FALSE(meter.resetIntegratedRequested.load());
    EXPECT_EQ(momentary(), -1000.0f);
    EXPECT_EQ(integrated(), -1000.0f);
    EXPECT_EQ(meter.calc.getFilled(), 0);

    feed(2, [](int, int i) { return i == 0 ? 1.0f : 0.5f; });
    // Peak 1 over RMS √((1 + 0.25) / 2) = √0.625 shows that the window restarted empty.
    EXPECT_NEAR(momentary(), 20.0f * std::log10(1.0f / std::sqrt(0.625f)), 1e-4f);
}

TEST_F(Meter, PeakTakesEveryChannel)
{
    meter.prepare(44100.0);
    feed(100, [](int ch, int i) { return ch == 2 && i == 50 ? -0.8f : 0.2f; }, true, 3);
    EXPECT_FLOAT_EQ(meter.integratedPeak, 0.8f);
    // The expected RMS counts one value per frame, 0.8 at frame 50 and 0.2 elsewhere: √((0.64 + 99
    // × 0.04) / 100).
    EXPECT_NEAR(momentary(), 20.0f * std::log10(0.8f / std::sqrt((0.64f + 99 * 0.04f) / 100.0f)), 1e-4f);
}

TEST_F(Meter, ZeroRateGivesAOneSampleWindow)
{
    meter.prepare(0.0);
    feed(64, [](int, int i) { return sine(0.7, 1000.0, 44100.0, i + 1); });
    // With a one-sample window, peak and RMS are the same value, so any non-zero newest sample
    // gives 0 dB.
    EXPECT_EQ(momentary(), 0.0f);
}
