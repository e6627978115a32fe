#pragma once

#include "AudioFiles.h"

#include <memory>
#include <optional>
#include <vector>

namespace vantor::render
{
// What vantor-render knows of each lossy codec, in one place: the file it
// goes in, FFmpeg's encoder and muxer for it, the rates it holds and the bit
// rates it takes.
struct CodecFacts
{
    FileType type;
    const char* label; // "MP3"
    const char* extension; // ".mp3", the name that asks for it
    const char* encoder; // FFmpeg's encoder
    const char* muxer; // FFmpeg's muxer
    std::vector<int> rates; // the sample rates it can hold
    std::vector<int> bitrates; // the kb/s it takes, when only some; else a range
    int lowestKbps, highestKbps;
    int defaultKbps; // for stereo
};

// The facts of a lossy type; null for WAV, AIFF and FLAC.
const CodecFacts* codecFacts(FileType type);
const std::vector<CodecFacts>& lossyCodecs();
juce::String lossyExtensions(); // ".mp3, .m4a, .opus, .ogg", for messages

// Why a codec cannot take a bit rate ("Opus takes 6 to 510 kb/s"); empty
// when it can.
juce::String bitrateProblem(const CodecFacts& codec, int kbps);

// The rate nearest to the input's that the codec holds (the higher of two as
// near).
int nearestCodecRate(const CodecFacts& codec, double inputRate);

// The bit rate a codec takes unless told: its default is for stereo, and a
// mono file needs half of that (and Vorbis cannot code one channel at more).
int defaultBitrate(const CodecFacts& codec, int numChannels);

// The chosen encoding of a lossy output and, when the codec cannot hold the
// input's rate, the note saying to which it was converted.
void chooseEncoding(const CodecFacts& codec, double inputRate, int numChannels, std::optional<int> bitrateKbps,
                    OutputFormat& chosen);

// "MP3, stereo, 48000 Hz, 320 kb/s (libmp3lame)"
juce::String describeEncoding(const OutputFormat& format, int numChannels);

// "MP3, stereo, 44100 Hz, lossy (128 kb/s), decoded to 32 bit float"
juce::String describeLossyInput(const InputFile& input, int numChannels, double sampleRate);

// An encoder into an OutputFile's stream through libavcodec and libavformat:
// floats in (resampled with libsoxr when the codec cannot hold the rate),
// the container's gapless signalling out (LAME's header, the MP4 edit list,
// Ogg's pre-skip and last granule), the tags, and the same bytes on every run.
// Encoding failures are kept and reported by closeWriter.
std::unique_ptr<juce::AudioFormatWriter> createLossyWriter(const OutputFormat& format,
                                                           std::unique_ptr<juce::OutputStream> stream,
                                                           double sampleRate, int numChannels, const Tags& tags,
                                                           juce::String& error);

// Flushes a lossy encoder and writes the container's trailer; "" when the
// file is complete, and for a writer that is not an encoder.
juce::String finishLossyWriter(juce::AudioFormatWriter& writer);

// Opens an MP3, AAC in MP4, Opus or Vorbis in Ogg file as float samples,
// gapless (the encoder's delay and padding that the file signals are
// dropped). Only the file itself is read: the probe may recognise no other
// format (a playlist, a concat script, an SDP description are refused), and
// no other file or URL is ever opened. On failure returns false with a
// one-line reason. Called by openInput for what is not WAV, AIFF or FLAC.
bool openLossy(const juce::File& file, InputFile& input, juce::String& error);

// The title, artist and album a WAV's LIST/INFO, an AIFF's NAME and AUTH or
// a FLAC's Vorbis comment hold.
Tags tagsOfChunks(const std::vector<MetadataChunk>& metadata);
Tags tagsOfFlac(const juce::File& file);
} // namespace vantor::render
