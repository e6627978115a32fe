// The upward low-level stage: detector, targets, ease-out ramps and the
// settled boost.
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
struct Stage : ::testing::Test
{
    LowLevelStage stage;
    std::vector<float> left, right;

    void SetUp() override
    {
        stage.prepare(44100.0);
        stage.setThresholdDb(-48.0f);
        stage.setGainRangeDb(9.0f);
        stage.setAttackSeconds(0.1f);
        stage.setReleaseMs(150.0f);
    }

    // Processes n samples of a constant value; returns the boost after each.
    std::vector<float> run(int n, float value, bool playing, bool stereo = true)
    {
        std::vector<float> boosts;
        for (int i = 0; i < n; ++i)
        {
            float l = value, r = value;
            stage.process(&l, stereo ? &r : nullptr, 1, playing);
            boosts.push_back(stage.getCurrentGainDb());
        }
        return boosts;
    }

    static float easeOut(float t)
    {
        const float rest = 1.0f - std::min(t, 1.0f);
        return 1.0f - rest * rest;
    }
};
} // namespace

TEST_F(Stage, SilenceWhilePlayingTargetsTheFullRange)
{
    for (float threshold : { -48.0f, -30.0f, -12.0f })
    {
        stage.prepare(44100.0);
        stage.setThresholdDb(threshold);
        const auto boosts = run(4410, 0.0f, true); // attack 0.1 s = 4410 samples
        EXPECT_FLOAT_EQ(boosts[0], 9.0f * easeOut(1.0f / 4410.0f));
        EXPECT_NEAR(boosts[2204], 9.0f * easeOut(2205.0f / 4410.0f), 1e-4f);
        EXPECT_EQ(boosts.back(), 9.0f) << "a finished segment lands on its target exactly";
    }
}

TEST_F(Stage, FirstSampleOfARiseByHand)
{
    stage.setGainRangeDb(3.0f);
    stage.setAttackSeconds(1.0f);
    float l = 0.5f, r = 0.5f;
    stage.process(&l, &r, 1, true);
    // Detector: meanSquare = 0.25 x (1 - exp(-1 / 1323)), a level of about
    // -37 dB, above the -48 dB threshold: target 0, nothing moves.
    EXPECT_EQ(stage.getCurrentGainDb(), 0.0f);
    EXPECT_NEAR(stage.getMeanSquare(), 0.25 * (1.0 - std::exp(-1.0 / 1323.0)), 1e-9);
    EXPECT_EQ(l, 0.5f);

    stage.prepare(44100.0);
    l = r = 0.0f;
    stage.process(&l, &r, 1, true);
    // Silence: target min(-48 + 60, 3) = 3 dB, first step e(1 / 44100); the
    // ease-out is evaluated in single precision, hence the tolerance.
    EXPECT_NEAR(stage.getCurrentGainDb(), 3.0 * (2.0 / 44100.0 - 1.0 / (44100.0 * 44100.0)), 1e-6);
}

TEST_F(Stage, SettledBoostStaysAndReleasesSmoothlyWhenTheTransportStops)
{
    run(44100, 0.0f, true);
    ASSERT_EQ(stage.getCurrentGainDb(), 9.0f);
    EXPECT_FALSE(stage.isRampActive()) << "no idle segment runs on a reached target";

    // Stopped: 9 x (1 - e) over one falling segment of 0.15 x 44100 samples.
    const float fall = 0.15f * 44100.0f;
    const auto boosts = run(7000, 0.0f, false);
    float previous = 9.0f;
    for (int k = 0; k < 7000; ++k)
    {
        const float expected = 9.0f - 9.0f * easeOut((float) (k + 1) / fall);
        ASSERT_NEAR(boosts[(size_t) k], k + 1 >= (int) fall ? 0.0f : expected, 1e-4f) << k;
        ASSERT_LE(boosts[(size_t) k], previous);
        ASSERT_LT(previous - boosts[(size_t) k], 9.0f * 2.0f / fall + 1e-5f) << "no jump at sample " << k;
        previous = boosts[(size_t) k];
    }
    EXPECT_EQ(boosts.back(), 0.0f);
}

TEST_F(Stage, LoudPassageAfterASettledBoostFollowsTheRelease)
{
    run(44100, 0.0f, true);
    ASSERT_EQ(stage.getCurrentGainDb(), 9.0f);
    // Let the last segment sit idle for a while, then go loud: the boost must
    // start falling from 9 dB, not jump from an old segment's progress.
    run(3000, 0.0f, true);
    const auto boosts = run(8000, 0.5f, true);
    float previous = 9.0f;
    for (float b : boosts)
    {
        ASSERT_LT(previous - b, 0.01f);
        previous = b;
    }
    EXPECT_EQ(boosts.back(), 0.0f);
}

TEST_F(Stage, SettlesOnTheTargetForSteadyLevels)
{
    struct Case
    {
        float threshold, range, amplitude, expectedBoost;
    };
    // RMS of a DC value equals the value: 0.01 is -40 dB.
    const Case cases[] = {
        { -20.0f, 9.0f, 0.01f, 9.0f }, // 20 dB below: clamped to the range
        { -44.0f, 9.0f, 0.01f, 0.0f }, // above the threshold
        { -35.0f, 9.0f, 0.01f, 5.0f }, // 5 dB below
        { -44.0f, 2.0f, 0.0f, 2.0f },  // silence: range
    };
    for (const auto& c : cases)
    {
        stage.prepare(44100.0);
        stage.setThresholdDb(c.threshold);
        stage.setGainRangeDb(c.range);
        run(44100 * 3, c.amplitude, true);
        EXPECT_NEAR(stage.getCurrentGainDb(), c.expectedBoost, 2e-3f) << c.threshold;
    }
}

TEST_F(Stage, LoudSignalPassesUnchangedOnceTheBoostIsGone)
{
    stage.setThresholdDb(-30.0f);
    run(44100, 0.25f, true);
    float l = 0.3f, r = -0.2f;
    stage.process(&l, &r, 1, true);
    EXPECT_EQ(l, 0.3f);
    EXPECT_EQ(r, -0.2f);
}

TEST_F(Stage, MonoDetectsAndWritesChannelZeroOnly)
{
    run(44100, 0.0f, true, false);
    float l = 0.001f;
    stage.process(&l, nullptr, 1, true);
    EXPECT_NEAR(l, 0.001f * dbToGain(9.0f), 1e-8f);
}

TEST_F(Stage, HistoryPointIsTheMeanBoostOfItsPeriod)
{
    std::vector<float> boosts = run(735, 0.0f, true);
    ASSERT_EQ(stage.history.writeCount.load(), 1u);
    double sum = 0;
    for (float b : boosts)
        sum += b;
    float points[360];
    stage.history.snapshot(points);
    EXPECT_NEAR(points[359], sum / 735.0, 1e-4);
}

// The setters take the parameters' units, keep times above zero, and leave a
// setting as it was on a value that is not finite.
TEST(LowLevelStageSettings, SettersConvertAndGuard)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float threshold, range, attack, releaseMs;
        float expectedThreshold, expectedRange, expectedAttack, expectedRelease;
    };
    const Case cases[] = {
        { -30.0f, 6.0f, 0.25f, 150.0f, -30.0f, 6.0f, 0.25f, 0.15f },
        { -12.0f, 0.0f, 0.0f, 0.0f, -12.0f, 0.001f, 0.001f, 0.001f },
        { nan, nan, nan, nan, -12.0f, 0.001f, 0.001f, 0.001f },
        { -inf, inf, -inf, inf, -12.0f, 0.001f, 0.001f, 0.001f },
        { -48.0f, 9.0f, 3.0f, 350.0f, -48.0f, 9.0f, 3.0f, 0.35f },
    };
    LowLevelStage stage;
    for (const auto& c : cases)
    {
        stage.setThresholdDb(c.threshold);
        stage.setGainRangeDb(c.range);
        stage.setAttackSeconds(c.attack);
        stage.setReleaseMs(c.releaseMs);
        EXPECT_EQ(stage.getThresholdDb(), c.expectedThreshold);
        EXPECT_EQ(stage.getGainRangeDb(), c.expectedRange);
        EXPECT_EQ(stage.getAttackSeconds(), c.expectedAttack);
        EXPECT_FLOAT_EQ(stage.getReleaseSeconds(), c.expectedRelease);
    }
}

// Out of the box the stage runs at the plug-in's default settings.
TEST(LowLevelStageSettings, DefaultsAreTheParameterDefaults)
{
    LowLevelStage fresh, set;
    set.setThresholdDb(Parameters::lowLevelThreshold.defaultValue);
    set.setGainRangeDb(Parameters::lowLevelGainRange.defaultValue);
    set.setAttackSeconds(Parameters::lowLevelAttack.defaultValue);
    set.setReleaseMs(Parameters::lowLevelRelease.defaultValue);
    EXPECT_EQ(fresh.getThresholdDb(), set.getThresholdDb());
    EXPECT_EQ(fresh.getGainRangeDb(), set.getGainRangeDb());
    EXPECT_EQ(fresh.getAttackSeconds(), set.getAttackSeconds());
    EXPECT_EQ(fresh.getReleaseSeconds(), set.getReleaseSeconds());
}
