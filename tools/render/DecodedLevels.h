#pragma once

#include "LevelMeter.h"

#include <memory>

namespace vantor::render
{
// A lossy file as a listener hears it: decoded by the libraries that wrote it
// and measured as every output is (loudness, loudness range and sample peak
// by libebur128, true peak by our own meter), with libebur128's true peak as
// a second opinion.
struct DecodedLevels
{
    LevelMeasurement levels;
    double libebur128TruePeakDb = -HUGE_VAL;
    juce::int64 numSamples = 0;
    double sampleRate = 0.0;
    std::shared_ptr<LevelMeter> meter; // for an album's joint loudness

    // The higher of the two readings: a delivery must pass both.
    double truePeakDb() const { return std::max(levels.truePeakDb, libebur128TruePeakDb); }
};

// Decodes and measures file; false with a one-line reason.
bool measureDecoded(const juce::File& file, DecodedLevels& decoded, juce::String& error);

// Several decoded files' integrated loudness together, as one programme.
double jointLoudness(const std::vector<const DecodedLevels*>& files);
} // namespace vantor::render
