/*
 * Collects, for each of plotColumns columns across the file, what happened there (the input's and
 * output's lowest and highest sample, the output's true peak, short-term loudness and the largest
 * telemetry values), and draws it as one image with a header and three lanes. Input and output
 * blocks arrive through addInput and addOutput, each side advancing its own Track position, so the
 * two may be fed in any interleaving as long as each side's blocks come in order. Telemetry points
 * are placed by a running count at HistoryTrack::pointsPerSecond. All three feed the same columns
 * array, which draw only reads, under a mutex shared by every Timeline.
 */
#include "Timeline.h"

#include "EditorLayout.h"
#include "PluginProcessor.h"

#include <algorithm>
#include <array>
#include <mutex>

namespace vantor::render
{
namespace
{
// The timeline's own colours, on the editor's dark skin; the traces that the
// editor also draws take EditorLayout's.
namespace colours
{
const juce::Colour background { 0xFF1B2027 };
const juce::Colour plot { 0xFF11151A };
const juce::Colour plotBorder { 0xFF353E49 };
const juce::Colour grid { 0xFF242B34 };
const juce::Colour label { 0xFF8C97A5 };
const juce::Colour text { 0xFFFFFFFF };
const juce::Colour output { 0xFFE4ECF4 };
const juce::Colour ceiling { 0xFFB4BECA };
const juce::Colour overLimit { 0xFFFF4060 };
const juce::Colour target { 0xFF3DDC84 };
// Marks where the output reaches beyond the input, in the boost trace's hue at 70% so the output
// fill beneath still shows through.
const juce::Colour raised = EditorLayout::boostTrace.withAlpha(0.7f);
} // namespace colours

// Each lane has a band above its plot for its title and legend, like the
// skin's labels.
constexpr int headerBottom = 88;
// Height of the band above each plot that holds its title and legend; both are drawn at
// plot.getY() - titleBand.
constexpr int titleBand = 22;
constexpr int overLimitStripHeight = 6;

// Bottom of the loudness lane; its scale runs from here to 0 LUFS, so -21 LUFS lands halfway up.
constexpr double loudnessFloorLufs = -42.0;
// Quieter than this counts as silence and leaves a gap, as the EBU's absolute
// gate does; between it and the floor the trace runs along the floor.
constexpr double silenceLufs = -70.0;
// Grid lines every 6 LU from 0 down to the floor: 0, -6, … -42, eight lines.
constexpr double loudnessStepLu = 6.0;
// Short-term loudness is a 3 s average: measured more often it would only
// cost time.
constexpr double loudnessIntervalSeconds = 0.1;

float decibelsToGain(double db)
{
    return (float) std::pow(10.0, db / 20.0);
}

juce::Font font(float height, bool bold = false)
{
    return juce::Font(height, bold ? juce::Font::bold : juce::Font::plain);
}

// Ticks on the time axis: the first step that leaves at most this many.
constexpr int maxTicks = 14;
// drawTimeGrid takes the first step giving at most maxTicks ticks; for 200 s, 10 s steps give 20,
// so 15 s steps (13.3) are chosen. Past two hours the last step is used whatever the count.
constexpr std::array<juce::int64, 23> tickStepsMs { 1,     2,     5,     10,    20,     50,     100,    200,
                                                     500,   1000,  2000,  5000,  10000,  15000,  30000,  60000,
                                                     120000, 300000, 600000, 900000, 1800000, 3600000, 7200000 };

// m:ss, with as many decimals as the step needs ("0:00.25" for 10 ms steps).
juce::String formatTime(juce::int64 ms, juce::int64 stepMs)
{
    // A 10 ms step gives 2 decimals, so 1250 ms becomes "0:01." plus the first two of "250",
    // "0:01.25". Minutes are not padded and not split into hours.
    const int decimals = stepMs < 10 ? 3 : stepMs < 100 ? 2 : stepMs < 1000 ? 1 : 0;
    const auto minutes = ms / 60000, secondsMs = ms % 60000;
    auto text = juce::String(minutes) + ":" + juce::String(secondsMs / 1000).paddedLeft('0', 2);
    if (decimals > 0)
        text << "." << juce::String(secondsMs % 1000).paddedLeft('0', 3).substring(0, decimals);
    return text;
}

struct LegendEntry
{
    juce::String name;
    juce::Colour colour;
};

// Each entry a short coloured line and its name, placed right to left from
// the right edge of a lane's title band, in the order given.
void drawLegend(juce::Graphics& g, juce::Rectangle<int> plot, const std::vector<LegendEntry>& entries)
{
    const auto f = font(12.0f);
    const int y = plot.getY() - titleBand;
    int right = plot.getRight();
    for (const auto& entry : entries)
    {
        // The name gets 2 px of slack; its line is 20 px wide and ends 6 px before the text.
        const int textWidth = f.getStringWidth(entry.name) + 2;
        g.setFont(f);
        g.setColour(colours::label);
        g.drawText(entry.name, right - textWidth, y, textWidth, titleBand, juce::Justification::centredLeft);
        g.setColour(entry.colour);
        g.fillRect(right - textWidth - 26, y + titleBand / 2 - 1, 20, 3);
        // The cursor moves left past text, line and an 18 px gap, so the first entry given sits
        // rightmost.
        right -= textWidth + 26 + 18;
    }
}

void drawLaneFrame(juce::Graphics& g, juce::Rectangle<int> plot, const juce::String& title)
{
    g.setColour(colours::plot);
    g.fillRect(plot);
    g.setFont(font(12.0f, true));
    g.setColour(colours::label);
    g.drawText(title, plot.getX(), plot.getY() - titleBand, plot.getWidth() / 2, titleBand,
               juce::Justification::centredLeft);
}

// A horizontal grid line with its value in the left margin.
void drawLevelLine(juce::Graphics& g, juce::Rectangle<int> plot, float y, const juce::String& text)
{
    g.setColour(colours::grid);
    g.drawHorizontalLine(juce::roundToInt(y), (float) plot.getX(), (float) plot.getRight());
    g.setFont(font(11.0f));
    g.setColour(colours::label);
    // The value is right-aligned in the left margin, ending 6 px short of the plot, 14 px tall and
    // centred on the line.
    g.drawText(text, 0, juce::roundToInt(y) - 7, plot.getX() - 6, 14, juce::Justification::centredRight);
}

void drawDashedLevel(juce::Graphics& g, juce::Rectangle<int> plot, float y, juce::Colour colour,
                     const juce::String& text)
{
    const float dashes[] = { 8.0f, 5.0f };
    g.setColour(colour);
    g.drawDashedLine({ (float) plot.getX(), y, (float) plot.getRight(), y }, dashes, 2, 1.5f);
    g.setFont(font(11.0f));
    // Right-aligned just under the line at the plot's right edge; an empty text draws the line
    // alone.
    g.drawText(text, plot.getRight() - 220, juce::roundToInt(y) + 1, 214, 14, juce::Justification::centredRight);
}

// Text drawing reaches JUCE's typeface and glyph caches, which are not
// guarded against concurrent use.
std::mutex& drawingMutex()
{
    // A function-local static, built once on first use whatever thread gets there first, shared by
    // every Timeline.
    static std::mutex mutex;
    return mutex;
}
} // namespace

// A negative sample count becomes zero length, which makes every add a no-op and maps every point
// to column 0.
Timeline::Timeline(int channels, double rate, juce::int64 numSamples)
    : numChannels(channels), sampleRate(rate), length(std::max<juce::int64>(numSamples, 0)),
      columns((size_t) plotColumns)
{
    // Without a meter (a rate libebur128 refuses) the waveforms and the
    // telemetry still draw.
    input.meter.reset(ebur128_init((unsigned) channels, (unsigned long) rate, EBUR128_MODE_S));
    // Only the output meter measures true peak; the input needs short-term loudness alone. A meter
    // that fails to initialise stays null and add skips all metering for that side.
    output.meter.reset(
        ebur128_init((unsigned) channels, (unsigned long) rate, EBUR128_MODE_S | EBUR128_MODE_TRUE_PEAK));
}

// Maps a sample to floor(sample × plotColumns / numSamples), clamped to the last column; zero or
// negative length maps everything to column 0 and avoids dividing by zero.
int Timeline::columnOf(juce::int64 sample, juce::int64 numSamples)
{
    if (numSamples <= 0)
        return 0;
    // An hour at 768 kHz is 2.8e9 samples; times the columns it stays far
    // inside 64 bits.
    return (int) juce::jlimit<juce::int64>(0, plotColumns - 1, sample * plotColumns / numSamples);
}

juce::int64 Timeline::firstSampleOf(int column) const
{
    // The ceiling of column × length / plotColumns: the first sample columnOf puts in that column.
    // For length 10 and 4 columns the starts are 0, 3, 5, 8, and column 4 starts at 10, the
    // length.
    return ((juce::int64) column * length + plotColumns - 1) / plotColumns;
}

const Timeline::Column& Timeline::shownColumn(int column) const
{
    // When the file has fewer samples than columns, most columns never receive a sample; each
    // drawn column then shows the column holding its proportional sample. For length 2 and 4
    // columns, drawn columns 1 and 3 show columns 0 and 2.
    if (length >= plotColumns)
        return columns[(size_t) column];
    return columns[(size_t) columnOf((juce::int64) column * length / plotColumns, length)];
}

void Timeline::addInput(const juce::AudioBuffer<float>& audio, int start, int numSamples)
{
    add(input, false, audio, start, numSamples);
}

void Timeline::addOutput(const juce::AudioBuffer<float>& audio, int start, int numSamples)
{
    add(output, true, audio, start, numSamples);
}

void Timeline::add(Track& track, bool isOutput, const juce::AudioBuffer<float>& audio, int start, int numSamples)
{
    // The buffer may have more channels than the timeline; the extra ones are ignored.
    jassert(audio.getNumChannels() >= numChannels);
    int done = 0;
    // In pieces that end at column edges, so each column gets its own true
    // peak and loudness is read as a column completes.
    while (done < numSamples && track.position < length)
    {
        const int column = columnOf(track.position, length);
        const auto columnEnd = firstSampleOf(column + 1);
        // The rest of the block or the rest of the column, whichever is shorter; it is at least 1,
        // since a position always lies before its column's end.
        const int count = (int) std::min<juce::int64>(numSamples - done, columnEnd - track.position);
        auto& summary = columns[(size_t) column];
        auto& envelope = isOutput ? summary.output : summary.input;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            // One envelope covers every channel: the column's lowest and highest sample over all
            // of them.
            const auto range = juce::FloatVectorOperations::findMinAndMax(audio.getReadPointer(ch, start + done), count);
            envelope.low = std::min(envelope.low, range.getStart());
            envelope.high = std::max(envelope.high, range.getEnd());
        }

        if (track.meter != nullptr)
        {
            // libebur128 takes interleaved frames; the buffer is kept in the Track and resized for
            // each piece.
            track.interleaved.resize((size_t) (count * numChannels));
            for (int ch = 0; ch < numChannels; ++ch)
            {
                const float* x = audio.getReadPointer(ch, start + done);
                for (int i = 0; i < count; ++i)
                    track.interleaved[(size_t) (i * numChannels + ch)] = x[i];
            }
            ebur128_add_frames_float(track.meter.get(), track.interleaved.data(), (size_t) count);
            if (isOutput)
                for (int ch = 0; ch < numChannels; ++ch)
                {
                    double peak = 0.0;
                    // The previous-call true peak covers just this piece, all within one column,
                    // so the column keeps the largest over its pieces and channels.
                    if (ebur128_prev_true_peak(track.meter.get(), (unsigned) ch, &peak) == EBUR128_SUCCESS)
                        summary.outputTruePeak = std::max(summary.outputTruePeak, peak);
                }
        }

        track.position += count;
        done += count;
        const bool columnComplete = track.position == columnEnd;
        // Loudness is read only where a column ends and at least loudnessIntervalSeconds have
        // passed since the last reading (every 4800 samples or more at 48 kHz), and at the file's
        // end; other columns keep no value.
        if (track.meter != nullptr && columnComplete
            && (track.position >= track.nextLoudnessAt || track.position == length))
        {
            // A failed reading stays at minus infinity, which the loudness trace treats as
            // silence.
            double lufs = -HUGE_VAL;
            if (ebur128_loudness_shortterm(track.meter.get(), &lufs) != EBUR128_SUCCESS)
                lufs = -HUGE_VAL;
            (isOutput ? summary.outputLufs : summary.inputLufs) = lufs;
            track.nextLoudnessAt = track.position + (juce::int64) (loudnessIntervalSeconds * sampleRate);
        }
    }
}

// Point n lands at (n + 0.5) × sampleRate / pointsPerSecond; at 48 kHz and 60 points per second,
// point 0 is at sample 400 and point 1 at 1200.
void Timeline::addTelemetryPoint(float gainReductionDb, float lowLevelBoostDb)
{
    // A point stands for the 1/60 s of audio before it was published.
    const auto at = (juce::int64) (((double) telemetryPoints + 0.5) * sampleRate / HistoryTrack::pointsPerSecond);
    ++telemetryPoints;
    // Points past the end still advance the count but mark no column.
    if (at >= length)
        return;
    auto& summary = columns[(size_t) columnOf(at, length)];
    // The count lets the dynamics lane skip columns that got no telemetry.
    ++summary.telemetryPoints;
    summary.maxGainReductionDb = std::max(summary.maxGainReductionDb, gainReductionDb);
    summary.maxLowLevelBoostDb = std::max(summary.maxLowLevelBoostDb, lowLevelBoostDb);
}

juce::Image Timeline::draw(const Marks& marks) const
{
    // Held for the whole drawing, so images from two Timelines are drawn one at a time.
    const std::lock_guard<std::mutex> lock(drawingMutex());
    juce::Image image(juce::Image::RGB, imageWidth, imageHeight, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    g.fillAll(colours::background);

    drawHeader(g, marks);
    // The grounds before the time grid, which runs through every lane; the
    // lanes' contents over both.
    drawLaneFrame(g, waveformPlot, "WAVEFORM");
    drawLaneFrame(g, loudnessPlot, "SHORT-TERM LOUDNESS (LUFS)");
    drawLaneFrame(g, dynamicsPlot, "LOW-LEVEL BOOST / LIMITER GAIN REDUCTION (dB)");
    drawTimeGrid(g);
    drawWaveformLane(g, marks);
    drawLoudnessLane(g, marks);
    drawDynamicsLane(g);

    g.setColour(colours::plotBorder);
    // Borders come last, one pixel outside each plot, so no fill or strip covers them.
    for (const auto& plot : { waveformPlot, loudnessPlot, dynamicsPlot })
        g.drawRect(plot.expanded(1));
    return image;
}

// The file, then the figures.
void Timeline::drawHeader(juce::Graphics& g, const Marks& marks) const
{
    g.setColour(colours::text);
    g.setFont(font(26.0f, true));
    // The title gets the width minus 220 px so it stays clear of the name on the right, and may be
    // squashed to 70% before being cut.
    g.drawFittedText(marks.title, plotLeft, 10, plotColumns - 220, 34, juce::Justification::centredLeft, 1, 0.7f);
    g.setColour(colours::label);
    g.setFont(font(20.0f, true));
    g.drawText("VANTOR", waveformPlot.getRight() - 200, 10, 200, 34, juce::Justification::centredRight);
    g.setFont(font(15.0f));
    g.setColour(colours::text.withAlpha(0.85f));
    // Figures are joined by five spaces and may wrap onto a second line within the band from 46 px
    // down to headerBottom.
    g.drawFittedText(marks.figures.joinIntoString("     "), plotLeft, 46, plotColumns, headerBottom - 50,
                     juce::Justification::topLeft, 2, 0.8f);
}

// Time grid through every lane, labels under the last.
void Timeline::drawTimeGrid(juce::Graphics& g) const
{
    // A zero rate gives zero seconds: a single tick at 0 and every x at the plot's left edge.
    const double seconds = sampleRate > 0.0 ? (double) length / sampleRate : 0.0;
    const auto xOfSeconds = [&](double t) {
        return (float) plotLeft + (seconds > 0.0 ? (float) (t / seconds * plotColumns) : 0.0f);
    };
    auto stepMs = tickStepsMs.back();
    for (const auto step : tickStepsMs)
        if (seconds * 1000.0 / (double) step <= maxTicks)
        {
            stepMs = step;
            break;
        }
    // Ticks run from 0 up to and including the end when it falls on a step.
    for (juce::int64 ms = 0; (double) ms <= seconds * 1000.0; ms += stepMs)
    {
        const float x = xOfSeconds((double) ms / 1000.0);
        g.setColour(colours::grid);
        for (const auto& plot : { waveformPlot, loudnessPlot, dynamicsPlot })
            g.drawVerticalLine(juce::roundToInt(x), (float) plot.getY(), (float) plot.getBottom());
        g.setColour(colours::label);
        g.fillRect(juce::roundToInt(x), dynamicsPlot.getBottom(), 1, 5);
        g.setFont(font(12.0f));
        // Labels are centred on their tick but held 84 px from the image's right edge so the last
        // one is not cut off.
        const int labelX = std::min(juce::roundToInt(x) - 40, imageWidth - 84);
        g.drawText(formatTime(ms, stepMs), labelX, dynamicsPlot.getBottom() + 6, 80, 16,
                   juce::Justification::centred);
    }
}

// Amplitude, 0 dBFS at the plot's edges.
void Timeline::drawWaveformLane(juce::Graphics& g, const Marks& marks) const
{
    const auto& plot = waveformPlot;
    // One pixel less than half the height keeps a full-scale sample inside the plot.
    const float middle = (float) plot.getCentreY(), half = (float) plot.getHeight() / 2.0f - 1.0f;
    const auto yOf = [&](float amplitude) {
        // NaN draws on the middle line; anything beyond full scale is pinned to the plot's edge.
        return middle - (std::isnan(amplitude) ? 0.0f : juce::jlimit(-1.0f, 1.0f, amplitude)) * half;
    };
    for (const int db : { 0, -6, -12 })
    {
        const float a = decibelsToGain(db);
        drawLevelLine(g, plot, yOf(a), juce::String(db));
        drawLevelLine(g, plot, yOf(-a), juce::String(db));
    }
    drawLevelLine(g, plot, middle, "-inf");

    // The true-peak limit if one is given, otherwise the ceiling; the over-limit strips compare
    // the output's true peak against it.
    const double limitDb = marks.maxTruePeakDbtp.value_or(marks.ceilingDb);
    const double limit = decibelsToGain(limitDb);
    // Columns span [y(high), y(low)], at least one pixel so that quiet
    // passages still show. The output covers the input: blue left showing
    // is what the limiter took off, red what the low-level stage added.
    const auto fillSpan = [&](float high, float low, int x, int minimumHeight) {
        const int top = (int) std::floor(yOf(high)), bottom = (int) std::ceil(yOf(low));
        // The main fills are at least one pixel tall, so quiet passages still show; the raised
        // parts use zero, so they vanish where there is nothing to show.
        g.fillRect(x, top, 1, std::max(minimumHeight, bottom - top));
    };
    // A radial gradient centred at x 0 on the plot's top edge, reaching the darker colour at the
    // distance down to the middle line.
    const auto inputFill = juce::ColourGradient(EditorLayout::inputTrace, 0.0f, (float) plot.getY(),
                                                EditorLayout::inputTrace.darker(1.0f), 0.0f, middle, true);
    for (int c = 0; c < plotColumns; ++c)
    {
        const auto& column = shownColumn(c);
        const auto &in = column.input, &out = column.output;
        const int x = plot.getX() + c;
        if (! in.isEmpty())
        {
            g.setGradientFill(inputFill);
            fillSpan(in.high, in.low, x, 1);
        }
        if (out.isEmpty())
            continue;
        g.setColour(colours::output.withAlpha(0.8f));
        fillSpan(out.high, out.low, x, 1);
        if (in.isEmpty())
            continue;
        g.setColour(colours::raised);
        // Only the parts of the output beyond the input, above or below, are drawn in the raised
        // colour, over the output fill.
        if (out.high > in.high)
            fillSpan(out.high, in.high, x, 0);
        if (out.low < in.low)
            fillSpan(in.low, out.low, x, 0);
    }

    const float ceiling = decibelsToGain(marks.ceilingDb);
    drawDashedLevel(g, plot, yOf(ceiling), colours::ceiling, "ceiling " + juce::String(marks.ceilingDb, 1) + " dB");
    drawDashedLevel(g, plot, yOf(-ceiling), colours::ceiling, {});
    if (marks.maxTruePeakDbtp.has_value())
    {
        // Next to the ceiling's, the label moves to the lower line.
        const auto text = "true-peak limit " + juce::String(limitDb, 1) + " dBTP";
        // When the two lines are within 16 px, the limit's label moves to its negative line, where
        // the ceiling's line has no label.
        const bool crowded = std::abs(yOf((float) limit) - yOf(ceiling)) < 16.0f;
        drawDashedLevel(g, plot, yOf((float) limit), colours::overLimit, crowded ? juce::String() : text);
        drawDashedLevel(g, plot, yOf((float) -limit), colours::overLimit, crowded ? text : juce::String());
    }

    // Over the limit: strips along both edges, over the lines, so a single
    // column still shows.
    for (int c = 0; c < plotColumns; ++c)
        if (shownColumn(c).outputTruePeak > limit)
        {
            g.setColour(colours::overLimit);
            g.fillRect(plot.getX() + c, plot.getY(), 1, overLimitStripHeight);
            g.fillRect(plot.getX() + c, plot.getBottom() - overLimitStripHeight, 1, overLimitStripHeight);
        }

    // The first entry is placed rightmost, so the legend reads Input, Output, … from left to
    // right.
    drawLegend(g, plot, { { "True peak over the limit", colours::overLimit },
                          { "Raised by the low-level boost", colours::raised },
                          { "Output", colours::output },
                          { "Input", EditorLayout::inputTrace } });
}

// A trace per signal, broken where it is silent.
void Timeline::drawLoudnessLane(juce::Graphics& g, const Marks& marks) const
{
    const auto& plot = loudnessPlot;
    const auto yOf = [&](double lufs) {
        // The fraction of the way from the floor up to 0 LUFS; for -21 LUFS that is 0.5, with
        // anything outside clamped to the lane.
        const double n = (juce::jlimit(loudnessFloorLufs, 0.0, lufs) - loudnessFloorLufs) / -loudnessFloorLufs;
        return (float) plot.getBottom() - (float) n * (float) plot.getHeight();
    };
    for (double lufs = 0.0; lufs >= loudnessFloorLufs; lufs -= loudnessStepLu)
        drawLevelLine(g, plot, yOf(lufs), juce::String((int) lufs));

    // Taking a pointer to member lets one routine draw both the input and the output trace.
    const auto trace = [&](std::optional<double> Column::*lufs, juce::Colour colour) {
        juce::Path path;
        bool drawing = false;
        for (int c = 0; c < plotColumns; ++c)
        {
            const auto& value = shownColumn(c).*lufs;
            // A column without a reading does not break the line; the path joins the readings on
            // either side of it.
            if (! value.has_value())
                continue;
            // Written negated so that NaN breaks the line as well; readings between -70 and the
            // floor are clamped onto the floor.
            if (! (*value >= silenceLufs))
            {
                drawing = false;
                continue;
            }
            const juce::Point<float> p { (float) (plot.getX() + c), yOf(*value) };
            drawing ? path.lineTo(p) : path.startNewSubPath(p);
            drawing = true;
        }
        g.setColour(colour);
        g.strokePath(path, juce::PathStrokeType(1.5f, juce::PathStrokeType::curved));
    };
    trace(&Column::inputLufs, EditorLayout::inputTrace);
    trace(&Column::outputLufs, colours::output);

    if (marks.targetLufs.has_value())
        drawDashedLevel(g, plot, yOf(*marks.targetLufs), colours::target,
                        "target " + juce::String(*marks.targetLufs, 1) + " LUFS");

    std::vector<LegendEntry> legend;
    if (marks.targetLufs.has_value())
        legend.push_back({ "Target", colours::target });
    legend.push_back({ "Output", colours::output });
    legend.push_back({ "Input", EditorLayout::inputTrace });
    drawLegend(g, plot, legend);
}

// Boost above the middle line, gain reduction below it, each half on the
// smallest scale that holds its largest value.
void Timeline::drawDynamicsLane(juce::Graphics& g) const
{
    const auto& plot = dynamicsPlot;
    float maxBoost = 0.0f, maxReduction = 0.0f;
    // The scales come from every stored column rather than from the drawn columns.
    for (const auto& column : columns)
    {
        maxBoost = std::max(maxBoost, column.maxLowLevelBoostDb);
        maxReduction = std::max(maxReduction, column.maxGainReductionDb);
    }
    const auto scaleFor = [](float maxDb) {
        // The smallest scale holding the maximum: 7.5 dB of boost gets the 9 dB scale; anything
        // over 48 dB gets 60, and larger values are pinned to the edge.
        for (const float scale : { 3.0f, 6.0f, 9.0f, 12.0f, 18.0f, 24.0f, 36.0f, 48.0f })
            if (maxDb <= scale)
                return scale;
        return 60.0f;
    };
    const float boostScale = scaleFor(maxBoost), reductionScale = scaleFor(maxReduction);
    const float middle = (float) plot.getCentreY(), half = (float) plot.getHeight() / 2.0f;
    const auto boostY = [&](float db) { return middle - juce::jlimit(0.0f, 1.0f, db / boostScale) * half; };
    const auto reductionY = [&](float db) {
        return middle + juce::jlimit(0.0f, 1.0f, db / reductionScale) * half;
    };
    // A decimal appears only when needed, as for 4.5, half of the 9 dB scale.
    const auto scaleText = [](float db) { return juce::String(db, db == std::floor(db) ? 0 : 1); };
    drawLevelLine(g, plot, boostY(boostScale), "+" + scaleText(boostScale));
    drawLevelLine(g, plot, boostY(boostScale / 2.0f), "+" + scaleText(boostScale / 2.0f));
    drawLevelLine(g, plot, middle, "0");
    drawLevelLine(g, plot, reductionY(reductionScale / 2.0f), "-" + scaleText(reductionScale / 2.0f));
    // One pixel up, so the bottom line stays inside the plot.
    drawLevelLine(g, plot, reductionY(reductionScale) - 1.0f, "-" + scaleText(reductionScale));

    // A stroked line through each column that has telemetry, plus a fill closed back to the middle
    // line; columns without points are bridged rather than dropped to zero.
    const auto area = [&](float Column::*value, auto toY, juce::Colour colour) {
        juce::Path line, fill;
        bool started = false;
        float lastX = 0.0f;
        for (int c = 0; c < plotColumns; ++c)
        {
            const auto& column = shownColumn(c);
            if (column.telemetryPoints == 0)
                continue;
            const juce::Point<float> p { (float) (plot.getX() + c), toY(column.*value) };
            if (! started)
            {
                line.startNewSubPath(p);
                // The fill starts on the middle line under the first point, so the area closes
                // against the zero line.
                fill.startNewSubPath(p.x, middle);
            }
            else
                line.lineTo(p);
            fill.lineTo(p);
            lastX = p.x;
            started = true;
        }
        if (! started)
            return;
        fill.lineTo(lastX, middle);
        fill.closeSubPath();
        g.setColour(colour.withAlpha(0.3f));
        g.fillPath(fill);
        g.setColour(colour);
        g.strokePath(line, juce::PathStrokeType(1.5f));
    };
    area(&Column::maxLowLevelBoostDb, boostY, EditorLayout::boostTrace);
    area(&Column::maxGainReductionDb, reductionY, EditorLayout::reductionTrace);

    drawLegend(g, plot, { { "Gain reduction", EditorLayout::reductionTrace },
                          { "Low-level boost", EditorLayout::boostTrace } });
}
} // namespace vantor::render
