#include "GraphComponent.h"

#include "EditorLayout.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float floorDb = -60.0f;
// Full boost reaches a quarter of the graph's height, keeping the trace in
// the bottom band.
constexpr float maxBoostDb = Parameters::lowLevelGainRange.end;
constexpr float readoutMinimumWidthScale = 0.8f;

// Level scale: 0 dB at the top edge, -60 dB and below at the bottom edge.
float levelToY(float db, float height)
{
    const float n = db < floorDb ? 0.0f : (std::min(db, 0.0f) - floorDb) / -floorDb;
    return height + n * (0.0f - height);
}

float inputToY(float linear, float height)
{
    const float db = linear > 0.0f ? std::max(20.0f * std::log10(linear), floorDb) : floorDb;
    return levelToY(db, height);
}

float reductionToY(float reductionDb, float height) { return levelToY(-reductionDb, height); }

float boostToY(float boostDb, float height)
{
    const float n = juce::jlimit(0.0f, 1.0f, boostDb / maxBoostDb);
    return height + n * (0.75f * height - height);
}

// Appends the 360 points of a snapshot, oldest at x = 0 and newest at x =
// width; a trace starts its own sub-path, an area continues the current one.
template <typename ToY>
void addTrace(juce::Path& path, const std::array<float, HistoryTrack::numPoints>& history, float width,
              float height, ToY toY, bool startsSubPath)
{
    const float step = width / (float) (HistoryTrack::numPoints - 1);
    for (int i = 0; i < HistoryTrack::numPoints; ++i)
    {
        const float x = (float) i * step;
        const float y = toY(history[(size_t) i], height);
        if (i == 0 && startsSubPath)
            path.startNewSubPath(x, y);
        else
            path.lineTo(x, y);
    }
}

juce::String crestNumberText(float db)
{
    if (! CrestFactorMeter::hasValue(db))
        return "~dB";
    return juce::String((int) std::round(db)) + "dB";
}

juce::Colour crestBandColour(float db)
{
    if (! CrestFactorMeter::hasValue(db))
        return juce::Colour(0xFFFFFFFF);
    const int r = (int) std::round(db);
    if (r >= 12)
        return juce::Colour(0xFFFFFFFF);
    if (r >= 7)
        return juce::Colour(0xFFB7F0B1);
    if (r >= 4)
        return juce::Colour(0xFFFFD8A8);
    return juce::Colour(0xFFFF4136);
}

// Readout boxes in component pixels; each double-click area is the box of the
// readout it resets.
const juce::Rectangle<float> peakLowLevelBox { 20.0f, 260.0f, 140.0f, 16.0f };
const juce::Rectangle<float> peakReductionBox { 160.0f, 260.0f, 140.0f, 16.0f };
const juce::Rectangle<float> integratedBox { 20.0f, 180.0f, 280.0f, 38.0f };
const juce::Rectangle<float> momentaryBox { 320.0f, 180.0f, 280.0f, 38.0f };
} // namespace

// Peak hold text: one decimal, signed by direction ("+" boost, "-" reduction),
// and an unsigned "0.0dB" for anything that rounds to zero or below.
static juce::String formatPeakDb(float valueDb, bool isGainReduction)
{
    const float r = std::round(valueDb * 10.0f) / 10.0f;
    if (r <= 0.0f)
        return "0.0dB";
    return juce::String(isGainReduction ? "-" : "+") + juce::String(r, 1) + "dB";
}

GraphComponent::GraphComponent(Telemetry source) : telemetry(source)
{
    setOpaque(false);
    startTimer(tickIntervalMs);
}

GraphComponent::~GraphComponent()
{
    stopTimer();
}

void GraphComponent::timerCallback()
{
    telemetry.inputLevel.snapshot(inputHistory.data());
    telemetry.lowLevelBoost.snapshot(lowLevelHistory.data());
    telemetry.gainReduction.snapshot(reductionHistory.data());

    // Only the newest point counts: a hold that rises with what the user sees
    // arrive at the right edge.
    const float boost = lowLevelHistory.back();
    if (boost > peakLowLevelGainDb)
    {
        peakLowLevelGainDb = boost;
        peakLowLevelText = formatPeakDb(boost, false);
    }
    const float reduction = reductionHistory.back();
    if (reduction > peakReductionDb)
    {
        peakReductionDb = reduction;
        peakReductionText = formatPeakDb(reduction, true);
    }

    // The crest readouts change about once a second so they can be read.
    if (++tickCount >= ticksPerCrestRefresh)
    {
        tickCount = 0;
        const float integrated = telemetry.integratedCrestDb.load();
        const float momentary = telemetry.momentaryCrestDb.load();
        integratedText = "Crest Factor: Int " + crestNumberText(integrated);
        momentaryText = "Mom " + crestNumberText(momentary);
        integratedColour = crestBandColour(integrated);
        momentaryColour = crestBandColour(momentary);
    }

    repaint();
}

void GraphComponent::paint(juce::Graphics& g)
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    if (w <= 0.0f || h <= 0.0f)
        return;

    const juce::PathStrokeType stroke(1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);

    juce::Path inputArea;
    inputArea.startNewSubPath(0.0f, h);
    addTrace(inputArea, inputHistory, w, h, inputToY, false);
    inputArea.lineTo(w, h);
    inputArea.closeSubPath();
    // Tied to the component's edges, so the shade says how loud rather than
    // following the trace.
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xC01A8FD0), 0.0f, 0.0f,
                                           juce::Colour(0x8C072544), 0.0f, h, false));
    g.fillPath(inputArea);

    const auto strokeTrace = [&](const History& history, auto toY, juce::Colour colour) {
        juce::Path line;
        addTrace(line, history, w, h, toY, true);
        g.setColour(colour);
        g.strokePath(line, stroke);
    };
    strokeTrace(inputHistory, inputToY, EditorLayout::inputTrace);
    strokeTrace(lowLevelHistory, boostToY, EditorLayout::boostTrace);
    strokeTrace(reductionHistory, reductionToY, EditorLayout::reductionTrace);

    // A readout that is wider than its box in the current typeface is
    // narrowed to fit rather than losing its last characters.
    const auto drawReadout = [&g](const juce::String& text, juce::Rectangle<float> box, const juce::Font& font,
                                  juce::Colour colour) {
        g.setColour(colour);
        g.setFont(font);
        g.drawFittedText(text, box.toNearestInt(), juce::Justification::centredLeft, 1, readoutMinimumWidthScale);
    };
    const juce::Font small(12.0f, juce::Font::plain);
    const juce::Font large(28.0f, juce::Font::bold);
    drawReadout("Peak LL Gain: " + peakLowLevelText, peakLowLevelBox, small, juce::Colours::white);
    drawReadout("Peak GR: " + peakReductionText, peakReductionBox, small, juce::Colours::white);
    drawReadout(integratedText, integratedBox, large, integratedColour);
    drawReadout(momentaryText, momentaryBox, large, momentaryColour);
}

void GraphComponent::mouseDoubleClick(const juce::MouseEvent& e)
{
    // Boxes include their left and top edges and exclude the right and bottom
    // ones, so neighbouring readouts never both claim a click.
    const auto inside = [p = e.position](juce::Rectangle<float> box) {
        return p.x >= box.getX() && p.x < box.getRight() && p.y >= box.getY() && p.y < box.getBottom();
    };

    if (inside(peakLowLevelBox))
    {
        peakLowLevelGainDb = 0.0f;
        peakLowLevelText = "0.0dB";
    }
    else if (inside(peakReductionBox))
    {
        peakReductionDb = 0.0f;
        peakReductionText = "0.0dB";
    }
    else if (inside(integratedBox))
    {
        telemetry.resetIntegratedRequested.store(true);
        integratedText = "Crest Factor: Int ~dB";
        integratedColour = juce::Colour(0xFFFFFFFF);
    }
    else if (inside(momentaryBox))
    {
        telemetry.resetMomentaryRequested.store(true);
        momentaryText = "Mom ~dB";
        momentaryColour = juce::Colour(0xFFFFFFFF);
    }
    else
    {
        return;
    }
    repaint();
}
