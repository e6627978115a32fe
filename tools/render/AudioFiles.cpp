/*
 * Opens audio inputs and writes outputs for a renderer. WAV, RF64 and AIFF(-C) are parsed and
 * written here. FLAC is verified with libFLAC and read and written through JUCE, and other formats
 * go to the lossy codecs. openInput sniffs the first 12 bytes, validates the header into a
 * PcmLayout and wraps the stream in a PcmReader that yields left-justified integers or float bit
 * patterns. chooseOutputFormat picks a sample format the output type can hold and createWriter
 * builds the writer. SampleWriter quantises floats, with optional dither, before they reach that
 * writer, and closeWriter finishes the file.
 */
#include "AudioFiles.h"

#include "LossyFiles.h"
#include "SafeFiles.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vantor::render
{
namespace
{
// Accepted rates, inclusive. rateProblem's range test also fails for NaN, because both comparisons
// are false.
constexpr double lowestRate = 8000.0, highestRate = 768000.0;
// A WAV data size of all ones marks a streamed chunk, or an RF64 one whose real size sits in ds64.
// The writers also use it as the ceiling of every 32-bit size field.
constexpr std::uint32_t unknownSize = 0xFFFFFFFF;
// Metadata chunks above 16 MiB are skipped rather than copied into memory.
constexpr size_t largestMetadataChunk = 1 << 24;

bool isId(const char* bytes, const char* id)
{
    // IDs are four raw bytes with no terminator, so only those four are compared.
    return std::memcmp(bytes, id, 4) == 0;
}

// A chunk or compression ID for a message: a damaged file's bytes may be
// anything.
juce::String idText(const char* bytes)
{
    juce::String text;
    for (int i = 0; i < 4; ++i)
    {
        // Printable ASCII is kept and any other byte becomes \xNN; for example, a zero byte shows
        // as \x00.
        const auto c = (unsigned char) bytes[i];
        text << (c >= 0x20 && c < 0x7f ? juce::String::charToString((juce::juce_wchar) c)
                                       : "\\x" + juce::String::toHexString((int) c).paddedLeft('0', 2));
    }
    return text;
}

// Built byte by byte from unsigned bytes, so neither the host's byte order nor the signedness of
// char affects the result.
std::uint16_t le16(const char* p) { return (std::uint16_t) ((std::uint8_t) p[0] | (std::uint8_t) p[1] << 8); }
std::uint32_t le32(const char* p) { return le16(p) | (std::uint32_t) le16(p + 2) << 16; }
std::uint64_t le64(const char* p) { return le32(p) | (std::uint64_t) le32(p + 4) << 32; }
std::uint16_t be16(const char* p) { return (std::uint16_t) ((std::uint8_t) p[0] << 8 | (std::uint8_t) p[1]); }
std::uint32_t be32(const char* p) { return (std::uint32_t) be16(p) << 16 | be16(p + 2); }

// The 80-bit extended float AIFF keeps its rate in; NaN for infinities.
double extendedToDouble(const char* p)
{
    // The 15-bit exponent has a bias of 16383, and the 64-bit mantissa carries an explicit leading
    // bit, so the value is mantissa × 2^(exponent − 16383 − 63). For example, 48000 is stored as
    // exponent 16398 with mantissa 0xBB80 << 48, and 0xBB80·2^48·2^−48 gives 48000.
    const int exponent = (be16(p) & 0x7fff);
    const std::uint64_t mantissa = (std::uint64_t) be32(p + 2) << 32 | be32(p + 6);
    // An all-ones exponent means infinity or NaN. The NaN returned then fails rateProblem's range
    // test.
    if (exponent == 0x7fff)
        return std::nan("");
    const double value = std::ldexp((double) mantissa, exponent - 16383 - 63);
    return (be16(p) & 0x8000) != 0 ? -value : value;
}

void doubleToExtended(double value, char* p)
{
    std::memset(p, 0, 10);
    // Zero, negative values and NaN leave the ten bytes all zero; only positive rates are encoded.
    if (! (value > 0.0))
        return;
    int exponent = 0;
    // frexp gives value = fraction·2^exponent, and scaling the fraction by 2^64 puts its leading
    // bit at bit 63 as the explicit integer bit. That is why the stored exponent is exponent − 1
    // plus the bias. For 48000, frexp returns exponent 16, so 16398 is stored, matching
    // extendedToDouble.
    const double fraction = std::frexp(value, &exponent); // [0.5, 1)
    const auto mantissa = (std::uint64_t) std::ldexp(fraction, 64);
    const int biased = exponent - 1 + 16383;
    p[0] = (char) (biased >> 8);
    p[1] = (char) biased;
    for (int i = 0; i < 8; ++i)
        p[2 + i] = (char) (mantissa >> (56 - 8 * i));
}

// How the samples of a WAV or AIFF file are laid out.
struct PcmLayout
{
    std::int64_t dataStart = 0;
    std::int64_t frames = 0;
    int channels = 0;
    double rate = 0.0;
    SampleFormat format;
    bool bigEndian = false;
    bool unsignedBytes = false; // 8-bit WAV

    // Bytes per interleaved frame; for example, stereo 24-bit gives 2·24/8 = 6.
    int frameBytes() const { return channels * format.containerBits / 8; }
};

// A JUCE reader over interleaved PCM in the layout taken from the header. Each call seeks and
// reads the stream directly, and the base class holds the stream.
class PcmReader : public juce::AudioFormatReader
{
public:
    PcmReader(juce::InputStream* stream, const juce::String& name, const PcmLayout& l)
        : AudioFormatReader(stream, name), layout(l)
    {
        // The reported bit depth is the significant bits, not the container; a 20-in-24 file
        // reports 20.
        sampleRate = l.rate;
        bitsPerSample = (unsigned) l.format.bits;
        lengthInSamples = l.frames;
        numChannels = (unsigned) l.channels;
        usesFloatingPointData = l.format.isFloat;
    }

    // Clamps the requested range to the file and zeroes the whole destination range, then reads
    // only the overlap in one stream read. For example, start −10 with 100 samples on a 50-frame
    // file gives first 0, end 50 and count 50, written from offset + 10. The 10 leading and 40
    // trailing slots stay zero.
    bool readSamples(int* const* dest, int numDest, int offset, juce::int64 start, int numSamples) override
    {
        // Frames outside the file read as silence.
        const auto first = juce::jlimit<juce::int64>(0, lengthInSamples, start);
        const auto end = juce::jlimit<juce::int64>(0, lengthInSamples, start + numSamples);
        for (int ch = 0; ch < numDest; ++ch)
            if (dest[ch] != nullptr)
                std::memset(dest[ch] + offset, 0, sizeof(int) * (size_t) numSamples);
        if (end <= first)
            return true;

        const int count = (int) (end - first);
        const int frameBytes = layout.frameBytes();
        // The vector keeps its capacity between calls, so reads of the same size do not allocate
        // again.
        bytes.resize((size_t) count * (size_t) frameBytes);
        // On a failed seek or short read the call returns false, and the destinations keep the
        // zeros written above.
        if (! input->setPosition(layout.dataStart + first * frameBytes)
            || input->read(bytes.data(), (int) bytes.size()) != (int) bytes.size())
            return false;

        const int size = layout.format.containerBits / 8;
        const int into = offset + (int) (first - start);
        // Destination channels beyond the file's own stay silent. p starts at this channel's
        // sample in the first frame and moves a whole frame per sample.
        for (int ch = 0; ch < std::min(numDest, layout.channels); ++ch)
        {
            if (dest[ch] == nullptr)
                continue;
            const char* p = bytes.data() + ch * size;
            int* out = dest[ch] + into;
            if (layout.format.isFloat)
            {
                for (int i = 0; i < count; ++i, p += frameBytes)
                    out[i] = decodeFloat(p);
            }
            else
            {
                unpackIntegers(p, frameBytes, count, out);
            }
        }
        return true;
    }

private:
    PcmLayout layout;
    std::vector<char> bytes;

    // Integer samples with their size and byte order known at compile time:
    // this loop reads every byte of a render. Left-justified in 32 bits, only
    // the significant bits (whatever sits in the padding is noise).
    template <int size, bool bigEndian>
    static void unpack(const char* p, int frameBytes, int count, int* out, std::uint32_t significant, bool flipSign)
    {
        // For 8-bit WAV, flipping the top bit after left-justification turns unsigned into signed.
        // Byte 128 becomes 0x80000000 ^ 0x80000000 = 0, and byte 0 becomes the most negative int.
        const std::uint32_t sign = flipSign ? 0x80000000u : 0u;
        for (int i = 0; i < count; ++i, p += frameBytes)
        {
            std::uint32_t raw = 0;
            for (int b = 0; b < size; ++b)
                raw |= (std::uint32_t) (std::uint8_t) p[bigEndian ? size - 1 - b : b] << (8 * b);
            // For example, 16-bit little-endian bytes 0x34 0x12 give raw 0x1234, which is shifted
            // left by 16 to 0x12340000. The mask then clears container bits below the significant
            // ones.
            out[i] = (int) (((raw << (32 - 8 * size)) ^ sign) & significant);
        }
    }

    void unpackIntegers(const char* p, int frameBytes, int count, int* out) const
    {
        using Unpacker = void (*)(const char*, int, int, int*, std::uint32_t, bool);
        static constexpr Unpacker little[] = { unpack<1, false>, unpack<2, false>, unpack<3, false>, unpack<4, false> };
        static constexpr Unpacker bigOnes[] = { unpack<1, true>, unpack<2, true>, unpack<3, true>, unpack<4, true> };
        // Both parsers leave integer formats with containers of one to four whole bytes, so size −
        // 1 indexes the four-entry tables.
        const int size = layout.format.containerBits / 8;
        // bits is 1 to 32 here. 20 valid bits give 0xFFFFF000, and 32 gives ~0u << 0, which keeps
        // every bit.
        const std::uint32_t significant = ~0u << (32 - layout.format.bits);
        (layout.bigEndian ? bigOnes : little)[size - 1](p, frameBytes, count, out, significant, layout.unsignedBytes);
    }

    // A float sample (32 or 64 bits) as JUCE holds it: its 32-bit pattern.
    int decodeFloat(const char* p) const
    {
        // The 4 or 8 bytes are gathered in the file's byte order and reinterpreted through memcpy.
        // A 64-bit sample is narrowed to float, so it keeps only float precision, and its bit
        // pattern is returned in an int.
        const int size = layout.format.containerBits / 8;
        std::uint64_t raw = 0;
        for (int b = 0; b < size; ++b)
            raw |= (std::uint64_t) (std::uint8_t) p[layout.bigEndian ? size - 1 - b : b] << (8 * b);

        float value = 0.0f;
        if (size == 8)
        {
            double wide = 0.0;
            std::memcpy(&wide, &raw, 8);
            value = (float) wide;
        }
        else
        {
            const auto narrow = (std::uint32_t) raw;
            std::memcpy(&value, &narrow, 4);
        }
        int bits = 0;
        std::memcpy(&bits, &value, 4);
        return bits;
    }
};

// Reads the whole header region of a file with bounds checks.
struct HeaderBytes
{
    juce::FileInputStream& in;
    std::int64_t size;

    // Fails instead of reading partially when any byte of [at, at + count) lies outside the file,
    // so sizes from a damaged header never lead to a read past its end.
    bool read(std::int64_t at, char* into, int count)
    {
        return at >= 0 && at + count <= size && in.setPosition(at) && in.read(into, count) == count;
    }
};

// A FLAC stream may follow an ID3v2 tag (an MP3 may too).
bool flacAfterId3(HeaderBytes& file, const char* magic)
{
    if (std::memcmp(magic, "ID3", 3) != 0)
        return false;
    // ID3v2 sizes are syncsafe, seven bits per byte, and exclude the 10-byte tag header. For
    // example, size bytes 00 00 02 01 give 2·128 + 1 = 257, so "fLaC" is looked for at offset 267.
    const std::int64_t tagSize = 10 + ((magic[6] & 0x7f) << 21 | (magic[7] & 0x7f) << 14 | (magic[8] & 0x7f) << 7 | (magic[9] & 0x7f));
    char flac[4];
    return file.read(tagSize, flac, 4) && isId(flac, "fLaC");
}

juce::String rateProblem(double rate)
{
    if (rate >= lowestRate && rate <= highestRate)
        return {};
    // Whole rates are printed without decimals. The 1e15 bound keeps the int64 conversion in
    // range, and NaN or infinity print through the double form.
    const bool whole = std::isfinite(rate) && rate == std::floor(rate) && std::abs(rate) < 1e15;
    return "damaged or unsupported: a sample rate of " + (whole ? juce::String((juce::int64) rate) : juce::String(rate))
           + " Hz (Vantor renders " + juce::String(lowestRate, 0) + " to " + juce::String(highestRate, 0) + " Hz)";
}

juce::String channelProblem(std::int64_t channels)
{
    if (channels == 1 || channels == 2)
        return {};
    return "has " + juce::String(channels) + " channels; Vantor processes mono or stereo";
}

juce::String lengthProblem(std::int64_t promisedBytes, std::int64_t heldBytes, int frameBytes)
{
    // Reported in frames. For example, 1 000 000 promised bytes against 600 000 held, in 4-byte
    // frames, reads 250000 against 150000.
    if (promisedBytes <= heldBytes)
        return {};
    return "truncated: the header promises " + juce::String(promisedBytes / frameBytes) + " samples, the file holds "
           + juce::String(heldBytes / frameBytes);
}

// Keeps a copy of a metadata chunk that an output of the same type carries
// over; false only when the file cannot be read.
bool keepMetadata(HeaderBytes& file, FileType type, const char* header, std::int64_t body,
                  std::vector<MetadataChunk>& metadata)
{
    // Only chunks with these IDs are copied. Any other chunk, or a listed one over the size cap or
    // running past the end of the file, is dropped, and parsing carries on.
    static const char* const wav[] = { "LIST", "bext", "iXML", "cue ", "smpl", "inst", "acid", "cart", "axml", "id3 ", "ID3 " };
    static const char* const aiff[] = { "NAME", "AUTH", "(c) ", "ANNO", "MARK", "INST", "COMT", "ID3 " };
    auto isKept = [&](const char* k) { return isId(header, k); };
    const bool kept = type == FileType::wav ? std::any_of(std::begin(wav), std::end(wav), isKept)
                                            : std::any_of(std::begin(aiff), std::end(aiff), isKept);
    // WAV chunk sizes are little-endian and AIFF's are big-endian.
    const std::uint32_t size = type == FileType::wav ? le32(header + 4) : be32(header + 4);
    // Comparing against what remains after the chunk header, together with the 16 MiB cap, keeps
    // the int cast in the read below in range.
    if (! kept || size > largestMetadataChunk || size > file.size - body)
        return true;

    MetadataChunk chunk;
    std::memcpy(chunk.id, header, 4);
    chunk.data.setSize(size);
    if (! file.read(body, static_cast<char*>(chunk.data.getData()), (int) size))
        return false;
    metadata.push_back(std::move(chunk));
    return true;
}

// Walks the RIFF chunks from offset 12, after the "RIFF", size and "WAVE" fields. It fills layout
// from fmt and data and collects metadata along the way. It returns an empty string on success, or
// the reason the file is refused. The RIFF size itself is never read, so chunks are followed up to
// the file's real end.
juce::String parseWav(HeaderBytes& file, bool isRf64, PcmLayout& layout, std::vector<MetadataChunk>& metadata)
{
    // promised is the data size the header claims and held is how much of it the file contains;
    // they differ only for a cut-short file.
    bool haveFormat = false, haveData = false;
    std::uint64_t rf64DataSize = 0;
    std::int64_t promised = 0, held = 0;
    std::int64_t pos = 12;
    char header[8];
    while (pos + 8 <= file.size && file.read(pos, header, 8))
    {
        const std::uint32_t size = le32(header + 4);
        const std::int64_t body = pos + 8;
        const std::int64_t left = file.size - body;
        // Chunks are padded to even length: a header at 100 with size 5 has its body at 108, and
        // the next header at 108 + 5 + 1 = 114.
        std::int64_t next = body + size + (size & 1);

        // Only the 64-bit data size at byte 8 of ds64 is used. It counts only when ds64 comes
        // before the data chunk.
        if (isId(header, "ds64") && size >= 16)
        {
            char ds64[16];
            if (! file.read(body, ds64, 16))
                return "damaged: the RF64 size chunk is cut short";
            rf64DataSize = le64(ds64 + 8);
        }
        else if (isId(header, "fmt "))
        {
            // Zero-filled so that a 16- or 18-byte chunk reads the extensible fields as zero. At
            // most 40 bytes are read, whatever the chunk's size.
            char fmt[40] {};
            if (size < 16 || ! file.read(body, fmt, (int) std::min<std::uint32_t>(size, 40)))
                return "damaged: the format chunk is cut short";
            auto tag = le16(fmt);
            const int channels = le16(fmt + 2);
            const std::uint32_t rate = le32(fmt + 4);
            const int blockAlign = le16(fmt + 12);
            const int bits = le16(fmt + 14);
            int validBits = bits;
            // In the extensible form, a nonzero field at byte 18 gives the valid bits, and the
            // real tag is taken from byte 24. The chunk must then hold all 40 bytes.
            if (tag == 0xFFFE)
            {
                if (size < 40)
                    return "damaged: the extensible format chunk is cut short";
                if (le16(fmt + 18) != 0)
                    validBits = le16(fmt + 18);
                tag = le16(fmt + 24);
            }
            // Only tag 1 (integer PCM) and tag 3 (float) are read; anything else is refused by
            // number.
            if (tag != 1 && tag != 3)
                return "compressed WAV (format tag " + juce::String::toHexString((int) tag) + ") is not supported";
            if (auto problem = channelProblem(channels); problem.isNotEmpty())
                return problem;
            if (auto problem = rateProblem(rate); problem.isNotEmpty())
                return problem;

            layout.channels = channels;
            layout.rate = rate;
            layout.format.isFloat = tag == 3;
            // Rounds bits up to whole bytes, so 20 bits give 3. Block align must then be channels
            // × containerBytes, for example 6 for stereo 24-bit.
            const int containerBytes = (bits + 7) / 8;
            // Float must be 32 or 64 bits with no padding. Integer needs 1 to 32 container bits
            // with 1 to bits of them valid.
            const bool bitsFit = layout.format.isFloat ? (bits == 32 || bits == 64) && validBits == bits
                                                       : bits >= 1 && bits <= 32 && validBits >= 1 && validBits <= bits;
            if (! bitsFit)
                return "damaged: " + juce::String(validBits) + " of " + juce::String(bits) + " bits per "
                       + (layout.format.isFloat ? "float " : "") + "sample";
            if (blockAlign != channels * containerBytes)
                return "damaged: frames of " + juce::String(blockAlign) + " bytes cannot hold " + juce::String(channels)
                       + " samples of " + juce::String(bits) + " bits";
            layout.format.containerBits = 8 * containerBytes;
            layout.format.bits = layout.format.isFloat ? bits : validBits;
            // One-byte WAV samples are unsigned and wider ones signed; unpack flips the sign bit
            // for the former.
            layout.unsignedBytes = ! layout.format.isFloat && containerBytes == 1;
            haveFormat = true;
        }
        else if (isId(header, "data") && ! haveData)
        {
            // Only the first data chunk is used. A second one reaches keepMetadata, which does not
            // keep it.
            haveData = true;
            layout.dataStart = body;
            // In a non-RF64 file, a size of all ones, or 0 with bytes after it, is taken as
            // streamed. Everything to the end of the file is then audio, and the walk stops there,
            // so no later chunk is seen.
            const bool streamed = ! isRf64 && (size == unknownSize || (size == 0 && left > 0));
            if (streamed)
            {
                promised = held = left;
                break;
            }
            // In RF64 the real size comes from ds64, capped at INT64_MAX/2 so the padding
            // arithmetic below cannot overflow. held is the part the file actually contains.
            promised = isRf64 && size == unknownSize ? (std::int64_t) std::min<std::uint64_t>(rf64DataSize, INT64_MAX / 2)
                                                     : (std::int64_t) size;
            held = std::min(promised, left);
            next = body + promised + (promised & 1);
        }
        else if (! keepMetadata(file, FileType::wav, header, body, metadata))
            return "cannot be read";
        // A chunk running past the end is an error only before the audio has been found. Once the
        // data chunk is known, the walk simply ends, and a cut-short data chunk is judged by
        // lengthProblem.
        if (next > file.size && ! haveData && ! isId(header, "data"))
            return "damaged: its '" + idText(header) + "' chunk claims " + juce::String(size)
                   + " bytes, the file holds " + juce::String(left);
        pos = next;
    }
    if (! haveFormat)
        return "damaged: no format chunk";
    if (! haveData)
        return "damaged: no audio data";
    const int frameBytes = layout.frameBytes();
    if (frameBytes <= 0)
        return "damaged: no format chunk";
    if (auto problem = lengthProblem(promised, held, frameBytes); problem.isNotEmpty())
        return problem;
    // Trailing bytes short of a whole frame are ignored; for example, 1001 bytes in 4-byte frames
    // give 250 frames.
    layout.frames = held / frameBytes;
    return {};
}

// The same walk for AIFF and AIFF-C, with big-endian sizes from offset 12. COMM supplies channels,
// frames, bits, rate and, for AIFF-C, the compression type. SSND supplies the data offset and
// length. The frame count comes from COMM and is checked against the bytes SSND holds.
juce::String parseAiff(HeaderBytes& file, bool isAifc, PcmLayout& layout, std::vector<MetadataChunk>& metadata)
{
    bool haveCommon = false, haveData = false;
    std::int64_t dataBytes = 0;
    std::int64_t pos = 12;
    char header[8];
    while (pos + 8 <= file.size && file.read(pos, header, 8))
    {
        const std::uint32_t size = be32(header + 4);
        const std::int64_t body = pos + 8;

        if (isId(header, "COMM"))
        {
            // An AIFF COMM body is 18 bytes. AIFF-C adds the 4-byte compression type at byte 18,
            // and its name is not read.
            char comm[22] {};
            if (size < (isAifc ? 22u : 18u) || ! file.read(body, comm, isAifc ? 22 : 18))
                return "damaged: the common chunk is cut short";
            const int channels = be16(comm);
            layout.frames = be32(comm + 2);
            const int bits = be16(comm + 6);
            layout.rate = extendedToDouble(comm + 8);
            if (auto problem = channelProblem(channels); problem.isNotEmpty())
                return problem;
            if (auto problem = rateProblem(layout.rate); problem.isNotEmpty())
                return problem;
            layout.channels = channels;

            // Plain AIFF is big-endian integer. In AIFF-C, "twos" is big-endian integer, "sowt"
            // little-endian integer, and fl32 or fl64 big-endian float.
            const char* compression = isAifc ? comm + 18 : "NONE";
            auto& format = layout.format;
            if (isId(compression, "NONE") || isId(compression, "twos") || isId(compression, "sowt"))
            {
                if (bits < 1 || bits > 32)
                    return "damaged: " + juce::String(bits) + " bits per sample";
                format = { bits, 8 * ((bits + 7) / 8), false };
                layout.bigEndian = ! isId(compression, "sowt");
            }
            else if (isId(compression, "fl32") || isId(compression, "FL32"))
                format = { 32, 32, true };
            else if (isId(compression, "fl64") || isId(compression, "FL64"))
                format = { 64, 64, true };
            else
                return "compressed AIFF-C ('" + idText(compression) + "') is not supported";
            if (format.isFloat)
                layout.bigEndian = true;
            haveCommon = true;
        }
        else if (isId(header, "SSND") && ! haveData)
        {
            char ssnd[8];
            if (size < 8 || ! file.read(body, ssnd, 8))
                return "damaged: the sound data chunk is cut short";
            const std::uint32_t offset = be32(ssnd);
            // Audio begins after the 8 bytes of offset and block size, plus the offset. dataBytes
            // is the chunk's audio length clipped to the file and floored at 0, so an offset
            // beyond the chunk leaves no audio.
            layout.dataStart = body + 8 + offset;
            dataBytes = std::max<std::int64_t>(0, std::min<std::int64_t>((std::int64_t) size - 8 - offset,
                                                                           file.size - layout.dataStart));
            haveData = true;
        }
        else if (! keepMetadata(file, FileType::aiff, header, body, metadata))
            return "cannot be read";
        pos = body + size + (size & 1);
    }
    if (! haveCommon)
        return "damaged: no common chunk";
    // A file without SSND is accepted only when COMM declares zero frames.
    if (! haveData)
        return layout.frames == 0 ? juce::String() : "damaged: no sound data";
    const int frameBytes = layout.frameBytes();
    // Frames promised by COMM are checked against the bytes held; for example, 1000 stereo 16-bit
    // frames need 4000 bytes.
    return lengthProblem(layout.frames * frameBytes, dataBytes, frameBytes);
}

// Filled by the decoder callbacks through their context pointer: the summed block sizes of decoded
// frames (samples per channel), and whether any error was reported.
struct FlacCheck
{
    std::uint64_t decodedSamples = 0;
    bool streamError = false;
};

// Decodes the whole stream once with libFLAC, which reports lost sync and CRC
// errors and lets the MD5 signature be checked.
juce::String flacStreamProblem(const juce::File& file)
{
    auto* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
        return "cannot be checked (out of memory)";

    FlacCheck check;
    auto onFrame = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const*,
                      void* context) {
        static_cast<FlacCheck*>(context)->decodedSamples += frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    auto onError = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* context) {
        static_cast<FlacCheck*>(context)->streamError = true;
    };

    FLAC__stream_decoder_set_md5_checking(decoder, true);
    juce::String problem;
    // Both lambdas capture nothing, so they convert to the C function pointers libFLAC takes. The
    // metadata callback is null because only audio frames are counted.
    if (FLAC__stream_decoder_init_file(decoder, file.getFullPathName().toRawUTF8(), onFrame, nullptr, onError, &check)
        != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    {
        problem = "cannot be decoded as FLAC";
    }
    else
    {
        // The total is read from STREAMINFO before finish. finish returns false when the MD5 check
        // fails, and the decoder still has to be deleted afterwards.
        const bool decoded = FLAC__stream_decoder_process_until_end_of_stream(decoder) != 0;
        const auto promised = FLAC__stream_decoder_get_total_samples(decoder);
        const bool signatureMatches = FLAC__stream_decoder_finish(decoder) != 0;

        if (! decoded || check.streamError || ! signatureMatches)
            problem = "damaged or truncated FLAC stream (decoding errors or MD5 mismatch)";
        else if (promised == 0 && check.decodedSamples > 0)
            problem = "its header gives no length (a streamed FLAC); re-encode it with flac";
        else if (check.decodedSamples != promised)
            problem = "damaged: the header promises " + juce::String((juce::int64) promised)
                      + " samples, the file holds " + juce::String((juce::int64) check.decodedSamples);
    }
    // Reached on every path after a successful new, including a failed init.
    FLAC__stream_decoder_delete(decoder);
    return problem;
}

bool openFlac(const juce::File& file, InputFile& input, juce::String& error)
{
    // The whole-stream check runs before JUCE opens the file, so a damaged FLAC is refused with
    // the check's own message.
    error = flacStreamProblem(file);
    if (error.isNotEmpty())
        return false;
    auto stream = std::make_unique<juce::FileInputStream>(file);
    juce::FlacAudioFormat flac;
    // With true, JUCE deletes the stream if opening fails; on success the reader owns it.
    input.reader.reset(flac.createReaderFor(stream.release(), true));
    if (input.reader == nullptr)
    {
        error = "cannot be decoded as FLAC";
        return false;
    }
    const auto& reader = *input.reader;
    error = channelProblem(reader.numChannels);
    if (error.isEmpty())
        error = rateProblem(reader.sampleRate);
    // Depths of 4 to 32 bits are accepted, each in whole bytes, so 12 bits get a 16-bit container.
    // type, format and tags are filled even when a channel, rate or depth problem makes the call
    // return false.
    const int bits = (int) reader.bitsPerSample;
    if (error.isEmpty() && (bits < 4 || bits > 32))
        error = "damaged: " + juce::String(bits) + " bits per sample";
    input.type = FileType::flac;
    input.format = { bits, 8 * ((bits + 7) / 8), false };
    input.tags = tagsOfFlac(file);
    return error.isEmpty();
}

// ---- Writers ---------------------------------------------------------------

void put16(juce::OutputStream& out, int v, bool big) { big ? out.writeShortBigEndian((short) v) : out.writeShort((short) v); }
// JUCE's writeShort and writeInt write little-endian, and the BigEndian forms serve AIFF. The
// casts keep each bit pattern unchanged.
void put32(juce::OutputStream& out, std::uint32_t v, bool big) { big ? out.writeIntBigEndian((int) v) : out.writeInt((int) v); }

// WAV and AIFF(-C) in any sample format the file type can hold. Headers are
// written first with the sizes unknown and rewritten when the writer closes.
class PcmWriter : public juce::AudioFormatWriter
{
public:
    // Each metadata chunk counts as its 8-byte header plus its data padded to even, so the RIFF or
    // FORM size can be worked out before any audio arrives. The first header goes out with zero
    // frames and zero data bytes.
    PcmWriter(juce::OutputStream* stream, const OutputFormat& f, double rate, int channels,
              const std::vector<MetadataChunk>& chunks)
        : AudioFormatWriter(stream, formatLabel(f.type, f.isAifc), rate, (unsigned) channels, (unsigned) f.samples.bits),
          format(f),
          metadata(chunks),
          big(f.type == FileType::aiff)
    {
        for (const auto& chunk : metadata)
            metadataBytes += 8 + (std::int64_t) ((chunk.data.getSize() + 1) & ~(size_t) 1);
        usesFloatingPointData = f.samples.isFloat;
        writeHeader();
    }

    // Finishes the file: a pad byte after odd-length data, then the header again with the final
    // counts. The header's length never changes, so rewriting it leaves the audio in place.
    ~PcmWriter() override
    {
        if ((dataBytes & 1) != 0)
            output->writeByte(0);
        writeHeader();
        output->flush();
    }

    // Interleaves numSamples frames from per-channel int arrays into bytes and appends them. The
    // counts grow before the stream write, and its result is returned.
    bool write(const int** channels, int numSamples) override
    {
        const int size = format.samples.containerBits / 8;
        const int frameBytes = size * (int) numChannels;
        // Refuses a block that would take AIFF audio past 4096 bytes below the 32-bit limit. WAV
        // has no such limit and turns to RF64 instead.
        if (tooLarge(dataBytes + (std::int64_t) numSamples * frameBytes))
            return false;
        bytes.resize((size_t) numSamples * (size_t) frameBytes);
        if (format.samples.isFloat)
        {
            char* p = bytes.data();
            for (int i = 0; i < numSamples; ++i)
                for (int ch = 0; ch < (int) numChannels; ++ch, p += size)
                    encodeFloat(channels[ch][i], p);
        }
        else
        {
            packIntegers(channels, numSamples);
        }
        dataBytes += (std::int64_t) bytes.size();
        frames += numSamples;
        return output->write(bytes.data(), bytes.size());
    }

private:
    OutputFormat format;
    std::vector<MetadataChunk> metadata;
    bool big;
    std::int64_t metadataBytes = 0;
    std::int64_t frames = 0, dataBytes = 0;
    std::vector<char> bytes;

    // AIFF has no 64-bit form; WAV becomes RF64 past 4 GiB.
    bool tooLarge(std::int64_t bytesOfData) const
    {
        return format.type == FileType::aiff && bytesOfData > (std::int64_t) unknownSize - 4096;
    }

    // Integer samples with their size and byte order known at compile time:
    // this loop writes every byte of a render.
    template <int size, bool bigEndian>
    static void pack(const int* const* channels, int numChannels, int numSamples, char* p)
    {
        for (int i = 0; i < numSamples; ++i)
            for (int ch = 0; ch < numChannels; ++ch, p += size)
            {
                auto value = (std::uint32_t) channels[ch][i];
                if constexpr (size == 1 && ! bigEndian)
                    value ^= 0x80000000u; // 8-bit WAV is unsigned
                // Keeps the top size bytes of the left-justified int. For example, a 24-bit
                // container shifts by 8, so 0x12345600 becomes 0x123456.
                value >>= 32 - 8 * size;
                for (int b = 0; b < size; ++b)
                    p[bigEndian ? size - 1 - b : b] = (char) (value >> (8 * b));
            }
    }

    void packIntegers(const int* const* channels, int numSamples)
    {
        using Packer = void (*)(const int* const*, int, int, char*);
        static constexpr Packer little[] = { pack<1, false>, pack<2, false>, pack<3, false>, pack<4, false> };
        static constexpr Packer bigOnes[] = { pack<1, true>, pack<2, true>, pack<3, true>, pack<4, true> };
        const int size = format.samples.containerBits / 8;
        (big ? bigOnes : little)[size - 1](channels, (int) numChannels, numSamples, bytes.data());
    }

    // A float sample (its bits in an int) as 32- or 64-bit floating point.
    void encodeFloat(int sample, char* p) const
    {
        const int size = format.samples.containerBits / 8;
        // For 32-bit float, the int already holds the float's bits. For 64-bit, those bits become
        // a float again, which widens exactly to the double whose 8 bytes are written.
        std::uint64_t raw = (std::uint32_t) sample;
        if (size == 8)
        {
            float value = 0.0f;
            std::memcpy(&value, &sample, 4);
            const double wide = value;
            std::memcpy(&raw, &wide, 8);
        }
        for (int b = 0; b < size; ++b)
            p[big ? size - 1 - b : b] = (char) (raw >> (8 * b));
    }

    // 32-bit size fields saturate at all ones when the true value does not fit.
    std::uint32_t size32(std::int64_t v) const { return v > (std::int64_t) unknownSize ? unknownSize : (std::uint32_t) v; }

    // Writes the kept chunks in the order they were read, each padded to even length, as
    // metadataBytes assumed.
    void writeMetadata()
    {
        for (const auto& chunk : metadata)
        {
            output->write(chunk.id, 4);
            put32(*output, (std::uint32_t) chunk.data.getSize(), big);
            output->write(chunk.data.getData(), chunk.data.getSize());
            if ((chunk.data.getSize() & 1) != 0)
                output->writeByte(0);
        }
    }

    void writeHeader()
    {
        // Rewinds before every header write. WAV and AIFF headers keep the same length between the
        // first and final write, so rewriting one stops exactly where the audio begins.
        output->setPosition(0);
        if (format.type == FileType::aiff)
            writeAiffHeader();
        else
            writeWavHeader();
    }

    void writeWavHeader()
    {
        const auto& s = format.samples;
        const bool extensible = s.bits != s.containerBits;
        const int fmtSize = extensible ? 40 : 16;
        // Counts everything after the 8-byte RIFF header: "WAVE", the 36-byte JUNK or ds64 chunk,
        // fmt with its header, 12 bytes of fact for float, metadata, the data header, data and
        // pad. For example, 16-bit stereo with no metadata and 1000 frames gives 4 + 36 + 8 + 16 +
        // 8 + 4000 = 4072.
        const std::int64_t riffSize = 4 + 36 + 8 + fmtSize + (s.isFloat ? 12 : 0) + metadataBytes + 8 + dataBytes + (dataBytes & 1);
        // Past the 32-bit limit the file becomes RF64. The 32-bit RIFF and data sizes then read
        // all ones and the real sizes go into ds64. Otherwise ds64 is written as a JUNK chunk of
        // the same size, so the layout never moves.
        const bool rf64 = riffSize > (std::int64_t) unknownSize;

        output->write(rf64 ? "RF64" : "RIFF", 4);
        put32(*output, size32(rf64 ? (std::int64_t) unknownSize : riffSize), false);
        output->write("WAVE", 4);
        // Room for the 64-bit sizes, should the data pass 4 GiB.
        output->write(rf64 ? "ds64" : "JUNK", 4);
        put32(*output, 28, false);
        output->writeInt64(rf64 ? riffSize : 0);
        output->writeInt64(rf64 ? dataBytes : 0);
        output->writeInt64(rf64 ? frames : 0);
        // ds64's table-length field: no table entries follow.
        put32(*output, 0, false);

        const int tag = s.isFloat ? 3 : 1;
        output->write("fmt ", 4);
        put32(*output, (std::uint32_t) fmtSize, false);
        put16(*output, extensible ? 0xFFFE : tag, false);
        put16(*output, (int) numChannels, false);
        // The rate is stored as a whole number, and the byte rate is block align times that rate.
        put32(*output, (std::uint32_t) sampleRate, false);
        const int blockAlign = (int) numChannels * s.containerBits / 8;
        put32(*output, (std::uint32_t) (blockAlign * (std::uint32_t) sampleRate), false);
        put16(*output, blockAlign, false);
        put16(*output, s.containerBits, false);
        if (extensible)
        {
            static const unsigned char guidTail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
            put16(*output, 22, false);
            put16(*output, s.bits, false);
            put32(*output, numChannels == 1 ? 0x4u : 0x3u, false);
            put16(*output, tag, false);
            output->write(guidTail, sizeof(guidTail));
        }
        // Float WAV carries a fact chunk with the frame count, saturated to 32 bits.
        if (s.isFloat)
        {
            output->write("fact", 4);
            put32(*output, 4, false);
            put32(*output, size32(frames), false);
        }
        writeMetadata();
        output->write("data", 4);
        put32(*output, size32(rf64 ? (std::int64_t) unknownSize : dataBytes), false);
    }

    void writeAiffHeader()
    {
        const auto& s = format.samples;
        const char* compression = s.isFloat ? (s.bits == 64 ? "fl64" : "fl32") : "NONE";
        const juce::String name = s.isFloat ? (s.bits == 64 ? "64-bit floating point" : "32-bit floating point") : "not compressed";
        // The name is a Pascal string: a length byte, the text, and a pad byte to make the total
        // even. "not compressed" has 14 characters, so 1 + 14 = 15 rounds up to 16.
        const int nameBytes = (name.length() + 2) & ~1; // Pascal string, padded to even
        // AIFF-C's COMM adds the 4-byte compression type and the name to the 18 bytes of plain
        // AIFF.
        const int commSize = format.isAifc ? 22 + nameBytes : 18;
        // The FORM size counts "AIFF" or "AIFC", the 12-byte FVER chunk for AIFF-C, and COMM with
        // its header. It also counts metadata, the 16 bytes of SSND header with its offset and
        // block size, then the data and its pad.
        const std::int64_t formSize = 4 + (format.isAifc ? 12 : 0) + 8 + commSize + metadataBytes + 16 + dataBytes + (dataBytes & 1);

        output->write("FORM", 4);
        put32(*output, size32(formSize), true);
        output->write(format.isAifc ? "AIFC" : "AIFF", 4);
        if (format.isAifc)
        {
            output->write("FVER", 4);
            put32(*output, 4, true);
            put32(*output, 0xA2805140, true);
        }
        output->write("COMM", 4);
        put32(*output, (std::uint32_t) commSize, true);
        put16(*output, (int) numChannels, true);
        put32(*output, size32(frames), true);
        put16(*output, s.bits, true);
        char rate[10];
        doubleToExtended(sampleRate, rate);
        output->write(rate, 10);
        if (format.isAifc)
        {
            output->write(compression, 4);
            output->writeByte((char) name.length());
            output->write(name.toRawUTF8(), (size_t) name.length());
            // One pad byte when the length byte plus text is odd, as nameBytes reckoned.
            if (((name.length() + 1) & 1) != 0)
                output->writeByte(0);
        }
        writeMetadata();
        output->write("SSND", 4);
        // SSND's size includes its offset and block-size fields, both written as zero.
        put32(*output, size32(8 + dataBytes), true);
        put32(*output, 0, true);
        put32(*output, 0, true);
    }
};
} // namespace

juce::String describeSamples(const SampleFormat& format)
{
    if (format.isFloat)
        return juce::String(format.bits) + " bit float";
    // Padded integers name both widths; for example, 24 significant bits in a 32-bit container
    // read "24 bit in 32".
    if (format.bits != format.containerBits)
        return juce::String(format.bits) + " bit in " + juce::String(format.containerBits);
    return juce::String(format.bits) + " bit";
}

juce::String describeAudio(const juce::String& label, int numChannels, double sampleRate, const SampleFormat& format)
{
    return label + ", " + (numChannels == 1 ? "mono" : "stereo") + ", " + juce::String(sampleRate, 0) + " Hz, "
           + describeSamples(format);
}

// Picks the decoder from the file's content, not its extension. The choices are FLAC (also behind
// an ID3v2 tag), RIFF or RF64 WAVE, FORM AIFF or AIFC, and the lossy decoders for anything else.
// On failure it returns false with error set.
bool openInput(const juce::File& file, InputFile& input, juce::String& error)
{
    error = unreadableFileProblem(file, "an audio file");
    if (error.isNotEmpty())
        return false;

    auto stream = std::make_unique<juce::FileInputStream>(file);
    if (stream->failedToOpen())
    {
        error = "cannot be read (" + stream->getStatus().getErrorMessage() + ")";
        return false;
    }
    HeaderBytes header { *stream, stream->getTotalLength() };
    char magic[12] {};
    // A file under 12 bytes has no magic and falls through to the lossy decoders.
    const bool haveMagic = header.read(0, magic, 12);
    const bool isWav = haveMagic && (isId(magic, "RIFF") || isId(magic, "RF64")) && isId(magic + 8, "WAVE");
    const bool isAiff = haveMagic && isId(magic, "FORM") && (isId(magic + 8, "AIFF") || isId(magic + 8, "AIFC"));
    if (haveMagic && (isId(magic, "fLaC") || flacAfterId3(header, magic)))
    {
        // The header stream is closed before the other opener opens the file again by name.
        stream.reset();
        return openFlac(file, input, error);
    }
    if (! isWav && ! isAiff)
    {
        stream.reset();
        if (! openLossy(file, input, error))
            return false;
        error = channelProblem(input.reader->numChannels);
        if (error.isEmpty())
            error = rateProblem(input.reader->sampleRate);
        return error.isEmpty();
    }

    PcmLayout layout;
    input.isAifc = isAiff && isId(magic + 8, "AIFC");
    input.type = isWav ? FileType::wav : FileType::aiff;
    error = isWav ? parseWav(header, isId(magic, "RF64"), layout, input.metadata)
                  : parseAiff(header, input.isAifc, layout, input.metadata);
    if (error.isNotEmpty())
        return false;
    input.format = layout.format;
    input.tags = tagsOfChunks(input.metadata);
    // The stream that parsed the header passes to the reader. Metadata chunks were already copied
    // into input.metadata during parsing.
    input.reader = std::make_unique<PcmReader>(stream.release(), formatLabel(input.type, input.isAifc), layout);
    return true;
}

std::optional<FileType> fileTypeForName(const juce::File& file)
{
    // Matching ignores case, so "Mix.WAV" counts as WAV; an unknown extension gives nullopt.
    const auto extension = file.getFileExtension().toLowerCase();
    if (extension == ".wav" || extension == ".wave")
        return FileType::wav;
    if (extension == ".aif" || extension == ".aiff" || extension == ".aifc")
        return FileType::aiff;
    if (extension == ".flac")
        return FileType::flac;
    for (const auto& codec : lossyCodecs())
        if (extension == codec.extension)
            return codec.type;
    return std::nullopt;
}

juce::String knownExtensions()
{
    juce::StringArray lossy;
    for (const auto& codec : lossyCodecs())
        lossy.add(codec.extension);
    // Joins all but the last lossy extension with commas and puts "or" before the last.
    return ".wav, .aiff, .aifc, .flac, " + lossy.joinIntoString(", ", 0, lossy.size() - 1) + " or "
           + lossy[lossy.size() - 1];
}

bool isLossy(FileType type)
{
    return codecFacts(type) != nullptr;
}

// Takes the output type from the extension, then the sample format. Lossy codecs get 32-bit float
// and refuse a requested depth. Other types keep the requested format, or the input's, except that
// FLAC is limited to whole 16- or 24-bit integers.
bool chooseOutputFormat(const juce::File& output, const SampleFormat& input, double inputRate, int numChannels,
                        const std::optional<SampleFormat>& requested, std::optional<int> bitrateKbps,
                        OutputFormat& chosen, juce::String& error)
{
    const auto type = fileTypeForName(output);
    if (! type.has_value())
    {
        error = "not a " + knownExtensions() + " name";
        return false;
    }
    chosen.type = *type;
    if (const auto* codec = codecFacts(*type))
    {
        // The encoder takes floats: a lossy file has no sample format to choose.
        if (requested.has_value())
        {
            error = juce::String(codec->label) + " has no bit depth to choose; leave out --bit-depth";
            return false;
        }
        if (bitrateKbps.has_value() && bitrateProblem(*codec, *bitrateKbps).isNotEmpty())
        {
            error = bitrateProblem(*codec, *bitrateKbps);
            return false;
        }
        chosen.samples = { 32, 32, true };
        chooseEncoding(*codec, inputRate, numChannels, bitrateKbps, chosen);
        return true;
    }
    chosen.samples = requested.value_or(input);
    const auto& s = chosen.samples;
    // FLAC accepts only unpadded 16- or 24-bit integers; float, padded or other depths reach the
    // branch below.
    if (chosen.type == FileType::flac && (s.isFloat || s.bits != s.containerBits || (s.bits != 16 && s.bits != 24)))
    {
        // libFLAC through JUCE writes whole 16 or 24-bit integers only.
        if (requested.has_value())
        {
            error = "FLAC cannot hold " + describeSamples(*requested) + " samples; choose 16 or 24 with --bit-depth";
            return false;
        }
        // Without a request, the format is replaced with a note for the user. Float or more than
        // 16 bits becomes 24 and anything else 16, so 20-in-24 becomes 24 and 12-bit becomes 16.
        const int bits = chosen.samples.isFloat || chosen.samples.bits > 16 ? 24 : 16;
        chosen.samples = { bits, bits, false };
        chosen.note = "FLAC cannot hold the input's " + describeSamples(input) + " samples: written as "
                      + describeSamples(chosen.samples);
    }
    // Float AIFF needs the AIFF-C form.
    chosen.isAifc = chosen.type == FileType::aiff
                    && (chosen.samples.isFloat || output.getFileExtension().equalsIgnoreCase(".aifc"));
    return true;
}

juce::String formatLabel(FileType type, bool isAifc)
{
    switch (type)
    {
        case FileType::wav: return "WAV";
        case FileType::aiff: return isAifc ? "AIFF-C" : "AIFF";
        case FileType::flac: return "FLAC";
        case FileType::mp3:
        case FileType::aac:
        case FileType::opus:
        case FileType::vorbis: return codecFacts(type)->label;
    }
    return {};
}

std::unique_ptr<juce::AudioFormatWriter> createWriter(const OutputFormat& format,
                                                      std::unique_ptr<juce::OutputStream> stream, double sampleRate,
                                                      int numChannels, const std::vector<MetadataChunk>& metadata,
                                                      const Tags& tags, juce::String& error)
{
    // Lossy types hand off to their own writer and take the tags, not the chunks.
    if (isLossy(format.type))
        return createLossyWriter(format, std::move(stream), sampleRate, numChannels, tags, error);
    std::unique_ptr<juce::AudioFormatWriter> writer;
    if (format.type == FileType::flac)
    {
        juce::FlacAudioFormat flac;
        // Empty metadata and quality 0 are passed. The depth is the one chooseOutputFormat settled
        // on.
        writer.reset(flac.createWriterFor(stream.get(), sampleRate, (unsigned) numChannels, format.samples.bits, {}, 0));
    }
    else
    {
        writer = std::make_unique<PcmWriter>(stream.get(), format, sampleRate, numChannels, metadata);
    }
    // On failure the unique_ptr still holds the stream and deletes it. Only a writer that exists
    // takes it over, through the release below.
    if (writer == nullptr)
    {
        error = "cannot be written as " + formatLabel(format.type, format.isAifc);
        return nullptr;
    }
    stream.release();
    return writer;
}

juce::String closeWriter(std::unique_ptr<juce::AudioFormatWriter>& writer)
{
    // A PCM writer's header is rewritten as it is destroyed; an encoder has
    // frames and a trailer left to write, which can fail.
    const auto problem = writer != nullptr ? finishLossyWriter(*writer) : juce::String();
    writer.reset();
    return problem;
}

juce::String writtenFileProblem(const OutputFormat& format, const juce::File& written)
{
    // Only FLAC output is decoded again and checked; other types give an empty string.
    if (format.type != FileType::flac)
        return {};
    const auto problem = flacStreamProblem(written);
    return problem.isEmpty() ? problem : "the FLAC encoder wrote a bad stream (" + problem + ")";
}

// Dither applies only to integer output. scratch keeps one code buffer per channel of the writer.
SampleWriter::SampleWriter(juce::AudioFormatWriter& w, bool dither)
    : writer(w),
      isFloat(w.isFloatingPoint()),
      ditherOn(dither && ! w.isFloatingPoint()),
      bits(w.getBitsPerSample()),
      scratch((size_t) w.getNumChannels())
{
}

namespace
{
// scale is a power of two, so multiplying by its inverse is the exact
// division; the limits are whole numbers, so clamping before the floor gives
// what clamping after it would, and the floor of a number within an int32 is
// its truncation, less one below zero where that moved it up. The loop
// vectorises only with AVX2 (SSE2 lacks the conversions it needs), so it is
// also built for AVX2 and chosen when the program loads.
__attribute__((target_clones("avx2", "default"))) void quantiseSamples(float* __restrict x,
                                                                        const double* __restrict noise,
                                                                        int* __restrict codes, int numSamples,
                                                                        int bits)
{
    // For 16 bits, scale is 32768. A sample of 0.5 becomes 16384.5 after adding 0.5 and floors to
    // 16384. A sample of 1.0 gives 32768.5, clamped to 32767, and −1.0 gives −32767.5, which
    // floors to −32768.
    const double scale = std::ldexp(1.0, bits - 1);
    const double inverseScale = 1.0 / scale;
    const int shift = 32 - bits;
    for (int i = 0; i < numSamples; ++i)
    {
        const double v = x[i] * scale + noise[i];
        const double rounded = std::min(std::max(v + 0.5, -scale), scale - 1.0);
        const auto truncated = (std::int32_t) rounded;
        const auto code = truncated - ((double) truncated > rounded ? 1 : 0);
        // Codes are left-justified as the writers expect; for 16 bits, 16384 << 16 = 0x40000000.
        codes[i] = (int) ((std::uint32_t) code << shift);
        // The buffer takes the quantised value back, for example 16384/32768 = 0.5, so the caller
        // holds exactly what was written.
        x[i] = (float) (code * inverseScale);
    }
}
} // namespace

bool SampleWriter::write(juce::AudioBuffer<float>& audio, int start, int numSamples)
{
    // A zero or negative count writes nothing and succeeds.
    if (numSamples <= 0)
        return true;
    if (isFloat)
        return writer.writeFromAudioSampleBuffer(audio, start, numSamples);

    // Integer output quantises each channel in place into its scratch codes. JUCE's write then
    // gets a null-terminated array of channel pointers.
    std::vector<const int*> channels;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        auto& codes = scratch[(size_t) ch];
        codes.resize((size_t) numSamples);
        // The caller's buffer is changed from start for numSamples samples.
        float* x = audio.getWritePointer(ch, start);
        // Without dither the noise is zeros: adding them changes no value.
        noise.resize((size_t) numSamples);
        if (ditherOn)
            dither.fill(noise.data(), numSamples);
        quantiseSamples(x, noise.data(), codes.data(), numSamples, bits);
        channels.push_back(codes.data());
    }
    channels.push_back(nullptr);
    return writer.write(channels.data(), numSamples);
}

void SampleWriter::Dither::fill(double* out, int numSamples)
{
    // Two draws per sample, each the sum of the generator's next two values
    // less one; even and odd draws come from two chains that each step the
    // generator twice, so that neither waits on the other.
    constexpr std::uint64_t mask = 0xffffffffffffULL, a = 0x5deece66dULL, c = 11;
    // a2 and c2 take two steps at once, modulo 2^48: a(a·s + c) + c = a²·s + (a·c + c).
    constexpr std::uint64_t a2 = (a * a) & mask, c2 = (a * c + c) & mask;
    // Each value is the top 32 of the 48 state bits over 2^32, in [0, 1). Two values less one lie
    // in [−1, 1) with a triangular spread; for example, 0.25 + 0.5 − 1 = −0.25, in units of one
    // code step.
    const auto value = [](std::uint64_t s) { return (double) (std::uint32_t) (s >> 16) * 0x1p-32; };
    // first and second are the next two states. Each sample uses both, and seed is left at the
    // last state used, so the next call continues the sequence.
    std::uint64_t first = (seed * a + c) & mask, second = (first * a + c) & mask;
    for (int i = 0; i < numSamples; ++i)
    {
        out[i] = value(first) + value(second) - 1.0;
        seed = second;
        first = (first * a2 + c2) & mask;
        second = (second * a2 + c2) & mask;
    }
}
} // namespace vantor::render
