/*
 * Drives the plugin's editor against a real processor and checks it from several sides: its fixed
 * layout and child order, how the knobs are styled, and how values travel between host parameters
 * and knob text boxes. It also covers mouse gestures on knobs and switches, filmstrip frames
 * compared pixel for pixel with the embedded PNGs, and how the background skin is stretched or
 * replaced. The Child enum doubles as the editor's child index, so the order in which the editor
 * adds its children is part of what is checked. HostRecorder counts the changes and gesture begins
 * and ends that reach the host, which lets the tests tell host-driven updates apart from writes
 * coming back out of the window.
 */
#include "GuiTestHelpers.h"
#include "PluginEditor.h"
#include "TestHelpers.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <memory>

namespace
{
// Index of each child in the editor's child list; numChildren is how many children the editor must
// have.
enum Child
{
    limiterGain,
    lowThreshold,
    graph,
    gainRange,
    attack,
    lowRelease,
    limiterRelease,
    ceiling,
    modeSwitch,
    lookaheadSwitch,
    versionLabel,
    numChildren
};

// Indexed by Child. The small knobs are 67 wide and 87 high: a 67-pixel knob with a 20-pixel text
// box below it.
const juce::Rectangle<int> childBounds[numChildren] = {
    { 42, 73, 128, 128 },  { 42, 260, 128, 128 }, { 238, 75, 535, 290 }, { 53, 473, 67, 87 },
    { 170, 473, 67, 87 },  { 287, 473, 67, 87 },  { 438, 473, 67, 87 },  { 555, 473, 67, 87 },
    { 653, 483, 110, 68 }, { 760, 483, 110, 68 }, { 753, 10, 100, 26 },
};

// One row per knob. defaultText is the text expected at the parameter's default and is null when
// the knob has no text box; readOnly means the box must not be editable.
struct Knob
{
    Child child;
    const char* parameterId;
    bool hasTextBox;
    const char* suffix;
    bool readOnly;
    const char* defaultText;
};

// The ceiling's empty suffix with a default of "-1.0 dB" shows that its text carries its own unit.
const Knob knobs[] = {
    { limiterGain, Parameters::limiterInputGain.id, false, "", false, nullptr },
    { lowThreshold, Parameters::lowLevelThreshold.id, false, "", false, nullptr },
    { gainRange, Parameters::lowLevelGainRange.id, true, "dB", false, "3.0dB" },
    { attack, Parameters::lowLevelAttack.id, true, "s", false, "1.00s" },
    { lowRelease, Parameters::lowLevelRelease.id, true, "ms", false, "150ms" },
    { limiterRelease, Parameters::limiterRelease.id, true, "ms", false, "25ms" },
    { ceiling, Parameters::limiterCeiling.id, true, "", true, "-1.0 dB" },
};

// The slider's text box is its first Label child; null means the knob has none, which the knobs
// without text boxes must give.
juce::Label* textBoxOf(juce::Slider& knob)
{
    for (auto* child : knob.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            return label;
    return nullptr;
}

// The filmstrips stack their frames vertically, 128 pixels each, as the tests slice them.
juce::Image decodedStrip(const char* data, int size)
{
    return juce::ImageFileFormat::loadFrom(data, (size_t) size);
}

// processor is declared before editor, so the editor is destroyed first while the processor it
// refers to still exists.
struct EditorFixture : ::testing::Test
{
    void open() { editor.reset(processor.createEditor()); }

    // A reference cast throws std::bad_cast on a wrong child type, where a pointer cast would give
    // null.
    juce::Slider& knob(Child c) { return dynamic_cast<juce::Slider&>(*editor->getChildComponent(c)); }
    juce::Component& child(Child c) { return *editor->getChildComponent(c); }

    VantorAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace

TEST_F(EditorFixture, OpensAsAFixedWindowWithItsChildrenInPlaceAndOrder)
{
    open();
    // The checks after this assume the concrete editor type.
    ASSERT_NE(dynamic_cast<VantorAudioProcessorEditor*>(editor.get()), nullptr);
    EXPECT_EQ(editor->getWidth(), 900);
    EXPECT_EQ(editor->getHeight(), 600);
    EXPECT_FALSE(editor->isResizable());

    // ASSERT stops here before the loop indexes children that may not exist.
    ASSERT_EQ(editor->getNumChildComponents(), (int) numChildren);
    for (int i = 0; i < numChildren; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(editor->getChildComponent(i)->getBounds(), childBounds[i]);
        EXPECT_TRUE(editor->getChildComponent(i)->isVisible());
    }
    for (const auto& k : knobs)
        EXPECT_NE(dynamic_cast<juce::Slider*>(&child(k.child)), nullptr);
    EXPECT_NE(dynamic_cast<GraphComponent*>(&child(graph)), nullptr);
    EXPECT_NE(dynamic_cast<TextSwitch*>(&child(modeSwitch)), nullptr);
    EXPECT_NE(dynamic_cast<TextSwitch*>(&child(lookaheadSwitch)), nullptr);
    ASSERT_NE(dynamic_cast<juce::Label*>(&child(versionLabel)), nullptr);

    // The layout is fixed: another size leaves every child where it was.
    editor->setSize(1000, 700);
    for (int i = 0; i < numChildren; ++i)
        EXPECT_EQ(editor->getChildComponent(i)->getBounds(), childBounds[i]);
}

TEST_F(EditorFixture, KnobsAreRotaryFilmstripKnobsWithTheirTextBoxes)
{
    open();
    for (const auto& k : knobs)
    {
        SCOPED_TRACE(k.parameterId);
        auto& s = knob(k.child);
        EXPECT_EQ(s.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        const auto rotary = s.getRotaryParameters();
        // Every knob shares the same start and end angles, and stopAtEnd keeps a drag past either
        // end from wrapping round.
        EXPECT_FLOAT_EQ(rotary.startAngleRadians, 3.7699115f);
        EXPECT_FLOAT_EQ(rotary.endAngleRadians, 8.7964592f);
        EXPECT_TRUE(rotary.stopAtEnd);
        // Each knob draws its filmstrip through a FrameKnobLookAndFeel.
        EXPECT_NE(dynamic_cast<FrameKnobLookAndFeel*>(&s.getLookAndFeel()), nullptr);

        if (! k.hasTextBox)
        {
            EXPECT_EQ(s.getTextBoxPosition(), juce::Slider::NoTextBox);
            EXPECT_EQ(textBoxOf(s), nullptr);
            continue;
        }
        EXPECT_EQ(s.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_EQ(s.getTextBoxWidth(), 67);
        EXPECT_EQ(s.getTextBoxHeight(), 20);
        EXPECT_EQ(s.getTextValueSuffix(), k.suffix);
        EXPECT_EQ(s.isTextBoxEditable(), ! k.readOnly);
        EXPECT_EQ(s.findColour(juce::Slider::textBoxOutlineColourId), juce::Colours::transparentBlack);
        auto* box = textBoxOf(s);
        ASSERT_NE(box, nullptr);
        // The box sits at y 67, directly under the 67-pixel knob area, and spans its width.
        EXPECT_EQ(box->getBounds(), juce::Rectangle<int>(0, 67, 67, 20));
        // The defaults fix the formats: one decimal for dB, two for seconds, whole milliseconds.
        EXPECT_EQ(box->getText(), k.defaultText);
    }

    // One filmstrip for both release knobs, its own for every other knob.
    EXPECT_EQ(&knob(lowRelease).getLookAndFeel(), &knob(limiterRelease).getLookAndFeel());
    // limiterRelease is left out of the distinctness check because it shares its filmstrip with
    // lowRelease.
    for (auto a : { limiterGain, lowThreshold, gainRange, attack, lowRelease, ceiling })
        for (auto b : { limiterGain, lowThreshold, gainRange, attack, lowRelease, ceiling })
        {
            if (a != b)
            {
                EXPECT_NE(&knob(a).getLookAndFeel(), &knob(b).getLookAndFeel());
            }
        }
}

TEST_F(EditorFixture, HostChangesReachEveryKnobAndItsText)
{
    struct Case
    {
        Child child;
        const char* parameterId;
        float value;
        const char* text;
    };
    // Knob values are compared with plain parameter values, not normalised ones. The ceiling is a
    // choice index, where 0 shows "-3.0 dB" and 2 shows "-0.2 dB".
    const Case cases[] = {
        { limiterGain, Parameters::limiterInputGain.id, 9.0f, nullptr },
        { lowThreshold, Parameters::lowLevelThreshold.id, -30.0f, nullptr },
        { gainRange, Parameters::lowLevelGainRange.id, 7.5f, "7.5dB" },
        { attack, Parameters::lowLevelAttack.id, 0.25f, "0.25s" },
        { lowRelease, Parameters::lowLevelRelease.id, 350.0f, "350ms" },
        { limiterRelease, Parameters::limiterRelease.id, 10.0f, "10ms" },
        { ceiling, Parameters::limiterCeiling.id, 0.0f, "-3.0 dB" },
        { ceiling, Parameters::limiterCeiling.id, 2.0f, "-0.2 dB" },
    };
    open();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.parameterId) + " = " + juce::String(c.value));
        setParam(processor, c.parameterId, c.value);
        EXPECT_DOUBLE_EQ(knob(c.child).getValue(), c.value);
        if (c.text != nullptr)
        {
            EXPECT_EQ(textBoxOf(knob(c.child))->getText(), c.text);
        }
    }
}

TEST_F(EditorFixture, TypedValuesReachTheParameterWithOrWithoutSuffix)
{
    struct Case
    {
        Child child;
        const char* parameterId;
        const char* typed;
        float expected;
        const char* shown;
    };
    // The suffix may be typed or left off, the shown text is reformatted ("7" becomes "7.0dB"),
    // and 900 ms is clamped to 300 ms.
    const Case cases[] = {
        { gainRange, Parameters::lowLevelGainRange.id, "5.5dB", 5.5f, "5.5dB" },
        { gainRange, Parameters::lowLevelGainRange.id, "7", 7.0f, "7.0dB" },
        { attack, Parameters::lowLevelAttack.id, "2.5s", 2.5f, "2.50s" },
        { lowRelease, Parameters::lowLevelRelease.id, "200", 200.0f, "200ms" },
        { limiterRelease, Parameters::limiterRelease.id, "40ms", 40.0f, "40ms" },
        { limiterRelease, Parameters::limiterRelease.id, "900ms", 300.0f, "300ms" },
    };
    open();
    HostRecorder host(processor);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.typed);
        host.reset();
        auto* box = textBoxOf(knob(c.child));
        // A synchronous notification makes the slider act on the text before the checks run.
        box->setText(c.typed, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ(rawParam(processor, c.parameterId), c.expected);
        EXPECT_EQ(box->getText(), c.shown);
        // Each typed edit must reach the host as exactly one gesture begin and one end.
        EXPECT_EQ(host.gestureBegins, 1);
        EXPECT_EQ(host.gestureEnds, 1);
    }

    // The ceiling's box accepts no typing, whether by single or double click.
    auto* ceilingBox = textBoxOf(knob(ceiling));
    EXPECT_FALSE(ceilingBox->isEditableOnSingleClick());
    EXPECT_FALSE(ceilingBox->isEditableOnDoubleClick());
}

TEST_F(EditorFixture, TypedNonNumbersLeaveTheParameterAlone)
{
    // JUCE's number reader takes "nan", which no parameter range clamps.
    open();
    for (const char* typed : { "nan", "-nan", "NaN dB" })
    {
        SCOPED_TRACE(typed);
        auto* box = textBoxOf(knob(gainRange));
        // Setting 5.5 first gives every case the same starting value, so a 5.5 that stays proves
        // the NaN was refused and the text was restored.
        box->setText("5.5", juce::sendNotificationSync);
        box->setText(typed, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ(rawParam(processor, Parameters::lowLevelGainRange.id), 5.5f);
        EXPECT_EQ(box->getText(), "5.5dB");
    }
}

TEST_F(EditorFixture, DraggingAKnobUpRaisesItsParameterAndDoubleClickRestoresTheDefault)
{
    open();
    HostRecorder host(processor);
    auto& gain = knob(limiterGain);

    // The default drag extent is 250 pixels for the whole range: 125 up is half.
    gain.mouseDown(mouseEventAt(gain, { 64, 100 }));
    EXPECT_EQ(host.gestureBegins, 1);
    // From y 100 to y -25 is 125 pixels up, half the extent, so the 0 to 18 range lands near 9;
    // the tolerance allows for pixel rounding.
    gain.mouseDrag(mouseEventAt(gain, { 64, -25 }, 1, { 64, 100 }));
    gain.mouseUp(mouseEventAt(gain, { 64, -25 }, 1, { 64, 100 }));
    EXPECT_NEAR(rawParam(processor, Parameters::limiterInputGain.id), 9.0f, 0.051f);
    EXPECT_EQ(host.gestureEnds, 1);

    // A click count of 2 makes this a double click, which restores the default of 0.
    gain.mouseDoubleClick(mouseEventAt(gain, { 64, 64 }, 2));
    EXPECT_FLOAT_EQ(rawParam(processor, Parameters::limiterInputGain.id), 0.0f);
}

// A large knob copies its frame one to one: the window shows exactly the frame
// of the knob's value (the lettered cap included).
TEST_F(EditorFixture, LargeKnobsShowTheFrameOfTheirValue)
{
    struct Case
    {
        Child child;
        const char* parameterId;
        float value;
        int frame;
        const char* data;
        int size;
    };
    // Frames run from 0 to 127 across the range: gain 9 of 0 to 18 is halfway and expects frame
    // 64, and threshold -39 expects frame 32.
    const Case cases[] = {
        { limiterGain, Parameters::limiterInputGain.id, 0.0f, 0, BinaryData::Knob_LimiterGain_yellow_128f_png,
          BinaryData::Knob_LimiterGain_yellow_128f_pngSize },
        { limiterGain, Parameters::limiterInputGain.id, 9.0f, 64, BinaryData::Knob_LimiterGain_yellow_128f_png,
          BinaryData::Knob_LimiterGain_yellow_128f_pngSize },
        { limiterGain, Parameters::limiterInputGain.id, 18.0f, 127, BinaryData::Knob_LimiterGain_yellow_128f_png,
          BinaryData::Knob_LimiterGain_yellow_128f_pngSize },
        { lowThreshold, Parameters::lowLevelThreshold.id, -48.0f, 0, BinaryData::Knob_LowThreshold_Red_128f_png,
          BinaryData::Knob_LowThreshold_Red_128f_pngSize },
        { lowThreshold, Parameters::lowLevelThreshold.id, -39.0f, 32, BinaryData::Knob_LowThreshold_Red_128f_png,
          BinaryData::Knob_LowThreshold_Red_128f_pngSize },
    };
    open();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.parameterId) + " = " + juce::String(c.value));
        setParam(processor, c.parameterId, c.value);
        const auto shown = renderComponent(knob(c.child));
        // The frame is the 128-square slice starting at y equal to frame times 128; zero
        // differences means the two are pixel for pixel the same.
        const auto frame = decodedStrip(c.data, c.size).getClippedImage({ 0, c.frame * 128, 128, 128 });
        EXPECT_EQ(countDifferences(shown, frame, { 0, 0, 128, 128 }), 0);
    }
}

TEST_F(EditorFixture, CeilingKnobShowsOneFramePerChoice)
{
    open();
    // Three 128-square frames, one per choice.
    const auto strip = decodedStrip(BinaryData::knob_ceiling_green_3f_png, BinaryData::knob_ceiling_green_3f_pngSize);
    for (int choice = 0; choice < 3; ++choice)
    {
        SCOPED_TRACE(choice);
        setParam(processor, Parameters::limiterCeiling.id, (float) choice);
        const auto shown = renderComponent(knob(ceiling));

        // The expected image starts transparent, like the rendered component, and receives the
        // frame scaled down to 67 square; only that area is compared, so the text box below is
        // left out.
        juce::Image expected(juce::Image::ARGB, 67, 87, true);
        juce::Graphics g(expected);
        g.drawImage(strip, 0, 0, 67, 67, 0, choice * 128, 128, 128);
        EXPECT_EQ(countDifferences(shown, expected, { 0, 0, 67, 67 }), 0);
    }
}

TEST_F(EditorFixture, OpeningShowsTheSwitchesFromTheParametersAndSendsNothing)
{
    // Lookahead is set before opening, so the switch must pick it up from the parameter as it is
    // created.
    setParam(processor, Parameters::limiterLookahead.id, 1.0f);
    HostRecorder host(processor);
    open();
    EXPECT_EQ(shownSelection(child(modeSwitch)), 0);
    EXPECT_EQ(shownSelection(child(lookaheadSwitch)), 1);
    // Showing the initial selection must not write anything back to the host.
    EXPECT_EQ(host.changes, 0);
    EXPECT_EQ(host.gestureBegins, 0);
}

TEST_F(EditorFixture, HostAutomationMovesTheHighlightWithoutWritingBack)
{
    open();
    HostRecorder host(processor);
    setParam(processor, Parameters::limiterMode.id, 1.0f);
    EXPECT_EQ(shownSelection(child(modeSwitch)), 1);
    setParam(processor, Parameters::limiterLookahead.id, 1.0f);
    EXPECT_EQ(shownSelection(child(lookaheadSwitch)), 1);
    setParam(processor, Parameters::limiterMode.id, 0.0f);
    EXPECT_EQ(shownSelection(child(modeSwitch)), 0);

    // Only the host's own three changes: nothing came back from the window.
    EXPECT_EQ(host.changes, 3);
    EXPECT_EQ(host.gestureBegins, 0);
    EXPECT_EQ(host.gestureEnds, 0);
}

TEST_F(EditorFixture, ClickingASwitchSendsOneGestureOnlyWhenTheChoiceChanges)
{
    struct Case
    {
        Child child;
        const char* parameterId;
        float releaseY;
        float expectedValue;
        int expectedGestures;
    };
    // The release point's y picks the option: in these cases 33 or less gives 0 and 34 or more
    // gives 1. Re-clicking the option already chosen sends nothing.
    const Case cases[] = {
        { modeSwitch, Parameters::limiterMode.id, 50.0f, 1.0f, 1 },
        { modeSwitch, Parameters::limiterMode.id, 60.0f, 1.0f, 0 },
        { modeSwitch, Parameters::limiterMode.id, 33.0f, 0.0f, 1 },
        { lookaheadSwitch, Parameters::limiterLookahead.id, 34.0f, 1.0f, 1 },
        { lookaheadSwitch, Parameters::limiterLookahead.id, 5.0f, 0.0f, 1 },
        { lookaheadSwitch, Parameters::limiterLookahead.id, 5.0f, 0.0f, 0 },
    };
    open();
    HostRecorder host(processor);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.parameterId) + " at y " + juce::String(c.releaseY));
        host.reset();
        auto& sw = child(c.child);
        sw.mouseUp(mouseEventAt(sw, { 55.0f, c.releaseY }));
        // Exact comparison works because choice parameters hold whole numbers.
        EXPECT_EQ(rawParam(processor, c.parameterId), c.expectedValue);
        EXPECT_EQ(host.gestureBegins, c.expectedGestures);
        // A real change is a single set value bracketed by one gesture.
        EXPECT_EQ(host.changes, c.expectedGestures);
        EXPECT_EQ(host.gestureEnds, c.expectedGestures);
        EXPECT_EQ(shownSelection(sw), (int) c.expectedValue);
    }
}

TEST_F(EditorFixture, OpeningAndClosingRepeatedlyLeavesTheParametersAlone)
{
    setParam(processor, Parameters::limiterInputGain.id, 4.2f);
    setParam(processor, Parameters::lowLevelThreshold.id, -20.0f);
    setParam(processor, Parameters::limiterCeiling.id, 2.0f);
    setParam(processor, Parameters::limiterMode.id, 1.0f);
    setParam(processor, Parameters::limiterLookahead.id, 1.0f);
    juce::MemoryBlock before;
    // The saved state before opening is the reference for the byte comparison below.
    processor.getStateInformation(before);

    HostRecorder host(processor);
    for (int i = 0; i < 5; ++i)
    {
        open();
        // Rendering each time makes every open also paint, not just construct.
        renderComponent(*editor);
        editor.reset();
    }

    juce::MemoryBlock after;
    processor.getStateInformation(after);
    EXPECT_EQ(before, after);
    EXPECT_EQ(host.changes, 0);
    EXPECT_EQ(host.gestureBegins, 0);
    // After the last reset no editor may remain registered with the processor.
    EXPECT_EQ(processor.getActiveEditor(), nullptr);
}

TEST_F(EditorFixture, VersionLabelIsQuietRightAlignedText)
{
    open();
    auto& label = dynamic_cast<juce::Label&>(child(versionLabel));
    // The text is built at compile time from the build's version string.
    EXPECT_EQ(label.getText(), "Version: " JucePlugin_VersionString);
    EXPECT_EQ(label.getJustificationType(), juce::Justification(juce::Justification::centredRight));
    EXPECT_FLOAT_EQ(label.getFont().getHeight(), 12.0f);
    EXPECT_FALSE(label.getFont().isBold());
    EXPECT_EQ(label.findColour(juce::Label::textColourId), juce::Colour(0xB2FFFFFF));
    bool self = true, children = true;
    // The label takes no clicks for itself or its children, so clicks pass through to what lies
    // beneath.
    label.getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
    EXPECT_FALSE(children);
}

// A skin of four flat quadrants shows where the window puts its edges: the
// 960 x 639 image is squeezed onto 900 x 600, not cropped or letterboxed.
TEST_F(EditorFixture, SkinIsStretchedOverTheWholeWindow)
{
    // Built once. The image is split into quadrants at x 480 and y 320, and the colour edges sit
    // where the window draws them.
    static const juce::MemoryBlock skinPng = [] {
        juce::Image skin(juce::Image::ARGB, 960, 639, true);
        juce::Graphics g(skin);
        g.fillAll(juce::Colour(0xFF203040));
        g.setColour(juce::Colour(0xFF80A0C0));
        g.fillRect(480, 0, 480, 639);
        g.setColour(juce::Colour(0xFF406020));
        g.fillRect(0, 320, 960, 319);
        return encodePng(skin);
    }();
    // This constructor takes the skin as raw encoded bytes in place of the embedded one.
    VantorAudioProcessorEditor window(processor, skinPng.getData(), skinPng.getSize());
    juce::Image image(juce::Image::ARGB, 900, 600, true);
    juce::Graphics g(image);
    // paint alone draws only the background, without the children.
    window.paint(g);

    // Stretching by 900/960 moves the vertical edge to x 450, between the samples at 448 and 451;
    // 320 times 600/639 puts the horizontal edge near y 300.5, between 298 and 302.
    EXPECT_EQ(image.getPixelAt(10, 10), juce::Colour(0xFF203040));
    EXPECT_EQ(image.getPixelAt(448, 10), juce::Colour(0xFF203040));
    EXPECT_EQ(image.getPixelAt(451, 10), juce::Colour(0xFF80A0C0));
    EXPECT_EQ(image.getPixelAt(897, 10), juce::Colour(0xFF80A0C0));
    EXPECT_EQ(image.getPixelAt(10, 298), juce::Colour(0xFF203040));
    EXPECT_EQ(image.getPixelAt(10, 302), juce::Colour(0xFF406020));
    EXPECT_EQ(image.getPixelAt(897, 597), juce::Colour(0xFF406020));
}

TEST_F(EditorFixture, UndecodableSkinGivesAFlatBackgroundAndWorkingControls)
{
    static const char notAnImage[] = "no image here";
    // The bytes cannot be decoded as an image, so the editor must fall back to a flat fill.
    VantorAudioProcessorEditor window(processor, notAnImage, sizeof(notAnImage));
    const auto image = renderComponent(window);
    for (auto p : { juce::Point<int>(2, 2), juce::Point<int>(450, 420), juce::Point<int>(899, 599) })
        EXPECT_EQ(image.getPixelAt(p.x, p.y), juce::Colour(0xFF2A2A30));
    // The knob is still drawn over it, at its default frame.
    EXPECT_NE(image.getPixelAt(106, 137), juce::Colour(0xFF2A2A30));

    auto& mode = *window.getChildComponent(modeSwitch);
    // Releasing at y 60 picks option 1, showing the switches still work without a skin.
    mode.mouseUp(mouseEventAt(mode, { 55.0f, 60.0f }));
    EXPECT_EQ(rawParam(processor, Parameters::limiterMode.id), 1.0f);
    setParam(processor, Parameters::lowLevelGainRange.id, 6.0f);
    auto& range = dynamic_cast<juce::Slider&>(*window.getChildComponent(gainRange));
    // Host changes still reach the knob text over the plain background.
    EXPECT_EQ(textBoxOf(range)->getText(), "6.0dB");
}
