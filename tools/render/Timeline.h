#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <ebur128.h>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace vantor::render
{
// One picture of a whole render, to look at before sending a master: the
// input and output waveforms, their short-term loudness, the limiter's gain
// reduction and the low-level boost, and where the output's true peak passes
// the limit. It keeps one summary per pixel column while the file renders, so
// its memory follows the picture, not the file's length.
class Timeline
{
public:
    static constexpr int imageWidth = 1600;
    static constexpr int imageHeight = 900;
    // The lanes share their pixel columns: column c of each is at x =
    // plotLeft + c.
    static constexpr int plotLeft = 72;
    static constexpr int plotColumns = 1506;
    static inline const juce::Rectangle<int> waveformPlot { plotLeft, 110, plotColumns, 330 };
    static inline const juce::Rectangle<int> loudnessPlot { plotLeft, 470, plotColumns, 200 };
    static inline const juce::Rectangle<int> dynamicsPlot { plotLeft, 700, plotColumns, 150 };

    // numSamples: the whole file's length per channel. Anything added beyond
    // it is ignored.
    Timeline(int numChannels, double sampleRate, juce::int64 numSamples);

    // Each in order over the whole file, in blocks of any size; the output
    // lines up with the input sample for sample.
    void addInput(const juce::AudioBuffer<float>& audio, int start, int numSamples);
    void addOutput(const juce::AudioBuffer<float>& audio, int start, int numSamples);

    // One per 1/60 s of processed audio, in order, as the processor publishes
    // them; both are 0 dB or more.
    void addTelemetryPoint(float gainReductionDb, float lowLevelBoostDb);

    struct Marks
    {
        juce::String title;        // the file's name
        juce::StringArray figures; // the report's key figures, one short text each
        float ceilingDb = 0.0f;
        std::optional<double> targetLufs;
        // The true-peak limit; without one the ceiling is the limit.
        std::optional<double> maxTruePeakDbtp;
    };

    // Draws the picture, imageWidth x imageHeight, without a display or the
    // message thread. JUCE does not guard its font caches against two threads
    // drawing text at once, so timelines draw one at a time; other text
    // drawing (an EditorGraph) must not run meanwhile.
    juce::Image draw(const Marks& marks) const;

    // The plot column a sample falls in; a file shorter than the plot spreads
    // each sample over several columns, the first of which this gives.
    static int columnOf(juce::int64 sample, juce::int64 numSamples);

private:
    struct Envelope
    {
        float low = INFINITY, high = -INFINITY;
        bool isEmpty() const { return low > high; }
    };

    struct Column
    {
        Envelope input, output;
        double outputTruePeak = 0.0; // linear
        // Short-term loudness where it was measured (at column ends at least
        // 100 ms apart); -inf for silence.
        std::optional<double> inputLufs, outputLufs;
        int telemetryPoints = 0;
        float maxGainReductionDb = 0.0f, maxLowLevelBoostDb = 0.0f;
    };

    struct MeterDeleter
    {
        void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
    };

    // What one signal, input or output, has been fed so far.
    struct Track
    {
        std::unique_ptr<ebur128_state, MeterDeleter> meter;
        juce::int64 position = 0;
        juce::int64 nextLoudnessAt = 0;
        std::vector<float> interleaved;
    };

    void add(Track& track, bool isOutput, const juce::AudioBuffer<float>& audio, int start, int numSamples);

    // The parts of the picture, in the order draw() paints them.
    void drawHeader(juce::Graphics& g, const Marks& marks) const;
    void drawTimeGrid(juce::Graphics& g) const;
    void drawWaveformLane(juce::Graphics& g, const Marks& marks) const;
    void drawLoudnessLane(juce::Graphics& g, const Marks& marks) const;
    void drawDynamicsLane(juce::Graphics& g) const;

    juce::int64 firstSampleOf(int column) const;
    // The column whose samples a column shows: itself, or for a file shorter
    // than the plot, the one its sample's data went to.
    const Column& shownColumn(int column) const;

    int numChannels;
    double sampleRate;
    juce::int64 length;
    Track input, output;
    juce::int64 telemetryPoints = 0;
    std::vector<Column> columns;
};
} // namespace vantor::render
