#pragma once

#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// The parameter store and its timer need JUCE's message manager. It lives for
// the whole run: libFuzzer ends the process with exit().
inline void initialiseJuceOnce()
{
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    (void) juce;
}

// A broken property is a crash for libFuzzer to record, with the input that
// caused it.
#define FUZZ_CHECK(condition, ...)                                                                                   \
    do                                                                                                               \
    {                                                                                                                \
        if (! (condition))                                                                                           \
        {                                                                                                            \
            std::fprintf(stderr, "property violated: %s\n  ", #condition);                                          \
            std::fprintf(stderr, __VA_ARGS__);                                                                       \
            std::fprintf(stderr, "\n");                                                                              \
            std::abort();                                                                                            \
        }                                                                                                            \
    } while (false)

// The live values of the nine parameters, in host order.
inline std::vector<float> liveValues(VantorAudioProcessor& p)
{
    std::vector<float> values;
    for (auto* param : p.getParameters())
        values.push_back(
            p.parameters.getRawParameterValue(dynamic_cast<juce::RangedAudioParameter&>(*param).getParameterID())
                ->load());
    return values;
}

// Reads the fuzzer's bytes front to back, so seed files can be written by
// hand; past the end every read gives zeros.
struct ByteReader
{
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;

    bool atEnd() const { return position >= size; }

    std::uint8_t byte() { return position < size ? data[position++] : 0; }

    std::uint32_t u32()
    {
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v |= (std::uint32_t) byte() << (8 * k);
        return v;
    }

    float f32()
    {
        const std::uint32_t bits = u32();
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
};
