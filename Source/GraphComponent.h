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
    GraphComponent(InputMeter& inputMeter, LowLevelStage& lowLevelStage, Limiter& limiter,
                   CrestFactorMeter& crestFactorMeter);
    ~GraphComponent() override;

    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void timerCallback() override;

private:
    using History = std::array<float, HistoryTrack::numPoints>;

    InputMeter& inputMeter;
    LowLevelStage& lowLevelStage;
    Limiter& limiter;
    CrestFactorMeter& crestFactorMeter;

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
