#pragma once

#include "PluginProcessor.h"

#include <memory>
#include <vector>

namespace vantor::render
{
// A parameter value in its own units (a choice parameter: its index).
struct ParameterValue
{
    juce::String id;
    float value = 0.0f;
};

// What a render sets on each processor: a state block first, then the
// command-line values on top of it.
struct ProcessorSettings
{
    juce::MemoryBlock preset;
    std::vector<ParameterValue> values;
};

// The unit a float parameter's value is given in ("dB", "s", "ms"); empty for
// choice parameters.
juce::String unitOf(const juce::RangedAudioParameter& parameter);

// Parses "NAME=VALUE" as given to --set, NAME an ID or a display name in any
// case: the value in the parameter's units ("-0.2 dB", "150 ms", "0.15 s",
// "-30") or one of its choice texts ("Soft Clip", "off"). The parameter
// table says what each takes; no processor is needed. On failure returns
// false with a one-line reason in error.
bool parseParameterSetting(const juce::String& setting, ParameterValue& result, juce::String& error);

// The current value as the report shows it: "-48.0 dB", "Soft Clip".
juce::String formatParameterValue(const juce::RangedAudioParameter& parameter);

// Reads a state block saved by the plug-in (the bytes getStateInformation
// writes). The processor ignores a block it cannot use without a word; here
// such a file is an error, so a wrong file is never taken for the defaults.
bool readPreset(const juce::File& file, juce::MemoryBlock& block, juce::String& error);

void applySettings(VantorAudioProcessor& processor, const ProcessorSettings& settings);

// Every parameter with its ID, name, range or choices, default and unit.
juce::String describeParameters(VantorAudioProcessor& processor);
} // namespace vantor::render
