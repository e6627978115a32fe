#pragma once

#include "EditorLayout.h"
#include "FrameKnobLookAndFeel.h"
#include "GraphComponent.h"
#include "PluginProcessor.h"

#include <functional>
#include <memory>

// Two options stacked in one rectangle; releasing the mouse over a half picks
// that option. The skin under it draws the box and the dividing line.
class TextSwitch : public juce::Component
{
public:
    TextSwitch(const juce::String& topText, const juce::String& bottomText);
    ~TextSwitch() override;

    // Shows a selection (0 = top, 1 = bottom) and reports it through onChange
    // when it differs from the current one.
    void setSelected(int newSelection);

    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;

    std::function<void(int)> onChange;

private:
    juce::String topText;
    juce::String bottomText;
    juce::Colour activeColour { 0xFFF7D216 };
    juce::Colour inactiveColour { 0x8CFFFFFF };
    int selected = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TextSwitch)
};

// The fixed 900 x 600 plug-in window: the skin, seven filmstrip knobs, the two
// switches, the history graph and the version label, each bound to its
// parameter so that window gestures and host automation meet in one place.
class VantorAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    // The one-argument form paints the embedded skin. The other takes any PNG
    // data as the skin; data that does not decode leaves a flat background
    // under fully working controls.
    explicit VantorAudioProcessorEditor(VantorAudioProcessor& p);
    VantorAudioProcessorEditor(VantorAudioProcessor& p, const void* skinData, size_t skinSize);
    ~VantorAudioProcessorEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    // The large knobs have no text box: they letter their value in the
    // filmstrip instead. A box shows the value with the parameter's unit.
    enum class TextBox
    {
        none,
        editable,
        readOnly
    };
    void setUpKnob(juce::Slider& knob, FrameKnobLookAndFeel& lookAndFeel, const ParameterInfo& parameter,
                   std::unique_ptr<SliderAttachment>& attachment, TextBox textBox);
    void setUpSwitch(TextSwitch& textSwitch, const char* parameterId,
                     std::unique_ptr<juce::ParameterAttachment>& attachment);

    VantorAudioProcessor& audioProcessor;
    juce::Image skinImage;

    // Declared before the knobs, so that the knobs, destroyed first, never
    // point at a look-and-feel that is gone.
    std::unique_ptr<FrameKnobLookAndFeel> limiterGainLookAndFeel;
    std::unique_ptr<FrameKnobLookAndFeel> lowThresholdLookAndFeel;
    std::unique_ptr<FrameKnobLookAndFeel> gainRangeLookAndFeel;
    std::unique_ptr<FrameKnobLookAndFeel> attackLookAndFeel;
    std::unique_ptr<FrameKnobLookAndFeel> releaseLookAndFeel;
    std::unique_ptr<FrameKnobLookAndFeel> ceilingLookAndFeel;

    juce::Slider limiterGainKnob;
    juce::Slider lowThresholdKnob;
    GraphComponent historyGraph;
    juce::Slider gainRangeKnob;
    juce::Slider attackKnob;
    juce::Slider lowReleaseKnob;
    juce::Slider limiterReleaseKnob;
    juce::Slider ceilingKnob;
    TextSwitch modeSwitch { "TRUE PEAK", "SOFT CLIP" };
    TextSwitch lookaheadSwitch { "ON", "OFF" };
    juce::Label versionLabel;

    std::unique_ptr<SliderAttachment> limiterGainAttachment;
    std::unique_ptr<SliderAttachment> lowThresholdAttachment;
    std::unique_ptr<SliderAttachment> gainRangeAttachment;
    std::unique_ptr<SliderAttachment> attackAttachment;
    std::unique_ptr<SliderAttachment> lowReleaseAttachment;
    std::unique_ptr<SliderAttachment> limiterReleaseAttachment;
    std::unique_ptr<SliderAttachment> ceilingAttachment;
    std::unique_ptr<juce::ParameterAttachment> modeAttachment;
    std::unique_ptr<juce::ParameterAttachment> lookaheadAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VantorAudioProcessorEditor)
};
