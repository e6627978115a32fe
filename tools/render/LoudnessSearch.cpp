#include "LoudnessSearch.h"

#include "Parameters.h"

#include <algorithm>
#include <map>
#include <vector>

namespace vantor::render
{
namespace
{
// Gain and trim are one number, the drive, counted in hundredths of a dB:
// above zero it is the limiter's input gain (on its 0.1 dB grid), below zero
// a trim before the processor. With the gain fixed by the user the drive is
// the trim alone.
constexpr int lowestDrive = -6000;
constexpr int gainStep = 10;

struct Point
{
    int drive;
    double value;
    double loudnessLufs;
};

class Search
{
public:
    Search(const LoudnessGoal& g, const LoudnessPass& p) : goal(g), pass(p) {}

    int highestDrive() const
    {
        return goal.fixedGainDb.has_value() ? 0 : (int) std::lround(Parameters::limiterInputGain.end * 100.0);
    }

    LoudnessSettings settingsAt(int ceiling, int drive) const
    {
        LoudnessSettings s;
        s.ceilingIndex = ceiling;
        if (goal.fixedGainDb.has_value())
        {
            s.inputGainDb = *goal.fixedGainDb;
            s.trimDb = drive / 100.0;
        }
        else
        {
            s.inputGainDb = std::max(0, drive) / 100.0;
            s.trimDb = std::min(0, drive) / 100.0;
        }
        return s;
    }

    LoudnessMeasurement measure(int ceiling, int drive)
    {
        const auto key = std::make_pair(ceiling, drive);
        const auto found = passes.find(key);
        if (found != passes.end())
            return found->second;
        return passes[key] = pass(settingsAt(ceiling, drive));
    }

    int passCount() const { return (int) passes.size(); }

    // The nearest drive on the grid: gain in 0.1 dB steps, trim in 0.01 dB.
    int onGrid(double drive) const
    {
        const double clamped = std::clamp(drive, (double) lowestDrive, (double) highestDrive());
        if (clamped > 0.0 && ! goal.fixedGainDb.has_value())
            return (int) std::lround(clamped / gainStep) * gainStep;
        return (int) std::lround(clamped);
    }

    int stepUp(int drive) const { return drive >= 0 && ! goal.fixedGainDb.has_value() ? drive + gainStep : drive + 1; }
    int stepDown(int drive) const { return drive > 0 && ! goal.fixedGainDb.has_value() ? drive - gainStep : drive - 1; }

    // The highest drive whose value (loudness or true peak, both rising with
    // the drive) is at most limit: it is found once a drive lands within
    // window below the limit, or once the answer is bracketed within
    // resolution (hundredths of a dB). None when even the lowest drive is
    // above it. Passes already made at this ceiling count from the start;
    // then the guesses are tried, then secant steps, and once the answer is
    // bracketed, regula falsi with a bisection every other step so a bent
    // curve cannot stall it. It gives up (none) as soon as a drive above the
    // limit is no louder than notLouderThan: every answer lies below it.
    template <typename ValueOf>
    std::optional<int> highestAtMost(int ceiling, std::vector<int> guesses, double limit, double window,
                                     int resolution, ValueOf valueOf, double notLouderThan = -HUGE_VAL)
    {
        const double aim = limit - window / 2.0;
        std::optional<Point> below, above;
        std::vector<Point> made;
        auto take = [&](int drive, const LoudnessMeasurement& m) {
            const Point point { drive, valueOf(m), m.loudnessLufs };
            if (point.value <= limit && (! below.has_value() || drive > below->drive))
                below = point;
            if (point.value > limit && (! above.has_value() || drive < above->drive))
                above = point;
            made.push_back(point);
        };
        for (const auto& [key, m] : passes)
            if (key.first == ceiling)
                take(key.second, m);

        // Where the value moves dB for dB with the drive (no limiting) a step
        // of the difference lands on the limit; limiting flattens the curve,
        // which two nearby passes show.
        auto slopeNear = [&](const Point& from) {
            for (auto it = made.rbegin(); it != made.rend(); ++it)
                if (it->drive != from.drive && std::abs(it->drive - from.drive) <= 600 && std::isfinite(it->value)
                    && std::isfinite(from.value))
                    return std::clamp((from.value - it->value) / ((from.drive - it->drive) / 100.0), 0.05, 1.0);
            return 1.0;
        };

        size_t nextGuess = 0;
        for (int step = 0; step < 24; ++step)
        {
            if (below.has_value()
                && (limit - below->value <= window || below->drive == highestDrive()
                    || (above.has_value()
                        && (stepUp(below->drive) >= above->drive || above->drive - below->drive <= resolution))))
                return below->drive;
            if (above.has_value() && (above->drive == lowestDrive || above->loudnessLufs <= notLouderThan))
                return std::nullopt;

            int drive;
            if (nextGuess < guesses.size() && ! (below.has_value() && above.has_value()))
            {
                drive = onGrid(guesses[nextGuess++]);
                if (passes.count({ ceiling, drive }) > 0)
                    continue;
            }
            else if (below.has_value() && above.has_value())
            {
                const bool interpolate = std::isfinite(below->value) && step % 2 == 0;
                const double next = interpolate ? below->drive + (aim - below->value) * (above->drive - below->drive)
                                                                     / (above->value - below->value)
                                                : 0.5 * (below->drive + above->drive);
                drive = std::clamp(onGrid(next), stepUp(below->drive), stepDown(above->drive));
            }
            else if (below.has_value())
            {
                const double next = std::isfinite(below->value)
                                        ? below->drive + 100.0 * (aim - below->value) / slopeNear(*below)
                                        : (double) highestDrive();
                drive = std::max(onGrid(next), std::min(stepUp(below->drive), highestDrive()));
            }
            else if (above.has_value())
            {
                const double next = above->drive + 100.0 * (aim - above->value) / slopeNear(*above);
                drive = std::min(onGrid(next), std::max(stepDown(above->drive), lowestDrive));
            }
            else
                drive = highestDrive();
            take(drive, measure(ceiling, drive));
        }
        if (below.has_value())
            return below->drive;
        return std::nullopt;
    }

private:
    const LoudnessGoal& goal;
    const LoudnessPass& pass;
    std::map<std::pair<int, int>, LoudnessMeasurement> passes;
};

// The ceilings to try, least limiting first: those at or below the limit
// (a higher one lets sample peaks through above it), or the lowest if none is.
std::vector<int> candidateCeilings(const LoudnessGoal& goal)
{
    if (goal.fixedCeilingIndex.has_value())
        return { *goal.fixedCeilingIndex };
    const auto& values = Parameters::limiterCeiling.choiceValues;
    std::vector<int> order;
    for (int i = 0; i < Parameters::limiterCeiling.numChoices; ++i)
        order.push_back(i);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return values[(size_t) a] > values[(size_t) b]; });
    std::vector<int> within;
    for (int i : order)
        if (values[(size_t) i] <= goal.maxTruePeakDb)
            within.push_back(i);
    return within.empty() ? std::vector<int> { order.back() } : within;
}
} // namespace

LoudnessMeasurement RememberedPasses::operator()(const LoudnessSettings& settings)
{
    const auto key = std::make_tuple(settings.inputGainDb, settings.ceilingIndex, settings.trimDb);
    if (const auto found = made.find(key); found != made.end())
        return found->second;
    return made[key] = make(settings);
}

bool metAsDecoded(const DeliveryGoal& goal, const LoudnessMeasurement& decoded)
{
    return decoded.truePeakDb <= goal.maxTruePeakDb
           && (! goal.targetLufs.has_value() || std::abs(decoded.loudnessLufs - *goal.targetLufs) <= loudnessTolerance);
}

void tightenAfterDecoding(const DeliveryGoal& goal, const LoudnessMeasurement& searched,
                          const LoudnessMeasurement& decoded, LoudnessGoal& search)
{
    constexpr double step = 0.05;
    if (decoded.truePeakDb > goal.maxTruePeakDb)
        search.truePeakMargin = std::max(search.truePeakMargin + step, decoded.truePeakDb - searched.truePeakDb + step);
    if (goal.targetLufs.has_value() && std::abs(decoded.loudnessLufs - *goal.targetLufs) > loudnessTolerance)
        search.targetLufs = *search.targetLufs - (decoded.loudnessLufs - *goal.targetLufs);
}

LoudnessChoice searchLoudness(const LoudnessGoal& goal, const LoudnessPass& pass)
{
    Search search(goal, pass);
    const auto ceilings = candidateCeilings(goal);
    const double peakLimit = goal.maxTruePeakDb - goal.truePeakMargin;
    auto loudness = [](const LoudnessMeasurement& m) { return m.loudnessLufs; };
    auto truePeak = [](const LoudnessMeasurement& m) { return m.truePeakDb; };
    // The first guesses take the song as unlimited: every dB of drive a dB
    // of loudness and of true peak.
    const double gain = goal.fixedGainDb.value_or(0.0);

    LoudnessChoice choice;
    auto choose = [&](int ceiling, int drive) {
        choice.settings = search.settingsAt(ceiling, drive);
        choice.reached = search.measure(ceiling, drive);
    };

    if (goal.targetLufs.has_value())
    {
        const double target = *goal.targetLufs;
        int start = std::isfinite(goal.inputLoudnessLufs) ? (int) std::lround(100.0 * (target - goal.inputLoudnessLufs - gain))
                                                          : search.highestDrive();
        for (int ceiling : ceilings)
        {
            const auto drive = search.highestAtMost(ceiling, { start }, target + loudnessTolerance,
                                                    2.0 * loudnessTolerance, 1, loudness);
            if (! drive.has_value())
                continue;
            const auto m = search.measure(ceiling, *drive);
            // A lower ceiling is only quieter at the same drive.
            if (m.loudnessLufs < target - loudnessTolerance)
                break;
            if (m.truePeakDb <= peakLimit)
            {
                choose(ceiling, *drive);
                choice.met = true;
                choice.passes = search.passCount();
                return choice;
            }
            start = *drive;
        }
    }

    // The loudest that stays within the true-peak limit: the answer without
    // a target, and the best that can be had when the target cannot be met.
    // To a tenth of a dB: the answer sits where limiting sets in or where the
    // overshoot of true peaks past the ceiling reaches the limit, where the
    // curve bends too sharply for a secant to close in faster. The full gain
    // is tried first: a low ceiling may keep every peak within the limit.
    double loudest = -HUGE_VAL;
    const int unlimited = std::isfinite(goal.inputTruePeakDb)
                              ? (int) std::lround(100.0 * (peakLimit - goal.inputTruePeakDb - gain))
                              : search.highestDrive();
    // The lowest ceiling first: it usually allows the loudest result, and
    // then a higher one is given up as soon as it cannot beat that.
    for (auto ceiling = ceilings.rbegin(); ceiling != ceilings.rend(); ++ceiling)
    {
        const auto drive = search.highestAtMost(*ceiling, { search.highestDrive(), unlimited }, peakLimit, 0.1, 10,
                                                truePeak, loudest);
        if (drive.has_value() && (! choice.settings.has_value() || search.measure(*ceiling, *drive).loudnessLufs > loudest))
        {
            choose(*ceiling, *drive);
            loudest = choice.reached.loudnessLufs;
        }
    }
    choice.met = ! goal.targetLufs.has_value() && choice.settings.has_value();
    choice.passes = search.passCount();
    return choice;
}
} // namespace vantor::render
