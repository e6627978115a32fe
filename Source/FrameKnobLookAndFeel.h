#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Draws a rotary knob by copying one frame out of a vertical filmstrip (frame
// 0 at the top is the minimum, the last frame the maximum). Everything else
// about the slider keeps the default V4 look.
class FrameKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // The image data is not copied and must outlive this object.
    FrameKnobLookAndFeel(const void* imageData, size_t imageSize, int numFrames);
    ~FrameKnobLookAndFeel() override;

    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                          float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                          juce::Slider& slider) override;

private:
    juce::Image filmstrip;
    int numFrames;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FrameKnobLookAndFeel)
};
