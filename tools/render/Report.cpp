/*
 * Turns the results of a run into its report, either as aligned text rows or as a JSON tree of
 * juce::var objects printed by its own writer. Figures that may be infinite pass through
 * decibelText or jsonNumber, which give "-inf" in text and null in JSON. A delivery is reported by
 * pairing the run's goal from RenderOptions with the song's or the album's LoudnessChoice, and is
 * left out when either is missing. Parameter listings read a processor that the caller has already
 * configured, through parametersOf.
 */
#include "Report.h"

#include "SafeFiles.h"

#include <cmath>

namespace vantor::render
{
namespace
{
// The plus sign appears only on request and only above zero: 0.34 with showPlus gives "+0.3 dBTP",
// while 0.0 gives "0.0 dBTP".
juce::String decibelText(double db, const char* unit, bool showPlus = false)
{
    if (! std::isfinite(db))
        return juce::String("-inf ") + unit;
    return (showPlus && db > 0.0 ? "+" : "") + juce::String(db, 1) + " " + unit;
}

// The meter's no-value marker prints as "none".
juce::String crestText(float crestDb)
{
    return ! CrestFactorMeter::hasValue(crestDb) ? juce::String("none") : juce::String(crestDb, 1) + " dB";
}

// JSON has no infinity: silence becomes null.
juce::var jsonNumber(double value)
{
    return std::isfinite(value) ? juce::var(value) : juce::var();
}

juce::var jsonCrest(float crestDb)
{
    // The meter's no-value marker becomes null, as infinity does in jsonNumber.
    return ! CrestFactorMeter::hasValue(crestDb) ? juce::var() : jsonNumber(crestDb);
}

juce::var jsonObject(std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    // Properties are set in the listed order; a name given twice keeps the later value.
    auto* object = new juce::DynamicObject();
    for (const auto& [name, value] : properties)
        object->setProperty(name, value);
    return juce::var(object);
}

// Only the file, its format and three levels; callers add loudness range and other fields where
// they want them.
juce::var jsonLevels(const juce::File& file, const juce::String& format, const LevelMeasurement& m)
{
    return jsonObject({ { "file", displayPath(file) },
                        { "format", format },
                        { "samplePeakDbfs", jsonNumber(m.samplePeakDb) },
                        { "truePeakDbtp", jsonNumber(m.truePeakDb) },
                        { "integratedLoudnessLufs", jsonNumber(m.loudnessLufs) } });
}

juce::String goalText(const DeliveryGoal& goal)
{
    const auto limit = juce::String(goal.maxTruePeakDb, 1) + " dBTP";
    // A target of -14 with a limit of -1 gives "-14.0 LUFS within -1.0 dBTP"; without a target it
    // gives "the loudest within -1.0 dBTP".
    return goal.targetLufs.has_value() ? juce::String(*goal.targetLufs, 1) + " LUFS within " + limit
                                       : "the loudest within " + limit;
}

juce::String passesText(int passes)
{
    // 1 gives "1 analysis pass", and 3 gives "3 analysis passes".
    return juce::String(passes) + (passes == 1 ? " analysis pass" : " analysis passes");
}

juce::String chosenText(const LoudnessSettings& chosen)
{
    // ceilingIndex indexes the ceiling parameter's choice texts, so the ceiling prints as the
    // plug-in names it. A trim shows only when negative: -1.234 gives "trim -1.23 dB before the
    // plug-in", and 0 gives "no trim".
    const auto ceiling = Parameters::limiterCeiling.choices[(size_t) chosen.ceilingIndex];
    return "input gain " + juce::String(chosen.inputGainDb, 1) + " dB, ceiling " + ceiling + ", "
           + (chosen.trimDb < 0.0 ? "trim " + juce::String(chosen.trimDb, 2) + " dB before the plug-in"
                                  : juce::String("no trim"));
}

// A delivery's goal is the run's; the choice is the song's or the album's.
juce::var jsonDelivery(const RenderOptions& options, const std::optional<LoudnessChoice>& choice)
{
    // The result is null unless the run has a goal and a search produced a choice.
    if (! choice.has_value() || ! options.delivery.has_value())
        return {};
    const auto& goal = *options.delivery;
    juce::var chosen;
    // chosen stays null when the search settled on no settings, and targetLufs is null for a goal
    // with only a true-peak limit.
    if (choice->settings.has_value())
        chosen = jsonObject({ { "inputGainDb", jsonNumber(choice->settings->inputGainDb) },
                              { "ceiling", Parameters::limiterCeiling.choices[(size_t) choice->settings->ceilingIndex] },
                              { "trimDb", jsonNumber(choice->settings->trimDb) } });
    return jsonObject({ { "targetLufs", goal.targetLufs.has_value() ? jsonNumber(*goal.targetLufs) : juce::var() },
                        { "maxTruePeakDbtp", jsonNumber(goal.maxTruePeakDb) },
                        { "toleranceLu", jsonNumber(loudnessTolerance) },
                        { "met", choice->met },
                        { "passes", choice->passes },
                        { "chosen", chosen },
                        { "reached", jsonObject({ { "integratedLoudnessLufs", jsonNumber(choice->reached.loudnessLufs) },
                                                  { "truePeakDbtp", jsonNumber(choice->reached.truePeakDb) } }) } });
}

// A lossy output's encoding: the codec, bit rate and rate, the figures the
// encoder was given, and libebur128's reading of the decoded true peak.
juce::var jsonEncoding(const std::optional<EncodingResult>& encoding)
{
    // Null for outputs that are not lossy.
    if (! encoding.has_value())
        return {};
    const auto& before = encoding->beforeEncoding;
    return jsonObject({ { "codec", encoding->codec },
                        { "bitrateKbps", encoding->bitrateKbps },
                        { "sampleRate", encoding->sampleRate },
                        { "beforeEncoding", jsonObject({ { "samplePeakDbfs", jsonNumber(before.samplePeakDb) },
                                                         { "truePeakDbtp", jsonNumber(before.truePeakDb) },
                                                         { "integratedLoudnessLufs", jsonNumber(before.loudnessLufs) },
                                                         { "loudnessRangeLu", jsonNumber(before.loudnessRangeLu) } }) },
                        { "decodedTruePeakDbtpLibebur128", jsonNumber(encoding->libebur128TruePeakDb) } });
}

std::vector<juce::RangedAudioParameter*> parametersOf(VantorAudioProcessor& processor)
{
    std::vector<juce::RangedAudioParameter*> list;
    // One entry per processor parameter, in getParameters order, each cast to
    // juce::RangedAudioParameter.
    for (auto* p : processor.getParameters())
        list.push_back(dynamic_cast<juce::RangedAudioParameter*>(p));
    return list;
}
} // namespace

// JUCE's own writer prints every double with up to 17 digits.
void writeJson(juce::String& out, const juce::var& v, int indent)
{
    // Members are indented two spaces deeper than their closing bracket, so each nesting level
    // adds two spaces; an empty object prints as "{" and "}" on two lines.
    const auto pad = juce::String::repeatedString(" ", indent + 2);
    if (auto* object = v.getDynamicObject())
    {
        const auto& properties = object->getProperties();
        out << "{";
        for (int i = 0; i < properties.size(); ++i)
        {
            // Names go through JSON::toString, so quotes and control characters in them are
            // escaped.
            out << (i > 0 ? ",\n" : "\n") << pad << juce::JSON::toString(properties.getName(i).toString()) << ": ";
            writeJson(out, properties.getValueAt(i), indent + 2);
        }
        out << "\n" << juce::String::repeatedString(" ", indent) << "}";
    }
    else if (auto* array = v.getArray())
    {
        out << "[";
        for (int i = 0; i < array->size(); ++i)
        {
            out << (i > 0 ? ",\n" : "\n") << pad;
            writeJson(out, array->getReference(i), indent + 2);
        }
        out << "\n" << juce::String::repeatedString(" ", indent) << "]";
    }
    else if (v.isDouble())
    {
        // Doubles keep at most two decimals, with trailing zeros and a bare point dropped: -14.50
        // prints as -14.5, 3.0 as 3, and -0.204 as -0.2.
        out << juce::String((double) v, 2).trimCharactersAtEnd("0").trimCharactersAtEnd(".");
    }
    else
    {
        // Integers, booleans, strings and null use JUCE's own JSON text.
        out << juce::JSON::toString(v);
    }
}

juce::String toJson(const juce::var& report)
{
    juce::String out;
    writeJson(out, report, 0);
    // The report ends with a newline.
    return out + "\n";
}

juce::String settingsSummary(VantorAudioProcessor& configured)
{
    juce::StringArray changed;
    for (auto* parameter : parametersOf(configured))
        if (parameter->getValue() != parameter->getDefaultValue())
            changed.add(parameter->getName(100) + " " + formatParameterValue(*parameter));
    return changed.isEmpty() ? "defaults" : "defaults except " + changed.joinIntoString(", ");
}

juce::String textReport(const RenderJob& job, const RenderOptions& options, const RenderResult& r)
{
    // Labels are padded to 18 columns, and levelsRow right-aligns the input in 11 columns and the
    // output in 14, matching the header row so the figures line up under Input and Output.
    auto row = [](const juce::String& label, const juce::String& value) {
        return "  " + label.paddedRight(' ', 18) + value + "\n";
    };
    auto levelsRow = [&](const juce::String& label, double in, double out, const char* unit, bool showPlus = true) {
        return row(label, decibelText(in, unit, showPlus).paddedLeft(' ', 11)
                              + decibelText(out, unit, showPlus).paddedLeft(' ', 14));
    };

    juce::String text;
    text << displayPath(job.input) << " -> " << displayPath(job.output) << "\n";
    // The duration is numSamples over sampleRate: 480000 samples at 48000 Hz show as 10.00 s.
    text << row("Input", r.inputDescription + ", " + juce::String((double) r.numSamples / r.sampleRate, 2) + " s");
    text << row("Output", r.outputDescription);
    if (r.formatNote.isNotEmpty())
        text << row("", r.formatNote);
    if (r.encoding.has_value())
    {
        const auto& before = r.encoding->beforeEncoding;
        text << row("", "output figures as decoded; before encoding " + decibelText(before.truePeakDb, "dBTP", true)
                            + ", " + decibelText(before.loudnessLufs, "LUFS") + "; libebur128 reads the decoded true peak at "
                            + decibelText(r.encoding->libebur128TruePeakDb, "dBTP", true));
    }
    if (job.graph != juce::File())
        text << row("Graph", displayPath(job.graph));
    text << row("", juce::String("Input").paddedLeft(' ', 11) + juce::String("Output").paddedLeft(' ', 14));
    text << levelsRow("Sample peak", r.input.samplePeakDb, r.output.samplePeakDb, "dBFS");
    text << levelsRow("True peak", r.input.truePeakDb, r.output.truePeakDb, "dBTP");
    // The over-ceiling note appears only when the output's true peak is above the ceiling.
    if (r.truePeakOverCeilingDb() > 0.0)
        text << row("", "output true peak " + juce::String(r.truePeakOverCeilingDb(), 2) + " dB over the "
                            + juce::String(r.ceilingDb, 1) + " dB ceiling (the ceiling holds sample peaks)");
    text << levelsRow("Loudness", r.input.loudnessLufs, r.output.loudnessLufs, "LUFS");
    // Loudness range is printed without plus signs.
    text << levelsRow("Loudness range", r.input.loudnessRangeLu, r.output.loudnessRangeLu, "LU", false);
    // The delivery rows need both a goal and a chosen setting; Reached reads the output's own
    // measurements.
    if (r.delivery.has_value() && r.delivery->settings.has_value() && options.delivery.has_value())
    {
        const auto& choice = *r.delivery;
        text << row("Delivery", goalText(*options.delivery) + ": " + (choice.met ? "met" : "not met") + ", "
                                    + passesText(choice.passes));
        text << row("Chosen", chosenText(*choice.settings));
        text << row("Reached", juce::String(r.output.loudnessLufs, 2) + " LUFS, true peak "
                                   + juce::String(r.output.truePeakDb, 2) + " dBTP, loudness range "
                                   + juce::String(r.output.loudnessRangeLu, 1) + " LU, largest gain reduction "
                                   + juce::String(r.maxGainReductionDb, 1) + " dB");
    }
    text << row("Crest factor", "momentary " + crestText(r.momentaryCrestDb) + ", integrated "
                                    + crestText(r.integratedCrestDb));
    text << row("Gain reduction", "largest " + juce::String(r.maxGainReductionDb, 1) + " dB, mean "
                                      + juce::String(r.meanGainReductionDb, 2) + " dB");
    text << row("Low-level boost", "largest " + juce::String(r.maxLowLevelBoostDb, 1) + " dB");
    // Latency in milliseconds: 96 samples at 48000 Hz give 2.00 ms.
    text << row("Latency", juce::String(r.latencySamples) + " samples ("
                               + juce::String(1000.0 * r.latencySamples / r.sampleRate, 2) + " ms), "
                               + (options.compensateLatency ? "compensated" : "not compensated"));
    text << row("Speed", juce::String(r.realTimeMultiple(), 1) + "x real time (" + juce::String(r.wallSeconds, 2)
                             + " s)");
    return text;
}

juce::var jsonSettings(VantorAudioProcessor& configured)
{
    auto* object = new juce::DynamicObject();
    for (auto* parameter : parametersOf(configured))
    {
        // Choice parameters are reported by their text, the others by their value in their own
        // units, converted from the normalised 0-to-1 value and keyed by parameter ID.
        const bool isChoice = dynamic_cast<juce::AudioParameterChoice*>(parameter) != nullptr;
        const auto value = parameter->convertFrom0to1(parameter->getValue());
        object->setProperty(parameter->getParameterID(),
                            isChoice ? juce::var(parameter->getCurrentValueAsText()) : jsonNumber(value));
    }
    return juce::var(object);
}

juce::var jsonResult(const RenderJob& job, const RenderOptions& options, const RenderResult& r)
{
    // A failed file gets its input levels only when it carries a delivery choice, and otherwise
    // just its name; its output gets only its name.
    if (! r.succeeded())
        return jsonObject({ { "input", r.delivery.has_value() ? jsonLevels(job.input, {}, r.input)
                                                               : jsonObject({ { "file", displayPath(job.input) } }) },
                            { "output", jsonObject({ { "file", displayPath(job.output) } }) },
                            { "error", r.error },
                            { "delivery", jsonDelivery(options, r.delivery) } });

    auto output = jsonLevels(job.output, r.outputDescription, r.output);
    // The output's levels are extended with the ceiling, the true peak's excess over it, the
    // loudness range, the format note (null when empty) and the encoding (null when not lossy).
    output.getDynamicObject()->setProperty("ceilingDb", jsonNumber(r.ceilingDb));
    output.getDynamicObject()->setProperty("truePeakOverCeilingDb", jsonNumber(r.truePeakOverCeilingDb()));
    output.getDynamicObject()->setProperty("loudnessRangeLu", jsonNumber(r.output.loudnessRangeLu));
    output.getDynamicObject()->setProperty("formatNote", r.formatNote.isEmpty() ? juce::var() : juce::var(r.formatNote));
    output.getDynamicObject()->setProperty("encoding", jsonEncoding(r.encoding));
    auto input = jsonLevels(job.input, r.inputDescription, r.input);
    input.getDynamicObject()->setProperty("lossy", r.inputIsLossy);
    return jsonObject(
        { { "input", input },
          { "output", output },
          { "graph", job.graph != juce::File() ? juce::var(displayPath(job.graph)) : juce::var() },
          { "timeline", job.timeline != juce::File() ? juce::var(displayPath(job.timeline)) : juce::var() },
          { "delivery", jsonDelivery(options, r.delivery) },
          { "channels", r.numChannels },
          { "sampleRate", r.sampleRate },
          { "samples", r.numSamples },
          { "crestFactorDb",
            jsonObject({ { "momentary", jsonCrest(r.momentaryCrestDb) }, { "integrated", jsonCrest(r.integratedCrestDb) } }) },
          { "gainReductionDb",
            jsonObject({ { "max", jsonNumber(r.maxGainReductionDb) }, { "mean", jsonNumber(r.meanGainReductionDb) } }) },
          { "lowLevelBoostDb", jsonObject({ { "max", jsonNumber(r.maxLowLevelBoostDb) } }) },
          { "latency", jsonObject({ { "samples", r.latencySamples }, { "compensated", options.compensateLatency } }) },
          { "dither", r.dithered },
          { "wallSeconds", jsonNumber(r.wallSeconds) },
          { "realTimeMultiple", jsonNumber(r.realTimeMultiple()) } });
}
juce::String albumReport(const AlbumResult& album, const RenderOptions& options)
{
    // There is no album line without a goal or a chosen setting, or when the album was not
    // delivered.
    if (! album.delivery.has_value() || ! album.delivery->settings.has_value() || album.error.isNotEmpty()
        || ! options.delivery.has_value())
        return {};
    const auto& choice = *album.delivery;
    return "Album: " + goalText(*options.delivery) + ", " + passesText(choice.passes) + "; "
           + chosenText(*choice.settings) + "; reached " + juce::String(album.albumLoudnessLufs, 2)
           + " LUFS together, loudest true peak " + juce::String(choice.reached.truePeakDb, 2) + " dBTP\n";
}

juce::var jsonAlbum(const AlbumResult& album, const RenderOptions& options)
{
    // error is null for a delivered album.
    return jsonObject({ { "integratedLoudnessLufs", jsonNumber(album.albumLoudnessLufs) },
                        { "error", album.error.isEmpty() ? juce::var() : juce::var(album.error) },
                        { "delivery", jsonDelivery(options, album.delivery) } });
}
} // namespace vantor::render
