#pragma once

#include "AudioFiles.h"
#include "LoudnessSearch.h"
#include "Settings.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace vantor::render
{
// Sample peak (dBFS), true peak (dBTP) and integrated loudness (LUFS) as
// libebur128 measures them; -inf for silence.
struct LevelMeasurement
{
    double samplePeakDb = -HUGE_VAL;
    double truePeakDb = -HUGE_VAL;
    double loudnessLufs = -HUGE_VAL;
    double loudnessRangeLu = 0.0;
};

// What holds for every job of a run, given once on the command line.
struct RenderOptions
{
    ProcessorSettings settings; // the preset and the --set values
    bool compensateLatency = true;
    std::optional<SampleFormat> samples; // none keeps the input's where the output can hold it
    std::optional<int> bitrateKbps; // a lossy output's; none: its codec's default
    bool dither = true;
    // --target-lufs and --max-true-peak: the renderer chooses the input gain,
    // the ceiling (where the user set neither) and a trim; the processing
    // itself is the plug-in's.
    std::optional<DeliveryGoal> delivery;
};

// One input and the files made from it.
struct RenderJob
{
    juce::File input;
    juce::File output;
    juce::File graph; // no graph when it is the default File()
    juce::File timeline; // no timeline when it is the default File()
    std::vector<ParameterValue> ownValues; // a manifest line's settings, on top of the run's
    juce::StringArray ownTexts; // the same as the line wrote them

    // The run's settings with the job's own on top.
    ProcessorSettings settingsWithin(const RenderOptions& options) const
    {
        auto settings = options.settings;
        settings.values.insert(settings.values.end(), ownValues.begin(), ownValues.end());
        return settings;
    }
};

// A lossy output: how it was encoded, and its figures before the encoder.
// The result's own output figures are the decoded file's.
struct EncodingResult
{
    juce::String codec;
    int bitrateKbps = 0;
    int sampleRate = 0;
    LevelMeasurement beforeEncoding;
    double libebur128TruePeakDb = -HUGE_VAL; // of the decoded file
};

struct RenderResult
{
    juce::String error; // "file: problem"; empty when the render succeeded

    juce::String inputDescription, outputDescription;
    juce::String formatNote; // why the output's samples differ from the input's
    bool inputIsLossy = false;
    std::optional<EncodingResult> encoding;
    int numChannels = 0;
    double sampleRate = 0.0;
    juce::int64 numSamples = 0;
    LevelMeasurement input, output;

    // As the processor's crest-factor meter published them at the end;
    // CrestFactorMeter::noValue when it had none.
    float momentaryCrestDb = CrestFactorMeter::noValue;
    float integratedCrestDb = CrestFactorMeter::noValue;

    // Over every history point the processor wrote.
    float maxGainReductionDb = 0.0f;
    float meanGainReductionDb = 0.0f;
    float maxLowLevelBoostDb = 0.0f;

    // The output's true peak can pass the ceiling, which bounds sample peaks
    // only; the report says by how much.
    float ceilingDb = 0.0f;
    double truePeakOverCeilingDb() const
    {
        return std::isfinite(output.truePeakDb) ? std::max(0.0, output.truePeakDb - ceilingDb) : 0.0;
    }

    // What a delivery's search chose and how it went; its goal is the run's.
    std::optional<LoudnessChoice> delivery;

    int latencySamples = 0;
    bool dithered = false;
    double wallSeconds = 0.0;

    bool succeeded() const { return error.isEmpty(); }
    double realTimeMultiple() const
    {
        return wallSeconds > 0.0 && sampleRate > 0.0 ? (double) numSamples / sampleRate / wallSeconds : 0.0;
    }
};

// --album: one choice of settings for every song, on their joint loudness.
struct AlbumResult
{
    std::vector<RenderResult> files;
    std::optional<LoudnessChoice> delivery;
    double albumLoudnessLufs = -HUGE_VAL; // of the outputs together
    juce::String error; // the album's one line when it was not delivered
};
} // namespace vantor::render
