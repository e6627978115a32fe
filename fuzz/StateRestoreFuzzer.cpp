// libFuzzer target: setStateInformation with arbitrary bytes. Nothing crashes;
// a block the restore rules reject leaves all nine values as they were; after
// an accepted block every value is finite and inside its range, a parameter
// the block has no PARAM child for keeps its value, and the state saved then
// restores to the same values and saves to the same bytes again.
#include "FuzzSupport.h"
#include "StateXml.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
// Host data that differs from the defaults in every parameter, so that a
// value the restore should have left alone cannot pass for a default.
void setNonDefaults(VantorAudioProcessor& p)
{
    const float normalised[] = { 0.8f, 0.3f, 0.65f, 0.1f, 0.45f, 0.0f, 0.9f, 1.0f, 1.0f };
    int i = 0;
    for (auto* param : p.getParameters())
        param->setValueNotifyingHost(normalised[i++]);
}

juce::MemoryBlock save(VantorAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

void restore(VantorAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation(block.getData(), (int) block.getSize());
}

juce::String describe(const std::vector<float>& expected, const std::vector<float>& actual, const juce::String& text)
{
    juce::String s;
    for (size_t i = 0; i < expected.size(); ++i)
        if (expected[i] != actual[i])
            s << "parameter " << (int) i << " " << expected[i] << " became " << actual[i] << "; ";
    return s + "saved text " + text;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    initialiseJuceOnce();
    VantorAudioProcessor p;
    setNonDefaults(p);
    const auto before = liveValues(p);

    p.setStateInformation(data, (int) size);
    const auto after = liveValues(p);

    const auto xml = readStateBlock(data, (int) size);
    if (xml == nullptr)
    {
        FUZZ_CHECK(after == before, "a rejected block of %zu bytes changed a value", size);
        return 0;
    }

    const auto params = p.getParameters();
    for (int i = 0; i < params.size(); ++i)
    {
        auto& param = dynamic_cast<juce::RangedAudioParameter&>(*params[i]);
        const auto range = param.getNormalisableRange();
        const float v = after[(size_t) i];
        FUZZ_CHECK(std::isfinite(v) && v >= range.start && v <= range.end, "%s is %g after a restore",
                   param.getParameterID().toRawUTF8(), (double) v);
        if (dynamic_cast<juce::AudioParameterChoice*>(&param) != nullptr)
            FUZZ_CHECK(v == std::floor(v), "choice %s is %g", param.getParameterID().toRawUTF8(), (double) v);

        bool mentioned = false;
        for (auto* child : xml->getChildIterator())
            mentioned = mentioned || (child->getTagName() == "PARAM" && child->getStringAttribute("id") == param.getParameterID());
        if (! mentioned)
            FUZZ_CHECK(v == before[(size_t) i], "%s changed without a PARAM child", param.getParameterID().toRawUTF8());
    }

    const auto saved = save(p);
    const auto savedText = juce::String::fromUTF8(static_cast<const char*>(saved.getData()) + 8,
                                                  (int) saved.getSize() - 9);
    restore(p, saved);
    FUZZ_CHECK(liveValues(p) == after, "restoring its own saved state changed a value: %s",
               describe(after, liveValues(p), savedText).toRawUTF8());
    FUZZ_CHECK(save(p) == saved, "the state saved after restoring it differs from %s", savedText.toRawUTF8());

    VantorAudioProcessor other;
    restore(other, saved);
    FUZZ_CHECK(liveValues(other) == after, "another instance restores different values: %s",
               describe(after, liveValues(other), savedText).toRawUTF8());
    return 0;
}
