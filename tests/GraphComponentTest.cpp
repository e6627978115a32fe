/*
 * Checks what GraphComponent paints from the processor's telemetry. The fixture writes values into
 * the input, low-level-stage and limiter history tracks, builds a new graph, drives its
 * timerCallback by hand and paints it into an image. Trace heights are read from the antialiased
 * coverage of the topmost stroke in a column, and trace colours by the nearest of the three line
 * colours. Each readout is checked by diffing its box against the expected text drawn on its own.
 * A graph shows history only after a tick, so cases set data, rebuild, tick and then paint, in
 * that order.
 */
#include "GraphComponent.h"
#include "GuiTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
// Size the graph is laid out at; the vertical fractions in the cases are taken of graphHeight.
constexpr int graphWidth = 535;
constexpr int graphHeight = 290;
// Rows painted above and below the component, so strokes on its edges are
// seen whole.
constexpr int pad = 8;

// Line colours of the three traces, and the only candidates nearestTraceColour chooses from.
const juce::Colour inputLine(0xFF0C88DA);
const juce::Colour boostLine(0xFFFF0000);
const juce::Colour reductionLine(0xFFFFFF00);

// Writes numPoints values, so every point the graph can show carries the same value.
void fill(HistoryTrack& track, float value)
{
    for (int i = 0; i < HistoryTrack::numPoints; ++i)
        track.write(value);
}

struct GraphFixture : ::testing::Test
{
    GraphFixture() { rebuild(); }

    // A new graph starts with no held peaks and no crest readouts. The tests call this after
    // changing the history, since a graph shows nothing of it before its next tick.
    void rebuild()
    {
        graph = std::make_unique<GraphComponent>(processor.getTelemetry());
        graph->setSize(graphWidth, graphHeight);
    }

    // Calls timerCallback directly, so each test decides how many polls happen.
    void tick(int times = 1)
    {
        for (int i = 0; i < times; ++i)
            graph->timerCallback();
    }

    void setTraces(float inputLinear, float boostDb, float reductionDb)
    {
        fill(processor.inputMeter.history, inputLinear);
        fill(processor.lowLevelStage.history, boostDb);
        fill(processor.limiter.history, reductionDb);
    }

    // The graph painted with room above and below it.
    juce::Image paintPadded()
    {
        juce::Image image(juce::Image::ARGB, graphWidth, graphHeight + 2 * pad, true);
        juce::Graphics g(image);
        // Shifts the origin so that component row 0 lands on image row pad.
        g.setOrigin(0, pad);
        graph->paint(g);
        return image;
    }

    // Unshifted, so the readout boxes below apply to image pixels as they stand.
    juce::Image paintPlain()
    {
        juce::Image image(juce::Image::ARGB, graphWidth, graphHeight, true);
        juce::Graphics g(image);
        graph->paint(g);
        return image;
    }

    VantorAudioProcessor processor;
    std::unique_ptr<GraphComponent> graph;
};

// Centre of the topmost stroke in a column, in component pixels. A stroke of
// width 1.5 begins 0.75 above its centre; the first row with any coverage
// tells where, by how much of it is covered.
float topTraceY(const juce::Image& image, int x)
{
    for (int y = 0; y < image.getHeight(); ++y)
    {
        const float coverage = (float) image.getPixelAt(x, y).getAlpha() / 255.0f;
        // Example: a stroke centred at 29.0 starts at 28.25, so row 28 is 75% covered and the
        // result is (28 + 1) − 0.75 + 0.75 = 29.
        if (coverage > 0.0f)
            return (float) (y + 1) - coverage + 0.75f - (float) pad;
    }
    // No painted pixel in the column.
    return -1000.0f;
}

juce::Colour nearestTraceColour(juce::Colour c)
{
    const auto distance = [c](juce::Colour t) {
        return std::abs(c.getRed() - t.getRed()) + std::abs(c.getGreen() - t.getGreen())
               + std::abs(c.getBlue() - t.getBlue());
    };
    // Manhattan distance over red, green and blue. On a tie the earlier of input, boost and
    // reduction is kept, since only a strictly smaller distance replaces it.
    juce::Colour best = inputLine;
    for (auto t : { boostLine, reductionLine })
        if (distance(t) < distance(best))
            best = t;
    return best;
}

// What the readout must look like: the text drawn on its own, in its box.
juce::Image expectedText(const juce::String& text, juce::Rectangle<float> box, const juce::Font& font,
                         juce::Colour colour)
{
    juce::Image image(juce::Image::ARGB, graphWidth, graphHeight, true);
    juce::Graphics g(image);
    g.setColour(colour);
    g.setFont(font);
    // One line, left-aligned and vertically centred, squeezed horizontally down to 80% of its
    // width when it does not fit.
    g.drawFittedText(text, box.toNearestInt(), juce::Justification::centredLeft, 1, 0.8f);
    return image;
}

// Readout boxes in component pixels; the double-click cases probe their edges.
const juce::Rectangle<float> peakLowLevelBox { 20, 260, 140, 16 };
const juce::Rectangle<float> peakReductionBox { 160, 260, 140, 16 };
const juce::Rectangle<float> integratedBox { 20, 180, 280, 38 };
const juce::Rectangle<float> momentaryBox { 320, 180, 280, 38 };

juce::Font smallFont() { return juce::Font(12.0f, juce::Font::plain); }
juce::Font largeFont() { return juce::Font(28.0f, juce::Font::bold); }

// Pixels in the readout's box that differ from the expected text; 0 when the
// user sees exactly that text in that colour.
int readoutMismatch(const juce::Image& shown, const juce::String& text, juce::Rectangle<float> box,
                    const juce::Font& font, juce::Colour colour)
{
    // Only pixels inside the box count, so traces painted elsewhere do not matter.
    return countDifferences(shown, expectedText(text, box, font, colour), box.getSmallestIntegerContainer());
}

const juce::Colour white(0xFFFFFFFF);
} // namespace

TEST_F(GraphFixture, MapsEachTraceOntoItsVerticalScale)
{
    enum Track { input, boost, reduction };
    struct Case
    {
        Track track;
        float value;
        float expectedFractionOfHeight;
    };
    // Input maps 0 to −60 dBFS from top to bottom (0.1 → −20 dB → 1/3) and is clamped at both
    // ends. Boost sits at the bottom at 0 dB and at 0.75 at 9 dB, with anything higher clamped
    // there. Reduction hangs from the top: 6 dB → 0.1, and 60 dB or more reaches the bottom.
    const Case cases[] = {
        { input, 1.0f, 0.0f },        { input, 0.1f, 1.0f / 3.0f }, { input, 0.01f, 2.0f / 3.0f },
        { input, 0.001f, 1.0f },      { input, 0.0001f, 1.0f },     { input, 0.0f, 1.0f },
        { input, 3.0f, 0.0f },        { input, 0.5f, 20.0f * std::log10(2.0f) / 60.0f },
        { boost, 4.5f, 0.875f },      { boost, 9.0f, 0.75f },       { boost, 14.0f, 0.75f },
        { boost, 0.0f, 1.0f },        { boost, -2.0f, 1.0f },       { boost, 1.8f, 0.95f },
        { reduction, 6.0f, 0.1f },    { reduction, 60.0f, 1.0f },   { reduction, 75.0f, 1.0f },
        { reduction, 0.0f, 0.0f },    { reduction, -3.0f, 0.0f },   { reduction, 30.0f, 0.5f },
    };
    const juce::Colour colours[] = { inputLine, boostLine, reductionLine };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String((int) c.track) + " at " + juce::String(c.value));
        // The traces not under test lie on the bottom edge, below the one
        // measured from the top.
        setTraces(c.track == input ? c.value : 0.0f, c.track == boost ? c.value : 0.0f,
                  c.track == reduction ? c.value : 60.0f);
        rebuild();
        tick();

        const auto image = paintPadded();
        const float expectedY = c.expectedFractionOfHeight * (float) graphHeight;
        // Columns clear of the readouts' lettering.
        for (int x : { 305, 450, 520 })
            EXPECT_NEAR(topTraceY(image, x), expectedY, 0.3f) << "column " << x;

        // On the bottom edge the untested traces overlap the measured one, so its colour is
        // checked only above that edge; the reduction line is drawn last and wins there too.
        if (c.track == reduction || expectedY < (float) graphHeight - 2.0f)
        {
            EXPECT_EQ(nearestTraceColour(image.getPixelAt(305, (int) expectedY + pad)), colours[c.track]);
        }
    }
}

TEST_F(GraphFixture, ShowsNothingButFlatTracesUntilTheFirstTick)
{
    // It polls on its own timer from construction on: often enough for the
    // traces to move smoothly, and the crest readouts change about once a
    // second, slowly enough to be read.
    EXPECT_TRUE(graph->isTimerRunning());
    EXPECT_LE(graph->getTimerInterval(), 40);
    EXPECT_NEAR(graph->getTimerInterval() * GraphComponent::ticksPerCrestRefresh, 1000, 100);
    EXPECT_FALSE(graph->isOpaque());

    // The data is written before the graph is built, and the image below shows none of it.
    setTraces(1.0f, 9.0f, 30.0f);
    rebuild();

    // Before any tick: input and boost flat on the bottom edge, reduction on top.
    auto image = paintPadded();
    EXPECT_NEAR(topTraceY(image, 267), 0.0f, 0.3f);
    EXPECT_EQ(nearestTraceColour(image.getPixelAt(267, pad)), reductionLine);
    // Nothing between the edges above the readouts.
    EXPECT_EQ(countPixels(image, { 0, pad + 2, graphWidth, 170 }, [](juce::Colour c) { return c.getAlpha() != 0; }), 0);

    tick();
    image = paintPadded();
    // After one tick, input 1.0 (0 dBFS) reaches the top and reduction 30 dB has moved to
    // mid-height, leaving input as the top stroke.
    EXPECT_NEAR(topTraceY(image, 267), 0.0f, 0.3f);
    EXPECT_EQ(nearestTraceColour(image.getPixelAt(267, pad)), inputLine);
}

// Area first, then the input, boost and reduction lines, each over the last.
TEST_F(GraphFixture, DrawsTheAreaThenInputBoostAndReductionLines)
{
    struct Case
    {
        float inputLinear, boostDb, reductionDb;
        float y;
        juce::Colour top;
    };
    const float minus6Db = std::pow(10.0f, -6.0f / 20.0f);
    const float minus52p5Db = std::pow(10.0f, -52.5f / 20.0f);
    // Each pair of traces meets at one height: −6 dB input and 6 dB reduction at 0.1 × 290 = 29;
    // −52.5 dB input and 4.5 dB boost at 0.875 × 290 = 253.75; 9 dB boost and 45 dB reduction at
    // 217.5.
    const Case cases[] = {
        { minus6Db, 0.0f, 6.0f, 29.0f, reductionLine },        // reduction over input
        { minus52p5Db, 4.5f, 60.0f, 253.75f, boostLine },      // boost over input
        { 0.0f, 9.0f, 45.0f, 217.5f, reductionLine },          // reduction over boost
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.y);
        setTraces(c.inputLinear, c.boostDb, c.reductionDb);
        rebuild();
        tick();
        const auto image = paintPadded();
        EXPECT_EQ(nearestTraceColour(image.getPixelAt(305, (int) c.y + pad)), c.top);
    }

    // Under the input line lies the area, shaded by height rather than by the
    // trace: the gradient runs from the component's top edge to its bottom.
    setTraces(minus6Db, 0.0f, 60.0f);
    rebuild();
    tick();
    const auto image = paintPadded();
    // Row 26 lies above the input stroke, which starts at 28.25, so nothing is painted there.
    EXPECT_EQ(image.getPixelAt(305, pad + 26).getAlpha(), 0);
    EXPECT_TRUE(closeTo(image.getPixelAt(305, pad + 29), inputLine, 40));
    for (int y : { 40, 145, 280 })
    {
        // At row 145, t = 0.5, halfway between the two gradient colours whatever the trace height.
        const float t = (float) y / (float) graphHeight;
        const auto expected = juce::Colour(0xC01A8FD0).interpolatedWith(juce::Colour(0x8C072544), t);
        EXPECT_TRUE(closeTo(image.getPixelAt(305, pad + y), expected, 4))
            << "row " << y << ": " << image.getPixelAt(305, pad + y).toDisplayString(true) << " vs "
            << expected.toDisplayString(true);
    }
}

TEST_F(GraphFixture, PeakHoldsFollowTheNewestPointAndOnlyRise)
{
    struct Step
    {
        float boostDb, reductionDb;
        const char* lowLevelText;
        const char* reductionText;
    };
    struct Case
    {
        std::vector<Step> steps;
    };
    // Holds are rounded to one decimal, with + for boost, − for reduction and no sign on 0.0.
    // Lower newest values (2.0 after 3.14, 1.5 after 12, −1 after 0.04) leave the hold where it
    // was.
    const Case cases[] = {
        { { { 0.0f, 0.0f, "0.0dB", "0.0dB" } } },
        { { { 3.14f, 0.0f, "+3.1dB", "0.0dB" }, { 2.0f, 0.0f, "+3.1dB", "0.0dB" }, { 3.16f, 0.0f, "+3.2dB", "0.0dB" } } },
        { { { 0.06f, 12.0f, "+0.1dB", "-12.0dB" }, { 0.0f, 1.5f, "+0.1dB", "-12.0dB" } } },
        { { { 0.04f, 0.04f, "0.0dB", "0.0dB" }, { -1.0f, 0.0f, "0.0dB", "0.0dB" } } },
        { { { 8.0f, 0.25f, "+8.0dB", "-0.3dB" } } },
    };
    for (const auto& c : cases)
    {
        // A new graph per case starts its holds from zero. Points left in the history from earlier
        // cases do not matter, since only the newest one is read.
        rebuild();
        for (const auto& step : c.steps)
        {
            SCOPED_TRACE(juce::String(step.boostDb) + " / " + juce::String(step.reductionDb));
            processor.lowLevelStage.history.write(step.boostDb);
            processor.limiter.history.write(step.reductionDb);
            tick();
            const auto image = paintPlain();
            EXPECT_EQ(readoutMismatch(image, juce::String("Peak LL Gain: ") + step.lowLevelText, peakLowLevelBox,
                                      smallFont(), white),
                      0);
            EXPECT_EQ(readoutMismatch(image, juce::String("Peak GR: ") + step.reductionText, peakReductionBox,
                                      smallFont(), white),
                      0);
        }
    }

    // Older points do not count, however high: only the newest is examined.
    rebuild();
    fill(processor.lowLevelStage.history, 8.0f);
    processor.lowLevelStage.history.write(2.0f);
    tick();
    EXPECT_EQ(readoutMismatch(paintPlain(), "Peak LL Gain: +2.0dB", peakLowLevelBox, smallFont(), white), 0);
}

TEST_F(GraphFixture, CrestReadoutsShowRoundedValuesInTheirBandColours)
{
    struct Case
    {
        float valueDb;
        const char* number;
        juce::uint32 colour;
    };
    // Bands follow the rounded number. 11.5 shows 12 in white, while 11.4 shows 11 in 0xFFB7F0B1,
    // down to 6.5 → 7. The range 6.4 to 3.5 uses 0xFFFFD8A8, and 3.4 and below use 0xFFFF4136.
    // −1000 and −999.5 show ~dB in white, while −998 is printed as a number.
    const Case cases[] = {
        { -1000.0f, "~dB", 0xFFFFFFFF }, { -999.5f, "~dB", 0xFFFFFFFF }, { 11.5f, "12dB", 0xFFFFFFFF },
        { 20.2f, "20dB", 0xFFFFFFFF },   { 11.4f, "11dB", 0xFFB7F0B1 },  { 6.5f, "7dB", 0xFFB7F0B1 },
        { 6.4f, "6dB", 0xFFFFD8A8 },     { 3.5f, "4dB", 0xFFFFD8A8 },    { 3.4f, "3dB", 0xFFFF4136 },
        { -998.0f, "-998dB", 0xFFFF4136 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.valueDb);
        processor.crestFactorMeter.integratedCrestDb.store(c.valueDb);
        processor.crestFactorMeter.momentaryCrestDb.store(c.valueDb);
        rebuild();
        // Enough ticks for exactly one crest refresh.
        tick(GraphComponent::ticksPerCrestRefresh);
        const auto image = paintPlain();
        EXPECT_EQ(readoutMismatch(image, juce::String("Crest Factor: Int ") + c.number, integratedBox, largeFont(),
                                  juce::Colour(c.colour)),
                  0);
        EXPECT_EQ(readoutMismatch(image, juce::String("Mom ") + c.number, momentaryBox, largeFont(), juce::Colour(c.colour)),
                  0);
    }
}

// A readout wider than its box in the typeface at hand keeps every character:
// it is narrowed to the box instead of losing its end.
TEST_F(GraphFixture, LongReadoutsAreNarrowedToTheirBoxNotCut)
{
    for (float value : { -1000.0f, 30.0f, -998.0f })
    {
        SCOPED_TRACE(value);
        processor.crestFactorMeter.integratedCrestDb.store(value);
        rebuild();
        tick(GraphComponent::ticksPerCrestRefresh);
        const auto image = paintPlain();

        // Built the same way as the readout, so that its natural width can be measured in the same
        // font.
        const juce::String text = "Crest Factor: Int " + juce::String(! CrestFactorMeter::hasValue(value) ? "~dB" : juce::String((int) value) + "dB");
        const float naturalWidth = largeFont().getStringWidthFloat(text);
        int inkRight = -1;
        // Rightmost column with solid ink, left of the momentary box at 320.
        for (int x = 0; x < 318; ++x)
            if (countPixels(image, { x, 180, 1, 38 }, [](juce::Colour c) { return c.getAlpha() > 64; }) > 0)
                inkRight = x;
        // The box starts at x = 20 and is 280 wide. Narrower text ends at its natural width, and
        // wider text is squeezed to end at the box edge, 300, rather than cut.
        EXPECT_NEAR((float) inkRight, 20.0f + std::min(naturalWidth, 280.0f), 4.0f) << "natural width " << naturalWidth;
    }
}

TEST_F(GraphFixture, CrestReadoutsRefreshOnEveryThirtiethTick)
{
    processor.crestFactorMeter.integratedCrestDb.store(12.0f);
    processor.crestFactorMeter.momentaryCrestDb.store(9.0f);
    rebuild();

    const auto expectReadouts = [this](const juce::String& integrated, juce::Colour integratedColour,
                                       const juce::String& momentary, juce::Colour momentaryColour) {
        const auto image = paintPlain();
        EXPECT_EQ(readoutMismatch(image, integrated, integratedBox, largeFont(), integratedColour), 0);
        EXPECT_EQ(readoutMismatch(image, momentary, momentaryBox, largeFont(), momentaryColour), 0);
    };

    expectReadouts("Crest Factor: I ~dB", white, "M ~dB", white);
    tick(GraphComponent::ticksPerCrestRefresh - 1);
    expectReadouts("Crest Factor: I ~dB", white, "M ~dB", white);
    tick();
    expectReadouts("Crest Factor: Int 12dB", white, "Mom 9dB", juce::Colour(0xFFB7F0B1));

    processor.crestFactorMeter.integratedCrestDb.store(5.0f);
    processor.crestFactorMeter.momentaryCrestDb.store(-1000.0f);
    // One tick short of a refresh the old text stays; the next tick shows 5 dB in its band colour
    // and −1000 as ~dB.
    tick(GraphComponent::ticksPerCrestRefresh - 1);
    expectReadouts("Crest Factor: Int 12dB", white, "Mom 9dB", juce::Colour(0xFFB7F0B1));
    tick();
    expectReadouts("Crest Factor: Int 5dB", juce::Colour(0xFFFFD8A8), "Mom ~dB", white);
}

TEST_F(GraphFixture, DoubleClickResetsOnlyTheReadoutUnderThePointer)
{
    struct Case
    {
        juce::Point<float> position;
        bool lowLevelPeak, reductionPeak, integrated, momentary;
    };
    // Boxes include their left and top edges but not their right and bottom ones. So x = 160
    // belongs to the reduction peak, while y = 276, x = 300 and y = 218 fall outside, and the gap
    // between the crest boxes and the graph area resets nothing.
    const Case cases[] = {
        { { 150.0f, 270.0f }, true, false, false, false },  { { 160.0f, 270.0f }, false, true, false, false },
        { { 19.9f, 270.0f }, false, false, false, false },  { { 299.9f, 275.9f }, false, true, false, false },
        { { 150.0f, 276.0f }, false, false, false, false }, { { 20.0f, 180.0f }, false, false, true, false },
        { { 310.0f, 200.0f }, false, false, false, false }, { { 300.0f, 200.0f }, false, false, false, false },
        { { 320.0f, 217.5f }, false, false, false, true },  { { 500.0f, 218.0f }, false, false, false, false },
        { { 267.0f, 100.0f }, false, false, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.position.toString());
        processor.crestFactorMeter.integratedCrestDb.store(12.0f);
        processor.crestFactorMeter.momentaryCrestDb.store(9.0f);
        // The flags are cleared so each case sees only the requests its own double-click makes.
        processor.crestFactorMeter.resetIntegratedRequested.store(false);
        processor.crestFactorMeter.resetMomentaryRequested.store(false);
        rebuild();
        // Peaks of +3.1 dB and −1.5 dB tell a reset hold (0.0dB) apart from a kept one.
        processor.lowLevelStage.history.write(3.14f);
        processor.limiter.history.write(1.5f);
        tick(GraphComponent::ticksPerCrestRefresh);

        // Click count 2 at the case position, in component coordinates.
        graph->mouseDoubleClick(mouseEventAt(*graph, c.position, 2));

        const auto image = paintPlain();
        EXPECT_EQ(readoutMismatch(image, c.lowLevelPeak ? "Peak LL Gain: 0.0dB" : "Peak LL Gain: +3.1dB",
                                  peakLowLevelBox, smallFont(), white),
                  0);
        EXPECT_EQ(readoutMismatch(image, c.reductionPeak ? "Peak GR: 0.0dB" : "Peak GR: -1.5dB", peakReductionBox,
                                  smallFont(), white),
                  0);
        // A crest reset shows ~dB at once, without waiting for a refresh, and also leaves a
        // request flag for the meter.
        EXPECT_EQ(readoutMismatch(image, c.integrated ? "Crest Factor: Int ~dB" : "Crest Factor: Int 12dB",
                                  integratedBox, largeFont(), white),
                  0);
        EXPECT_EQ(readoutMismatch(image, c.momentary ? "Mom ~dB" : "Mom 9dB", momentaryBox, largeFont(),
                                  c.momentary ? white : juce::Colour(0xFFB7F0B1)),
                  0);
        EXPECT_EQ(processor.crestFactorMeter.resetIntegratedRequested.load(), c.integrated);
        EXPECT_EQ(processor.crestFactorMeter.resetMomentaryRequested.load(), c.momentary);
    }
}

// A reset peak rises again from zero with the next newest point.
TEST_F(GraphFixture, ResetPeakHoldRisesAgainFromZero)
{
    processor.lowLevelStage.history.write(5.0f);
    tick();
    // Inside the low-level peak box (x 20 to 160, y 260 to 276).
    graph->mouseDoubleClick(mouseEventAt(*graph, { 50.0f, 265.0f }, 2));
    processor.lowLevelStage.history.write(1.2f);
    tick();
    // The hold restarts at zero, so 1.2 dB is shown instead of the earlier 5.0.
    EXPECT_EQ(readoutMismatch(paintPlain(), "Peak LL Gain: +1.2dB", peakLowLevelBox, smallFont(), white), 0);
}
