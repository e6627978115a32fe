#include "StateXml.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

std::string_view stateBlockText(const void* data, int sizeInBytes) noexcept
{
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt(data) != stateBlockMagic)
        return {};
    const auto* bytes = static_cast<const char*>(data);
    const int declared = (int) juce::ByteOrder::littleEndianInt(bytes + 4);
    if (declared <= 0)
        return {};
    return { bytes + 8, strnlen(bytes + 8, (std::size_t) std::min(sizeInBytes - 8, declared)) };
}

namespace
{
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Names are checked byte-wise; any byte of a multi-byte UTF-8 sequence counts
// as a name character.
bool isNameStart(char c)
{
    const auto u = (unsigned char) c;
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
}

bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// Any code point but 0, which would cut the text short: JUCE's own writer
// turns control characters into references too, and its saved blocks must
// read back.
bool isReferable(std::uint32_t c) { return c > 0 && c <= 0x10FFFF; }

// Well-formed UTF-8 only (RFC 3629): JUCE's own check lets overlong forms
// such as C1 A9 through, and its reader then cuts the name or text that
// holds one short. JUCE itself writes every non-ASCII character as a
// reference, so its saved blocks never contain such bytes.
bool isWellFormedUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();)
    {
        const auto lead = (unsigned char) text[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        // The allowed range of the second byte narrows for the leads whose
        // sequences would otherwise be overlong, surrogates or beyond U+10FFFF.
        std::size_t extra = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF)
            extra = 1;
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            extra = 2;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            extra = 3;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        else
            return false;

        if (text.size() - i <= extra)
            return false;
        for (std::size_t k = 1; k <= extra; ++k)
        {
            const auto next = (unsigned char) text[i + k];
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
                return false;
        }
        i += extra + 1;
    }
    return true;
}

struct Reader
{
    std::string_view text;
    std::size_t pos = 0;

    bool atEnd() const { return pos >= text.size(); }
    char peek() const { return atEnd() ? '\0' : text[pos]; }
    bool startsWith(std::string_view s) const { return text.substr(pos, s.size()) == s; }

    void skipSpace()
    {
        while (! atEnd() && isSpace(text[pos]))
            ++pos;
    }

    bool skipPast(std::string_view end)
    {
        const auto at = text.find(end, pos);
        if (at == std::string_view::npos)
            return false;
        pos = at + end.size();
        return true;
    }

    // White space and comments, as allowed around the root element.
    bool skipMisc()
    {
        for (;;)
        {
            skipSpace();
            if (! startsWith("<!--"))
                return true;
            if (! skipPast("-->"))
                return false;
        }
    }

    std::string_view name()
    {
        const auto start = pos;
        if (atEnd() || ! isNameStart(text[pos]))
            return {};
        while (! atEnd() && isNameChar(text[pos]))
            ++pos;
        return text.substr(start, pos - start);
    }

    // A reference, from its ampersand to its semicolon.
    bool reference()
    {
        ++pos;
        for (std::string_view entity : { "amp;", "lt;", "gt;", "quot;", "apos;" })
            if (startsWith(entity))
            {
                pos += entity.size();
                return true;
            }
        if (peek() != '#')
            return false;
        ++pos;
        const bool hex = peek() == 'x';
        if (hex)
            ++pos;
        std::uint32_t code = 0;
        int digits = 0;
        for (; peek() != ';'; ++pos)
        {
            const int digit = hex ? juce::CharacterFunctions::getHexDigitValue((juce::juce_wchar) peek())
                                  : (peek() >= '0' && peek() <= '9' ? peek() - '0' : -1);
            if (digit < 0 || ++digits > 7)
                return false;
            code = code * (hex ? 16u : 10u) + (std::uint32_t) digit;
        }
        ++pos;
        return digits > 0 && isReferable(code);
    }

    // An attribute value from its opening quote to its closing one.
    bool quoted()
    {
        const char quote = peek();
        if (quote != '"' && quote != '\'')
            return false;
        ++pos;
        while (peek() != quote)
        {
            if (atEnd() || peek() == '<')
                return false;
            if (peek() != '&')
                ++pos;
            else if (! reference())
                return false;
        }
        ++pos;
        return true;
    }

    // A start tag after its '<': name and attributes, then '>' (opened is
    // set) or '/>'.
    bool startTag(std::string_view& tagName, bool& opened)
    {
        tagName = name();
        if (tagName.empty())
            return false;
        std::vector<std::string_view> attributes;
        for (;;)
        {
            const bool spaced = isSpace(peek());
            skipSpace();
            if (startsWith("/>") || peek() == '>')
            {
                opened = peek() == '>';
                pos += opened ? 1 : 2;
                std::sort(attributes.begin(), attributes.end());
                return std::adjacent_find(attributes.begin(), attributes.end()) == attributes.end();
            }
            const auto attribute = name();
            if (! spaced || attribute.empty() || attribute.substr(0, 7) == "base64:")
                return false;
            attributes.push_back(attribute);
            skipSpace();
            if (peek() != '=')
                return false;
            ++pos;
            skipSpace();
            if (! quoted())
                return false;
        }
    }
};
} // namespace

bool isSafeStateXml(std::string_view text)
{
    if (text.find('\0') != std::string_view::npos || ! isWellFormedUtf8(text))
        return false;

    Reader in { text };
    in.skipSpace();
    if (in.startsWith("<?xml") && ! in.skipPast("?>"))
        return false;
    if (! in.skipMisc() || in.peek() != '<')
        return false;

    // Iterative, so that no depth of nesting can exhaust the stack here.
    std::vector<std::string_view> open;
    std::string_view tagName;
    bool opened = false;
    ++in.pos;
    if (! in.startTag(tagName, opened))
        return false;
    if (opened)
        open.push_back(tagName);

    while (! open.empty())
    {
        if (in.atEnd())
            return false;
        if (in.startsWith("</"))
        {
            in.pos += 2;
            const auto closing = in.name();
            in.skipSpace();
            if (closing != open.back() || in.peek() != '>')
                return false;
            ++in.pos;
            open.pop_back();
        }
        else if (in.startsWith("<!--"))
        {
            if (! in.skipPast("-->"))
                return false;
        }
        else if (in.startsWith("<![CDATA["))
        {
            if (! in.skipPast("]]>"))
                return false;
        }
        else if (in.peek() == '<')
        {
            ++in.pos;
            if (! in.startTag(tagName, opened))
                return false;
            if (opened)
                open.push_back(tagName);
            if ((int) open.size() > maxXmlDepth)
                return false;
        }
        else if (in.peek() != '&')
        {
            ++in.pos;
        }
        else if (! in.reference())
        {
            return false;
        }
    }

    return in.skipMisc() && in.atEnd();
}

std::unique_ptr<juce::XmlElement> readStateBlock(const void* data, int sizeInBytes)
{
    const auto text = stateBlockText(data, sizeInBytes);
    if (text.empty() || ! isSafeStateXml(text))
        return nullptr;
    auto xml = juce::parseXML(juce::String::fromUTF8(text.data(), (int) text.size()));
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase("PARAMS"))
        return nullptr;
    return xml;
}
