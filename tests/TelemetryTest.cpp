// History tracks: write order, snapshots and the point periods.
#include "TestHelpers.h"

#include <gtest/gtest.h>

TEST(HistoryTrack, SnapshotIsOldestFirstWithZerosForUnwrittenPositions)
{
    HistoryTrack track;
    float out[360];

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

    track.write(361.0f);
    EXPECT_EQ(track.points[0].load(), 361.0f);
    track.snapshot(out);
    EXPECT_EQ(out[359], 361.0f);
    EXPECT_EQ(out[0], 2.0f);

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
    for (const auto& c : { Case { 44100.0, 735 }, Case { 48000.0, 800 }, Case { 96000.0, 1600 } })
    {
        VantorAudioProcessor p;
        p.prepareToPlay(c.rate, c.samplesPerPoint);
        juce::MidiBuffer midi;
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
    FakePlayHead head;
    p.setPlayHead(&head);
    p.prepareToPlay(44100.0, 512);
    auto audio = makeBuffer(2, 44100, [](int, int i) { return sine(0.5, 440.0, 44100.0, i); });
    processInBlocks(p, audio, 512);
    ASSERT_GT(p.crestFactorMeter.momentaryCrestDb.load(), -999.0f);

    p.crestFactorMeter.resetIntegratedRequested = true;
    p.prepareToPlay(44100.0, 512);
    EXPECT_EQ(p.inputMeter.history.writeCount.load(), 0u);
    EXPECT_EQ(p.lowLevelStage.history.writeCount.load(), 0u);
    EXPECT_EQ(p.limiter.history.writeCount.load(), 0u);
    EXPECT_EQ(p.crestFactorMeter.momentaryCrestDb.load(), -1000.0f);
    EXPECT_EQ(p.crestFactorMeter.integratedCrestDb.load(), -1000.0f);
    EXPECT_TRUE(p.crestFactorMeter.resetIntegratedRequested.load());
}
