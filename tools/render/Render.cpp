#include "Render.h"

#include "AudioFiles.h"
#include "GraphPng.h"
#include "../host/Transport.h"
#include "SafeFiles.h"

#include <ebur128.h>

#include <chrono>
#include <optional>

namespace vantor::render
{
namespace
{
constexpr int blockSize = 4096;

double decibels(double linear)
{
    return linear > 0.0 ? 20.0 * std::log10(linear) : -HUGE_VAL;
}

class LevelMeter
{
public:
    LevelMeter(int channels, double sampleRate)
        : numChannels(channels),
          state(ebur128_init((unsigned) channels, (unsigned long) sampleRate,
                             EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK))
    {
    }

    ~LevelMeter()
    {
        if (state != nullptr)
            ebur128_destroy(&state);
    }

    LevelMeter(const LevelMeter&) = delete;
    LevelMeter& operator=(const LevelMeter&) = delete;

    bool isValid() const { return state != nullptr; }

    void add(const juce::AudioBuffer<float>& audio, int start, int numSamples)
    {
        interleaved.resize((size_t) (numSamples * numChannels));
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float* x = audio.getReadPointer(ch, start);
            for (int i = 0; i < numSamples; ++i)
                interleaved[(size_t) (i * numChannels + ch)] = x[i];
        }
        ebur128_add_frames_float(state, interleaved.data(), (size_t) numSamples);
    }

    LevelMeasurement result() const
    {
        LevelMeasurement m;
        double samplePeak = 0.0, truePeak = 0.0;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            double v = 0.0;
            if (ebur128_sample_peak(state, (unsigned) ch, &v) == EBUR128_SUCCESS)
                samplePeak = std::max(samplePeak, v);
            if (ebur128_true_peak(state, (unsigned) ch, &v) == EBUR128_SUCCESS)
                truePeak = std::max(truePeak, v);
        }
        m.samplePeakDb = decibels(samplePeak);
        m.truePeakDb = decibels(truePeak);
        if (ebur128_loudness_global(state, &m.loudnessLufs) != EBUR128_SUCCESS)
            m.loudnessLufs = -HUGE_VAL;
        return m;
    }

private:
    int numChannels;
    ebur128_state* state;
    std::vector<float> interleaved;
};

// Follows one history track: hands every point written since the last call
// to the statistics. A block is far shorter than the six seconds the ring
// holds, so no point is missed.
struct TrackStatistics
{
    const HistoryTrack& track;
    std::uint64_t seen = 0;
    float max = 0.0f;
    double sum = 0.0;

    void collect()
    {
        float points[HistoryTrack::numPoints];
        track.snapshot(points);
        const auto count = track.writeCount.load();
        const auto fresh = (int) std::min<std::uint64_t>(count - seen, HistoryTrack::numPoints);
        for (int i = HistoryTrack::numPoints - fresh; i < HistoryTrack::numPoints; ++i)
        {
            max = std::max(max, points[i]);
            sum += points[i];
        }
        seen = count;
    }

    float mean() const { return seen > 0 ? (float) (sum / (double) seen) : 0.0f; }
};

juce::String problem(const juce::File& file, const juce::String& text)
{
    return displayPath(file) + ": " + text;
}
} // namespace

juce::String displayPath(const juce::File& file)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    return file.isAChildOf(cwd) ? file.getRelativePathFrom(cwd) : file.getFullPathName();
}

RenderResult renderFile(const RenderRequest& request, std::atomic<float>* progress)
{
    const auto started = std::chrono::steady_clock::now();
    RenderResult result;
    result.latencyCompensated = request.compensateLatency;

    InputFile input;
    juce::String error;
    if (! openInput(request.input, input, error))
    {
        result.error = problem(request.input, error);
        return result;
    }
    auto& reader = *input.reader;
    const int numChannels = (int) reader.numChannels;
    const double rate = reader.sampleRate;
    const auto length = reader.lengthInSamples;
    result.numChannels = numChannels;
    result.sampleRate = rate;
    result.numSamples = length;
    result.inputDescription = describeAudio(formatLabel(input.type, input.isAifc), numChannels, rate, input.format);

    OutputFormat outputFormat;
    if (! chooseOutputFormat(request.output, input.format, request.samples, outputFormat, error))
    {
        result.error = problem(request.output, error);
        return result;
    }
    result.formatNote = outputFormat.note;

    OutputFile outputFile(request.output);
    if (! outputFile.open(error))
    {
        result.error = problem(request.output, error);
        return result;
    }
    const bool sameType = outputFormat.type == input.type;
    auto writer = createWriter(outputFormat, outputFile.createStream(), rate, numChannels,
                               sameType ? input.metadata : std::vector<MetadataChunk>(), error);
    if (writer == nullptr)
    {
        result.error = problem(request.output, error);
        return result;
    }

    // Opened now so an unwritable path fails before the work, not after.
    std::optional<OutputFile> graphFile;
    if (request.graph != juce::File())
    {
        graphFile.emplace(request.graph);
        if (! graphFile->open(error))
        {
            result.error = problem(request.graph, error);
            return result;
        }
    }

    SampleWriter sampleWriter(*writer, request.dither);
    result.dithered = sampleWriter.isDithering();
    result.outputDescription = describeAudio(formatLabel(outputFormat.type, outputFormat.isAifc), numChannels, rate,
                                             outputFormat.samples)
                               + (result.dithered ? ", TPDF dither" : "");

    LevelMeter inputLevels(numChannels, rate), outputLevels(numChannels, rate);
    if (! inputLevels.isValid() || ! outputLevels.isValid())
    {
        result.error = problem(request.input, "loudness cannot be measured at " + juce::String(rate) + " Hz");
        return result;
    }

    // A render is one long playback: the low-level stage and the crest-factor
    // meter only work while the transport plays.
    Transport transport;
    transport.rate = rate;
    VantorAudioProcessor processor;
    processor.setPlayHead(&transport);
    applySettings(processor, request.settings);
    const auto layout = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add(layout);
    buses.outputBuses.add(layout);
    processor.setBusesLayout(buses);
    processor.setRateAndBufferSizeDetails(rate, blockSize);
    processor.prepareToPlay(rate, blockSize);

    const auto telemetry = processor.getTelemetry();
    TrackStatistics reduction { telemetry.gainReduction };
    TrackStatistics boost { telemetry.lowLevelBoost };
    juce::AudioBuffer<float> block(numChannels, blockSize);
    juce::MidiBuffer midi;

    // The processor delays its output by the latency: the input is followed
    // by that much silence and as much is dropped from the front, so the
    // output lines up with the input sample for sample.
    std::optional<EditorGraph> editorGraph;
    if (graphFile.has_value())
        editorGraph.emplace(processor);

    juce::int64 processed = 0;
    int latency = -1;
    while (processed < length || (latency > 0 && processed < length + latency))
    {
        int n = blockSize;
        if (processed < length)
        {
            n = (int) std::min<juce::int64>(blockSize, length - processed);
            if (! reader.read(&block, 0, n, processed, true, true))
            {
                result.error = problem(request.input, "read error at sample " + juce::String(processed));
                return result;
            }
            inputLevels.add(block, 0, n);
        }
        else
        {
            n = (int) std::min<juce::int64>(blockSize, length + latency - processed);
            block.clear();
        }

        juce::AudioBuffer<float> view(block.getArrayOfWritePointers(), numChannels, 0, n);
        transport.position = processed;
        processor.processBlock(view, midi);
        if (editorGraph.has_value())
            editorGraph->advance(n, rate);
        reduction.collect();
        boost.collect();
        if (latency < 0)
            latency = request.compensateLatency ? processor.getLatencySamples() : 0;

        const auto first = std::max<juce::int64>(processed, latency);
        const auto end = std::min<juce::int64>(processed + n, length + latency);
        if (end > first)
        {
            const int start = (int) (first - processed), count = (int) (end - first);
            if (! sampleWriter.write(block, start, count))
            {
                result.error = problem(request.output, outputFile.writeError());
                return result;
            }
            outputLevels.add(block, start, count);
        }
        processed += n;
        if (progress != nullptr)
            progress->store((float) processed / (float) (length + latency));
    }
    writer.reset(); // writes the final header

    result.input = inputLevels.result();
    result.output = outputLevels.result();
    const auto ceilingChoice = (size_t) processor.parameters.getRawParameterValue(Parameters::limiterCeiling.id)->load();
    result.ceilingDb = Limiter::ceilingValuesDb[ceilingChoice];
    result.latencySamples = processor.getLatencySamples();
    result.momentaryCrestDb = telemetry.momentaryCrestDb.load();
    result.integratedCrestDb = telemetry.integratedCrestDb.load();
    result.maxGainReductionDb = reduction.max;
    result.meanGainReductionDb = reduction.mean();
    result.maxLowLevelBoostDb = boost.max;

    if (editorGraph.has_value())
    {
        auto stream = graphFile->createStream();
        if (! editorGraph->writePng(*stream))
        {
            result.error = problem(request.graph, graphFile->writeError());
            return result;
        }
    }
    // Both files complete on disk before either replaces anything.
    if (! outputFile.finish(error))
    {
        result.error = problem(request.output, error);
        return result;
    }
    if (const auto bad = writtenFileProblem(outputFormat, outputFile.temporaryFile()); bad.isNotEmpty())
    {
        result.error = problem(request.output, bad);
        return result;
    }
    if (graphFile.has_value() && ! graphFile->finish(error))
    {
        result.error = problem(request.graph, error);
        return result;
    }
    if (! outputFile.commit(error))
    {
        result.error = problem(request.output, error);
        return result;
    }
    if (graphFile.has_value() && ! graphFile->commit(error))
    {
        result.error = problem(request.graph, error);
        return result;
    }

    result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}
} // namespace vantor::render
