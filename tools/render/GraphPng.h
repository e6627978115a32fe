#pragma once

#include "PluginProcessor.h"

namespace vantor::render
{
// The peak holds the plug-in window would show had it watched the whole
// render.
struct GraphReadouts
{
    float peakLowLevelGainDb = 0.0f;
    float peakReductionDb = 0.0f;
};

// Writes a PNG of what the plug-in shows after processing: the six-second
// history (input level, low-level boost, gain reduction) with its peak and
// crest-factor readouts, drawn headless on a plain dark background. This is
// the one place to switch to a snapshot of the real editor once it exists.
bool renderGraphPng(VantorAudioProcessor& processor, const GraphReadouts& readouts, const juce::File& png,
                    juce::String& error);
} // namespace vantor::render
