#pragma once

#include "PluginProcessor.h"
#include "StateXml.h"
#include "../tools/shared/Transport.h"

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>


// Sets a parameter from a value in its own units, as host automation would.
inline void setParam(VantorAudioProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter(id);
    param->setValueNotifyingHost(param->convertTo0to1(value));
}

inline float rawParam(VantorAudioProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue(id)->load();
}

// A stereo buffer of n samples; fill(channel, index) gives each value.
inline juce::AudioBuffer<float> makeBuffer(int channels, int n, const std::function<float(int, int)>& fill)
{
    juce::AudioBuffer<float> b(channels, n);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < n; ++i)
            b.setSample(ch, i, fill(ch, i));
    return b;
}

inline float sine(double amplitude, double frequency, double rate, int i, double phase = 0.0)
{
    return (float) (amplitude * std::sin(2.0 * juce::MathConstants<double>::pi * frequency * i / rate + phase));
}

// Runs the whole buffer through the processor in blocks of blockSize.
inline void processInBlocks(VantorAudioProcessor& p, juce::AudioBuffer<float>& audio, int blockSize)
{
    juce::MidiBuffer midi;
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const int n = std::min(blockSize, audio.getNumSamples() - start);
        juce::AudioBuffer<float> block(audio.getArrayOfWritePointers(), audio.getNumChannels(), start, n);
        p.processBlock(block, midi);
    }
}

inline float dbToGain(float db) { return std::pow(10.0f, db * 0.05f); }

// A state block in JUCE's binary framing around xml, as the plug-in saves
// one: the magic number, the text's length, the text and a zero byte. A
// declaredLength writes that length instead, true or not.
inline juce::MemoryBlock stateBlockOf(const std::string& xml, std::optional<int> declaredLength = {})
{
    juce::MemoryOutputStream out;
    out.writeInt((int) stateBlockMagic);
    out.writeInt(declaredLength.value_or((int) xml.size()));
    out.write(xml.data(), xml.size());
    out.writeByte(0);
    return out.getMemoryBlock();
}
