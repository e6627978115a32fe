// The render's timeline picture: where the waveforms, the over-limit marks,
// the loudness traces and the telemetry land in it, for files from ten
// samples to an hour at 768 kHz.
#include "Timeline.h"

#include "EditorLayout.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <functional>

using vantor::render::Timeline;

namespace
{
constexpr double rate = 48000.0;

// Feeds both signals in blocks of an awkward size, as a render would.
void feed(Timeline& timeline, const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output)
{
    constexpr int block = 1000;
    for (int start = 0; start < input.getNumSamples(); start += block)
    {
        const int n = std::min(block, input.getNumSamples() - start);
        timeline.addInput(input, start, n);
        timeline.addOutput(output, start, n);
    }
}

juce::AudioBuffer<float> signal(int channels, int numSamples, const std::function<float(double)>& amplitudeAt)
{
    juce::AudioBuffer<float> audio(channels, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / rate;
        const float x = amplitudeAt(t) * (float) std::sin(2.0 * juce::MathConstants<double>::pi * 1000.0 * t);
        for (int ch = 0; ch < channels; ++ch)
            audio.setSample(ch, i, x);
    }
    return audio;
}

int xOfSeconds(double t, juce::int64 numSamples)
{
    return Timeline::plotLeft + Timeline::columnOf((juce::int64) (t * rate), numSamples);
}

// The waveform lane's row for a positive amplitude.
int yOfAmplitude(float amplitude)
{
    const auto& plot = Timeline::waveformPlot;
    return juce::roundToInt((float) plot.getCentreY() - amplitude * ((float) plot.getHeight() / 2.0f - 1.0f));
}

bool isOverLimitRed(juce::Colour c)
{
    return c.getRed() > 200 && c.getGreen() < 100 && c.getBlue() < 130;
}

bool isYellow(juce::Colour c)
{
    return c.getRed() > 200 && c.getGreen() > 200 && c.getBlue() < 80;
}

bool isBoostRed(juce::Colour c)
{
    return c.getRed() > 200 && c.getGreen() < 40 && c.getBlue() < 40;
}

// The input's blue or the output's white: not the dark plot, its grid or the
// target's green line.
bool isTrace(juce::Colour c)
{
    const bool blue = c.getBlue() > 180 && c.getRed() < 80;
    const bool white = c.getRed() > 180 && c.getGreen() > 180 && c.getBlue() > 180;
    return blue || white;
}

int countPixels(const juce::Image& image, juce::Rectangle<int> area, const std::function<bool(juce::Colour)>& is)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += is(image.getPixelAt(x, y)) ? 1 : 0;
    return count;
}

Timeline::Marks marks(std::optional<double> maxTruePeak = -1.0)
{
    return { "song.wav", { "Output -9.8 LUFS", "1.2 dBTP" }, -0.1f, -14.0, maxTruePeak };
}
} // namespace

// 20 s of a quiet tone; the output alone has a full-scale burst from 8 s to
// 10 s, with the limiter working on it and the low-level stage lifting the
// first four seconds.
TEST(Timeline, BurstLandsInItsColumnsInEveryLane)
{
    const int length = (int) (20 * rate);
    const auto quiet = [](double) { return 0.1f; };
    const auto burst = [](double t) { return t >= 8.0 && t < 10.0 ? 0.99f : 0.1f; };
    Timeline timeline(2, rate, length);
    feed(timeline, signal(2, length, quiet), signal(2, length, burst));
    for (int i = 0; i < 20 * HistoryTrack::pointsPerSecond; ++i)
    {
        const double t = i / (double) HistoryTrack::pointsPerSecond;
        timeline.addTelemetryPoint(t >= 8.0 && t < 10.0 ? 6.0f : 0.0f, t < 4.0 ? 3.0f : 0.0f);
    }
    const auto image = timeline.draw(marks());
    ASSERT_EQ(image.getWidth(), Timeline::imageWidth);
    ASSERT_EQ(image.getHeight(), Timeline::imageHeight);

    // The over-limit strip covers the burst and nothing more than the true-peak
    // filter's few samples around it.
    const int stripY = Timeline::waveformPlot.getY() + 2;
    const int burstStart = xOfSeconds(8.0, length), burstEnd = xOfSeconds(10.0, length);
    for (int x = Timeline::plotLeft; x < Timeline::plotLeft + Timeline::plotColumns; ++x)
    {
        const bool inside = x > burstStart && x < burstEnd - 1, outside = x < burstStart - 1 || x > burstEnd + 1;
        if (inside || outside)
        {
            EXPECT_EQ(isOverLimitRed(image.getPixelAt(x, stripY)), inside) << "x " << x;
        }
    }

    // The envelope reaches 0.7 only in the burst; both signals fill the
    // middle everywhere.
    for (const auto& [seconds, amplitude, drawn] : std::vector<std::tuple<double, float, bool>> {
             { 9.0, 0.7f, true }, { 3.0, 0.7f, false }, { 15.0, 0.7f, false }, { 3.0, 0.05f, true }, { 15.0, 0.05f, true } })
        EXPECT_EQ(image.getPixelAt(xOfSeconds(seconds, length), yOfAmplitude(amplitude)).getBrightness() > 0.3f, drawn)
            << seconds << " s, amplitude " << amplitude;

    // Gain reduction hangs below the middle only over the burst; the boost
    // rises above it only in the first four seconds.
    const auto& lane = Timeline::dynamicsPlot;
    const auto lowerHalf = [&](double from, double to) {
        return juce::Rectangle<int>::leftTopRightBottom(xOfSeconds(from, length), lane.getCentreY() + 3,
                                                        xOfSeconds(to, length), lane.getBottom());
    };
    const auto upperHalf = [&](double from, double to) {
        return juce::Rectangle<int>::leftTopRightBottom(xOfSeconds(from, length), lane.getY(), xOfSeconds(to, length),
                                                        lane.getCentreY() - 3);
    };
    EXPECT_GT(countPixels(image, lowerHalf(8.2, 9.8), isYellow), 100);
    EXPECT_EQ(countPixels(image, lowerHalf(0.0, 7.8), isYellow), 0);
    EXPECT_EQ(countPixels(image, lowerHalf(10.2, 20.0), isYellow), 0);
    EXPECT_GT(countPixels(image, upperHalf(0.2, 3.8), isBoostRed), 100);
    EXPECT_EQ(countPixels(image, upperHalf(4.2, 20.0), isBoostRed), 0);
}

// The limit is the true-peak limit when one is given, else the ceiling; and
// silence has no loudness to draw.
TEST(Timeline, OverLimitMarksFollowTheLimitAndSilenceDrawsNoLoudness)
{
    struct Case
    {
        const char* name;
        float amplitude;
        std::optional<double> maxTruePeak;
        bool overLimit, loudnessDrawn;
    };
    const Case cases[] = {
        { "between the true-peak limit and the ceiling", 0.95f, -1.0, true, true },
        { "the same level with the ceiling as the limit", 0.95f, std::nullopt, false, true },
        { "above the ceiling", 1.0f, std::nullopt, true, true },
        { "silence", 0.0f, -1.0, false, false },
    };
    const int length = (int) (5 * rate);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto audio = signal(1, length, [&](double) { return c.amplitude; });
        Timeline timeline(1, rate, length);
        feed(timeline, audio, audio);
        const auto image = timeline.draw(marks(c.maxTruePeak));

        EXPECT_EQ(countPixels(image, Timeline::waveformPlot.withHeight(3).translated(0, 1), isOverLimitRed) > 0,
                  c.overLimit);
        // The target's dashed line is green, not a trace.
        EXPECT_EQ(countPixels(image, Timeline::loudnessPlot, isTrace) > 0, c.loudnessDrawn);
    }
}

TEST(Timeline, ColumnsSpanTheWholeFileWithoutOverflow)
{
    const juce::int64 hourAt768k = 3600LL * 768000;
    struct Case
    {
        juce::int64 sample, numSamples;
        int column;
    };
    const Case cases[] = {
        { 0, hourAt768k, 0 },
        { hourAt768k / 2, hourAt768k, Timeline::plotColumns / 2 },
        { hourAt768k - 1, hourAt768k, Timeline::plotColumns - 1 },
        { 9, 10, 9 * Timeline::plotColumns / 10 },
        { 0, 0, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Timeline::columnOf(c.sample, c.numSamples), c.column) << c.sample << " of " << c.numSamples;
}

// Lengths and rates at the edges, more audio and telemetry than the file
// holds: each still gives a whole picture, and a file shorter than the plot
// spreads over all of it.
TEST(Timeline, AnyLengthAndRateGivesAWholePicture)
{
    struct Case
    {
        const char* name;
        int channels;
        double sampleRate;
        juce::int64 length;
        int fed;
        bool firstColumnDrawn, lastColumnDrawn;
    };
    const Case cases[] = {
        { "ten samples", 1, 8000.0, 10, 10, true, true },
        { "an empty file", 2, 44100.0, 0, 100, false, false },
        { "a second at 768 kHz", 2, 768000.0, 768000, 768000, true, true },
        { "the first second of an hour at 768 kHz", 2, 768000.0, 3600LL * 768000, 768000, true, false },
        { "more audio than the file", 2, 8000.0, 4000, 8000, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::AudioBuffer<float> audio(c.channels, c.fed);
        for (int ch = 0; ch < c.channels; ++ch)
            juce::FloatVectorOperations::fill(audio.getWritePointer(ch), 0.5f, c.fed);
        Timeline timeline(c.channels, c.sampleRate, c.length);
        timeline.addInput(audio, 0, c.fed);
        timeline.addOutput(audio, 0, c.fed);
        for (int i = 0; i < 600; ++i)
            timeline.addTelemetryPoint(1.0f, 1.0f);

        const auto image = timeline.draw(marks());
        ASSERT_EQ(image.getWidth(), Timeline::imageWidth);
        ASSERT_EQ(image.getHeight(), Timeline::imageHeight);
        // Between the limit lines and the middle, where only the waveform draws.
        const auto waveformIn = [&](int x) {
            return countPixels(image, juce::Rectangle<int>::leftTopRightBottom(x, yOfAmplitude(0.8f), x + 1, yOfAmplitude(0.2f)),
                               [](juce::Colour p) { return p.getBrightness() > 0.3f; })
                   > 0;
        };
        EXPECT_EQ(waveformIn(Timeline::plotLeft), c.firstColumnDrawn);
        EXPECT_EQ(waveformIn(Timeline::plotLeft + Timeline::plotColumns - 1), c.lastColumnDrawn);
    }
}
