// libFuzzer target: vantor-render's reading of audio files from arbitrary
// bytes, its own parsers and FFmpeg's demuxers and decoders behind them. Nothing crashes or hangs; a file that opens has one or two channels,
// a rate the processor takes and a length its data really holds, and reads
// whole without error.
#include "AudioFiles.h"
#include "FuzzSupport.h"

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The reader works on files, as the renderer does; one per process.
    static const auto file = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                 .getChildFile("vantor-audiofile-fuzz-" + juce::String((int) ::getpid()));
    {
        juce::FileOutputStream out(file);
        out.setPosition(0);
        out.truncate();
        out.write(data, size);
    }

    vantor::render::InputFile input;
    juce::String error;
    if (! vantor::render::openInput(file, input, error))
    {
        FUZZ_CHECK(error.isNotEmpty() && ! error.containsAnyOf("\r\n"), "a refusal without a one-line reason");
        return 0;
    }

    auto& reader = *input.reader;
    FUZZ_CHECK(reader.numChannels == 1 || reader.numChannels == 2, "%u channels", reader.numChannels);
    FUZZ_CHECK(reader.sampleRate >= 8000.0 && reader.sampleRate <= 768000.0, "rate %g", reader.sampleRate);
    FUZZ_CHECK(reader.lengthInSamples >= 0, "length %lld", (long long) reader.lengthInSamples);
    const auto frameBytes = (juce::int64) reader.numChannels * input.format.containerBits / 8;
    // FLAC and the lossy types hold fewer bytes than they decode to.
    const bool isPcm = input.type == vantor::render::FileType::wav || input.type == vantor::render::FileType::aiff;
    if (isPcm)
        FUZZ_CHECK(reader.lengthInSamples * frameBytes <= (juce::int64) size, "%lld frames of %lld bytes in %zu bytes",
                   (long long) reader.lengthInSamples, (long long) frameBytes, size);

    juce::AudioBuffer<float> block((int) reader.numChannels, 4096);
    for (juce::int64 at = 0; at < reader.lengthInSamples; at += block.getNumSamples())
    {
        const int n = (int) std::min<juce::int64>(block.getNumSamples(), reader.lengthInSamples - at);
        FUZZ_CHECK(reader.read(&block, 0, n, at, true, true), "read failed at %lld", (long long) at);
    }
    return 0;
}
