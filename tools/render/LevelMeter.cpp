/*
 * Each block goes to two separate meters: libebur128, which takes interleaved float frames, for
 * integrated loudness, loudness range and, when measured asDecoded, its own true peak; and
 * TruePeakMeter for the true peak, with the sample peak taken from the same planar samples.
 * result() reads both. The Measures value chosen at construction sets libebur128's mode, and so
 * which of its readings can succeed.
 */
#include "LevelMeter.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>

namespace vantor::render
{
namespace
{
double decibels(double linear)
{
    return linear > 0.0 ? 20.0 * std::log10(linear) : -HUGE_VAL;
}

int modeFor(LevelMeter::Measures measures)
{
    // loudnessAndTruePeak asks libebur128 for integrated loudness only, asDecoded adds loudness
    // range and libebur128's true peak, and everything falls through to the mode after the switch.
    switch (measures)
    {
        case LevelMeter::Measures::loudnessAndTruePeak: return EBUR128_MODE_I;
        case LevelMeter::Measures::asDecoded: return EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK;
        case LevelMeter::Measures::everything: break;
    }
    return EBUR128_MODE_I | EBUR128_MODE_LRA;
}
} // namespace

// state is null when ebur128_init fails; isValid reports that, and the destructor skips
// ebur128_destroy in that case.
LevelMeter::LevelMeter(int channels, double sampleRate, Measures measures)
    : numChannels(channels),
      state(ebur128_init((unsigned) channels, (unsigned long) sampleRate, modeFor(measures))),
      truePeak(channels)
{
}

LevelMeter::~LevelMeter()
{
    if (state != nullptr)
        ebur128_destroy(&state);
}

void LevelMeter::add(const juce::AudioBuffer<float>& audio, int start, int numSamples)
{
    addLoudness(audio, start, numSamples);
    addTruePeak(audio, start, numSamples);
}

void LevelMeter::addLoudness(const juce::AudioBuffer<float>& audio, int start, int numSamples)
{
    // Frame after frame: for stereo, sample i of channel 0 goes to 2i and of channel 1 to 2i+1.
    // The buffer is reused from call to call.
    interleaved.resize((size_t) (numSamples * numChannels));
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* x = audio.getReadPointer(ch, start);
        for (int i = 0; i < numSamples; ++i)
            interleaved[(size_t) (i * numChannels + ch)] = x[i];
    }
    ebur128_add_frames_float(state, interleaved.data(), (size_t) numSamples);
}

// The sample peak is read with the true peak, from the same samples, at far
// less than libebur128's cost for it.
void LevelMeter::addTruePeak(const juce::AudioBuffer<float>& audio, int start, int numSamples)
{
    // Room for two channel pointers; for mono the second stays null.
    const float* channels[2] {};
    for (int ch = 0; ch < numChannels; ++ch)
    {
        channels[ch] = audio.getReadPointer(ch, start);
        const auto range = juce::FloatVectorOperations::findMinAndMax(channels[ch], numSamples);
        // Largest magnitude on either side: a block from -0.9 to 0.5 raises samplePeak to at least
        // 0.9.
        samplePeak = std::max({ samplePeak, -range.getStart(), range.getEnd() });
    }
    truePeak.add(channels, numSamples);
}

// Each step touches only its own half of the meter (libebur128 and the interleaved buffer, or the
// sample and true peaks), which is why the two can run at once. Both read the worker's block from
// its first sample.
std::vector<BlockStep> LevelMeter::steps(BlockStep::Side side, int after)
{
    const auto loudness = [this](juce::AudioBuffer<float>& block, int count, FileProblem&) {
        addLoudness(block, 0, count);
        return true;
    };
    const auto peak = [this](juce::AudioBuffer<float>& block, int count, FileProblem&) {
        addTruePeak(block, 0, count);
        return true;
    };
    return { { side, loudness, after }, { side, peak, after } };
}

LevelMeasurement LevelMeter::result() const
{
    LevelMeasurement m;
    m.samplePeakDb = decibels(samplePeak);
    m.truePeakDb = truePeak.truePeakDb();
    // A reading libebur128 cannot give becomes -inf loudness or a range of 0 LU instead of an
    // error.
    if (ebur128_loudness_global(state, &m.loudnessLufs) != EBUR128_SUCCESS)
        m.loudnessLufs = -HUGE_VAL;
    if (ebur128_loudness_range(state, &m.loudnessRangeLu) != EBUR128_SUCCESS)
        m.loudnessRangeLu = 0.0;
    return m;
}

double LevelMeter::libebur128TruePeakDb() const
{
    // Starting at 0 means that when every channel's call fails, as it does without the true-peak
    // mode, the result is decibels(0), which is -inf.
    double peak = 0.0;
    for (int ch = 0; ch < numChannels; ++ch)
        if (double v = 0.0; ebur128_true_peak(state, (unsigned) ch, &v) == EBUR128_SUCCESS)
            peak = std::max(peak, v);
    return decibels(peak);
}

double LevelMeter::jointLoudness(const std::vector<const LevelMeter*>& meters)
{
    // Every Measures value includes integrated loudness, so any meter's state can be combined; an
    // empty list gives -inf.
    std::vector<ebur128_state*> states;
    for (const auto* meter : meters)
        states.push_back(meter->state);
    double lufs = -HUGE_VAL;
    if (states.empty() || ebur128_loudness_global_multiple(states.data(), states.size(), &lufs) != EBUR128_SUCCESS)
        return -HUGE_VAL;
    return lufs;
}
} // namespace vantor::render
