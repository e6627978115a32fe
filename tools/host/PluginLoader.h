#pragma once

#include "../shared/Transport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// Loads the plug-in in a .vst3 bundle, or in an .lv2 bundle directory (the
// first plug-in found there, or the one with the given URI). Returns null and
// sets error when nothing could be loaded.
std::unique_ptr<juce::AudioPluginInstance> loadPlugin(juce::AudioPluginFormatManager& formats,
                                                      const juce::String& path, const juce::String& uri,
                                                      double rate, int block, juce::String& error);

// Keeps the user's ~/.lv2 out of this process's LV2 world, so that a bundle
// named on the command line is not shadowed by an installed copy with the
// same URI (the first bundle loaded wins). Call before creating any format.
void hideUserLv2Folder();

// The parameter with exactly this name, or null.
juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& plugin, const juce::String& name);

