#pragma once

#include "AudioFiles.h"
#include "LoudnessSearch.h"
#include "Settings.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>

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

// --target-lufs and --max-true-peak: the renderer chooses the input gain,
// the ceiling (where the user set neither) and a trim; the processing itself
// is the plug-in's.
struct DeliveryGoal
{
    std::optional<double> targetLufs; // none: the loudest within the limit
    double maxTruePeakDb = -1.0;
};

// What the search chose and how it went.
struct Delivery
{
    DeliveryGoal goal;
    LoudnessChoice choice;
};

struct RenderRequest
{
    juce::File input;
    juce::File output;
    juce::File graph; // no graph when it is the default File()
    juce::File timeline; // no timeline when it is the default File()
    ProcessorSettings settings;
    bool compensateLatency = true;
    std::optional<SampleFormat> samples; // none keeps the input's where the output can hold it
    bool dither = true;
    std::optional<DeliveryGoal> delivery;
};

struct RenderResult
{
    juce::String error; // "file: problem"; empty when the render succeeded

    juce::String inputDescription, outputDescription;
    juce::String formatNote; // why the output's samples differ from the input's
    int numChannels = 0;
    double sampleRate = 0.0;
    juce::int64 numSamples = 0;
    LevelMeasurement input, output;

    // As the processor's crest-factor meter published them at the end;
    // CrestFactorMeter::noValue when it had none.
    float momentaryCrestDb = CrestFactorMeter::noValue;
    float integratedCrestDb = CrestFactorMeter::noValue;

    // Over every history point the processor wrote (one per 1/60 s).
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

    std::optional<Delivery> delivery;

    int latencySamples = 0;
    bool latencyCompensated = true;
    bool dithered = false;
    double wallSeconds = 0.0;

    bool succeeded() const { return error.isEmpty(); }
    double realTimeMultiple() const
    {
        return wallSeconds > 0.0 && sampleRate > 0.0 ? (double) numSamples / sampleRate / wallSeconds : 0.0;
    }
};

// How paths appear in messages and reports: relative below the working
// folder, absolute elsewhere.
juce::String displayPath(const juce::File& file);

// Runs the processor over one file, transport playing throughout, and writes
// the output (and the graph) through temporary files that replace the
// targets only when everything succeeded. progress, when given, goes from 0
// to 1.
// With a delivery goal the file is searched first (analysis passes that
// write nothing) and written only when the goal can be met.
RenderResult renderFile(const RenderRequest& request, std::atomic<float>* progress = nullptr);

// --album: one choice of settings for every file, on their joint loudness;
// each file's true peak stays within the limit. Nothing is written when the
// goal cannot be met. albumError is set when the search itself failed.
struct AlbumResult
{
    std::vector<RenderResult> files;
    std::optional<Delivery> delivery;
    double albumLoudnessLufs = -HUGE_VAL; // of the outputs together
    juce::String error;
};
AlbumResult renderAlbum(const std::vector<RenderRequest>& requests, int parallelJobs);

// The settings a search chose, on top of the request's own, for a preset.
ProcessorSettings chosenSettings(const ProcessorSettings& base, const LoudnessSettings& chosen);
} // namespace vantor::render
