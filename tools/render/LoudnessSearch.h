#pragma once

#include <cmath>
#include <functional>
#include <map>
#include <tuple>
#include <optional>

namespace vantor::render
{
// What the renderer may choose to deliver a loudness: the limiter's input
// gain (0 to 18 dB in its 0.1 dB steps), its ceiling choice, and a trim (at
// most 0 dB) before the processor for songs that are too loud even without
// gain. Every other setting stays as the user gave it.
struct LoudnessSettings
{
    double inputGainDb = 0.0;
    int ceilingIndex = 1;
    double trimDb = 0.0;
};

// One analysis pass: the output's integrated loudness and true peak.
struct LoudnessMeasurement
{
    double loudnessLufs = -HUGE_VAL;
    double truePeakDb = -HUGE_VAL;
};

// Integrated loudness is met within this many LU of the target.
inline constexpr double loudnessTolerance = 0.1;

// What the user asks of a delivery.
struct DeliveryGoal
{
    std::optional<double> targetLufs; // none: the loudest result within the true-peak limit
    double maxTruePeakDb = -1.0; // what streaming services ask for, unless the user says otherwise
};

// The user's goal and what the search needs besides.
struct LoudnessGoal : DeliveryGoal
{
    // Kept below the limit for what writing the output adds (quantisation
    // and dither of integer samples).
    double truePeakMargin = 0.0;
    std::optional<double> fixedGainDb; // set by the user: kept
    std::optional<int> fixedCeilingIndex;
    // The input's own loudness and true peak, for the first guesses.
    double inputLoudnessLufs = -HUGE_VAL;
    double inputTruePeakDb = -HUGE_VAL;
};

struct LoudnessChoice
{
    bool met = false;
    // When met, the chosen settings and what they reach; otherwise the
    // loudest settings within the true-peak limit, if any stays within it.
    std::optional<LoudnessSettings> settings;
    LoudnessMeasurement reached;
    int passes = 0; // analysis passes over the audio
};

using LoudnessPass = std::function<LoudnessMeasurement(const LoudnessSettings&)>;

// A pass made once per setting, however many searches ask for it: a lossy
// delivery searches again after each encode.
class RememberedPasses
{
public:
    explicit RememberedPasses(LoudnessPass pass) : make(std::move(pass)) {}

    LoudnessMeasurement operator()(const LoudnessSettings& settings);
    int count() const { return (int) made.size(); }

private:
    LoudnessPass make;
    std::map<std::tuple<double, int, double>, LoudnessMeasurement> made;
};

// A lossy file is judged as decoded. Whether what the decoded file reached
// meets the goal: its true peak within the limit, its loudness within the
// tolerance of the target.
bool metAsDecoded(const DeliveryGoal& goal, const LoudnessMeasurement& decoded);

// When it does not, the next search on the unencoded audio aims where the
// encoder's shift will land on the goal: the true-peak limit lowered by the
// overshoot the encoder added (and a little more each time, so tries cannot
// repeat), the target moved by the loudness it shifted.
void tightenAfterDecoding(const DeliveryGoal& goal, const LoudnessMeasurement& searched,
                          const LoudnessMeasurement& decoded, LoudnessGoal& search);

// Encodes tried before a lossy delivery is refused.
inline constexpr int encodedTries = 5;

// Finds the settings that meet the goal with the least limiting: the highest
// ceiling that can keep the true peak within the limit, and the input gain (or
// trim) that reaches the target on it. Loudness and true peak both rise with
// the gain, so each choice is a few secant steps on one number, and each step
// is one pass over the audio; passes are never repeated.
LoudnessChoice searchLoudness(const LoudnessGoal& goal, const LoudnessPass& pass);
} // namespace vantor::render
