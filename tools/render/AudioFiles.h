#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vantor::render
{
// WAV (RIFF and RF64), AIFF and AIFF-C are read by our own parser, which
// checks every header field against what the file holds; FLAC by JUCE's
// reader behind a full decode with libFLAC; the lossy types (MP3, AAC in MP4,
// Opus and Vorbis in Ogg) by FFmpeg's libraries (LossyFiles).
enum class FileType
{
    wav,
    aiff,
    flac,
    mp3,
    aac,
    opus,
    vorbis
};

bool isLossy(FileType type);

// What a lossy output carries over from its input.
struct Tags
{
    juce::String title, artist, album;
};

// How a sample is stored: bits significant bits (12) in a container of
// containerBits (16); floats are 32 or 64 bits.
struct SampleFormat
{
    int bits = 16;
    int containerBits = 16;
    bool isFloat = false;

    bool operator==(const SampleFormat& other) const
    {
        return bits == other.bits && containerBits == other.containerBits && isFloat == other.isFloat;
    }
};

// "24 bit", "12 bit in 16", "32 bit float"
juce::String describeSamples(const SampleFormat& format);

// A metadata chunk (LIST, bext, iXML, ANNO, ...) carried over to an output of
// the same file type.
struct MetadataChunk
{
    char id[4];
    juce::MemoryBlock data;
};

struct InputFile
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    FileType type = FileType::wav;
    bool isAifc = false;
    SampleFormat format;
    std::vector<MetadataChunk> metadata;
    Tags tags;
    int lossyBitrateKbps = 0; // a lossy input's, as its file says (0: unknown)
};

// Opens a mono or stereo WAV, AIFF, AIFF-C or FLAC file, recognised by its
// content, not its name. Every header field must fit what the file holds:
// a truncated file, a count beyond the data, a wrong block size, an odd
// rate or depth is refused. A WAV whose data size is unknown (0 or
// 0xFFFFFFFF, as streaming recorders leave it) is read to the end of the
// file. On failure returns false with a one-line reason in error.
bool openInput(const juce::File& file, InputFile& input, juce::String& error);

// The type a name asks for: .wav, .wave, .aif, .aiff, .aifc, .flac, .mp3,
// .m4a, .opus, .ogg.
std::optional<FileType> fileTypeForName(const juce::File& file);
juce::String knownExtensions(); // for messages

struct OutputFormat
{
    FileType type = FileType::wav;
    bool isAifc = false;
    SampleFormat samples;
    juce::String note; // why the samples (or the rate) differ from the input's, if they do
    // Lossy types: the bit rate, and the rate the codec holds (0 for the input's).
    int bitrateKbps = 0;
    int encodedRate = 0;
};

// The input's samples where the output type can hold them, otherwise the
// nearest it can (with a note); an explicit request is refused when the
// type cannot hold it. A lossy type takes the bit rate asked for (or its
// default for the channels) and the nearest rate it holds.
bool chooseOutputFormat(const juce::File& output, const SampleFormat& input, double inputRate, int numChannels,
                        const std::optional<SampleFormat>& requested, std::optional<int> bitrateKbps,
                        OutputFormat& chosen, juce::String& error);

// "WAV", "AIFF-C", "FLAC"
juce::String formatLabel(FileType type, bool isAifc);

// "WAV, stereo, 48000 Hz, 24 bit"
juce::String describeAudio(const juce::String& label, int numChannels, double sampleRate, const SampleFormat& format);

// A writer that owns stream; nullptr with a reason in error. A lossy
// output carries the tags, the others the metadata chunks.
std::unique_ptr<juce::AudioFormatWriter> createWriter(const OutputFormat& format,
                                                      std::unique_ptr<juce::OutputStream> stream, double sampleRate,
                                                      int numChannels, const std::vector<MetadataChunk>& metadata,
                                                      const Tags& tags, juce::String& error);

// Ends a writer: the final header, or a lossy encoder's last frames and its
// container's trailer. Empty when that went well.
juce::String closeWriter(std::unique_ptr<juce::AudioFormatWriter>& writer);

// A FLAC file just written is decoded once more, its MD5 signature checked,
// before it may replace anything: libFLAC's encoder reports some failures
// only there. Empty when the file is sound (or is not FLAC).
juce::String writtenFileProblem(const OutputFormat& format, const juce::File& written);

// Writes float audio to a format writer at its bit depth. Integer depths get
// TPDF dither of +/-1 LSB unless it is turned off. The samples are quantised
// here and handed over as exact integers: JUCE's own float conversion can land
// one step low on large positive values.
class SampleWriter
{
public:
    SampleWriter(juce::AudioFormatWriter& writer, bool dither);

    // Writes numSamples of every channel from start; the quantised copy
    // replaces the written range of the buffer.
    bool write(juce::AudioBuffer<float>& audio, int start, int numSamples);

    bool isDithering() const { return ditherOn; }

private:
    // TPDF noise from juce::Random's generator, seeded alike (so files keep
    // their bytes), drawn without a call per value.
    struct Dither
    {
        std::uint64_t seed = 0x56414e54;
        void fill(double* out, int numSamples);
    };

    juce::AudioFormatWriter& writer;
    bool isFloat = false;
    bool ditherOn = false;
    int bits = 32;
    Dither dither;
    std::vector<double> noise; // zeros when not dithering
    std::vector<std::vector<int>> scratch;
};
} // namespace vantor::render
