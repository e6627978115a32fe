#include "DecodedLevels.h"

#include "TruePeakMeter.h"

#include <ebur128.h>

namespace vantor::render
{
bool measureDecoded(const juce::File& file, DecodedLevels& decoded, juce::String& error)
{
    InputFile input;
    if (! openInput(file, input, error))
        return false;
    auto& reader = *input.reader;
    const int channels = (int) reader.numChannels;
    auto* state = ebur128_init((unsigned) channels, (unsigned long) reader.sampleRate,
                               EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK);
    if (state == nullptr)
    {
        error = "loudness cannot be measured at " + juce::String(reader.sampleRate) + " Hz";
        return false;
    }
    decoded.loudness.reset(state, [](ebur128_state* s) { ebur128_destroy(&s); });
    TruePeakMeter truePeak(channels);

    constexpr int blockSize = 1 << 14;
    juce::AudioBuffer<float> block(channels, blockSize);
    std::vector<float> interleaved((size_t) (blockSize * channels));
    for (juce::int64 at = 0; at < reader.lengthInSamples; at += blockSize)
    {
        const int n = (int) std::min<juce::int64>(blockSize, reader.lengthInSamples - at);
        if (! reader.read(&block, 0, n, at, true, true))
        {
            error = "cannot be decoded again after writing";
            return false;
        }
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                interleaved[(size_t) (i * channels + ch)] = block.getSample(ch, i);
        ebur128_add_frames_float(state, interleaved.data(), (size_t) n);
        truePeak.add(block.getArrayOfReadPointers(), n);
    }

    auto decibels = [](double linear) { return linear > 0.0 ? 20.0 * std::log10(linear) : -HUGE_VAL; };
    double samplePeak = 0.0, libebur128Peak = 0.0;
    for (int ch = 0; ch < channels; ++ch)
    {
        double v = 0.0;
        if (ebur128_sample_peak(state, (unsigned) ch, &v) == EBUR128_SUCCESS)
            samplePeak = std::max(samplePeak, v);
        if (ebur128_true_peak(state, (unsigned) ch, &v) == EBUR128_SUCCESS)
            libebur128Peak = std::max(libebur128Peak, v);
    }
    auto& m = decoded.levels;
    m.samplePeakDb = decibels(samplePeak);
    m.truePeakDb = truePeak.truePeakDb();
    if (ebur128_loudness_global(state, &m.loudnessLufs) != EBUR128_SUCCESS)
        m.loudnessLufs = -HUGE_VAL;
    if (ebur128_loudness_range(state, &m.loudnessRangeLu) != EBUR128_SUCCESS)
        m.loudnessRangeLu = 0.0;
    decoded.libebur128TruePeakDb = decibels(libebur128Peak);
    decoded.numSamples = reader.lengthInSamples;
    decoded.sampleRate = reader.sampleRate;
    return true;
}

double jointLoudness(const std::vector<const DecodedLevels*>& files)
{
    std::vector<ebur128_state*> states;
    for (const auto* file : files)
        states.push_back(file->loudness.get());
    double lufs = -HUGE_VAL;
    if (states.empty() || ebur128_loudness_global_multiple(states.data(), states.size(), &lufs) != EBUR128_SUCCESS)
        return -HUGE_VAL;
    return lufs;
}
} // namespace vantor::render
