#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace vantor::render
{
constexpr double demoSampleRate = 48000.0;

// Twelve seconds of synthesised music, the same on every run: a soft intro,
// a loud section, a very quiet breakdown, a louder drop and a fading tail.
// The loud parts are clipped and normalised to -0.1 dBFS the way hot
// masters are, so their true peaks lie above their sample peaks.
juce::AudioBuffer<float> makeDemoClip();

// Writes the clip as a 24-bit stereo WAV file.
bool writeDemoClip(const juce::File& file, juce::String& error);
} // namespace vantor::render
