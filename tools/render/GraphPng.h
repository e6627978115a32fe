#pragma once

#include "PluginEditor.h"

#include <memory>

namespace vantor::render
{
// The plug-in's own window, watching a render the way it watches playback:
// its history graph is ticked every 33 ms of processed audio, so the traces,
// peak holds and crest readouts end as the open editor would show them. Like
// any editor it must live on JUCE's message thread: renders that draw one run
// there.
class EditorGraph
{
public:
    explicit EditorGraph(VantorAudioProcessor& processor);
    ~EditorGraph();

    // After each processed block.
    void advance(int numSamples, double sampleRate);

    // Draws the whole window, headless, as a PNG image.
    bool writePng(juce::OutputStream& png);

private:
    std::unique_ptr<VantorAudioProcessorEditor> editor;
    GraphComponent* graph = nullptr;
    double samplesSinceTick = 0.0;
};
} // namespace vantor::render
