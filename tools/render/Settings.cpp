#include "Settings.h"

#include "AudioFiles.h"

#include <cmath>
#include <cstdlib>

namespace vantor::render
{
namespace
{
// "-0.2 dB", "-0.2dB" and "-0.2" name the same choice, as do "Soft Clip" and
// "soft clip".
juce::String choiceKey(const juce::String& text)
{
    auto key = text.removeCharacters(" \t").toLowerCase();
    if (key.endsWith("db"))
        key = key.dropLastCharacters(2);
    if (key.containsOnly("+-.0123456789") && key.containsAnyOf("0123456789"))
        return juce::String(key.getDoubleValue());
    return key;
}

juce::String numberText(double value)
{
    return juce::String(value, 3).trimCharactersAtEnd("0").trimCharactersAtEnd(".");
}

bool parseChoice(const juce::AudioParameterChoice& parameter, const juce::String& text, float& index,
                 juce::String& error)
{
    for (int i = 0; i < parameter.choices.size(); ++i)
    {
        if (choiceKey(parameter.choices[i]) == choiceKey(text))
        {
            index = (float) i;
            return true;
        }
    }
    error = "'" + text + "' is not one of " + parameter.choices.joinIntoString(", ");
    return false;
}

bool parseNumber(const juce::RangedAudioParameter& parameter, const juce::String& text, float& value,
                 juce::String& error)
{
    const auto unit = unitOf(parameter);
    const auto trimmed = text.trim();
    const char* start = trimmed.toRawUTF8();
    char* end = nullptr;
    double number = std::strtod(start, &end);
    const auto givenUnit = juce::String(end).trim();

    if (end == start || ! std::isfinite(number))
    {
        error = "'" + text + "' is not a number of " + unit;
        return false;
    }
    if (givenUnit.equalsIgnoreCase("ms") && unit == "s")
        number *= 0.001;
    else if (givenUnit.equalsIgnoreCase("s") && unit == "ms")
        number *= 1000.0;
    else if (givenUnit.isNotEmpty() && ! givenUnit.equalsIgnoreCase(unit))
    {
        error = "'" + givenUnit + "' is not a unit of " + parameter.getName(100) + " (" + unit + ")";
        return false;
    }

    const auto range = parameter.getNormalisableRange();
    // Values typed with the step's decimals must pass even where float
    // rounding puts the range end a hair away.
    const double slack = 1e-6 * std::max(1.0, (double) std::abs(range.end));
    if (number < range.start - slack || number > range.end + slack)
    {
        error = numberText(number) + " " + unit + " is outside " + numberText(range.start) + " to "
                + numberText(range.end) + " " + unit;
        return false;
    }
    value = (float) juce::jlimit((double) range.start, (double) range.end, number);
    return true;
}
} // namespace

// The plug-in's float parameters carry no unit label (hosts show bare
// numbers); the command line takes the unit from the parameter table.
juce::String unitOf(const juce::RangedAudioParameter& parameter)
{
    const auto* info = Parameters::find(parameter.getParameterID().toStdString());
    return info != nullptr ? info->unit : "";
}

juce::RangedAudioParameter* findParameter(VantorAudioProcessor& processor, const juce::String& idOrName)
{
    const auto key = idOrName.trim();
    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p);
        if (ranged != nullptr
            && (ranged->getParameterID().equalsIgnoreCase(key) || ranged->getName(100).equalsIgnoreCase(key)))
            return ranged;
    }
    return nullptr;
}

bool parseParameterSetting(VantorAudioProcessor& processor, const juce::String& setting, ParameterValue& result,
                           juce::String& error)
{
    if (! setting.containsChar('='))
    {
        error = "expected NAME=VALUE";
        return false;
    }
    const auto name = setting.upToFirstOccurrenceOf("=", false, false).trim();
    const auto text = setting.fromFirstOccurrenceOf("=", false, false).trim();

    auto* parameter = findParameter(processor, name);
    if (parameter == nullptr)
    {
        error = "no parameter '" + name + "' (vantor-render --list-parameters shows them)";
        return false;
    }

    result.id = parameter->getParameterID();
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(parameter))
        return parseChoice(*choice, text, result.value, error);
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
    error = unopenableFileProblem(file, "a preset file");
    if (error.isNotEmpty())
        return false;
    if (! file.loadFileAsData(block))
    {
        error = "cannot be read";
        return false;
    }

    const auto* bytes = static_cast<const char*>(block.getData());
    if (block.getSize() < 9 || juce::ByteOrder::littleEndianInt(bytes) != 0x21324356)
    {
        error = "not a Vantor preset (no plug-in state block)";
        return false;
    }
    const auto xml = juce::AudioProcessor::getXmlFromBinary(block.getData(), (int) block.getSize());
    if (xml == nullptr)
    {
        error = "malformed preset: the state block holds no readable XML";
        return false;
    }
    if (! xml->getTagName().equalsIgnoreCase("PARAMS"))
    {
        error = "not a Vantor preset (its state is <" + xml->getTagName() + ">, not <PARAMS>)";
        return false;
    }
    return true;
}

void applySettings(VantorAudioProcessor& processor, const ProcessorSettings& settings)
{
    if (! settings.preset.isEmpty())
        processor.setStateInformation(settings.preset.getData(), (int) settings.preset.getSize());

    for (const auto& v : settings.values)
    {
        auto* parameter = processor.parameters.getParameter(v.id);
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
        const auto defaultText = parameter.getText(parameter.getDefaultValue(), 100);
        const juce::String unit(info.unit);
        text << juce::String(info.id).paddedRight(' ', 22) << juce::String(info.name).paddedRight(' ', 22) << values
             << "; default " << defaultText << (unit.isEmpty() ? "" : " " + unit) << "\n";
    }
    return text;
}
} // namespace vantor::render
