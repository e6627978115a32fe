#include "FrameKnobLookAndFeel.h"
#include "GuiTestHelpers.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace
{
// Frame k of a test strip is split into a top colour and a bottom colour that
// both encode k, so a drawn pixel tells which frame it came from and which
// half of it.
juce::Colour topColour(int frame) { return juce::Colour((juce::uint8) frame, 40, 200); }
juce::Colour bottomColour(int frame) { return juce::Colour((juce::uint8) frame, 200, 40); }

// PNG data of a strip, kept for the whole run: the image cache recognises data
// by its address, so a freed block must never be reused for another strip.
const juce::MemoryBlock& stripPng(int numFrames, int frameHeight, int width = 128)
{
    static std::map<std::tuple<int, int, int>, juce::MemoryBlock> strips;
    auto& data = strips[{ numFrames, frameHeight, width }];
    if (data.isEmpty())
    {
        juce::Image strip(juce::Image::ARGB, width, numFrames * frameHeight, true);
        juce::Graphics g(strip);
        for (int k = 0; k < numFrames; ++k)
        {
            g.setColour(topColour(k));
            g.fillRect(0, k * frameHeight, width, frameHeight / 2);
            g.setColour(bottomColour(k));
            g.fillRect(0, k * frameHeight + frameHeight / 2, width, frameHeight - frameHeight / 2);
        }
        data = encodePng(strip);
    }
    return data;
}

std::unique_ptr<FrameKnobLookAndFeel> makeLookAndFeel(int numFrames, int frameHeight = 128)
{
    const auto& png = stripPng(numFrames, frameHeight);
    return std::make_unique<FrameKnobLookAndFeel>(png.getData(), png.getSize(), numFrames);
}

// Draws at a position into an area of a larger transparent image.
juce::Image drawKnob(FrameKnobLookAndFeel& lookAndFeel, float position, juce::Rectangle<int> area,
                     juce::Rectangle<int> imageBounds = { 0, 0, 200, 200 })
{
    juce::Image image(juce::Image::ARGB, imageBounds.getWidth(), imageBounds.getHeight(), true);
    juce::Graphics g(image);
    juce::Slider unused;
    lookAndFeel.drawRotarySlider(g, area.getX(), area.getY(), area.getWidth(), area.getHeight(), position, 0.0f,
                                 1.0f, unused);
    return image;
}

int frameShownAt(const juce::Image& image, int x, int y)
{
    const auto c = image.getPixelAt(x, y);
    return c.getAlpha() == 255 ? c.getRed() : -1;
}
} // namespace

TEST(FrameKnobLookAndFeel, PicksTheNearestFrameToThePosition)
{
    struct Case
    {
        int numFrames;
        float position;
        int frame;
    };
    const Case cases[] = {
        { 128, 0.0f, 0 },    { 128, 1.0f, 127 },   { 128, 0.5f, 64 },     { 128, 0.25f, 32 },
        { 128, 0.499f, 63 }, { 128, 0.501f, 64 },  { 128, -0.3f, 0 },     { 128, 1.4f, 127 },
        { 3, 0.0f, 0 },      { 3, 0.5f, 1 },       { 3, 1.0f, 2 },        { 3, 0.24f, 0 },
        { 3, 0.26f, 1 },     { 3, 0.76f, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.numFrames) + " frames at " + juce::String(c.position));
        auto lookAndFeel = makeLookAndFeel(c.numFrames);
        const auto image = drawKnob(*lookAndFeel, c.position, { 0, 0, 128, 128 });
        EXPECT_EQ(frameShownAt(image, 64, 10), c.frame);
        EXPECT_EQ(image.getPixelAt(64, 120), bottomColour(c.frame));
    }
}

// The frame fills exactly the destination, one to one at 128 pixels and
// scaled in each direction otherwise, with nothing from neighbouring frames.
TEST(FrameKnobLookAndFeel, StretchesTheFrameOverTheWholeDrawingArea)
{
    struct Case
    {
        juce::Rectangle<int> area;
    };
    const Case cases[] = { { { 10, 20, 128, 128 } }, { { 5, 7, 67, 67 } }, { { 30, 12, 40, 100 } }, { { 0, 0, 150, 60 } } };

    auto lookAndFeel = makeLookAndFeel(128);
    for (const auto& c : cases)
    {
        const auto a = c.area;
        SCOPED_TRACE(a.toString());
        const auto image = drawKnob(*lookAndFeel, 0.25f, a);

        EXPECT_EQ(image.getPixelAt(a.getCentreX(), a.getY()), topColour(32));
        EXPECT_EQ(image.getPixelAt(a.getCentreX(), a.getY() + a.getHeight() / 4), topColour(32));
        EXPECT_EQ(image.getPixelAt(a.getCentreX(), a.getBottom() - a.getHeight() / 4), bottomColour(32));
        EXPECT_EQ(image.getPixelAt(a.getCentreX(), a.getBottom() - 1), bottomColour(32));
        EXPECT_EQ(image.getPixelAt(a.getX(), a.getCentreY() - a.getHeight() / 4), topColour(32));
        EXPECT_EQ(image.getPixelAt(a.getRight() - 1, a.getCentreY() + a.getHeight() / 4), bottomColour(32));

        const int outside = countPixels(image, image.getBounds(), [](juce::Colour p) { return p.getAlpha() != 0; })
                            - countPixels(image, a, [](juce::Colour p) { return p.getAlpha() != 0; });
        EXPECT_EQ(outside, 0);
    }
}

TEST(FrameKnobLookAndFeel, SingleFrameStripAlwaysShowsTheWholeImage)
{
    auto lookAndFeel = makeLookAndFeel(1, 50);
    for (float position : { 0.0f, 0.3f, 1.0f })
    {
        const auto image = drawKnob(*lookAndFeel, position, { 0, 0, 100, 100 });
        EXPECT_EQ(image.getPixelAt(50, 2), topColour(0));
        EXPECT_EQ(image.getPixelAt(50, 97), bottomColour(0));
    }
}

TEST(FrameKnobLookAndFeel, UndecodableImageDrawsNothing)
{
    static const char notAnImage[] = "this is not a PNG file at all";
    FrameKnobLookAndFeel lookAndFeel(notAnImage, sizeof(notAnImage), 128);
    const auto image = drawKnob(lookAndFeel, 0.5f, { 0, 0, 128, 128 });
    EXPECT_EQ(countPixels(image, image.getBounds(), [](juce::Colour p) { return p.getAlpha() != 0; }), 0);
}

// Through the slider's own painting: two knobs share one look-and-feel and
// each shows the frame of its own value in the area above its text box.
TEST(FrameKnobLookAndFeel, KnobsSharingAnInstanceEachShowTheirOwnValue)
{
    auto lookAndFeel = makeLookAndFeel(128);
    juce::Slider low, high;
    for (auto* knob : { &low, &high })
    {
        knob->setSliderStyle(juce::Slider::RotaryVerticalDrag);
        knob->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 67, 20);
        knob->setRange(10.0, 350.0);
        knob->setLookAndFeel(lookAndFeel.get());
        knob->setBounds(0, 0, 67, 87);
    }
    low.setValue(10.0 + 340.0 * 0.25);
    high.setValue(350.0);

    const auto lowImage = renderComponent(low);
    const auto highImage = renderComponent(high);
    EXPECT_EQ(frameShownAt(lowImage, 33, 5), 32);
    EXPECT_EQ(frameShownAt(highImage, 33, 5), 127);
    EXPECT_EQ(highImage.getPixelAt(33, 62), bottomColour(127));
    // Nothing of the filmstrip reaches into the text box below the 67 x 67 area.
    EXPECT_EQ(countPixels(highImage, { 0, 67, 67, 20 }, [](juce::Colour p) { return p.getRed() == 127 && p.getAlpha() == 255; }),
              0);

    low.setLookAndFeel(nullptr);
    high.setLookAndFeel(nullptr);
}
