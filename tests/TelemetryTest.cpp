// History tracks: write order, snapshots and the point periods.
#include "TestHelpers.h"

#include <gtest/gtest.h>

TEST(HistoryTrack, SnapshotIsOldestFirstWithZerosForUnwrittenPositions)
{
    HistoryTrack track;
    float out[360];

    // A hundred writes into 360 positions: the snapshot lists them last, oldest first, so out[260]
    // holds 1 and out[359] holds 100, with zeros before them.
    for (int i = 0; i < 100; ++i)
        track.write((float) (i + 1));
    track.snapshot(out);
    for (int i = 0; i < 260; ++i)
        ASSERT_EQ(out[i], 0.0f);
    for (int i = 260; i < 360; ++i)
        ASSERT_EQ(out[i], (float) (i - 259));

    for (int i = 100; i < 360; ++i)
        track.write((float) (i + 1));
    track.snapshot(out);
    for (int i = 0; i < 360; ++i)
        ASSERT_EQ(out[i], (float) (i + 1));

    // The 361st write wraps to points[0] over the value 1, so the snapshot now starts at 2 and
    // ends at 361.
    track.write(361.0f);
    EXPECT_EQ(track.points[0].load(), 361.0f);
    track.snapshot(out);
    EXPECT_EQ(out[359], 361.0f);
    EXPECT_EQ(out[0], 2.0f);

    // After clear every position reads zero, whatever was written before.
    track.clear();
    track.snapshot(out);
    for (float v : out)
        ASSERT_EQ(v, 0.0f) << "no stale data after a reset";
}

TEST(HistoryTrack, PointPeriodsFollowTheRate)
{
    struct Case
    {
        double rate;
        int samplesPerPoint;
    };
    // Each rate gives 60 points a second: 44100 / 735, 48000 / 800 and 96000 / 1600.
    for (const auto& c : { Case { 44100.0, 735 }, Case { 48000.0, 800 }, Case { 96000.0, 1600 } })
    {
        VantorAudioProcessor p;
        p.prepareToPlay(c.rate, c.samplesPerPoint);
        juce::MidiBuffer midi;
        // One sample short of a period writes no point; the single sample after it completes the
        // period, and each of the three tracks then holds exactly one.
        juce::AudioBuffer<float> b(2, c.samplesPerPoint - 1);
        b.clear();
        p.processBlock(b, midi);
        EXPECT_EQ(p.inputMeter.history.writeCount.load(), 0u) << c.rate;
        juce::AudioBuffer<float> one(2, 1);
        one.clear();
        p.processBlock(one, midi);
        for (const HistoryTrack* t : { &p.inputMeter.history, &p.lowLevelStage.history, &p.limiter.history })
            EXPECT_EQ(t->writeCount.load(), 1u) << c.rate;
    }
}

TEST(HistoryTrack, FractionalPeriodsCarryOver)
{
    InputMeter meter;
    // At 22050 Hz the period is 367.5 samples, so the whole-sample gaps must alternate 367 and 368
    // to keep that average.
    meter.prepare(22050.0); // 367.5 samples per point
    std::vector<int> pointAt;
    for (int i = 0; i < 367 * 10; ++i)
    {
        const float x = 0.0f;
        const auto before = meter.history.writeCount.load();
        meter.process(&x, nullptr, 1);
        if (meter.history.writeCount.load() != before)
            pointAt.push_back(i);
    }
    // 3670 samples give about nine points; five leave at least four gaps to compare.
    ASSERT_GE(pointAt.size(), 5u);
    for (size_t k = 1; k < pointAt.size(); ++k)
        EXPECT_EQ(pointAt[k] - pointAt[k - 1], k % 2 == 1 ? 367 : 368) << k;
}

TEST(HistoryTrack, PointsPerBlockAt48k)
{
    for (int block : { 512, 4096 })
    {
        VantorAudioProcessor p;
        p.prepareToPlay(48000.0, block);
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> b(2, block);
        b.clear();
        std::uint64_t previous = 0;
        for (int k = 0; k < 40; ++k)
        {
            p.processBlock(b, midi);
            const auto now = p.limiter.history.writeCount.load();
            const auto added = now - previous;
            // At 800 samples per point a 512-sample block ends at most one point, and a
            // 4096-sample block five or six, since 4096 / 800 is 5.12.
            if (block == 512)
                EXPECT_TRUE(added == 0 || added == 1) << added;
            else
                EXPECT_TRUE(added == 5 || added == 6) << added;
            previous = now;
        }
    }
}

TEST(HistoryTrack, PrepareClearsTracksAndResultsButKeepsRequests)
{
    VantorAudioProcessor p;
    Transport head;
    p.setPlayHead(&head);
    p.prepareToPlay(44100.0, 512);
    auto audio = makeBuffer(2, 44100, [](int, int i) { return sine(0.5, 440.0, 44100.0, i); });
    processInBlocks(p, audio, 512);
    const auto telemetry = p.getTelemetry();
    // A second of sine first gives a momentary crest value, so clearing it below is visible.
    ASSERT_TRUE(CrestFactorMeter::hasValue(telemetry.momentaryCrestDb.load()));

    // The request is raised before the prepare, which clears the tracks and crest results but must
    // leave this pending request set.
    telemetry.resetIntegratedRequested = true;
    p.prepareToPlay(44100.0, 512);
    EXPECT_EQ(telemetry.inputLevel.writeCount.load(), 0u);
    EXPECT_EQ(telemetry.lowLevelBoost.writeCount.load(), 0u);
    EXPECT_EQ(telemetry.gainReduction.writeCount.load(), 0u);
    EXPECT_EQ(telemetry.momentaryCrestDb.load(), -1000.0f);
    EXPECT_EQ(telemetry.integratedCrestDb.load(), -1000.0f);
    EXPECT_TRUE(telemetry.resetIntegratedRequested.load());
}

// Point boundaries from the clock, whether counted one sample at a time or in
// runs up to the next point, against counting the period up in double
// precision and carrying the remainder over. Where the period is no whole
// number of samples (32 kHz: 533.33...), its rounding decides some boundaries.
TEST(PointClock, BoundariesMatchTheCarriedOverCount)
{
    // At 7.5 Hz the period is 0.125 samples: every sample crosses it, and both counts record one
    // point per sample, as a single advance(1) reports no more.
    for (double rate : { 44100.0, 48000.0, 32000.0, 22050.0, 11025.0, 44123.0, 96000.5, 192000.0, 7.5 })
    {
        SCOPED_TRACE(rate);
        const double samplesPerPoint = rate / HistoryTrack::pointsPerSecond;
        std::vector<std::uint64_t> expected;
        // The reference count adds one per sample and, at each crossing, records the sample number
        // and keeps the remainder; at 32 kHz, with a period of 533.33, the first boundaries fall
        // at 534 and 1067.
        double counter = 0.0;
        for (std::uint64_t n = 1; expected.size() < 300; ++n)
        {
            counter += 1.0;
            if (counter >= samplesPerPoint)
            {
                expected.push_back(n);
                counter -= samplesPerPoint;
            }
        }

        PointClock single, runs;
        single.prepare(rate);
        runs.prepare(rate);
        std::vector<std::uint64_t> bySample, byRun;
        for (std::uint64_t n = 1; bySample.size() < expected.size(); ++n)
            if (single.advance(1))
                bySample.push_back(n);
        std::uint64_t counted = 0;
        while (byRun.size() < expected.size())
        {
            // Advancing by exactly the samples to the next point must end on a boundary every
            // time, so the running total lists the same sample numbers as the reference.
            const int run = runs.samplesToNextPoint();
            counted += (std::uint64_t) run;
            ASSERT_TRUE(runs.advance(run));
            byRun.push_back(counted);
        }
        EXPECT_EQ(bySample, expected);
        EXPECT_EQ(byRun, expected);
    }
}
