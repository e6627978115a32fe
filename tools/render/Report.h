#pragma once

#include "RenderTypes.h"

namespace vantor::render
{
// "defaults" or "defaults except Limiter Ceiling -0.2 dB, ..."
juce::String settingsSummary(VantorAudioProcessor& configured);

// The report of one rendered file, for a person to read.
juce::String textReport(const RenderJob& job, const RenderOptions& options, const RenderResult& result);

// Every parameter by ID: floats in their units, choices as their text.
juce::var jsonSettings(VantorAudioProcessor& configured);

// Indented JSON with numbers to two decimals.
juce::String toJson(const juce::var& report);

// One file's entry in the JSON report; a failed file carries its error.
juce::var jsonResult(const RenderJob& job, const RenderOptions& options, const RenderResult& result);

// The album's line and JSON entry after its songs' reports (--album).
juce::String albumReport(const AlbumResult& album, const RenderOptions& options);
juce::var jsonAlbum(const AlbumResult& album, const RenderOptions& options);
} // namespace vantor::render
