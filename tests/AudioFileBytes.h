#pragma once

// WAV and AIFF files built byte by byte, so the tests can say exactly what a
// header claims, however wrong, and what the file really holds.
#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

struct FileBytes
{
    juce::MemoryOutputStream out;

    FileBytes& id(const char* fourCC) { out.write(fourCC, 4); return *this; }
    FileBytes& le16(unsigned v) { out.writeShort((short) v); return *this; }
    FileBytes& le32(std::uint32_t v) { out.writeInt((int) v); return *this; }
    FileBytes& le64(std::uint64_t v) { out.writeInt64((juce::int64) v); return *this; }
    FileBytes& be16(unsigned v) { out.writeShortBigEndian((short) v); return *this; }
    FileBytes& be32(std::uint32_t v) { out.writeIntBigEndian((int) v); return *this; }
    FileBytes& bytes(const std::vector<char>& b) { out.write(b.data(), b.size()); return *this; }

    // 80-bit extended, as AIFF keeps its rate; an exponent of 0x7fff is
    // infinity.
    FileBytes& extended(double value, int forcedExponent = -1)
    {
        int exponent = 0;
        const double fraction = std::frexp(value, &exponent);
        const auto mantissa = (std::uint64_t) std::ldexp(fraction, 64);
        be16(forcedExponent >= 0 ? (unsigned) forcedExponent : (unsigned) (exponent - 1 + 16383));
        be32((std::uint32_t) (mantissa >> 32));
        return be32((std::uint32_t) mantissa);
    }

    juce::MemoryBlock block() const { return out.getMemoryBlock(); }
};

// The fields of a WAV format chunk; tag 0xFFFE writes the extensible form
// with validBits and subFormat.
struct WavFormat
{
    unsigned tag = 1;
    unsigned channels = 2;
    std::uint32_t rate = 48000;
    unsigned bits = 16;
    unsigned blockAlign = 4;
    unsigned validBits = 0;
    unsigned subFormat = 1;
};

// A WAV file: RIFF header, format chunk, data chunk whose size field says
// dataSizeField, followed by data (which may be more or less).
inline juce::MemoryBlock wavFile(const WavFormat& f, std::uint32_t dataSizeField, const std::vector<char>& data,
                                 const char* riff = "RIFF")
{
    const bool extensible = f.tag == 0xFFFE;
    FileBytes b;
    b.id(riff).le32((std::uint32_t) (4 + 8 + (extensible ? 40 : 16) + 8 + data.size())).id("WAVE");
    b.id("fmt ").le32(extensible ? 40 : 16).le16(f.tag).le16(f.channels).le32(f.rate)
        .le32(f.rate * f.blockAlign).le16(f.blockAlign).le16(f.bits);
    if (extensible)
    {
        b.le16(22).le16(f.validBits).le32(3).le16(f.subFormat);
        const char tail[14] = { 0, 0, 0, 0, 0x10, 0, (char) 0x80, 0, 0, (char) 0xAA, 0, 0x38, (char) 0x9B, 0x71 };
        b.bytes(std::vector<char>(tail, tail + 14));
    }
    b.id("data").le32(dataSizeField).bytes(data);
    return b.block();
}

inline juce::MemoryBlock wavFile(const WavFormat& f, const std::vector<char>& data)
{
    return wavFile(f, (std::uint32_t) data.size(), data);
}

// An AIFF (compression empty) or AIFF-C file whose COMM chunk claims frames.
inline juce::MemoryBlock aiffFile(unsigned channels, std::uint32_t frames, unsigned bits, double rate,
                                  const std::vector<char>& data, const char* compression = nullptr,
                                  int forcedRateExponent = -1)
{
    const bool aifc = compression != nullptr;
    FileBytes b;
    const std::uint32_t commSize = aifc ? 24 : 18;
    b.id("FORM").be32((std::uint32_t) (4 + 8 + commSize + 16 + data.size())).id(aifc ? "AIFC" : "AIFF");
    b.id("COMM").be32(commSize).be16(channels).be32(frames).be16(bits).extended(rate, forcedRateExponent);
    if (aifc)
        b.id(compression).be16(0); // empty Pascal name, padded
    b.id("SSND").be32((std::uint32_t) (8 + data.size())).be32(0).be32(0).bytes(data);
    return b.block();
}

// Integer sample codes laid out in containers of size bytes.
inline std::vector<char> packed(const std::vector<std::int64_t>& codes, int size, bool bigEndian)
{
    std::vector<char> out;
    for (auto code : codes)
        for (int b = 0; b < size; ++b)
            out.push_back((char) ((std::uint64_t) code >> (8 * (bigEndian ? size - 1 - b : b))));
    return out;
}

template <typename Float>
std::vector<char> packedFloats(const std::vector<Float>& values, bool bigEndian)
{
    std::vector<std::int64_t> codes;
    for (auto v : values)
    {
        std::uint64_t raw = 0;
        std::memcpy(&raw, &v, sizeof(Float));
        codes.push_back((std::int64_t) raw);
    }
    return packed(codes, (int) sizeof(Float), bigEndian);
}
