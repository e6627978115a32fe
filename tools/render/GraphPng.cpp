#include "GraphPng.h"

namespace vantor::render
{
EditorGraph::EditorGraph(VantorAudioProcessor& processor)
    : editor(std::make_unique<VantorAudioProcessorEditor>(processor))
{
    for (auto* child : editor->getChildren())
        if (auto* g = dynamic_cast<GraphComponent*>(child))
            graph = g;
}

EditorGraph::~EditorGraph() = default;

void EditorGraph::advance(int numSamples, double sampleRate)
{
    // The graph's own timer never fires here (no message loop runs), so it
    // is stepped at its interval in audio time instead.
    const double samplesPerTick = GraphComponent::tickIntervalMs / 1000.0 * sampleRate;
    samplesSinceTick += numSamples;
    while (graph != nullptr && samplesSinceTick >= samplesPerTick)
    {
        graph->timerCallback();
        samplesSinceTick -= samplesPerTick;
    }
}

bool EditorGraph::writePng(juce::OutputStream& png)
{
    if (graph != nullptr)
        graph->timerCallback(); // the newest points

    const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    juce::PNGImageFormat format;
    return format.writeImageToStream(image, png);
}
} // namespace vantor::render
