#include "Render.h"

#include "AudioFiles.h"
#include "GraphPng.h"
#include "../host/Transport.h"
#include "SafeFiles.h"
#include "Timeline.h"

#include <ebur128.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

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
    // Everything the report shows by default; an analysis pass asks only
    // for what the search reads.
    static constexpr int everything = EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK;
    static constexpr int loudnessAndTruePeak = EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK;

    LevelMeter(int channels, double sampleRate, int modes = everything)
        : numChannels(channels), state(ebur128_init((unsigned) channels, (unsigned long) sampleRate, modes))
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
        if (ebur128_loudness_range(state, &m.loudnessRangeLu) != EBUR128_SUCCESS)
            m.loudnessRangeLu = 0.0;
        return m;
    }

    // Several files' integrated loudness together, as one programme.
    static double jointLoudness(const std::vector<LevelMeter*>& meters)
    {
        std::vector<ebur128_state*> states;
        for (auto* meter : meters)
            states.push_back(meter->state);
        double lufs = -HUGE_VAL;
        if (ebur128_loudness_global_multiple(states.data(), states.size(), &lufs) != EBUR128_SUCCESS)
            return -HUGE_VAL;
        return lufs;
    }

private:
    int numChannels;
    ebur128_state* state;
    std::vector<float> interleaved;
};

// Follows one history track: hands every point written since the last call
// to the statistics, and keeps them in fresh until the next call. A block is
// far shorter than the six seconds the ring holds, so no point is missed.
struct TrackStatistics
{
    const HistoryTrack& track;
    std::uint64_t seen = 0;
    float max = 0.0f;
    double sum = 0.0;
    std::vector<float> fresh;

    void collect()
    {
        float points[HistoryTrack::numPoints];
        track.snapshot(points);
        const auto count = track.writeCount.load();
        const auto added = (int) std::min<std::uint64_t>(count - seen, HistoryTrack::numPoints);
        fresh.assign(points + HistoryTrack::numPoints - added, points + HistoryTrack::numPoints);
        for (float point : fresh)
        {
            max = std::max(max, point);
            sum += point;
        }
        seen = count;
    }

    float mean() const { return seen > 0 ? (float) (sum / (double) seen) : 0.0f; }
};

juce::String problem(const juce::File& file, const juce::String& text)
{
    return displayPath(file) + ": " + text;
}

// An input, opened once. A delivery search runs the processor over it several
// times: then it is decoded once and kept in memory, unless it is too long
// for that, in which case each pass reads it again.
struct Song
{
    InputFile input;
    int numChannels = 0;
    double rate = 0.0;
    juce::int64 length = 0;
    std::vector<std::vector<float>> samples; // empty unless held in memory
    std::optional<LevelMeasurement> levels; // the input's, once read through

    // Beyond this a search reads its songs from their files on every pass.
    static constexpr juce::int64 largestInMemory = juce::int64(1) << 28; // samples of all channels: 1 GiB

    bool open(const juce::File& file, juce::String& error)
    {
        if (! openInput(file, input, error))
            return false;
        numChannels = (int) input.reader->numChannels;
        rate = input.reader->sampleRate;
        length = input.reader->lengthInSamples;
        return true;
    }

    bool read(juce::AudioBuffer<float>& block, int n, juce::int64 position, juce::String& error)
    {
        if (samples.empty())
        {
            if (input.reader->read(&block, 0, n, position, true, true))
                return true;
            error = "read error at sample " + juce::String(position);
            return false;
        }
        for (int ch = 0; ch < numChannels; ++ch)
            block.copyFrom(ch, 0, samples[(size_t) ch].data() + position, n);
        return true;
    }

    juce::int64 samplesToKeep() const { return length * numChannels; }

    // Reads the whole input once, measuring it, and keeping it when asked
    // and memory allows.
    bool readThrough(bool keepInMemory, juce::String& error)
    {
        LevelMeter meter(numChannels, rate);
        if (! meter.isValid())
        {
            error = "loudness cannot be measured at " + juce::String(rate) + " Hz";
            return false;
        }
        std::vector<std::vector<float>> kept;
        try
        {
            if (keepInMemory)
                kept.assign((size_t) numChannels, std::vector<float>((size_t) length));
        }
        catch (const std::bad_alloc&)
        {
            kept.clear(); // then every pass reads the file
        }
        juce::AudioBuffer<float> block(numChannels, blockSize);
        for (juce::int64 position = 0; position < length; position += blockSize)
        {
            const int n = (int) std::min<juce::int64>(blockSize, length - position);
            if (! read(block, n, position, error))
                return false;
            meter.add(block, 0, n);
            for (size_t ch = 0; ch < kept.size(); ++ch)
                std::copy_n(block.getReadPointer((int) ch), n, kept[ch].data() + position);
        }
        samples = std::move(kept);
        levels = meter.result();
        return true;
    }
};

// Where a pass reports how far it got: from and to of the whole job's bar.
struct Progress
{
    std::atomic<float>* target = nullptr;
    float from = 0.0f, to = 1.0f;

    void set(float fraction) const
    {
        if (target != nullptr)
            target->store(from + (to - from) * fraction);
    }
};

// Every block of one pass, aligned with the input: the processor's output
// (latency compensated or not, as asked) and the raw input.
struct PassSinks
{
    std::function<bool(juce::AudioBuffer<float>& block, int start, int count)> output;
    std::function<void(const juce::AudioBuffer<float>& block, int count)> input;
    std::function<void(int numSamples)> afterBlock;
};

// One pass of the plug-in's processor over a song, as one long playback: the
// low-level stage and the crest-factor meter only work while the transport
// plays. The trim, when there is one, is applied before the processor.
class Pass
{
public:
    Pass(Song& s, const ProcessorSettings& settings, double trimDb) : song(s), trimGain((float) juce::Decibels::decibelsToGain(trimDb, -1000.0))
    {
        transport.rate = song.rate;
        processor.setPlayHead(&transport);
        applySettings(processor, settings);
        const auto layout = song.numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout buses;
        buses.inputBuses.add(layout);
        buses.outputBuses.add(layout);
        processor.setBusesLayout(buses);
        processor.setRateAndBufferSizeDetails(song.rate, blockSize);
        processor.prepareToPlay(song.rate, blockSize);
    }

    // The input is followed by the latency's worth of silence and as much is
    // dropped from the front, so the output lines up with the input sample
    // for sample.
    bool run(bool compensateLatency, const PassSinks& sinks, const Progress& progress, juce::String& error)
    {
        const auto length = song.length;
        juce::AudioBuffer<float> block(song.numChannels, blockSize);
        juce::MidiBuffer midi;
        juce::int64 processed = 0;
        int latency = -1;
        while (processed < length || (latency > 0 && processed < length + latency))
        {
            int n = blockSize;
            if (processed < length)
            {
                n = (int) std::min<juce::int64>(blockSize, length - processed);
                if (! song.read(block, n, processed, error))
                    return false;
                if (sinks.input)
                    sinks.input(block, n);
                if (trimGain != 1.0f)
                    block.applyGain(0, n, trimGain);
            }
            else
            {
                n = (int) std::min<juce::int64>(blockSize, length + latency - processed);
                block.clear();
            }

            juce::AudioBuffer<float> view(block.getArrayOfWritePointers(), song.numChannels, 0, n);
            transport.position = processed;
            processor.processBlock(view, midi);
            reduction.collect();
            boost.collect();
            if (sinks.afterBlock)
                sinks.afterBlock(n);
            if (latency < 0)
                latency = compensateLatency ? processor.getLatencySamples() : 0;

            const auto first = std::max<juce::int64>(processed, latency);
            const auto end = std::min<juce::int64>(processed + n, length + latency);
            if (end > first && ! sinks.output(block, (int) (first - processed), (int) (end - first)))
                return false;
            processed += n;
            progress.set((float) processed / (float) (length + latency));
        }
        return true;
    }

    Song& song;
    const float trimGain;
    Transport transport;
    VantorAudioProcessor processor;
    const Telemetry telemetry = processor.getTelemetry();
    TrackStatistics reduction { telemetry.gainReduction, 0, 0.0f, 0.0, {} };
    TrackStatistics boost { telemetry.lowLevelBoost, 0, 0.0f, 0.0, {} };
};

// Integer output samples are dithered (up to a step) and rounded (half a
// step) after the analysis passes measured them, and the true peak between
// samples can grow that by half again: the search keeps four steps of the
// output's samples below the limit, so the written file stays within it.
double truePeakMargin(const OutputFormat& format, double maxTruePeakDb)
{
    if (format.samples.isFloat)
        return 0.0;
    const double step = std::ldexp(1.0, 1 - format.samples.bits);
    return juce::Decibels::gainToDecibels(1.0 + 4.0 * step / juce::Decibels::decibelsToGain(maxTruePeakDb));
}

// The settings the user fixed with --set, which the search keeps.
LoudnessGoal loudnessGoal(const DeliveryGoal& goal, const ProcessorSettings& settings, double margin)
{
    LoudnessGoal g;
    g.targetLufs = goal.targetLufs;
    g.maxTruePeakDb = goal.maxTruePeakDb;
    g.truePeakMargin = margin;
    for (const auto& v : settings.values)
    {
        if (v.id == Parameters::limiterInputGain.id)
            g.fixedGainDb = v.value;
        else if (v.id == Parameters::limiterCeiling.id)
            g.fixedCeilingIndex = (int) v.value;
    }
    return g;
}

// Integrated loudness needs 400 ms blocks of sound above the -70 LUFS gate.
juce::String unmeasurable(const Song& song)
{
    return (double) song.length / song.rate < 0.4
               ? "is shorter than 0.4 s: it has no integrated loudness to bring to a target"
               : "is silent (below the -70 LUFS gate): it has no integrated loudness to bring to a target";
}

// The one-line refusal when no setting meets the goal.
juce::String unmetGoal(const DeliveryGoal& goal, const LoudnessChoice& choice)
{
    const auto limit = juce::String(goal.maxTruePeakDb, 1) + " dBTP";
    if (! choice.settings.has_value())
        return "no setting keeps the true peak within " + limit;
    return "reaches at most " + juce::String(choice.reached.loudnessLufs, 1) + " LUFS within " + limit
           + (goal.targetLufs.has_value() ? " (target " + juce::String(*goal.targetLufs, 1) + " LUFS)" : juce::String());
}

// The timeline's header: the report's key figures.
Timeline::Marks timelineMarks(const RenderRequest& request, const RenderResult& r, float inputGainDb, double trimDb)
{
    auto levels = [](const char* label, const LevelMeasurement& m) {
        return juce::String(label) + " " + juce::String(m.loudnessLufs, 1) + " LUFS, "
               + juce::String(m.truePeakDb, 1) + " dBTP, LRA " + juce::String(m.loudnessRangeLu, 1) + " LU";
    };
    Timeline::Marks marks;
    marks.title = request.input.getFileName();
    marks.figures.add(levels("Input", r.input));
    marks.figures.add(levels("Output", r.output));
    marks.figures.add("Gain " + juce::String(inputGainDb, 1) + " dB, ceiling " + juce::String(r.ceilingDb, 1) + " dB"
                      + (trimDb < 0.0 ? ", trim " + juce::String(trimDb, 2) + " dB" : juce::String()));
    marks.figures.add("Largest GR " + juce::String(r.maxGainReductionDb, 1) + " dB, boost "
                      + juce::String(r.maxLowLevelBoostDb, 1) + " dB");
    marks.figures.add(juce::String(r.sampleRate, 0) + " Hz " + (r.numChannels == 1 ? "mono" : "stereo") + ", "
                      + juce::String((double) r.numSamples / r.sampleRate, 1) + " s");
    marks.ceilingDb = r.ceilingDb;
    if (request.delivery.has_value())
    {
        marks.targetLufs = request.delivery->targetLufs;
        marks.maxTruePeakDbtp = request.delivery->maxTruePeakDb;
    }
    return marks;
}

// Writes one song's output (and pictures) with the given settings and trim.
RenderResult renderSong(Song& song, const RenderRequest& request, const ProcessorSettings& settings, double trimDb,
                        const Progress& progress)
{
    RenderResult result;
    result.latencyCompensated = request.compensateLatency;
    const auto& input = song.input;
    const int numChannels = song.numChannels;
    const double rate = song.rate;
    result.numChannels = numChannels;
    result.sampleRate = rate;
    result.numSamples = song.length;
    result.inputDescription = describeAudio(formatLabel(input.type, input.isAifc), numChannels, rate, input.format);

    juce::String error;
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

    // The pictures are opened now so an unwritable path fails before the
    // work, not after.
    std::optional<OutputFile> graphFile, timelineFile;
    const std::pair<std::optional<OutputFile>*, juce::File> pictures[] { { &graphFile, request.graph },
                                                                        { &timelineFile, request.timeline } };
    for (auto [file, target] : pictures)
    {
        if (target == juce::File())
            continue;
        file->emplace(target);
        if (! (*file)->open(error))
        {
            result.error = problem(target, error);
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

    Pass pass(song, settings, trimDb);
    std::optional<EditorGraph> editorGraph;
    if (graphFile.has_value())
        editorGraph.emplace(pass.processor);
    std::optional<Timeline> timeline;
    if (timelineFile.has_value())
        timeline.emplace(numChannels, rate, song.length);

    PassSinks sinks;
    sinks.output = [&](juce::AudioBuffer<float>& block, int start, int count) {
        if (! sampleWriter.write(block, start, count))
        {
            error = outputFile.writeError();
            return false;
        }
        outputLevels.add(block, start, count);
        if (timeline.has_value())
            timeline->addOutput(block, start, count);
        return true;
    };
    sinks.input = [&](const juce::AudioBuffer<float>& block, int count) {
        if (! song.levels.has_value())
            inputLevels.add(block, 0, count);
        if (timeline.has_value())
            timeline->addInput(block, 0, count);
    };
    sinks.afterBlock = [&](int n) {
        if (editorGraph.has_value())
            editorGraph->advance(n, rate);
        if (timeline.has_value())
            for (size_t i = 0; i < pass.reduction.fresh.size() && i < pass.boost.fresh.size(); ++i)
                timeline->addTelemetryPoint(pass.reduction.fresh[i], pass.boost.fresh[i]);
    };
    if (! pass.run(request.compensateLatency, sinks, progress, error))
    {
        result.error = problem(error.startsWith("read error") ? request.input : request.output, error);
        return result;
    }
    writer.reset(); // writes the final header

    result.input = song.levels.value_or(inputLevels.result());
    result.output = outputLevels.result();
    auto& processor = pass.processor;
    const auto ceilingChoice = (size_t) processor.parameters.getRawParameterValue(Parameters::limiterCeiling.id)->load();
    result.ceilingDb = Limiter::ceilingValuesDb[ceilingChoice];
    result.latencySamples = processor.getLatencySamples();
    result.momentaryCrestDb = pass.telemetry.momentaryCrestDb.load();
    result.integratedCrestDb = pass.telemetry.integratedCrestDb.load();
    result.maxGainReductionDb = pass.reduction.max;
    result.meanGainReductionDb = pass.reduction.mean();
    result.maxLowLevelBoostDb = pass.boost.max;

    if (editorGraph.has_value())
    {
        auto stream = graphFile->createStream();
        if (! editorGraph->writePng(*stream))
        {
            result.error = problem(request.graph, graphFile->writeError());
            return result;
        }
    }
    if (timeline.has_value())
    {
        const auto inputGainDb = processor.parameters.getRawParameterValue(Parameters::limiterInputGain.id)->load();
        const auto image = timeline->draw(timelineMarks(request, result, inputGainDb, trimDb));
        auto stream = timelineFile->createStream();
        if (! juce::PNGImageFormat().writeImageToStream(image, *stream))
        {
            result.error = problem(request.timeline, timelineFile->writeError());
            return result;
        }
    }

    // Every file complete on disk before any replaces anything.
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
    for (auto [file, target] : pictures)
        if (file->has_value() && ! (*file)->finish(error))
        {
            result.error = problem(target, error);
            return result;
        }
    if (! outputFile.commit(error))
    {
        result.error = problem(request.output, error);
        return result;
    }
    for (auto [file, target] : pictures)
        if (file->has_value() && ! (*file)->commit(error))
        {
            result.error = problem(target, error);
            return result;
        }
    return result;
}

// One analysis pass: the processor over the song, nothing written; the output
// measured into meter.
bool analyse(Song& song, const ProcessorSettings& settings, const LoudnessSettings& chosen, bool compensateLatency,
             LevelMeter& meter, const Progress& progress, juce::String& error)
{
    Pass pass(song, chosenSettings(settings, chosen), chosen.trimDb);
    PassSinks sinks;
    sinks.output = [&](juce::AudioBuffer<float>& block, int start, int count) {
        meter.add(block, start, count);
        return true;
    };
    return pass.run(compensateLatency, sinks, progress, error);
}

// A search takes a while: an output that cannot be written (a wrong format,
// a folder without write permission) fails before it, not after. The format
// the output will have is handed back.
juce::String outputProblem(const RenderRequest& request, const Song& song, OutputFormat& format)
{
    juce::String error;
    if (! chooseOutputFormat(request.output, song.input.format, request.samples, format, error))
        return problem(request.output, error);
    for (const auto& file : { request.output, request.graph, request.timeline })
        if (file != juce::File())
            if (OutputFile probe(file); ! probe.open(error))
                return problem(file, error);
    return {};
}

} // namespace

juce::String displayPath(const juce::File& file)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    return file.isAChildOf(cwd) ? file.getRelativePathFrom(cwd) : file.getFullPathName();
}

ProcessorSettings chosenSettings(const ProcessorSettings& base, const LoudnessSettings& chosen)
{
    auto settings = base;
    settings.values.push_back({ Parameters::limiterInputGain.id, (float) chosen.inputGainDb });
    settings.values.push_back({ Parameters::limiterCeiling.id, (float) chosen.ceilingIndex });
    return settings;
}

RenderResult renderFile(const RenderRequest& request, std::atomic<float>* progress)
{
    const auto started = std::chrono::steady_clock::now();
    Song song;
    juce::String error;
    if (! song.open(request.input, error))
    {
        RenderResult result;
        result.error = problem(request.input, error);
        return result;
    }
    if (! request.delivery.has_value())
    {
        auto result = renderSong(song, request, request.settings, 0.0, { progress });
        result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return result;
    }

    const auto& goal = *request.delivery;
    OutputFormat format;
    if (const auto bad = outputProblem(request, song, format);
        bad.isNotEmpty() || ! song.readThrough(song.samplesToKeep() <= Song::largestInMemory, error))
    {
        RenderResult result;
        result.error = bad.isNotEmpty() ? bad : problem(request.input, error);
        return result;
    }
    if (goal.targetLufs.has_value() && ! std::isfinite(song.levels->loudnessLufs))
    {
        RenderResult result;
        result.error = problem(request.input, unmeasurable(song));
        result.input = *song.levels;
        return result;
    }
    auto search = loudnessGoal(goal, request.settings, truePeakMargin(format, goal.maxTruePeakDb));
    search.inputLoudnessLufs = song.levels->loudnessLufs;
    search.inputTruePeakDb = song.levels->truePeakDb;
    int passesMade = 0;
    const auto choice = searchLoudness(search, [&](const LoudnessSettings& candidate) {
        LevelMeter meter(song.numChannels, song.rate, LevelMeter::loudnessAndTruePeak);
        // The number of passes is not known ahead: each moves the bar less.
        const auto searched = [](int passes) { return 0.8f * (1.0f - std::pow(0.6f, (float) passes)); };
        const Progress passProgress { progress, searched(passesMade), searched(passesMade + 1) };
        ++passesMade;
        if (! analyse(song, request.settings, candidate, request.compensateLatency, meter, passProgress, error))
            return LoudnessMeasurement {};
        const auto m = meter.result();
        return LoudnessMeasurement { m.loudnessLufs, m.truePeakDb };
    });
    if (error.isNotEmpty() || ! choice.met)
    {
        RenderResult result;
        result.error = problem(request.input, error.isNotEmpty() ? error : unmetGoal(goal, choice));
        result.input = *song.levels;
        result.delivery = Delivery { goal, choice };
        return result;
    }
    auto result = renderSong(song, request, chosenSettings(request.settings, *choice.settings), choice.settings->trimDb,
                             { progress, 0.8f, 1.0f });
    result.delivery = Delivery { goal, choice };
    result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

namespace
{
// Runs work(i) for every i below count on at most parallelJobs threads.
void forEachInParallel(size_t count, int parallelJobs, const std::function<void(size_t)>& work)
{
    std::atomic<size_t> next { 0 };
    auto worker = [&] {
        for (size_t i = next++; i < count; i = next++)
            work(i);
    };
    const int threads = std::max(1, std::min((int) count, parallelJobs));
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(worker);
    worker();
    for (auto& t : pool)
        t.join();
}
} // namespace

AlbumResult renderAlbum(const std::vector<RenderRequest>& requests, int parallelJobs)
{
    const auto started = std::chrono::steady_clock::now();
    AlbumResult album;
    album.files.resize(requests.size());
    if (requests.empty())
        return album;
    const auto goal = requests.front().delivery.value_or(DeliveryGoal {});

    // Every song opened and read once; the album fails as a whole if one
    // cannot be, so no song is delivered at a level chosen without it.
    std::vector<Song> songs(requests.size());
    std::vector<OutputFormat> formats(requests.size());
    std::vector<juce::String> errors(requests.size());
    forEachInParallel(songs.size(), parallelJobs, [&](size_t i) {
        if (songs[i].open(requests[i].input, errors[i]))
            errors[i] = outputProblem(requests[i], songs[i], formats[i]);
        else
            errors[i] = problem(requests[i].input, errors[i]);
    });
    // The songs held in memory share one budget; the rest are read again
    // on every pass.
    std::vector<bool> keep(songs.size());
    juce::int64 kept = 0;
    for (size_t i = 0; i < songs.size(); ++i)
        if (errors[i].isEmpty() && kept + songs[i].samplesToKeep() <= Song::largestInMemory)
        {
            keep[i] = true;
            kept += songs[i].samplesToKeep();
        }
    forEachInParallel(songs.size(), parallelJobs, [&](size_t i) {
        if (errors[i].isEmpty() && ! songs[i].readThrough(keep[i], errors[i]))
            errors[i] = problem(requests[i].input, errors[i]);
    });
    for (size_t i = 0; i < songs.size(); ++i)
        if (errors[i].isNotEmpty())
        {
            album.files[i].error = errors[i];
            album.error = "album: not delivered, " + displayPath(requests[i].input) + " cannot be rendered";
        }
    if (album.error.isNotEmpty())
        return album;

    double margin = 0.0;
    for (const auto& format : formats)
        margin = std::max(margin, truePeakMargin(format, goal.maxTruePeakDb));
    auto search = loudnessGoal(goal, requests.front().settings, margin);

    // The first guess: the songs' loudness as a mean power over their length.
    double power = 0.0, seconds = 0.0;
    for (const auto& song : songs)
    {
        const double length = (double) song.length / song.rate;
        if (std::isfinite(song.levels->loudnessLufs))
            power += length * std::pow(10.0, song.levels->loudnessLufs / 10.0);
        seconds += length;
    }
    search.inputLoudnessLufs = power > 0.0 ? 10.0 * std::log10(power / seconds) : -HUGE_VAL;
    if (goal.targetLufs.has_value() && ! std::isfinite(search.inputLoudnessLufs))
    {
        album.error = "album: every song is silent or shorter than 0.4 s: there is no loudness to bring to a target";
        return album;
    }
    for (const auto& song : songs)
        search.inputTruePeakDb = std::max(search.inputTruePeakDb, song.levels->truePeakDb);

    juce::String passError;
    const auto choice = searchLoudness(search, [&](const LoudnessSettings& candidate) {
        std::vector<std::unique_ptr<LevelMeter>> meters;
        for (const auto& song : songs)
            meters.push_back(std::make_unique<LevelMeter>(song.numChannels, song.rate, LevelMeter::loudnessAndTruePeak));
        std::vector<juce::String> passErrors(songs.size());
        forEachInParallel(songs.size(), parallelJobs, [&](size_t i) {
            analyse(songs[i], requests[i].settings, candidate, requests[i].compensateLatency, *meters[i], {},
                    passErrors[i]);
        });
        for (size_t i = 0; i < songs.size(); ++i)
            if (passErrors[i].isNotEmpty())
                passError = problem(requests[i].input, passErrors[i]);
        LoudnessMeasurement m;
        std::vector<LevelMeter*> pointers;
        for (auto& meter : meters)
        {
            pointers.push_back(meter.get());
            m.truePeakDb = std::max(m.truePeakDb, meter->result().truePeakDb);
        }
        m.loudnessLufs = LevelMeter::jointLoudness(pointers);
        return m;
    });
    album.delivery = Delivery { goal, choice };
    if (passError.isNotEmpty() || ! choice.met)
    {
        album.error = passError.isNotEmpty() ? passError : "album: " + unmetGoal(goal, choice);
        return album;
    }

    album.albumLoudnessLufs = choice.reached.loudnessLufs;
    forEachInParallel(songs.size(), parallelJobs, [&](size_t i) {
        album.files[i] = renderSong(songs[i], requests[i], chosenSettings(requests[i].settings, *choice.settings),
                                    choice.settings->trimDb, {});
        album.files[i].delivery = album.delivery;
    });
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    for (auto& file : album.files)
        file.wallSeconds = wall;
    return album;
}
} // namespace vantor::render
