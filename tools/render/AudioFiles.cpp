#include "AudioFiles.h"

#include <FLAC/stream_decoder.h>

#include <cmath>

namespace vantor::render
{
namespace
{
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
    if (FLAC__stream_decoder_init_file(decoder, file.getFullPathName().toRawUTF8(), onFrame, nullptr, onError, &check)
        != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    {
        problem = "cannot be decoded as FLAC";
    }
    else
    {
        const bool decoded = FLAC__stream_decoder_process_until_end_of_stream(decoder) != 0;
        const auto promised = FLAC__stream_decoder_get_total_samples(decoder);
        const bool signatureMatches = FLAC__stream_decoder_finish(decoder) != 0;

        if (! decoded || check.streamError || ! signatureMatches)
            problem = "damaged or truncated FLAC stream (decoding errors or MD5 mismatch)";
        else if (promised > 0 && check.decodedSamples < promised)
            problem = "truncated: the header promises " + juce::String((juce::int64) promised)
                      + " samples, the file holds " + juce::String((juce::int64) check.decodedSamples);
    }
    FLAC__stream_decoder_delete(decoder);
    return problem;
}

// WAV and AIFF readers take the length from the header; mapping the data
// shows how much of it the file really holds.
juce::String pcmDataProblem(juce::AudioFormat& format, const juce::File& file)
{
    std::unique_ptr<juce::MemoryMappedAudioFormatReader> mapped(format.createMemoryMappedReader(file));
    if (mapped == nullptr || mapped->lengthInSamples == 0)
        return {};

    const auto held = mapped->mapEntireFile() ? mapped->getMappedSection().getEnd() : 0;
    if (held < mapped->lengthInSamples)
        return "truncated: the header promises " + juce::String(mapped->lengthInSamples)
               + " samples, the file holds " + juce::String(held);
    return {};
}
} // namespace

void registerFormats(juce::AudioFormatManager& formats)
{
    formats.registerFormat(new juce::WavAudioFormat(), true);
    formats.registerFormat(new juce::AiffAudioFormat(), false);
    formats.registerFormat(new juce::FlacAudioFormat(), false);
}

juce::AudioFormat* formatForExtension(juce::AudioFormatManager& formats, const juce::File& file)
{
    const auto extension = file.getFileExtension();
    if (extension.isEmpty())
        return nullptr;
    for (auto* format : formats)
        if (format->getFileExtensions().contains(extension, true))
            return format;
    return nullptr;
}

juce::String unopenableFileProblem(const juce::File& file, const char* kind)
{
    if (file.isDirectory())
        return juce::String("is a folder, not ") + kind;
    if (! file.existsAsFile())
        return "no such file";
    juce::FileInputStream probe(file);
    if (probe.failedToOpen())
        return "cannot be read (" + probe.getStatus().getErrorMessage() + ")";
    return {};
}

bool openInput(juce::AudioFormatManager& formats, const juce::File& file, InputFile& input, juce::String& error)
{
    error = unopenableFileProblem(file, "an audio file");
    if (error.isNotEmpty())
        return false;

    input.reader.reset(formats.createReaderFor(file));
    if (input.reader == nullptr)
    {
        error = "not a WAV, AIFF or FLAC file, or its header is damaged";
        return false;
    }
    for (auto* format : formats)
        if (format->getFormatName() == input.reader->getFormatName())
            input.format = format;

    const auto& reader = *input.reader;
    if (reader.numChannels < 1 || reader.numChannels > 2)
    {
        error = "has " + juce::String(reader.numChannels) + " channels; Vantor processes mono or stereo";
        return false;
    }
    if (! (reader.sampleRate > 0.0))
    {
        error = "has no valid sample rate";
        return false;
    }

    error = dynamic_cast<juce::FlacAudioFormat*>(input.format) != nullptr ? flacStreamProblem(file)
                                                                          : pcmDataProblem(*input.format, file);
    return error.isEmpty();
}

std::unique_ptr<juce::AudioFormatWriter> createWriter(juce::AudioFormat& format, const juce::File& file,
                                                      double sampleRate, int numChannels, int bitDepth,
                                                      const juce::StringPairArray& metadata, juce::String& error)
{
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (stream->failedToOpen())
    {
        error = "cannot be written (" + stream->getStatus().getErrorMessage() + ")";
        return nullptr;
    }
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(stream.get(), sampleRate, (unsigned) numChannels, bitDepth, metadata, 0));
    if (writer == nullptr)
    {
        error = "cannot be written as " + formatLabel(format);
        return nullptr;
    }
    stream.release();
    return writer;
}

juce::String formatLabel(const juce::AudioFormat& format)
{
    return format.getFormatName().upToFirstOccurrenceOf(" file", false, true);
}

juce::String describeAudio(const juce::AudioFormat& format, int numChannels, double sampleRate, int bitDepth)
{
    const juce::String channels = numChannels == 1 ? "mono" : "stereo";
    return formatLabel(format) + ", " + channels + ", "
           + juce::String(sampleRate, 0) + " Hz, " + juce::String(bitDepth) + " bit";
}

SampleWriter::SampleWriter(juce::AudioFormatWriter& w, bool dither)
    : writer(w),
      isFloat(w.isFloatingPoint()),
      ditherOn(dither && ! w.isFloatingPoint()),
      bits(w.getBitsPerSample()),
      scratch((size_t) w.getNumChannels())
{
}

bool SampleWriter::write(juce::AudioBuffer<float>& audio, int start, int numSamples)
{
    if (numSamples <= 0)
        return true;
    if (isFloat)
        return writer.writeFromAudioSampleBuffer(audio, start, numSamples);

    const double scale = std::ldexp(1.0, bits - 1);
    const int shift = 32 - bits;
    std::vector<const int*> channels;

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        auto& codes = scratch[(size_t) ch];
        codes.resize((size_t) numSamples);
        float* x = audio.getWritePointer(ch, start);
        for (int i = 0; i < numSamples; ++i)
        {
            double v = x[i] * scale;
            if (ditherOn)
                v += random.nextDouble() + random.nextDouble() - 1.0;
            const double code = juce::jlimit(-scale, scale - 1.0, std::floor(v + 0.5));
            codes[(size_t) i] = (int) code * (1 << shift);
            x[i] = (float) (code / scale);
        }
        channels.push_back(codes.data());
    }
    channels.push_back(nullptr);
    return writer.write(channels.data(), numSamples);
}
} // namespace vantor::render
