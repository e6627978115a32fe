#pragma once

// Where the editor's controls sit, how far its knobs turn and the colours of
// the graph's traces. The editor places and draws its controls by these, and
// tools/artwork paints the skin and the filmstrips under them, so the two
// cannot drift apart.

#include <juce_graphics/juce_graphics.h>

#include <array>

namespace EditorLayout
{
inline constexpr int width = 900;
inline constexpr int height = 600;

inline const juce::Rectangle<int> limiterGainKnob { 42, 73, 128, 128 };
inline const juce::Rectangle<int> lowThresholdKnob { 42, 260, 128, 128 };
inline const juce::Rectangle<int> graph { 238, 75, 535, 290 };
// The bottom row, left to right: gain range, attack, low-level release,
// limiter release, ceiling.
inline const std::array<juce::Rectangle<int>, 5> smallKnobs { { { 53, 473, 67, 87 },
                                                                { 170, 473, 67, 87 },
                                                                { 287, 473, 67, 87 },
                                                                { 438, 473, 67, 87 },
                                                                { 555, 473, 67, 87 } } };
// Mode, then lookahead.
inline const std::array<juce::Rectangle<int>, 2> switches { { { 653, 483, 110, 68 }, { 760, 483, 110, 68 } } };
inline const juce::Rectangle<int> versionLabel { 753, 10, 100, 26 };

// Rotary travel from lower left over the top to lower right: the filmstrips'
// first and last frames.
inline constexpr float rotaryStart = 3.7699115f;
inline constexpr float rotaryEnd = 8.7964592f;

// The graph's traces, which the skin's legend names.
inline const juce::Colour inputTrace { 0xFF0C88DA };
inline const juce::Colour boostTrace { 0xFFFF0000 };
inline const juce::Colour reductionTrace { 0xFFFFFF00 };
} // namespace EditorLayout
