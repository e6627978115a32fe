#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The transport that vantor-render, vantor-host, the tests, the fuzzers and
// the benchmarks show a processor: playing or stopped, at a sample position
// its driver advances per block. With hasPosition false it answers as a host that gives
// no position at all.
struct Transport : juce::AudioPlayHead
{
    bool playing = true;
    bool hasPosition = true;
    juce::int64 position = 0;
    double rate = 48000.0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};
        PositionInfo info;
        info.setIsPlaying(playing);
        info.setTimeInSamples(position);
        info.setTimeInSeconds((double) position / rate);
        info.setBpm(120.0);
        return info;
    }
};
