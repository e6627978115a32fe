/*
 * Opens a written file again as any input is opened, feeds it block by block through a LevelMeter
 * that measures asDecoded, and copies the readings out. The meter itself is kept in the result, so
 * several decoded files can later be measured together as one programme by libebur128's joint
 * integrated loudness.
 */
#include "DecodedLevels.h"

#include <algorithm>

namespace vantor::render
{
bool measureDecoded(const juce::File& file, DecodedLevels& decoded, juce::String& error)
{
    InputFile input;
    if (! openInput(file, input, error))
        return false;
    auto& reader = *input.reader;
    const int channels = (int) reader.numChannels;
    auto meter = std::make_shared<LevelMeter>(channels, reader.sampleRate, LevelMeter::Measures::asDecoded);
    if (! meter->isValid())
    {
        error = "loudness cannot be measured at " + juce::String(reader.sampleRate) + " Hz";
        return false;
    }

    // Blocks of 16384 samples; the last is shorter: 40000 samples are read as 16384, 16384 and
    // 7232.
    constexpr int blockSize = 1 << 14;
    juce::AudioBuffer<float> block(channels, blockSize);
    for (juce::int64 at = 0; at < reader.lengthInSamples; at += blockSize)
    {
        const int n = (int) std::min<juce::int64>(blockSize, reader.lengthInSamples - at);
        if (! reader.read(&block, 0, n, at, true, true))
        {
            error = "cannot be decoded again after writing";
            return false;
        }
        meter->add(block, 0, n);
    }

    decoded.levels = meter->result();
    decoded.libebur128TruePeakDb = meter->libebur128TruePeakDb();
    decoded.numSamples = reader.lengthInSamples;
    decoded.sampleRate = reader.sampleRate;
    // Moved last, after result() and libebur128TruePeakDb() have read from it.
    decoded.meter = std::move(meter);
    return true;
}

double jointLoudness(const std::vector<const DecodedLevels*>& files)
{
    std::vector<const LevelMeter*> meters;
    for (const auto* file : files)
        meters.push_back(file->meter.get());
    return LevelMeter::jointLoudness(meters);
}
} // namespace vantor::render
