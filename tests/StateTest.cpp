// The saved state block, byte by byte, and the restore rules with their
// rejections.
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
juce::MemoryBlock saveState(VantorAudioProcessor& p)
{
    juce::MemoryBlock block;
    block.append("garbage that must be replaced", 29);
    p.getStateInformation(block);
    return block;
}

void restore(VantorAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation(block.getData(), (int) block.getSize());
}

// Moves every parameter away from its default.
void setNonDefaults(VantorAudioProcessor& p)
{
    setParam(p, "LOW_LEVEL_THRESHOLD", -20.0f);
    setParam(p, "LOW_LEVEL_GAIN_RANGE", 7.5f);
    setParam(p, "LOW_LEVEL_ATTACK", 2.5f);
    setParam(p, "LOW_LEVEL_RELEASE", 300.0f);
    setParam(p, "LIMITER_INPUT_GAIN", 6.0f);
    setParam(p, "LIMITER_CEILING", 2.0f);
    setParam(p, "LIMITER_RELEASE", 100.0f);
    setParam(p, "LIMITER_MODE", 1.0f);
    setParam(p, "LIMITER_LOOKAHEAD", 1.0f);
}

std::vector<float> allValues(VantorAudioProcessor& p)
{
    std::vector<float> v;
    for (auto* param : p.getParameters())
        v.push_back(rawParam(p, dynamic_cast<juce::RangedAudioParameter*>(param)->getParameterID().toRawUTF8()));
    return v;
}

const char* const defaultXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS>"
    "<PARAM id=\"LIMITER_CEILING\" value=\"1.0\"/><PARAM id=\"LIMITER_INPUT_GAIN\" value=\"0.0\"/>"
    "<PARAM id=\"LIMITER_LOOKAHEAD\" value=\"0.0\"/><PARAM id=\"LIMITER_MODE\" value=\"0.0\"/>"
    "<PARAM id=\"LIMITER_RELEASE\" value=\"25.0\"/><PARAM id=\"LOW_LEVEL_ATTACK\" value=\"1.0\"/>"
    "<PARAM id=\"LOW_LEVEL_GAIN_RANGE\" value=\"3.0\"/><PARAM id=\"LOW_LEVEL_RELEASE\" value=\"150.0\"/>"
    "<PARAM id=\"LOW_LEVEL_THRESHOLD\" value=\"-48.0\"/></PARAMS>";
} // namespace

TEST(State, FreshBlockLayoutByteByByte)
{
    VantorAudioProcessor p;
    const auto block = saveState(p);
    const auto* bytes = static_cast<const unsigned char*>(block.getData());

    ASSERT_GE(block.getSize(), 9u);
    EXPECT_EQ(bytes[0], 'V');
    EXPECT_EQ(bytes[1], 'C');
    EXPECT_EQ(bytes[2], '2');
    EXPECT_EQ(bytes[3], '!');
    const auto length = (size_t) juce::ByteOrder::littleEndianInt(bytes + 4);
    EXPECT_EQ(length, block.getSize() - 9);
    EXPECT_EQ(bytes[block.getSize() - 1], 0);

    const juce::String text = juce::String::fromUTF8((const char*) bytes + 8, (int) length);
    EXPECT_EQ(text, defaultXml);
    EXPECT_FALSE(text.containsChar('\n'));
}

TEST(State, RoundTripsBetweenInstances)
{
    VantorAudioProcessor source;
    setNonDefaults(source);
    const auto changed = saveState(source);

    VantorAudioProcessor target;
    restore(target, changed);
    EXPECT_EQ(allValues(target), allValues(source));
    EXPECT_EQ(saveState(target), changed);

    // A fresh block brings every default back.
    VantorAudioProcessor fresh;
    restore(target, saveState(fresh));
    EXPECT_EQ(allValues(target), allValues(fresh));

    // A control character in a child the plug-in does not know is saved as a
    // character reference, and that block restores too.
    restore(source, stateBlockOf("<PARAMS><PARAM id=\"LIMITER_MODE\" value=\"0\"/><NOTE text=\"a\x1c\"/></PARAMS>"));
    const auto withControl = saveState(source);
    ASSERT_TRUE(juce::String::fromUTF8((const char*) withControl.getData() + 8, (int) withControl.getSize() - 9)
                    .contains("&#28;"));
    VantorAudioProcessor another;
    restore(another, withControl);
    EXPECT_EQ(allValues(another), allValues(source));
}

TEST(State, RejectedBlocksChangeNothing)
{
    VantorAudioProcessor p;
    setNonDefaults(p);
    const auto before = allValues(p);
    const auto good = stateBlockOf(defaultXml);

    std::vector<juce::MemoryBlock> rejected;
    for (size_t size = 0; size <= 8; ++size)
        rejected.emplace_back(good.getData(), size);
    auto wrongMagic = good;
    static_cast<char*>(wrongMagic.getData())[0] = 'X';
    rejected.push_back(wrongMagic);
    rejected.push_back(stateBlockOf(defaultXml, 0));
    rejected.push_back(stateBlockOf(defaultXml, -5));
    rejected.push_back(stateBlockOf("<OTHER><PARAM id=\"LIMITER_MODE\" value=\"0\"/></OTHER>"));
    rejected.push_back(stateBlockOf("<PARAMS><PARAM id=\"LIMITER_MODE\" value=\"0\"/>"));
    rejected.push_back(stateBlockOf("not xml at all"));
    rejected.push_back(stateBlockOf(""));
    // Malformed UTF-8 in the text: JUCE's XML reader would read past the end
    // of its buffer.
    auto malformed = stateBlockOf("<PARAMS><PARAM id=\"LIMITER_MODE\" value=\"................\"/></PARAMS>");
    std::memset(static_cast<char*>(malformed.getData()) + 8 + 40, 0xff, 16);
    rejected.push_back(malformed);
    // A processing instruction followed by text inside an element: JUCE's XML
    // reader would never return.
    rejected.push_back(stateBlockOf("<PARAMS><PARAM id=\"LIMITER_MODE\" value=\"0\"/><?pi x?> text</PARAMS>"));
    // A character reference cut off by the end of the text: JUCE's XML reader
    // would read past its buffer.
    rejected.push_back(stateBlockOf("<PARAMS><PARAM id=\"LIMITER_MODE\" value=\"0\"/>&#x"));
    // A binary attribute declaring a negative size: JUCE's value tree would
    // try to allocate it.
    rejected.push_back(stateBlockOf("<PARAMS><PARAM id=\"LIMITER_MODE\" base64:value=\"-20.3\"/></PARAMS>"));
    // Not well-formed: an attribute twice on one element.
    rejected.push_back(stateBlockOf("<PARAMS><PARAM id=\"LIMITER_CEILING\" value=\"1\" value=\"2\"/></PARAMS>"));

    for (const auto& block : rejected)
    {
        restore(p, block);
        EXPECT_EQ(allValues(p), before) << block.getSize() << " bytes";
    }
}

TEST(State, RestoreRules)
{
    VantorAudioProcessor p;
    setNonDefaults(p);

    // Case-insensitive root, a missing LIMITER_MODE child, an unknown child,
    // an out-of-range value, an off-step value and a choice index.
    restore(p, stateBlockOf("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <params>"
                            "<PARAM id=\"LOW_LEVEL_THRESHOLD\" value=\"99\"/>"
                            "<PARAM id=\"LOW_LEVEL_GAIN_RANGE\" value=\"4.449\"/>"
                            "<PARAM id=\"LIMITER_LOOKAHEAD\" value=\"0\"/>"
                            "<PARAM id=\"LIMITER_CEILING\"/>"
                            "<PARAM id=\"SOMETHING_ELSE\" value=\"5\"/>"
                            "</params>"));
    EXPECT_FLOAT_EQ(rawParam(p, "LOW_LEVEL_THRESHOLD"), -12.0f);
    EXPECT_NEAR(rawParam(p, "LOW_LEVEL_GAIN_RANGE"), 4.4f, 1e-5f);
    EXPECT_EQ(rawParam(p, "LIMITER_LOOKAHEAD"), 0.0f);
    EXPECT_EQ(rawParam(p, "LIMITER_CEILING"), 1.0f) << "no value restores the default";
    EXPECT_EQ(rawParam(p, "LIMITER_MODE"), 1.0f) << "no child keeps the current value";
    EXPECT_FLOAT_EQ(rawParam(p, "LIMITER_INPUT_GAIN"), 6.0f);

    const auto saved = saveState(p);
    const auto text = juce::String::fromUTF8((const char*) saved.getData() + 8, (int) saved.getSize() - 9);
    EXPECT_TRUE(text.contains("<PARAM id=\"SOMETHING_ELSE\" value=\"5\"/>")) << text;
    EXPECT_TRUE(text.contains("id=\"LIMITER_MODE\"")) << "a child is appended for the missing parameter";

    // Declared length beyond the bytes present: the complete XML still parses.
    restore(p, stateBlockOf("<PARAMS><PARAM id=\"LIMITER_LOOKAHEAD\" value=\"1\"/></PARAMS>", 100000));
    EXPECT_EQ(rawParam(p, "LIMITER_LOOKAHEAD"), 1.0f);
}

TEST(State, NonFiniteValuesLeaveTheirParameterAlone)
{
    VantorAudioProcessor p;
    setNonDefaults(p);
    restore(p, stateBlockOf("<PARAMS><PARAM id=\"LOW_LEVEL_THRESHOLD\" value=\"nan\"/>"
                            "<PARAM id=\"LIMITER_INPUT_GAIN\" value=\"-inf\"/>"
                            "<PARAM id=\"LIMITER_RELEASE\" value=\"50\"/>"
                            // JUCE's number reader would overflow on this exponent.
                            "<PARAM id=\"LOW_LEVEL_ATTACK\" value=\"1e+0012345678901\"/>"
                            // The store also reads children of other types, the
                            // last naming a parameter winning.
                            "<PARAM id=\"LIMITER_MODE\" value=\"0\"/><OTHER id=\"LIMITER_MODE\" value=\"nan\"/>"
                            "</PARAMS>"));
    EXPECT_FLOAT_EQ(rawParam(p, "LOW_LEVEL_THRESHOLD"), -20.0f);
    EXPECT_FLOAT_EQ(rawParam(p, "LIMITER_INPUT_GAIN"), 6.0f);
    EXPECT_FLOAT_EQ(rawParam(p, "LIMITER_RELEASE"), 50.0f);
    EXPECT_FLOAT_EQ(rawParam(p, "LOW_LEVEL_ATTACK"), 2.5f);
    EXPECT_EQ(rawParam(p, "LIMITER_MODE"), 1.0f);
}
