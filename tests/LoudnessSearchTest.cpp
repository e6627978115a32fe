// The loudness search on a model of a limiter: every answer against a brute
// force over every setting the model allows, and the passes it took.
#include "LoudnessSearch.h"
#include "Parameters.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

using namespace vantor::render;

namespace
{
// Material the model renders: its loudness and true peak unprocessed, how
// much a dB of limiting takes off the loudness, and how far its true peaks
// can overshoot the ceiling (bright material: up to 3 dB).
struct Material
{
    const char* name;
    double loudnessLufs, truePeakDb;
    // LUFS lost for each dB of gain reduction.
    double loudnessPerReduction = 0.5;
    // Overshoot reached in full once reduction reaches 6 dB.
    double overshootDb = 0.0;
};

double ceilingOf(const LoudnessSettings& s)
{
    // ceilingIndex picks an entry of the ceiling parameter's choice list.
    return Parameters::limiterCeiling.choiceValues[(size_t) s.ceilingIndex];
}

// The largest gain reduction: how far the peaks are driven past the ceiling.
double reductionOf(const Material& m, const LoudnessSettings& s)
{
    // Dense rock peaks at 0.5 dBTP, so with 6 dB of gain and a ceiling c the reduction is 6.5 - c,
    // and it is zero once c reaches 6.5.
    return std::max(0.0, m.truePeakDb + s.inputGainDb + s.trimDb - ceilingOf(s));
}

LoudnessMeasurement model(const Material& m, const LoudnessSettings& s)
{
    const double ceiling = ceilingOf(s);
    const double drive = s.inputGainDb + s.trimDb;
    const double reduction = reductionOf(m, s);
    // Silence, with infinite negative loudness, yields a default-constructed measurement before
    // any arithmetic is used.
    if (! std::isfinite(m.loudnessLufs))
        return {};
    // Loudness follows the drive and loses loudnessPerReduction for each dB limited. When
    // limiting, the peak sits at the ceiling plus a share of the overshoot: bright electronic with
    // 3 dB of reduction gets ceiling + 1.5. Without limiting, the input peak simply moves with the
    // drive.
    return { m.loudnessLufs + drive - m.loudnessPerReduction * reduction,
             reduction > 0.0 ? ceiling + m.overshootDb * std::min(1.0, reduction / 6.0) : m.truePeakDb + drive };
}

// Wraps the model and counts each setting the search measures. It is passed with std::ref, so the
// search fills this instance rather than a copy.
struct Counted
{
    const Material& material;
    std::map<std::tuple<double, int, double>, int> calls;

    LoudnessMeasurement operator()(const LoudnessSettings& s)
    {
        // A setting is keyed by gain, ceiling index and trim.
        ++calls[{ s.inputGainDb, s.ceilingIndex, s.trimDb }];
        return model(material, s);
    }

    bool nonePassedTwice() const
    {
        // True when no setting was measured twice.
        return std::all_of(calls.begin(), calls.end(), [](const auto& c) { return c.second == 1; });
    }
};

LoudnessGoal goalFor(const Material& m, std::optional<double> target)
{
    LoudnessGoal goal;
    goal.targetLufs = target;
    goal.inputLoudnessLufs = m.loudnessLufs;
    goal.inputTruePeakDb = m.truePeakDb;
    return goal;
}

bool onTheParameterGrid(const LoudnessSettings& s)
{
    // Gain must lie between 0 and the parameter's end on its step, within 1e-4 for rounding. Trim
    // must not be positive, and gain and trim may not both be non-zero.
    const double steps = s.inputGainDb / (double) Parameters::limiterInputGain.step;
    return s.inputGainDb >= 0.0 && s.inputGainDb <= Parameters::limiterInputGain.end
           && std::abs(steps - std::round(steps)) < 1e-4 && s.trimDb <= 0.0
           && (s.trimDb == 0.0 || s.inputGainDb == 0.0);
}

// Every setting the search could choose, by brute force: the loudest result
// within the limit, and the highest ceiling at which limiting meets the
// target (without limiting, every ceiling above the peaks sounds the same).
struct BruteForce
{
    double loudestWithinLimit = -HUGE_VAL;
    bool targetCanBeMet = false;
    std::optional<double> highestLimitingCeiling;
};

BruteForce bruteForce(const Material& m, std::optional<double> target, double limit)
{
    BruteForce result;
    for (int c = 0; c < Parameters::limiterCeiling.numChoices; ++c)
        for (int drive = -6000; drive <= 1800; drive += 1)
        {
            // Drive is counted in hundredths of a dB. A positive drive becomes input gain and a
            // negative one trim: 1234 gives 12.34 dB of gain, and -250 gives a trim of -2.5 dB.
            const LoudnessSettings s { std::max(0, drive) / 100.0, c, std::min(0, drive) / 100.0 };
            const auto r = model(m, s);
            // Settings whose peaks exceed the limit are not counted at all.
            if (r.truePeakDb > limit)
                continue;
            result.loudestWithinLimit = std::max(result.loudestWithinLimit, r.loudnessLufs);
            // Only results within loudnessTolerance of the target count as meeting it.
            if (! target.has_value() || std::abs(r.loudnessLufs - *target) > loudnessTolerance)
                continue;
            result.targetCanBeMet = true;
            // Only settings that actually limit compete for the highest ceiling.
            if (reductionOf(m, s) > 0.0)
                result.highestLimitingCeiling = std::max(result.highestLimitingCeiling.value_or(-HUGE_VAL), ceilingOf(s));
        }
    return result;
}

const Material materials[] = {
    { "quiet acoustic", -31.0, -9.0, 0.5, 0.3 },
    { "dense rock", -11.0, 0.5, 0.6, 1.0 },
    { "bright electronic", -9.0, 1.8, 0.5, 3.0 },
    { "spoken word", -24.0, -4.0, 0.3, 0.5 },
    { "clean sine", -20.0, -17.0, 0.9, 0.0 },
};
} // namespace

TEST(LoudnessSearch, MeetsEveryReachableTargetWithTheLeastLimitingInAFewPasses)
{
    // Targets run from -23 to -8 LUFS in 1 dB steps.
    for (const auto& material : materials)
        for (double target = -23.0; target <= -8.0; target += 1.0)
        {
            SCOPED_TRACE(std::string(material.name) + " at " + std::to_string(target) + " LUFS");
            Counted pass { material, {} };
            const auto choice = searchLoudness(goalFor(material, target), std::ref(pass));
            // The -1 dBTP limit matches the peak check below.
            const auto best = bruteForce(material, target, -1.0);

            EXPECT_TRUE(pass.nonePassedTwice());
            // Passes counted by the search must equal the distinct settings it measured.
            EXPECT_EQ(choice.passes, (int) pass.calls.size());
            ASSERT_EQ(choice.met, best.targetCanBeMet);
            ASSERT_TRUE(choice.settings.has_value());
            EXPECT_TRUE(onTheParameterGrid(*choice.settings));
            const auto reached = model(material, *choice.settings);
            // The reported loudness must be exactly what the model gives for the chosen setting.
            EXPECT_EQ(reached.loudnessLufs, choice.reached.loudnessLufs);
            EXPECT_LE(reached.truePeakDb, -1.0);
            if (choice.met)
            {
                EXPECT_NEAR(reached.loudnessLufs, target, loudnessTolerance);
                if (reductionOf(material, *choice.settings) > 0.0)
                {
                    // With no limiting ceiling found by brute force, value_or makes this fail
                    // rather than pass.
                    EXPECT_EQ(ceilingOf(*choice.settings), best.highestLimitingCeiling.value_or(HUGE_VAL));
                }
                EXPECT_LE(choice.passes, 6);
            }
            else
            {
                // The best that can be had, to a tenth of a dB of drive.
                EXPECT_LT(reached.loudnessLufs, target);
                // The brute force moves the drive by 0.01 dB, and the search need only come within
                // 0.1 of it.
                EXPECT_NEAR(reached.loudnessLufs, best.loudestWithinLimit, 0.1);
                EXPECT_LE(choice.passes, 20);
            }
        }
}

TEST(LoudnessSearch, WithoutATargetFindsTheLoudestWithinTheLimit)
{
    for (const auto& material : materials)
        for (double limit : { -3.0, -1.0, -0.1 })
        {
            SCOPED_TRACE(std::string(material.name) + " within " + std::to_string(limit) + " dBTP");
            Counted pass { material, {} };
            auto goal = goalFor(material, std::nullopt);
            // The limit replaces the goal's default peak ceiling.
            goal.maxTruePeakDb = limit;
            const auto choice = searchLoudness(goal, std::ref(pass));
            ASSERT_TRUE(choice.met);
            EXPECT_TRUE(pass.nonePassedTwice());
            EXPECT_LE(choice.reached.truePeakDb, limit);
            EXPECT_NEAR(choice.reached.loudnessLufs, bruteForce(material, std::nullopt, limit).loudestWithinLimit, 0.1);
            EXPECT_LE(choice.passes, 20);
        }
}

TEST(LoudnessSearch, KeepsWhatTheUserFixedAndHonoursTheMargin)
{
    const auto& rock = materials[1];
    struct Case
    {
        std::optional<double> gain;
        std::optional<int> ceiling;
        double target, margin;
    };
    const Case cases[] = {
        { 6.0, std::nullopt, -14.0, 0.0 }, // a fixed gain leaves only the trim
        { std::nullopt, 0, -12.0, 0.0 },   // a fixed ceiling is the only one tried
        { std::nullopt, std::nullopt, -12.0, 0.3 },
    };
    for (const auto& c : cases)
    {
        Counted pass { rock, {} };
        auto goal = goalFor(rock, c.target);
        goal.fixedGainDb = c.gain;
        goal.fixedCeilingIndex = c.ceiling;
        goal.truePeakMargin = c.margin;
        const auto choice = searchLoudness(goal, std::ref(pass));
        ASSERT_TRUE(choice.met);
        for (const auto& call : pass.calls)
        {
            if (c.gain.has_value())
            {
                // A fixed gain must appear in every measured setting, not only the chosen one.
                EXPECT_EQ(std::get<0>(call.first), *c.gain);
            }
            if (c.ceiling.has_value())
            {
                EXPECT_EQ(std::get<1>(call.first), *c.ceiling);
            }
        }
        EXPECT_NEAR(choice.reached.loudnessLufs, c.target, loudnessTolerance);
        // The margin lowers the allowed peak: a margin of 0.3 means -1.3 dBTP.
        EXPECT_LE(choice.reached.truePeakDb, -1.0 - c.margin);
    }
}

TEST(LoudnessSearch, SilenceIsRefusedWithoutEndlessPasses)
{
    // Both the loudness and the peak are infinitely low, so the model returns its default for
    // every setting.
    const Material silence { "silence", -HUGE_VAL, -HUGE_VAL };
    Counted pass { silence, {} };
    const auto choice = searchLoudness(goalFor(silence, -14.0), std::ref(pass));
    EXPECT_FALSE(choice.met);
    // The search must give up within six passes.
    EXPECT_LE(choice.passes, 6);
}
