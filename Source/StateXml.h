#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <string_view>

// The first four bytes of a state block in JUCE's binary framing ("VC2!").
inline constexpr std::uint32_t stateBlockMagic = 0x21324356;

// The XML text of a saved state block in JUCE's binary framing: the magic
// number stateBlockMagic, a 4-byte little-endian length L, then the text. These
// are the bytes JUCE's reader would parse: the first min(L, size - 8),
// ending early at a zero byte. Empty when the block is not framed so.
std::string_view stateBlockText(const void* data, int sizeInBytes) noexcept;

// Whether text is a well-formed XML document in UTF-8 that JUCE's reader and
// value tree can be given safely: an optional XML declaration, comments and
// white space around one root element; elements with distinct, quoted
// attributes; text, CDATA sections, comments, the five predefined entities
// and character references to any code point but 0 (JUCE writes control
// characters so); nested at most maxXmlDepth deep. No other processing
// instructions, no document type declaration, and no attribute whose name
// begins with "base64:".
//
// On anything else JUCE can read past the end of its buffer (truncated
// character references, invalid UTF-8), loop forever (a processing
// instruction followed by text inside an element), keep repeated attributes
// (the parameter store would take the first while a later save writes the
// last), or allocate whatever size a "base64:" attribute declares.
bool isSafeStateXml(std::string_view text);

inline constexpr int maxXmlDepth = 256;

// The document of a saved state block, or nullptr when the block is not one
// the plug-in accepts: not framed as above, text that isSafeStateXml refuses,
// or a root element that is not PARAMS (in any case). Every reader of state
// blocks (the plug-in, the renderer's presets, the fuzzer) goes through here,
// so none of them hands JUCE's XML reader anything it is not safe on.
std::unique_ptr<juce::XmlElement> readStateBlock(const void* data, int sizeInBytes);
