#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdlib>
#include <functional>

// Paints a component and its children the way its parent would, into a
// transparent image of the component's size.
inline juce::Image renderComponent(juce::Component& c)
{
    juce::Image image(juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g(image);
    c.paintEntireComponent(g, true);
    return image;
}

// A mouse event at a position in the component's own coordinates, as the
// framework would deliver it.
inline juce::MouseEvent mouseEventAt(juce::Component& c, juce::Point<float> position, int numberOfClicks = 1,
                                     juce::Point<float> mouseDownPosition = {})
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position,
                            juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f,
                            0.0f, &c, &c, now, mouseDownPosition, now, numberOfClicks, false);
}

inline bool closeTo(juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance
           && std::abs(a.getBlue() - b.getBlue()) <= tolerance && std::abs(a.getAlpha() - b.getAlpha()) <= tolerance;
}

// Image::getPixelAt gives colours already un-premultiplied.
inline int countPixels(const juce::Image& image, juce::Rectangle<int> area,
                       const std::function<bool(juce::Colour)>& matches)
{
    int count = 0;
    area = area.getIntersection(image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (matches(image.getPixelAt(x, y)))
                ++count;
    return count;
}

// Pixels that differ between two images of the same size, inside an area.
inline int countDifferences(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int count = 0;
    area = area.getIntersection(a.getBounds()).getIntersection(b.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt(x, y).getARGB() != b.getPixelAt(x, y).getARGB())
                ++count;
    return count;
}

inline juce::MemoryBlock encodePng(const juce::Image& image)
{
    juce::MemoryBlock data;
    juce::MemoryOutputStream out(data, false);
    juce::PNGImageFormat().writeImageToStream(image, out);
    out.flush();
    return data;
}

// What the host would hear from the processor: value changes and gestures.
struct HostRecorder : juce::AudioProcessorListener
{
    explicit HostRecorder(juce::AudioProcessor& p) : processor(p) { processor.addListener(this); }
    ~HostRecorder() override { processor.removeListener(this); }

    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
    {
        ++changes;
        lastChangedIndex = index;
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int) override { ++gestureBegins; }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int) override { ++gestureEnds; }

    void reset() { changes = gestureBegins = gestureEnds = 0; }

    juce::AudioProcessor& processor;
    int changes = 0;
    int gestureBegins = 0;
    int gestureEnds = 0;
    int lastChangedIndex = -1;
};

// Which option of a text switch a user sees highlighted: 0 or 1 when exactly
// one half has gold lettering and the other half dimmed white lettering (at
// most alpha 0x8C), -1 otherwise.
inline int shownSelection(juce::Component& textSwitch)
{
    const auto isGold = [](juce::Colour c) {
        return c.getAlpha() > 200 && closeTo(c.withAlpha((juce::uint8) 255), juce::Colour(0xFFF7D216), 10);
    };
    const auto isDimWhite = [](juce::Colour c) {
        return c.getAlpha() > 40 && c.getAlpha() <= 0x8C + 2 && c.getRed() > 240 && c.getGreen() > 240
               && c.getBlue() > 240;
    };
    const auto image = renderComponent(textSwitch);
    const auto top = textSwitch.getLocalBounds().withHeight(textSwitch.getHeight() / 2);
    const auto bottom = textSwitch.getLocalBounds().withTrimmedTop(textSwitch.getHeight() / 2);
    const bool topGold = countPixels(image, top, isGold) > 20;
    const bool bottomGold = countPixels(image, bottom, isGold) > 20;
    const bool topDim = countPixels(image, top, isDimWhite) > 20;
    const bool bottomDim = countPixels(image, bottom, isDimWhite) > 20;
    if (topGold && ! bottomGold && bottomDim && ! topDim)
        return 0;
    if (bottomGold && ! topGold && topDim && ! bottomDim)
        return 1;
    return -1;
}
