#pragma once

#include "RenderTypes.h"
#include "StepWorkers.h"
#include "TruePeakMeter.h"

#include <ebur128.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace vantor::render
{
// Loudness by libebur128, the field's reference; true peak by our own meter,
// closer to the signal and cheaper than libebur128's.
class LevelMeter
{
public:
    enum class Measures
    {
        everything,          // what the report shows
        loudnessAndTruePeak, // what a delivery's search reads
        asDecoded            // everything, and libebur128's true peak as a second opinion on a lossy file
    };

    LevelMeter(int numChannels, double sampleRate, Measures measures = Measures::everything);
    ~LevelMeter();

    LevelMeter(const LevelMeter&) = delete;
    LevelMeter& operator=(const LevelMeter&) = delete;

    // False when libebur128 cannot measure at this rate.
    bool isValid() const { return state != nullptr; }

    void add(const juce::AudioBuffer<float>& audio, int start, int numSamples);

    // The two halves of add, which two threads may call at once.
    void addLoudness(const juce::AudioBuffer<float>& audio, int start, int numSamples);
    void addTruePeak(const juce::AudioBuffer<float>& audio, int start, int numSamples);

    // add as two steps for the workers, which may run at once.
    std::vector<BlockStep> steps(BlockStep::Side side, int after = -1);

    LevelMeasurement result() const;

    // -inf unless measured asDecoded.
    double libebur128TruePeakDb() const;

    // Several files' integrated loudness together, as one programme.
    static double jointLoudness(const std::vector<const LevelMeter*>& meters);

private:
    int numChannels;
    ebur128_state* state;
    TruePeakMeter truePeak;
    float samplePeak = 0.0f;
    std::vector<float> interleaved;
};
} // namespace vantor::render
