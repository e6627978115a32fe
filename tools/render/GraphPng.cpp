#include "GraphPng.h"

#include <cmath>

namespace vantor::render
{
namespace
{
// The graph's size in the plug-in window, drawn at twice the pixels.
constexpr float graphWidth = 535.0f;
constexpr float graphHeight = 290.0f;
constexpr float pixelScale = 2.0f;

float levelY(float db)
{
    const float n = db < -60.0f ? 0.0f : (std::min(db, 0.0f) + 60.0f) / 60.0f;
    return graphHeight - n * graphHeight;
}

float inputY(float linear)
{
    return levelY(linear > 0.0f ? std::max(20.0f * std::log10(linear), -60.0f) : -60.0f);
}

float reductionY(float reductionDb)
{
    return levelY(-reductionDb);
}

// The boost uses the lowest quarter: 0 dB at the bottom, the largest gain
// range (9 dB) at three quarters of the height.
float boostY(float boostDb)
{
    const float n = juce::jlimit(0.0f, 1.0f, boostDb / 9.0f);
    return graphHeight + n * (0.75f * graphHeight - graphHeight);
}

juce::Path trace(const float* points, float (*toY)(float))
{
    juce::Path path;
    const float step = graphWidth / (float) (HistoryTrack::numPoints - 1);
    path.startNewSubPath(0.0f, toY(points[0]));
    for (int i = 1; i < HistoryTrack::numPoints; ++i)
        path.lineTo((float) i * step, toY(points[i]));
    return path;
}

juce::String formatPeakDb(float valueDb, bool isGainReduction)
{
    const float r = std::round(valueDb * 10.0f) / 10.0f;
    if (r <= 0.0f)
        return "0.0dB";
    return (isGainReduction ? "-" : "+") + juce::String(r, 1) + "dB";
}

juce::String crestText(float crestDb)
{
    return crestDb <= -999.0f ? "~dB" : juce::String((int) std::round(crestDb)) + "dB";
}

juce::Colour crestColour(float crestDb)
{
    const float r = std::round(crestDb);
    if (crestDb <= -999.0f || r >= 12.0f)
        return juce::Colour(0xFFFFFFFF);
    if (r >= 7.0f)
        return juce::Colour(0xFFB7F0B1);
    if (r >= 4.0f)
        return juce::Colour(0xFFFFD8A8);
    return juce::Colour(0xFFFF4136);
}

// Stands in for the skin's grid and scale.
void drawBackground(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xFF15181D));
    g.setFont(juce::Font(10.0f));
    for (int db = 0; db >= -60; db -= 12)
    {
        const float y = levelY((float) db);
        g.setColour(juce::Colour(0x26FFFFFF));
        g.drawLine(0.0f, y, graphWidth, y, 0.5f);
        g.setColour(juce::Colour(0x80FFFFFF));
        g.drawText(juce::String(db) + " dB", juce::Rectangle<float>(graphWidth - 44.0f, y - (db == 0 ? 0.0f : 12.0f), 40.0f, 12.0f),
                   juce::Justification::centredRight, false);
    }
    for (int second = 1; second < 6; ++second)
    {
        const float x = graphWidth * (float) second / 6.0f;
        g.setColour(juce::Colour(0x1AFFFFFF));
        g.drawLine(x, 0.0f, x, graphHeight, 0.5f);
        g.setColour(juce::Colour(0x80FFFFFF));
        g.drawText("-" + juce::String(6 - second) + " s", juce::Rectangle<float>(x + 3.0f, graphHeight - 14.0f, 30.0f, 12.0f),
                   juce::Justification::centredLeft, false);
    }
}

// Stands in for the skin's legend; drawn over the traces to stay readable.
void drawLegend(juce::Graphics& g)
{
    const std::pair<const char*, juce::uint32> entries[] = {
        { "Input", 0xFF0C88DA }, { "Low-level gain", 0xFFFF0000 }, { "Gain reduction", 0xFFFFFF00 }
    };
    const juce::Font font(11.0f);
    g.setFont(font);
    float width = 12.0f;
    for (const auto& entry : entries)
        width += 11.0f + (float) font.getStringWidth(entry.first) + 12.0f;
    g.setColour(juce::Colour(0xC015181D));
    g.fillRoundedRectangle(8.0f, 22.0f, width - 6.0f, 18.0f, 3.0f);
    float x = 14.0f;
    for (const auto& [label, colour] : entries)
    {
        g.setColour(juce::Colour(colour));
        g.fillRect(x, 27.0f, 8.0f, 8.0f);
        g.drawText(label, juce::Rectangle<float>(x + 11.0f, 23.0f, 100.0f, 16.0f), juce::Justification::centredLeft, false);
        x += 11.0f + (float) font.getStringWidth(label) + 12.0f;
    }
}
} // namespace

bool renderGraphPng(VantorAudioProcessor& processor, const GraphReadouts& readouts, const juce::File& png,
                    juce::String& error)
{
    float inputHistory[HistoryTrack::numPoints], lowLevelHistory[HistoryTrack::numPoints],
        reductionHistory[HistoryTrack::numPoints];
    processor.inputMeter.history.snapshot(inputHistory);
    processor.lowLevelStage.history.snapshot(lowLevelHistory);
    processor.limiter.history.snapshot(reductionHistory);
    const float integratedCrestDb = processor.crestFactorMeter.integratedCrestDb.load();
    const float momentaryCrestDb = processor.crestFactorMeter.momentaryCrestDb.load();

    juce::Image image(juce::Image::ARGB, (int) (graphWidth * pixelScale), (int) (graphHeight * pixelScale), true,
                      juce::SoftwareImageType());
    {
        juce::Graphics g(image);
        g.addTransform(juce::AffineTransform::scale(pixelScale));
        drawBackground(g);

        const juce::PathStrokeType stroke(1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
        auto area = trace(inputHistory, inputY);
        area.lineTo(graphWidth, graphHeight);
        area.lineTo(0.0f, graphHeight);
        area.closeSubPath();
        g.setGradientFill(juce::ColourGradient(juce::Colour(0xC01A8FD0), 0.0f, 0.0f, juce::Colour(0x8C072544), 0.0f,
                                               graphHeight, false));
        g.fillPath(area);
        g.setColour(juce::Colour(0xFF0C88DA));
        g.strokePath(trace(inputHistory, inputY), stroke);
        g.setColour(juce::Colour(0xFFFF0000));
        g.strokePath(trace(lowLevelHistory, boostY), stroke);
        g.setColour(juce::Colour(0xFFFFFF00));
        g.strokePath(trace(reductionHistory, reductionY), stroke);
        drawLegend(g);

        g.setColour(juce::Colours::white);
        g.setFont(juce::Font(12.0f));
        g.drawText("Peak LL Gain: " + formatPeakDb(readouts.peakLowLevelGainDb, false),
                   juce::Rectangle<float>(20.0f, 260.0f, 140.0f, 16.0f), juce::Justification::centredLeft, false);
        g.drawText("Peak GR: " + formatPeakDb(readouts.peakReductionDb, true),
                   juce::Rectangle<float>(160.0f, 260.0f, 140.0f, 16.0f), juce::Justification::centredLeft, false);
        // The editor's typeface is narrower than the fonts a bare Linux
        // machine has; squeezed, the readouts fit their boxes as they do there.
        g.setFont(juce::Font(28.0f, juce::Font::bold).withHorizontalScale(0.85f));
        g.setColour(crestColour(integratedCrestDb));
        g.drawText("Crest Factor: Int " + crestText(integratedCrestDb), juce::Rectangle<float>(20.0f, 180.0f, 280.0f, 38.0f),
                   juce::Justification::centredLeft, false);
        g.setColour(crestColour(momentaryCrestDb));
        g.drawText("Mom " + crestText(momentaryCrestDb), juce::Rectangle<float>(320.0f, 180.0f, 280.0f, 38.0f),
                   juce::Justification::centredLeft, false);
    }

    juce::FileOutputStream out(png);
    if (out.failedToOpen())
    {
        error = "cannot be written (" + out.getStatus().getErrorMessage() + ")";
        return false;
    }
    out.setPosition(0);
    out.truncate();
    if (! juce::PNGImageFormat().writeImageToStream(image, out) || ! out.getStatus().wasOk())
    {
        error = "cannot be written (PNG encoding or disk error)";
        return false;
    }
    out.flush();
    return true;
}
} // namespace vantor::render
