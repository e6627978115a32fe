#pragma once

// The plug-in's parameters: the one place that says what each one is. The
// processor's layout, the editor, vantor-render, vantor-host and the tests
// all read this table. It needs no JUCE, so a tool that only hosts the
// built plug-in can read it too.

#include <array>
#include <cstddef>
#include <string_view>

// One parameter: everything the layout, the editor, the tools and the tests
// know about it. A float's value is in its unit; a choice's value is its
// index, and choiceValues says what each choice stands for where the engine
// needs a number (the ceiling in dB).
struct ParameterInfo
{
    const char* id;
    const char* name;
    float start, end, step, defaultValue;
    const char* unit = ""; // of a float's value; a choice's texts carry their own
    int numChoices = 0;
    std::array<const char*, 3> choices {};
    std::array<float, 3> choiceValues {};

    constexpr bool isChoice() const noexcept { return numChoices > 0; }
};

// The nine parameters, in the order the host lists them.
namespace Parameters
{
inline constexpr ParameterInfo lowLevelThreshold { "LOW_LEVEL_THRESHOLD", "Low Level Threshold", -48.0f, -12.0f, 0.1f,
                                                   -48.0f, "dB" };
inline constexpr ParameterInfo lowLevelGainRange { "LOW_LEVEL_GAIN_RANGE", "Low Level Gain Range", 1.0f, 9.0f, 0.1f,
                                                   3.0f, "dB" };
inline constexpr ParameterInfo lowLevelAttack { "LOW_LEVEL_ATTACK", "Low Level Attack", 0.25f, 3.0f, 0.01f, 1.0f, "s" };
inline constexpr ParameterInfo lowLevelRelease { "LOW_LEVEL_RELEASE", "Low Level Release", 10.0f, 350.0f, 1.0f,
                                                 150.0f, "ms" };
inline constexpr ParameterInfo limiterInputGain { "LIMITER_INPUT_GAIN", "Limiter Input Gain", 0.0f, 18.0f, 0.1f, 0.0f,
                                                  "dB" };
inline constexpr ParameterInfo limiterCeiling { "LIMITER_CEILING", "Limiter Ceiling", 0.0f, 2.0f, 1.0f, 1.0f, "",
                                                3, { "-3.0 dB", "-1.0 dB", "-0.2 dB" }, { -3.0f, -1.0f, -0.2f } };
inline constexpr ParameterInfo limiterRelease { "LIMITER_RELEASE", "Limiter Release", 10.0f, 300.0f, 1.0f, 25.0f, "ms" };
inline constexpr ParameterInfo limiterMode { "LIMITER_MODE", "Limiter Mode", 0.0f, 1.0f, 1.0f, 0.0f, "",
                                             2, { "True Peak", "Soft Clip" } };
inline constexpr ParameterInfo limiterLookahead { "LIMITER_LOOKAHEAD", "Limiter Lookahead", 0.0f, 1.0f, 1.0f, 0.0f, "",
                                                  2, { "On", "Off" } };

inline constexpr std::array<ParameterInfo, 9> all { lowLevelThreshold, lowLevelGainRange, lowLevelAttack,
                                                     lowLevelRelease,   limiterInputGain,  limiterCeiling,
                                                     limiterRelease,    limiterMode,       limiterLookahead };

// The position of the parameter with this ID in the host's list, or -1.
constexpr int indexOf(std::string_view id) noexcept
{
    for (size_t i = 0; i < all.size(); ++i)
        if (id == all[i].id)
            return (int) i;
    return -1;
}

// The entry with this ID, or null.
constexpr const ParameterInfo* find(std::string_view id) noexcept
{
    const int index = indexOf(id);
    return index >= 0 ? &all[(size_t) index] : nullptr;
}
} // namespace Parameters
