/*
 * Turns command-line --set texts and preset files into parameter values, and applies them to a
 * processor. parseParameterSetting splits NAME=VALUE, looks the parameter up in Parameters::all by
 * ID or display name, then parses the value either as a choice, matched by a normalised key, or as
 * a number with an optional unit. readPreset checks a state block's header and size before reading
 * it and uses the plug-in's own checks to say why a block is rejected. applySettings restores the
 * preset first, then applies each value, so a --set value overrides the preset.
 */
#include "Settings.h"

#include "SafeFiles.h"
#include "StateXml.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vantor::render
{
namespace
{
// "-0.2 dB", "-0.2dB" and "-0.2" name the same choice, as do "Soft Clip" and
// "soft clip".
juce::String choiceKey(const juce::String& text)
{
    // Example: "-0.2 dB" becomes "-0.2db", then "-0.2", which is numeric, so it becomes the text
    // of the double -0.2. "-0.20" gives the same key.
    auto key = text.removeCharacters(" \t").toLowerCase();
    if (key.endsWith("db"))
        key = key.dropLastCharacters(2);
    if (key.containsOnly("+-.0123456789") && key.containsAnyOf("0123456789"))
        return juce::String(key.getDoubleValue());
    return key;
}

juce::String numberText(double value)
{
    // Three decimals with trailing zeros and the dot removed: 2.5 gives "2.5" and 10 gives "10".
    return juce::String(value, 3).trimCharactersAtEnd("0").trimCharactersAtEnd(".");
}

bool parseChoice(const ParameterInfo& parameter, const juce::String& text, float& index, juce::String& error)
{
    const juce::StringArray choices(parameter.choices.data(), parameter.numChoices);
    for (int i = 0; i < choices.size(); ++i)
    {
        // Returns the first choice whose key matches, so the value stored is that choice's index
        // in the table.
        if (choiceKey(choices[i]) == choiceKey(text))
        {
            index = (float) i;
            return true;
        }
    }
    error = "'" + text + "' is not one of " + choices.joinIntoString(", ");
    return false;
}

bool parseNumber(const ParameterInfo& parameter, const juce::String& text, float& value, juce::String& error)
{
    const juce::String unit(parameter.unit);
    const auto trimmed = text.trim();
    const char* start = trimmed.toRawUTF8();
    char* end = nullptr;
    // strtod stops at the first character that is not part of the number. What follows it,
    // trimmed, is taken as the unit written by the user.
    double number = std::strtod(start, &end);
    const auto givenUnit = juce::String(end).trim();

    if (end == start || ! std::isfinite(number))
    {
        error = "'" + text + "' is not a number of " + unit;
        return false;
    }
    // Only seconds and milliseconds convert: "250 ms" for a parameter in s gives 0.25. A missing
    // unit means the parameter's own unit.
    if (givenUnit.equalsIgnoreCase("ms") && unit == "s")
        number *= 0.001;
    else if (givenUnit.equalsIgnoreCase("s") && unit == "ms")
        number *= 1000.0;
    else if (givenUnit.isNotEmpty() && ! givenUnit.equalsIgnoreCase(unit))
    {
        error = "'" + givenUnit + "' is not a unit of " + parameter.name + " (" + unit + ")";
        return false;
    }

    // Values typed with the step's decimals must pass even where float
    // rounding puts the range end a hair away.
    const double slack = 1e-6 * std::max(1.0, (double) std::abs(parameter.end));
    if (number < parameter.start - slack || number > parameter.end + slack)
    {
        error = numberText(number) + " " + unit + " is outside " + numberText(parameter.start) + " to "
                + numberText(parameter.end) + " " + unit;
        return false;
    }
    value = (float) juce::jlimit((double) parameter.start, (double) parameter.end, number);
    return true;
}

// Finds a parameter by its ID or its display name, ignoring case.
const ParameterInfo* findParameter(const juce::String& idOrName)
{
    const auto key = idOrName.trim();
    // Searches in table order and returns the first entry whose ID or name matches.
    for (const auto& info : Parameters::all)
        if (key.equalsIgnoreCase(info.id) || key.equalsIgnoreCase(info.name))
            return &info;
    return nullptr;
}
} // namespace

// The plug-in's float parameters carry no unit label (hosts show bare
// numbers); the command line takes the unit from the parameter table.
juce::String unitOf(const juce::RangedAudioParameter& parameter)
{
    const auto* info = Parameters::find(parameter.getParameterID().toStdString());
    // Parameters not in the table get an empty unit.
    return info != nullptr ? info->unit : "";
}

bool parseParameterSetting(const juce::String& setting, ParameterValue& result, juce::String& error)
{
    if (! setting.containsChar('='))
    {
        error = "expected NAME=VALUE";
        return false;
    }
    // Splits at the first '=', so the value may itself contain '='. Both sides are trimmed.
    const auto name = setting.upToFirstOccurrenceOf("=", false, false).trim();
    const auto text = setting.fromFirstOccurrenceOf("=", false, false).trim();

    const auto* parameter = findParameter(name);
    if (parameter == nullptr)
    {
        error = "no parameter '" + name + "' (vantor-render --list-parameters shows them)";
        return false;
    }

    // The ID is set before the value is parsed, so it is filled in even when parsing fails.
    result.id = parameter->id;
    if (parameter->isChoice())
        return parseChoice(*parameter, text, result.value, error);
    return parseNumber(*parameter, text, result.value, error);
}

juce::String formatParameterValue(const juce::RangedAudioParameter& parameter)
{
    const auto text = parameter.getCurrentValueAsText();
    const auto unit = unitOf(parameter);
    return unit.isEmpty() ? text : text + " " + unit;
}

bool readPreset(const juce::File& file, juce::MemoryBlock& block, juce::String& error)
{
    error = unreadableFileProblem(file, "a preset file");
    if (error.isNotEmpty())
        return false;

    // The signature and the declared length first: a wrong file, however
    // large, is never read whole.
    juce::FileInputStream in(file);
    char head[8] {};
    // The first 8 bytes hold the little-endian magic and then the declared length. A short read or
    // a wrong magic stops before the rest of the file is read.
    if (in.failedToOpen() || in.read(head, 8) != 8 || juce::ByteOrder::littleEndianInt(head) != stateBlockMagic)
    {
        error = in.failedToOpen() ? "cannot be read (" + in.getStatus().getErrorMessage() + ")"
                                  : juce::String("not a Vantor preset (no plug-in state block)");
        return false;
    }
    const auto declared = (juce::int64) juce::ByteOrder::littleEndianInt(head + 4);
    constexpr juce::int64 largestPreset = 1 << 20;
    // The declared length must be between 1 byte and 1 MiB, and the whole file at most 8 bytes
    // more than 1 MiB, before the buffer is sized.
    if (declared <= 0 || declared > largestPreset || in.getTotalLength() > 8 + largestPreset)
    {
        error = "malformed preset: its state block declares " + juce::String(declared) + " bytes in a file of "
                + juce::String(in.getTotalLength());
        return false;
    }
    block.setSize((size_t) in.getTotalLength());
    std::memcpy(block.getData(), head, 8);
    const int rest = (int) block.getSize() - 8;
    if (in.read(static_cast<char*>(block.getData()) + 8, rest) != rest)
    {
        error = "cannot be read";
        return false;
    }

    // The same checks the plug-in makes before it restores a block.
    if (readStateBlock(block.getData(), (int) block.getSize()) != nullptr)
        return true;
    // The block was rejected, so its XML is parsed only to tell malformed text apart from state
    // whose root is not <PARAMS>.
    const auto text = stateBlockText(block.getData(), (int) block.getSize());
    const auto xml = isSafeStateXml(text) ? juce::parseXML(juce::String::fromUTF8(text.data(), (int) text.size())) : nullptr;
    error = xml == nullptr ? juce::String("malformed preset: the state block holds no well-formed XML")
                           : "not a Vantor preset (its state is <" + xml->getTagName() + ">, not <PARAMS>)";
    return false;
}

void applySettings(VantorAudioProcessor& processor, const ProcessorSettings& settings)
{
    // The preset is restored first, so the --set values below override it.
    if (! settings.preset.isEmpty())
        processor.setStateInformation(settings.preset.getData(), (int) settings.preset.getSize());

    for (const auto& v : settings.values)
    {
        auto* parameter = processor.parameters.getParameter(v.id);
        // The value is in the parameter's own units and is normalised to 0..1 through the
        // parameter's range.
        parameter->setValueNotifyingHost(parameter->convertTo0to1(v.value));
    }
}

juce::String describeParameters(VantorAudioProcessor& processor)
{
    juce::String text;
    for (const auto& info : Parameters::all)
    {
        juce::String values;
        if (info.isChoice())
            values = "\"" + juce::StringArray(info.choices.data(), info.numChoices).joinIntoString("\", \"") + "\"";
        else
            values = numberText(info.start) + " to " + numberText(info.end) + " " + info.unit + ", step "
                     + numberText(info.step);
        // The default as the plug-in prints it.
        const auto& parameter = *processor.parameters.getParameter(info.id);
        // The default is formatted by the plug-in's own text function, limited to 100 characters.
        const auto defaultText = parameter.getText(parameter.getDefaultValue(), 100);
        const juce::String unit(info.unit);
        // ID and name are each padded to 22 characters so the columns line up.
        text << juce::String(info.id).paddedRight(' ', 22) << juce::String(info.name).paddedRight(' ', 22) << values
             << "; default " << defaultText << (unit.isEmpty() ? "" : " " + unit) << "\n";
    }
    return text;
}
} // namespace vantor::render
