#pragma once

#include <juce_core/juce_core.h>

// Host-conformance checks in the manner of the industry's plug-in validators,
// run on a built plug-in loaded through JUCE's hosting: processing at the
// common rates and block sizes under automation, state round trips, state and
// parameters arriving from other threads while audio runs, blocks larger than
// prepared, allocation on the audio thread, and the editor opened while audio
// runs. Prints one table row per check; true when none failed.
bool runConformance(const juce::String& path, const juce::String& uri);
