#pragma once

#include "PluginProcessor.h"

#include <array>

// The six-second scrolling history of the input level, the low-level boost and
// the limiter's gain reduction, with two peak holds and the crest-factor
// readouts. Grid, scales and legend belong to the skin behind it; this draws
// only traces and texts. It polls the engine's telemetry on its own timer.
class GraphComponent : public juce::Component, public juce::Timer
{
public:
    // How often the graph polls the telemetry and repaints, and how many of
    // those ticks the crest readouts stand still for (about a second).
    static constexpr int tickIntervalMs = 33;
    static constexpr int ticksPerCrestRefresh = 30;

    explicit GraphComponent(Telemetry telemetry);
    ~GraphComponent() override;

    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void timerCallback() override;

private:
    using History = std::array<float, HistoryTrack::numPoints>;

    Telemetry telemetry;

    History inputHistory {};
    History lowLevelHistory {};
    History reductionHistory {};

    float peakLowLevelGainDb = 0.0f;
    float peakReductionDb = 0.0f;
    juce::String peakLowLevelText { "0.0dB" };
    juce::String peakReductionText { "0.0dB" };

    int tickCount = 0;
    juce::String integratedText { "Crest Factor: I ~dB" };
    juce::String momentaryText { "M ~dB" };
    juce::Colour integratedColour { 0xFFFFFFFF };
    juce::Colour momentaryColour { 0xFFFFFFFF };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(GraphComponent)
};
