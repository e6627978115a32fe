#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace vantor::render
{
// WAV, AIFF and FLAC: lossless formats that can be written back at the
// input's own bit depth.
void registerFormats(juce::AudioFormatManager& formats);

// The format whose extensions include the file's, or nullptr.
juce::AudioFormat* formatForExtension(juce::AudioFormatManager& formats, const juce::File& file);

// Why a file given to read cannot be opened ("no such file", "is a folder,
// not an audio file", ...), or an empty string when it can. kind names what
// the file should be: "an audio file", "a preset file".
juce::String unopenableFileProblem(const juce::File& file, const char* kind);

struct InputFile
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::AudioFormat* format = nullptr;
};

// Opens a mono or stereo WAV, AIFF or FLAC file and makes sure all its audio
// is there: JUCE's readers fill a truncated file with silence instead of
// failing. On failure returns false with a one-line reason in error.
bool openInput(juce::AudioFormatManager& formats, const juce::File& file, InputFile& input, juce::String& error);

// A writer on a new file (the temporary file beside the target); nullptr
// with a one-line reason in error when the file or the format refuses.
std::unique_ptr<juce::AudioFormatWriter> createWriter(juce::AudioFormat& format, const juce::File& file,
                                                      double sampleRate, int numChannels, int bitDepth,
                                                      const juce::StringPairArray& metadata, juce::String& error);

// "WAV", "AIFF", "FLAC"
juce::String formatLabel(const juce::AudioFormat& format);

// "WAV, stereo, 48000 Hz, 24 bit"
juce::String describeAudio(const juce::AudioFormat& format, int numChannels, double sampleRate, int bitDepth);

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
    juce::AudioFormatWriter& writer;
    bool isFloat = false;
    bool ditherOn = false;
    int bits = 32;
    juce::Random random { 0x56414e54 };
    std::vector<std::vector<int>> scratch;
};
} // namespace vantor::render
