#include "GuiTestHelpers.h"
#include "PluginEditor.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
struct SwitchFixture : ::testing::Test
{
    SwitchFixture()
    {
        sw.setSize(110, 68);
        sw.onChange = [this](int selection) { reported.push_back(selection); };
    }

    TextSwitch sw { "TRUE PEAK", "SOFT CLIP" };
    std::vector<int> reported;
};
} // namespace

TEST_F(SwitchFixture, StartsOnTheTopOptionAndDrawsOnlyText)
{
    EXPECT_EQ(shownSelection(sw), 0);
    EXPECT_FALSE(sw.isOpaque());
    const auto image = renderComponent(sw);
    // No background, frame or divider: the corners and the midline stay clear.
    EXPECT_EQ(image.getPixelAt(0, 0).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(109, 67).getAlpha(), 0);
    EXPECT_EQ(countPixels(image, { 0, 33, 110, 2 }, [](juce::Colour c) { return c.getAlpha() != 0; }), 0);
}

// Only the release position counts, wherever it lands; rows 0..33 of a 68-row
// switch choose the top option and rows from 34 on the bottom one.
TEST_F(SwitchFixture, MouseReleaseChoosesTheHalfItLandsIn)
{
    struct Case
    {
        juce::Point<float> release;
        int expected;
    };
    const Case cases[] = {
        { { 55, 33 }, 0 },  { { 55, 34 }, 1 },   { { 55, 0 }, 0 },    { { 55, 67 }, 1 },
        { { 55, -25 }, 0 }, { { 55, 140 }, 1 },  { { -40, 10 }, 0 },  { { 300, 50 }, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.release.toString());
        sw.setSelected(1 - c.expected);
        reported.clear();

        sw.mouseUp(mouseEventAt(sw, c.release));
        EXPECT_EQ(reported, std::vector<int> { c.expected });
        EXPECT_EQ(shownSelection(sw), c.expected);
    }
}

TEST_F(SwitchFixture, ReleasingOverTheSelectedHalfReportsNothing)
{
    sw.mouseUp(mouseEventAt(sw, { 55, 10 }));
    EXPECT_TRUE(reported.empty());

    sw.setSelected(1);
    reported.clear();
    sw.mouseUp(mouseEventAt(sw, { 55, 60 }));
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(shownSelection(sw), 1);
}

TEST_F(SwitchFixture, PressDragAndDoubleClickDoNothing)
{
    // A press on the bottom half dragged above the switch: nothing until the
    // release, which then picks the top option.
    sw.setSelected(1);
    reported.clear();
    sw.mouseDown(mouseEventAt(sw, { 55, 60 }));
    sw.mouseDrag(mouseEventAt(sw, { 55, -10 }, 1, { 55, 60 }));
    sw.mouseDoubleClick(mouseEventAt(sw, { 55, 10 }, 2));
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(shownSelection(sw), 1);

    sw.mouseUp(mouseEventAt(sw, { 55, -10 }, 1, { 55, 60 }));
    EXPECT_EQ(reported, std::vector<int> { 0 });
}

TEST_F(SwitchFixture, SetSelectedReportsOnlyChanges)
{
    sw.setSelected(0);
    EXPECT_TRUE(reported.empty());

    sw.setSelected(1);
    EXPECT_EQ(reported, std::vector<int> { 1 });
    EXPECT_EQ(shownSelection(sw), 1);

    sw.setSelected(1);
    EXPECT_EQ(reported, std::vector<int> { 1 });

    // Without a callback a change still shows.
    sw.onChange = nullptr;
    sw.setSelected(0);
    EXPECT_EQ(shownSelection(sw), 0);
}
