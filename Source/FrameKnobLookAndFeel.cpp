#include "FrameKnobLookAndFeel.h"

#include <cmath>

FrameKnobLookAndFeel::FrameKnobLookAndFeel(const void* imageData, size_t imageSize, int frames)
    : filmstrip(juce::ImageCache::getFromMemory(imageData, (int) imageSize)),
      numFrames(juce::jmax(1, frames))
{
}

FrameKnobLookAndFeel::~FrameKnobLookAndFeel() = default;

void FrameKnobLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                                            float sliderPosProportional, float, float, juce::Slider&)
{
    if (! filmstrip.isValid())
        return;

    const int lastFrame = numFrames - 1;
    const int index = juce::jlimit(0, lastFrame, (int) std::round(sliderPosProportional * (float) lastFrame));

    // Row bounds are rounded separately so strips whose height is not a
    // multiple of the frame count still tile without gaps.
    const float frameHeight = (float) filmstrip.getHeight() / (float) numFrames;
    const int top = (int) std::round((float) index * frameHeight);
    const int bottom = (int) std::round((float) (index + 1) * frameHeight);

    g.drawImage(filmstrip, x, y, width, height, 0, top, filmstrip.getWidth(), bottom - top);
}
