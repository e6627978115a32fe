// The gate in front of JUCE's XML reader: the text of a state block, and
// which documents pass.
#include "StateXml.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Depth levels of empty nested elements; nested(2) is "<E><E></E></E>", used to probe exactly at
// and one past maxXmlDepth.
std::string nested(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<E>";
    for (int i = 0; i < depth; ++i)
        text += "</E>";
    return text;
}
} // namespace

TEST(StateXml, TextOfABlockIsWhatJuceWouldRead)
{
    const std::string text = "<PARAMS/>";
    const auto exact = stateBlockOf(text);
    EXPECT_EQ(stateBlockText(exact.getData(), (int) exact.getSize()), text);

    // A declared length past the end is cut at the block's trailing zero byte.
    const auto longer = stateBlockOf(text, 100000);
    EXPECT_EQ(stateBlockText(longer.getData(), (int) longer.getSize()), text) << "ends at the zero byte";

    // A declared length shorter than the text truncates it: 4 gives "<PAR".
    const auto shorter = stateBlockOf(text, 4);
    EXPECT_EQ(stateBlockText(shorter.getData(), (int) shorter.getSize()), "<PAR");

    for (int declared : { 0, -1 })
    {
        const auto block = stateBlockOf(text, declared);
        EXPECT_TRUE(stateBlockText(block.getData(), (int) block.getSize()).empty()) << declared;
    }
    auto wrongMagic = exact;
    // Changing only the second byte checks that the whole magic is compared, not just the first
    // character.
    static_cast<char*>(wrongMagic.getData())[1] = 'X';
    EXPECT_TRUE(stateBlockText(wrongMagic.getData(), (int) wrongMagic.getSize()).empty());
    // Eight bytes hold the magic and the length but no text.
    EXPECT_TRUE(stateBlockText(exact.getData(), 8).empty());
    EXPECT_TRUE(stateBlockText(nullptr, 100).empty());
}

TEST(StateXml, WellFormedDocuments)
{
    VantorAudioProcessor p;
    juce::MemoryBlock saved;
    p.getStateInformation(saved);

    // The plug-in's own saved text must pass, along with comments, prolog, entities, CDATA,
    // unknown children, valid multi-byte UTF-8 and nesting exactly at the limit.
    const std::string documents[] = {
        std::string(stateBlockText(saved.getData(), (int) saved.getSize())),
        "<PARAMS/>",
        "  <?xml version=\"1.0\"?>\n<!-- note --><params a='1' b=\"2\"></params>\n<!-- end -->  ",
        "<PARAMS><PARAM id=\"X\" value=\"&amp;&lt;&gt;&quot;&apos;&#65;&#x1F600;\"/>text &amp; more</PARAMS>",
        "<PARAMS><![CDATA[ <not> &markup; ]]><!-- <PARAM/> --></PARAMS>",
        "<PARAMS a=\"&#28;&#1;&#xD800;\"/>", // as JUCE writes control characters
        "<PARAMS><OTHER><DEEPER x=\"\"/></OTHER ></PARAMS>",
        "<PARAMS><P\xc3\xa4RAM id=\"\xe2\x82\xac\" a=\"\xf0\x9f\x98\x80\xed\x9f\xbf\xf4\x8f\xbf\xbf\"/></PARAMS>",
        nested(maxXmlDepth),
    };
    for (const auto& document : documents)
        EXPECT_TRUE(isSafeStateXml(document)) << document;
}

TEST(StateXml, MalformedDocuments)
{
    // Rejected are empty or unbalanced documents, bad attributes, unknown or out-of-range
    // references, cut-off constructs, processing instructions and doctypes, binary attributes,
    // invalid UTF-8, an embedded zero byte (kept by giving std::string its length) and nesting one
    // past the limit.
    const std::string documents[] = {
        "",
        "   ",
        "text",
        "<PARAMS>",
        "<PARAMS></OTHER>",
        "<PARAMS><A></PARAMS></A>",
        "<PARAMS/><PARAMS/>",
        "<PARAMS/>trailing",
        "<PARAMS a=1/>",
        "<PARAMS a=\"1\"b=\"2\"/>",
        "<PARAMS a=\"1\" a=\"2\"/>",
        "<PARAMS a=\"x<y\"/>",
        "<PARAMS a=\"1/>",
        "<PARAMS>&</PARAMS>",
        "<PARAMS>&unknown;</PARAMS>",
        "<PARAMS>&#0;</PARAMS>",
        "<PARAMS>&#x110000;</PARAMS>",
        "<PARAMS>&#x",
        "<PARAMS a=\"&#x\"/>",
        "<PARAMS><!-- unclosed</PARAMS>",
        "<PARAMS><![CDATA[ unclosed</PARAMS>",
        "<PARAMS><?pi x?> text</PARAMS>",
        "<?pi?><PARAMS/>",
        "<!DOCTYPE PARAMS><PARAMS/>",
        "<PARAMS><PARAM base64:value=\"-20.3\"/></PARAMS>",
        "<?xml version=\"1.0\"",
        "<PARAMS>\xff\xfe</PARAMS>",
        "<PARAMS a=\"\xc3\"/>",
        "<PARL\xc1\xa9" "EL/>",           // overlong 'i': JUCE's reader cut the name short
        "<PARAMS a=\"\xe0\x81\xa9\"/>",   // overlong, three bytes
        "<PARAMS a=\"\xed\xa0\x80\"/>",   // a surrogate
        "<PARAMS a=\"\xf4\x90\x80\x80\"/>", // beyond U+10FFFF
        "<PARAMS a=\"\xe2\x28\xa1\"/>",   // a broken continuation
        "<PARAMS a=\"\xe2\x82\"/>",
        std::string("<PARAMS>\0</PARAMS>", 19),
        nested(maxXmlDepth + 1),
    };
    for (const auto& document : documents)
        EXPECT_FALSE(isSafeStateXml(document)) << document;
}
