// Draws the editor's skin and its six knob filmstrips and writes them as PNG
// files into the folder given on the command line:
//
//     VantorArtwork <folder>
//
// Everything is vector drawing with JUCE's software renderer, so a change of
// colour or layout is a change here followed by a rerun.

#include "EditorLayout.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <functional>
#include <iostream>

namespace
{
//==============================================================================
// The skin is drawn in editor coordinates (900 x 600) and stretched onto its
// 960 x 639 pixels, which the editor squeezes back when it paints.
constexpr int skinWidth = 960;
// With a 900 x 600 editor the skin is scaled by 960/900 ≈ 1.0667 across and 639/600 = 1.065 down,
// so the stretch is close to uniform but not exact.
constexpr int skinHeight = 639;
// Float copies of the editor size, so the scale factors in drawSkin divide in floating point
// rather than truncating.
constexpr float editorWidth = (float) EditorLayout::width;
constexpr float editorHeight = (float) EditorLayout::height;

// Side of one filmstrip frame in pixels. Every knob drawer works around the frame's centre (64,
// 64), and strips stack their frames vertically.
constexpr int frameSize = 128;
using EditorLayout::rotaryEnd;
using EditorLayout::rotaryStart;

namespace Palette
{
// Colours are JUCE ARGB values with alpha in the top byte; every colour defined here is opaque
// except panelHighlight.
const juce::Colour background { 0xFF161B22 };
const juce::Colour topBarTop { 0xFF1D242D };
const juce::Colour topBarBottom { 0xFF131820 };
const juce::Colour panelTop { 0xFF252D38 };
const juce::Colour panelBottom { 0xFF1E252E };
const juce::Colour panelEdge { 0xFF334050 };
const juce::Colour panelHighlight { 0x14FFFFFF };
const juce::Colour recess { 0xFF11161C };
const juce::Colour recessEdge { 0xFF3A4756 };
const juce::Colour gridMajor { 0xFF27313C };
const juce::Colour gridMinor { 0xFF1B232B };
const juce::Colour title { 0xFFE9EEF3 };
const juce::Colour maker { 0xFF8795A6 };
const juce::Colour caption { 0xFFB4C0CD };
const juce::Colour scale { 0xFF8593A3 };
const juce::Colour lowLevelAccent { 0xFF4FA3F7 };
const juce::Colour limiterAccent { 0xFFF7D216 };
using EditorLayout::boostTrace;
using EditorLayout::inputTrace;
using EditorLayout::reductionTrace;
// Base colour of the large knob's segments; each segment is blended from this toward the accent by
// how far it is lit.
const juce::Colour unlitSegment { 0xFF2A323C };
const juce::Colour arcTrack { 0xFF29313B };
} // namespace Palette

// Control rectangles of the editor window.
const juce::Rectangle<float> limiterGainKnob = EditorLayout::limiterGainKnob.toFloat();
const juce::Rectangle<float> lowThresholdKnob = EditorLayout::lowThresholdKnob.toFloat();
const juce::Rectangle<float> graph = EditorLayout::graph.toFloat();
const juce::Rectangle<float> smallKnobs[] = { EditorLayout::smallKnobs[0].toFloat(), EditorLayout::smallKnobs[1].toFloat(),
                                              EditorLayout::smallKnobs[2].toFloat(), EditorLayout::smallKnobs[3].toFloat(),
                                              EditorLayout::smallKnobs[4].toFloat() };
// One caption per small knob, in the same order as smallKnobs; drawBottomPanel indexes both with
// the same i.
const char* const smallKnobCaptions[] = { "GAIN RANGE", "ATTACK", "RELEASE", "LIMITER RELEASE", "CEILING" };
const juce::Rectangle<float> switches[] = { EditorLayout::switches[0].toFloat(), EditorLayout::switches[1].toFloat() };
const char* const switchCaptions[] = { "MODE", "LOOKAHEAD" };

// These three panels are fixed here rather than taken from EditorLayout. The top bar ends at y 48,
// the main panel runs from 54 to 418 and the bottom panel from 424 to 592, leaving 6-pixel gaps
// and a 12-pixel margin at each side.
const juce::Rectangle<float> topBar { 0, 0, 900, 48 };
const juce::Rectangle<float> mainPanel { 12, 54, 876, 364 };
const juce::Rectangle<float> bottomPanel { 12, 424, 876, 168 };
// The x of the vertical rule that splits the bottom panel into its low-level and limiter halves.
constexpr float sectionDividerX = 396.0f;

//==============================================================================
// The art depends on these faces; a machine without them would silently get
// substitutes, so their absence stops the tool instead.
const char* const sansFamily = "Nimbus Sans";
const char* const titleFamily = "URW Gothic";

// Builds a face at a given height. tracking is JUCE's extra kerning factor: added spacing as a
// proportion of the font height.
juce::Font font(const char* family, const char* style, float height, float tracking = 0.0f)
{
    juce::Font f(family, style, height);
    f.setExtraKerningFactor(tracking);
    return f;
}

// The caption face used under the large knobs and above the bottom row: bold sans, 10.5 high by
// default, lightly tracked.
juce::Font captionFont(float height = 10.5f) { return font(sansFamily, "Bold", height, 0.06f); }

void drawCaption(juce::Graphics& g, const juce::String& text, float centreX, float top, juce::Colour colour,
                 const juce::Font& f)
{
    g.setColour(colour);
    g.setFont(f);
    // The box is the measured text width plus 4, centred on centreX, so the text fits its box. The
    // box height is the font height, so top is the top of the text.
    const float width = f.getStringWidthFloat(text) + 4.0f;
    g.drawText(text, juce::Rectangle<float>(centreX - width * 0.5f, top, width, f.getHeight()),
               juce::Justification::centred, false);
}

// Maps a 0..1 knob position linearly onto the rotary sweep: 0 gives rotaryStart, 1 gives rotaryEnd
// and 0.5 the midpoint.
float angleAt(float position) { return rotaryStart + position * (rotaryEnd - rotaryStart); }

juce::Point<float> pointOnCircle(juce::Point<float> centre, float radius, float angle)
{
    // JUCE measures this angle clockwise from twelve o'clock, the same convention as addCentredArc
    // and addPieSegment, so one angle serves pointers, arcs and segments.
    return centre.getPointOnCircumference(radius, angle);
}

// A disc lit from above: its colour runs from top to bottom edge.
void fillShadedDisc(juce::Graphics& g, juce::Point<float> c, float radius, juce::Colour top, juce::Colour bottom)
{
    g.setGradientFill(juce::ColourGradient(top, c.x, c.y - radius, bottom, c.x, c.y + radius, false));
    g.fillEllipse(juce::Rectangle<float>(2.0f * radius, 2.0f * radius).withCentre(c));
}

// A soft shadow under a knob body, a little below its centre.
void fillShadow(juce::Graphics& g, juce::Point<float> c, float radius, float drop, juce::uint8 alpha)
{
    // The shadow is centred drop pixels below the knob, so it shows mostly under its lower edge.
    const juce::Point<float> centre(c.x, c.y + drop);
    // Radial gradient: full alpha at the shifted centre, fading to transparent at radius, filled
    // over a disc of that radius.
    g.setGradientFill(juce::ColourGradient(juce::Colours::black.withAlpha(alpha), centre.x, centre.y,
                                           juce::Colours::transparentBlack, centre.x, centre.y + radius, true));
    g.fillEllipse(juce::Rectangle<float>(2.0f * radius, 2.0f * radius).withCentre(centre));
}

//==============================================================================
// Large knob: a ring of segments filling clockwise, a brushed-metal body with
// a dark pointer notch, and a dark cap lettered with the value.
void drawLargeKnob(juce::Graphics& g, float position, juce::Colour accent, const juce::String& valueText)
{
    const juce::Point<float> c(64.0f, 64.0f);
    constexpr int numSegments = 27;
    constexpr float gap = 0.045f;
    // Each of the 27 segments covers an equal share of the sweep; gap radians are then cut from
    // each so neighbours don't touch.
    const float segmentSpan = (rotaryEnd - rotaryStart) / (float) numSegments;

    for (int i = 0; i < numSegments; ++i)
    {
        // Starting half a gap in and ending half a gap early centres each gap on the boundary
        // between two shares.
        const float a0 = rotaryStart + (float) i * segmentSpan + gap * 0.5f;
        // How lit segment i is, from 0 to 1. At position 0.5, 0.5 × 27 = 13.5, so segments 0 to 12
        // are fully lit, segment 13 is half blended toward the accent, and 14 to 26 stay unlit.
        const float lit = juce::jlimit(0.0f, 1.0f, position * (float) numSegments - (float) i);
        juce::Path segment;
        // Outer radius 61 inside the 128 frame. The last argument makes it a ring with inner
        // radius 0.86 × 61 ≈ 52.5, about 8.5 pixels wide.
        segment.addPieSegment(c.x - 61.0f, c.y - 61.0f, 122.0f, 122.0f, a0, a0 + segmentSpan - gap, 0.86f);
        g.setColour(Palette::unlitSegment.interpolatedWith(accent, lit));
        g.fillPath(segment);
    }

    fillShadow(g, c, 50.0f, 3.0f, 0xB0);

    // A diagonal gradient, light at upper left to dark at lower right, with a mid grey at 0.45,
    // reads as metal lit from above.
    juce::ColourGradient metal(juce::Colour(0xFFE4E8EC), c.x - 28.0f, c.y - 42.0f, juce::Colour(0xFF474E57),
                               c.x + 28.0f, c.y + 42.0f, false);
    metal.addColour(0.45, juce::Colour(0xFFA3AAB2));
    g.setGradientFill(metal);
    // The body, radius 45, sits inside the segment ring's inner edge at about 52.5, leaving the
    // shadow visible between them.
    g.fillEllipse(c.x - 45.0f, c.y - 45.0f, 90.0f, 90.0f);
    g.setColour(juce::Colour(0xFF22282F));
    g.drawEllipse(c.x - 45.0f, c.y - 45.0f, 90.0f, 90.0f, 1.2f);

    // Recessed cap: a rim shaded against the light, then the face.
    fillShadedDisc(g, c, 33.5f, juce::Colour(0xFF11151A), juce::Colour(0xFF2C343E));
    // The face, radius 31, covers all but a 2.5-pixel band of the 33.5 rim. The rim grades dark to
    // light and the face light to dark, which gives the inset look.
    fillShadedDisc(g, c, 31.0f, juce::Colour(0xFF262D36), juce::Colour(0xFF171C22));

    const float angle = angleAt(position);
    juce::Path pointer;
    // The notch runs from radius 34.5 to 44, across the metal between the cap edge at 33.5 and the
    // body edge at 45.
    pointer.addLineSegment({ pointOnCircle(c, 34.5f, angle), pointOnCircle(c, 44.0f, angle) }, 3.6f);
    g.setColour(juce::Colour(0xFF161A1F));
    g.fillPath(pointer);
    g.setColour(accent);
    g.fillEllipse(juce::Rectangle<float>(3.2f, 3.2f).withCentre(pointOnCircle(c, 27.0f, angle)));

    g.setColour(juce::Colour(0xFFF1F4F7));
    g.setFont(font(sansFamily, "Bold", 16.0f));
    g.drawText(valueText, juce::Rectangle<float>(c.x - 30.0f, c.y - 10.0f, 60.0f, 20.0f),
               juce::Justification::centred, false);
}

// Small knob: a thin arc growing clockwise round a dark body with a white dot.
void drawSmallKnob(juce::Graphics& g, float position, juce::Colour accent)
{
    const juce::Point<float> c(64.0f, 64.0f);
    // A 7-pixel stroke with round ends, shared by the track and the value arc.
    const juce::PathStrokeType arcStroke(7.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    // The track covers the whole sweep at radius 54; the value arc is drawn over it in the accent.
    track.addCentredArc(c.x, c.y, 54.0f, 54.0f, 0.0f, rotaryStart, rotaryEnd, true);
    g.setColour(Palette::arcTrack);
    g.strokePath(track, arcStroke);

    // At position 0 the value arc is skipped, so frame 0 shows only the track.
    if (position > 0.0f)
    {
        juce::Path value;
        value.addCentredArc(c.x, c.y, 54.0f, 54.0f, 0.0f, rotaryStart, angleAt(position), true);
        g.setColour(accent);
        g.strokePath(value, arcStroke);
    }

    // Shadow, body and face stay clear of the arc: the shadow reaches at most 4 + 45 = 49 from the
    // centre, and the arc's stroke starts at 54 − 3.5 = 50.5.
    fillShadow(g, c, 45.0f, 4.0f, 0xA0);
    fillShadedDisc(g, c, 40.0f, juce::Colour(0xFF4A5460), juce::Colour(0xFF1A1F26));
    fillShadedDisc(g, c, 35.0f, juce::Colour(0xFF2E3641), juce::Colour(0xFF20262E));

    g.setColour(juce::Colours::white);
    g.fillEllipse(juce::Rectangle<float>(12.0f, 12.0f).withCentre(pointOnCircle(c, 25.0f, angleAt(position))));
}

// Renders numFrames frames into one tall image, frame k occupying rows k × 128 to k × 128 + 127,
// and hands each frame its position from 0 to 1.
juce::Image drawFilmstrip(int numFrames, const std::function<void(juce::Graphics&, int, float)>& drawFrame)
{
    // The final true clears the image, so pixels a frame leaves untouched stay transparent.
    juce::Image strip(juce::Image::ARGB, frameSize, frameSize * numFrames, true);
    for (int frame = 0; frame < numFrames; ++frame)
    {
        // A fresh Graphics per frame, so clip and origin changes don't carry over from the last
        // frame. The clip confines the frame to its slice, and the origin lets the drawer work in
        // 0..128.
        juce::Graphics g(strip);
        g.reduceClipRegion(0, frame * frameSize, frameSize, frameSize);
        g.setOrigin(0, frame * frameSize);
        // Positions are evenly spaced and end exactly at 1. With 128 frames, frame 127 gets 1.0
        // and frame 64 gets 64/127 ≈ 0.504. With 3 frames the positions are 0, 0.5 and 1. A single
        // frame gets 0, avoiding a division by zero.
        drawFrame(g, frame, numFrames > 1 ? (float) frame / (float) (numFrames - 1) : 0.0f);
    }
    return strip;
}

// Each frame is lettered with the value it stands for, in whole decibels.
juce::Image drawLargeKnobStrip(juce::Colour accent, float minDb, float maxDb)
{
    return drawFilmstrip(128, [=](juce::Graphics& g, int, float position) {
        // Frame 64 has position 64/127 ≈ 0.504. Over 0 to 18 dB it reads 9.07, shown as 9dB; over
        // −48 to −12 dB it reads −29.86, shown as −30dB.
        const int db = (int) std::round(minDb + position * (maxDb - minDb));
        drawLargeKnob(g, position, accent, juce::String(db) + "dB");
    });
}

juce::Image drawSmallKnobStrip(juce::Colour accent, int numFrames)
{
    // Small knobs carry no value text; the frame count alone sets their resolution.
    return drawFilmstrip(numFrames, [=](juce::Graphics& g, int, float position) { drawSmallKnob(g, position, accent); });
}

//==============================================================================
void fillPanel(juce::Graphics& g, juce::Rectangle<float> area)
{
    // A vertical gradient from the panel's top to its bottom; the x coordinates don't matter
    // because both ends share x = 0.
    g.setGradientFill(juce::ColourGradient(Palette::panelTop, 0.0f, area.getY(), Palette::panelBottom, 0.0f,
                                           area.getBottom(), false));
    g.fillRoundedRectangle(area, 6.0f);
    g.setColour(Palette::panelEdge);
    // Reducing by half a pixel centres the 1-pixel outline on the pixels just inside the area
    // instead of straddling its edge.
    g.drawRoundedRectangle(area.reduced(0.5f), 6.0f, 1.0f);
    g.setColour(Palette::panelHighlight);
    // A highlight one pixel below the top edge, inset 6 on each side to match the corner radius.
    g.drawHorizontalLine((int) area.getY() + 1, area.getX() + 6.0f, area.getRight() - 6.0f);
}

// A dark inset field: graph background, text boxes, switch boxes.
void fillRecess(juce::Graphics& g, juce::Rectangle<float> area, float corner)
{
    g.setColour(Palette::recess);
    g.fillRoundedRectangle(area, corner);
    g.setColour(Palette::recessEdge);
    g.drawRoundedRectangle(area.reduced(0.5f), corner, 1.0f);
}

void drawTopBar(juce::Graphics& g)
{
    g.setGradientFill(juce::ColourGradient(Palette::topBarTop, 0.0f, 0.0f, Palette::topBarBottom, 0.0f,
                                           topBar.getBottom(), false));
    g.fillRect(topBar);
    g.setColour(Palette::panelEdge);
    g.fillRect(topBar.withTop(topBar.getBottom() - 1.0f));

    const auto titleFont = font(titleFamily, "Demi", 30.0f, 0.18f);
    g.setColour(Palette::title);
    g.setFont(titleFont);
    // The title is measured so that the rule and the maker lines can follow it whatever its width.
    const float titleWidth = titleFont.getStringWidthFloat("VANTOR");
    g.drawText("VANTOR", juce::Rectangle<float>(42.0f, 9.0f, titleWidth + 4.0f, 32.0f),
               juce::Justification::centredLeft, false);

    // The rule sits 16 pixels past the end of the title, and the two lines of text start 15 pixels
    // past the rule.
    const float ruleX = 42.0f + titleWidth + 16.0f;
    g.setColour(Palette::panelEdge);
    g.fillRect(ruleX, 15.0f, 1.0f, 20.0f);

    g.setColour(Palette::maker);
    g.setFont(font(sansFamily, "Bold", 11.0f, 0.22f));
    g.drawText("VANTOR AUDIO", juce::Rectangle<float>(ruleX + 15.0f, 12.0f, 160.0f, 13.0f),
               juce::Justification::centredLeft, false);
    g.setFont(font(sansFamily, "Regular", 10.0f, 0.12f));
    g.drawText(juce::String::fromUTF8("LOW LEVEL LIFT  \xc2\xb7  TRUE PEAK LIMITER"), juce::Rectangle<float>(ruleX + 15.0f, 26.0f, 260.0f, 12.0f),
               juce::Justification::centredLeft, false);
}

void drawLeftColumn(juce::Graphics& g)
{
    // A thin bezel ring just outside the knob's segments; the panel shows
    // through the gaps between them as it does for the threshold knob.
    const auto bezel = limiterGainKnob.withSizeKeepingCentre(127.0f, 127.0f);
    // The ring is 127 across, centred on the knob rectangle, in the recess edge colour at 60%
    // opacity.
    g.setColour(Palette::recessEdge.withAlpha(0.6f));
    g.drawEllipse(bezel, 1.0f);
    drawCaption(g, "LIMITER GAIN", limiterGainKnob.getCentreX(), limiterGainKnob.getBottom() + 6.0f,
                Palette::caption, captionFont());

    g.setColour(Palette::recessEdge);
    // The threshold knob gets no bezel, only a 6-pixel dot at its centre.
    g.fillEllipse(juce::Rectangle<float>(6.0f, 6.0f).withCentre(lowThresholdKnob.getCentre()));
    drawCaption(g, "LOW LEVEL THRESHOLD", lowThresholdKnob.getCentreX(), lowThresholdKnob.getBottom() + 6.0f,
                Palette::caption, captionFont());
}

void drawGraphFrame(juce::Graphics& g)
{
    g.setColour(Palette::recess);
    g.fillRect(graph);

    // Half-second lines, brighter on whole seconds.
    for (int i = 1; i < 12; ++i)
    {
        // Lines i = 1 to 11 fall at twelfths of the width; every even i takes the major colour.
        const float x = graph.getX() + graph.getWidth() * (float) i / 12.0f;
        g.setColour(i % 2 == 0 ? Palette::gridMajor : Palette::gridMinor);
        g.fillRect(juce::Rectangle<float>(x - 0.5f, graph.getY(), 1.0f, graph.getHeight()));
    }

    const auto scaleFont = font(sansFamily, "Regular", 10.0f);
    g.setFont(scaleFont);
    for (int step = 0; step <= 10; ++step)
    {
        // Ten rows. Steps 0 and 10 lie on the top and bottom edges, so they get a label but no
        // line; the frame draws those edges.
        const float y = graph.getY() + graph.getHeight() * (float) step / 10.0f;
        if (step > 0 && step < 10)
        {
            g.setColour(Palette::gridMajor);
            g.fillRect(juce::Rectangle<float>(graph.getX(), y - 0.5f, graph.getWidth(), 1.0f));
        }
        g.setColour(Palette::scale);
        // Labels run 0, −6, … −60 for steps 0 to 10, right-aligned in a box that ends 7 pixels
        // left of the graph and is centred on its line.
        g.drawText(juce::String(-6 * step), juce::Rectangle<float>(graph.getX() - 40.0f, y - 6.0f, 33.0f, 12.0f),
                   juce::Justification::centredRight, false);
    }
    g.setColour(Palette::caption);
    g.setFont(font(sansFamily, "Bold", 10.0f));
    g.drawText("dB", juce::Rectangle<float>(graph.getX() - 40.0f, graph.getY() - 19.0f, 33.0f, 12.0f),
               juce::Justification::centredRight, false);

    g.setColour(Palette::recessEdge);
    // Expanded by one, the frame lies just outside the filled area rather than over its edge
    // pixels.
    g.drawRect(graph.expanded(1.0f), 1.0f);

    // Time axis: six seconds ago at the left edge, now at the right.
    g.setFont(scaleFont);
    for (int second = 6; second >= 0; --second)
    {
        // Second s sits at (6 − s)/6 of the width: 6 at the left edge, 3 in the middle, 0 at the
        // right edge.
        const float x = graph.getX() + graph.getWidth() * (float) (6 - second) / 6.0f;
        g.setColour(Palette::recessEdge);
        g.fillRect(juce::Rectangle<float>(x - 0.5f, graph.getBottom() + 1.0f, 1.0f, 4.0f));
        g.setColour(Palette::scale);
        // The leftmost label, 6 sec, is left-aligned just right of its tick so it stays beside the
        // graph's left edge. The others are centred under their ticks, 2 pixels lower.
        if (second == 6)
            g.drawText("6 sec", juce::Rectangle<float>(x + 3.0f, graph.getBottom() + 3.0f, 40.0f, 12.0f),
                       juce::Justification::centredLeft, false);
        else
            g.drawText(juce::String(second), juce::Rectangle<float>(x - 15.0f, graph.getBottom() + 5.0f, 30.0f, 12.0f),
                       juce::Justification::centred, false);
    }
}

void drawLegend(juce::Graphics& g)
{
    // A legend entry: a swatch colour and up to two caption lines, where a null second line means
    // a single line.
    struct Entry
    {
        juce::Colour colour;
        const char* lines[2];
    };
    const Entry entries[] = { { Palette::inputTrace, { "INPUT SIGNAL", nullptr } },
                              { Palette::boostTrace, { "LOW LEVEL GAIN", "(APPLIED)" } },
                              { Palette::reductionTrace, { "LIMITER GAIN", "REDUCTION" } } };

    const float x = graph.getRight() + 14.0f;
    float y = graph.getY() + 14.0f;
    const auto legendFont = font(sansFamily, "Bold", 9.5f, 0.04f);
    g.setFont(legendFont);
    for (const auto& entry : entries)
    {
        g.setColour(entry.colour);
        g.fillRoundedRectangle(x, y, 24.0f, 2.5f, 1.2f);
        // Each entry advances y by 7 below its swatch, 12 per caption line and 16 before the next
        // entry, so a one-line entry takes 35 pixels and a two-line entry 47.
        y += 7.0f;
        g.setColour(Palette::caption);
        for (const char* line : entry.lines)
        {
            if (line == nullptr)
                continue;
            g.drawText(line, juce::Rectangle<float>(x, y, 100.0f, 12.0f), juce::Justification::centredLeft, false);
            y += 12.0f;
        }
        y += 16.0f;
    }
}

void drawSectionTitle(juce::Graphics& g, const juce::String& text, float left, float right, float top,
                      juce::Colour colour)
{
    const auto f = font(sansFamily, "Bold", 12.0f, 0.2f);
    // The measured width lets both rules stop 10 pixels short of the title text.
    const float width = f.getStringWidthFloat(text);
    const float centre = (left + right) * 0.5f;
    drawCaption(g, text, centre, top, colour, f);

    // Thin rules either side of the title span the section.
    const float ruleY = top + f.getHeight() * 0.5f;
    g.setColour(colour.withAlpha(0.35f));
    // The left rule runs from left to 10 pixels before the text; the right rule mirrors it, from
    // 10 pixels after the text to right.
    g.fillRect(juce::Rectangle<float>(left, ruleY - 0.5f, centre - width * 0.5f - 10.0f - left, 1.0f));
    g.fillRect(juce::Rectangle<float>(centre + width * 0.5f + 10.0f, ruleY - 0.5f,
                                      right - (centre + width * 0.5f + 10.0f), 1.0f));
}

void drawBottomPanel(juce::Graphics& g)
{
    const float titleTop = bottomPanel.getY() + 9.0f;
    // The low-level title spans knobs 0 to 2; the limiter title spans knob 3 to the second switch.
    drawSectionTitle(g, "LOW LEVEL", smallKnobs[0].getX(), smallKnobs[2].getRight(), titleTop, Palette::lowLevelAccent);
    drawSectionTitle(g, "LIMITER", smallKnobs[3].getX(), switches[1].getRight(), titleTop, Palette::limiterAccent);

    g.setColour(Palette::panelEdge);
    // The divider is inset 12 pixels from the panel's top and bottom.
    g.fillRect(juce::Rectangle<float>(sectionDividerX - 0.5f, bottomPanel.getY() + 12.0f, 1.0f,
                                      bottomPanel.getHeight() - 24.0f));

    // All captions share one row, 17 pixels above the first knob's top.
    const float captionTop = smallKnobs[0].getY() - 17.0f;
    for (size_t i = 0; i < std::size(smallKnobs); ++i)
    {
        const auto& knob = smallKnobs[i];
        drawCaption(g, smallKnobCaptions[i], knob.getCentreX(), captionTop, Palette::caption, captionFont());
        // The centre dot sits half a width below the rectangle's top, in the upper square of a
        // rectangle whose bottom 20 pixels hold the value box.
        const juce::Point<float> centre(knob.getCentreX(), knob.getY() + knob.getWidth() * 0.5f);
        g.setColour(Palette::recessEdge);
        g.fillEllipse(juce::Rectangle<float>(5.0f, 5.0f).withCentre(centre));
        fillRecess(g, juce::Rectangle<float>(knob.getX(), knob.getBottom() - 20.0f, knob.getWidth(), 20.0f), 3.0f);
    }

    for (size_t i = 0; i < std::size(switches); ++i)
    {
        const auto& box = switches[i];
        drawCaption(g, switchCaptions[i], box.getCentreX(), captionTop, Palette::caption, captionFont());
        // Each switch field is 92 x 64, centred on the switch rectangle, with a divider across it
        // at the rectangle's vertical centre, inset 8 on each side.
        const auto field = box.withSizeKeepingCentre(92.0f, 64.0f);
        fillRecess(g, field, 5.0f);
        // The switch changes option at half its height.
        g.setColour(Palette::recessEdge);
        g.fillRect(juce::Rectangle<float>(field.getX() + 8.0f, box.getCentreY() - 0.5f, field.getWidth() - 16.0f, 1.0f));
    }
}

juce::Image drawSkin()
{
    // The image is cleared, then painted with the background before the transform, so the whole
    // 960 x 639 image is covered.
    juce::Image skin(juce::Image::ARGB, skinWidth, skinHeight, true);
    juce::Graphics g(skin);
    g.fillAll(Palette::background);
    // From here on every coordinate is in editor units and is scaled onto the skin's pixels.
    g.addTransform(juce::AffineTransform::scale((float) skinWidth / editorWidth, (float) skinHeight / editorHeight));

    // Order matters: the top bar and panels go down first, and the left column, graph, legend and
    // bottom row are drawn on top of them.
    drawTopBar(g);
    fillPanel(g, mainPanel);
    fillPanel(g, bottomPanel);
    drawLeftColumn(g);
    drawGraphFrame(g);
    drawLegend(g);
    drawBottomPanel(g);
    return skin;
}

bool writePng(const juce::Image& image, const juce::File& file)
{
    // A JUCE FileOutputStream on an existing file writes from its end, so the old file is deleted
    // first to replace it rather than append to it.
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    if (! out.openedOk() || ! png.writeImageToStream(image, out))
    {
        std::cerr << "cannot write " << file.getFullPathName() << "\n";
        return false;
    }
    std::cout << file.getFileName() << ": " << image.getWidth() << " x " << image.getHeight() << "\n";
    return true;
}
} // namespace

int main(int argc, char* argv[])
{
    // Exit code 2 means wrong usage; 1 means a missing typeface or a failed write.
    if (argc != 2)
    {
        std::cerr << "usage: VantorArtwork <output folder>\n";
        return 2;
    }

    // Brings up JUCE's GUI subsystem, which font lookup and drawing need; it shuts down when main
    // returns.
    juce::ScopedJuceInitialiser_GUI juce;

    // Names of every installed typeface; each required family must appear by its exact name.
    const auto families = juce::Font::findAllTypefaceNames();
    for (const char* family : { sansFamily, titleFamily })
    {
        if (! families.contains(family))
        {
            std::cerr << "missing typeface \"" << family << "\" (Debian: fonts-urw-base35)\n";
            return 1;
        }
    }

    // A relative folder argument is resolved against the working directory.
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    // If the folder can't be made, writePng reports it when it fails to open a file there.
    folder.createDirectory();

    // Every image is drawn before anything is written, and writing stops at the first failure,
    // leaving files already written in place. The ceiling strip has three frames, at positions 0,
    // 0.5 and 1.
    const std::pair<const char*, juce::Image> images[] = {
        { "Vantor_skin.png", drawSkin() },
        { "Knob_LimiterGain_yellow_128f.png", drawLargeKnobStrip(juce::Colour(0xFFF7D216), 0.0f, 18.0f) },
        { "Knob_LowThreshold_Red_128f.png", drawLargeKnobStrip(juce::Colour(0xFFE8453C), -48.0f, -12.0f) },
        { "knob_gain_red_128f.png", drawSmallKnobStrip(juce::Colour(0xFFB3261E), 128) },
        { "knob_attack_blue_128f.png", drawSmallKnobStrip(juce::Colour(0xFF2F7FE0), 128) },
        { "knob_release_pink_128f.png", drawSmallKnobStrip(juce::Colour(0xFF9B59D0), 128) },
        { "knob_ceiling_green_3f.png", drawSmallKnobStrip(juce::Colour(0xFF3DBE6A), 3) },
    };

    for (const auto& [name, image] : images)
        if (! writePng(image, folder.getChildFile(name)))
            return 1;
    return 0;
}
