#include "Render.h"

#include "Parallel.h"

#include "AudioFiles.h"
#include "DecodedLevels.h"
#include "GraphPng.h"
#include "LevelMeter.h"
#include "LossyFiles.h"
#include "../shared/Transport.h"
#include "SafeFiles.h"
#include "StepWorkers.h"
#include "Timeline.h"

#include <chrono>
#include <functional>
#include <optional>

namespace vantor::render
{
namespace
{
constexpr int blockSize = 4096;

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
// An input, opened once. A delivery search runs the processor over it several
// times: then it is decoded once and kept in memory, unless it is too long
// for that, in which case each pass reads it again.
struct Song
{
    juce::File file;
    InputFile input;
    int numChannels = 0;
    double rate = 0.0;
    juce::int64 length = 0;
    std::vector<std::vector<float>> samples; // empty unless held in memory
    std::optional<LevelMeasurement> levels; // the input's, once read through

    // Beyond this a search reads its songs from their files on every pass.
    static constexpr juce::int64 largestInMemory = juce::int64(1) << 28; // samples of all channels: 1 GiB

    bool open(const juce::File& path, FileProblem& problem)
    {
        file = path;
        if (! openInput(file, input, problem.text))
        {
            problem.file = file;
            return false;
        }
        numChannels = (int) input.reader->numChannels;
        rate = input.reader->sampleRate;
        length = input.reader->lengthInSamples;
        return true;
    }

    bool read(juce::AudioBuffer<float>& block, int n, juce::int64 position, FileProblem& problem)
    {
        if (samples.empty())
        {
            if (! input.reader->read(&block, 0, n, position, true, true))
            {
                problem = { file, "read error at sample " + juce::String(position) };
                return false;
            }
            return ! input.format.isFloat || allFinite(block, n, position, problem);
        }
        for (int ch = 0; ch < numChannels; ++ch)
            block.copyFrom(ch, 0, samples[(size_t) ch].data() + position, n);
        return true;
    }

    // A float file can hold NaN or infinity, which no meter can measure and
    // no honest report can show: such a file is refused, as a damaged one is.
    bool allFinite(const juce::AudioBuffer<float>& block, int n, juce::int64 position, FileProblem& problem) const
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float* x = block.getReadPointer(ch);
            for (int i = 0; i < n; ++i)
                if (! std::isfinite(x[i]))
                {
                    problem = { file, "holds a sample that is not a finite number (NaN or infinity) at sample "
                                          + juce::String(position + i) };
                    return false;
                }
        }
        return true;
    }

    juce::int64 samplesToKeep() const { return length * numChannels; }

    FileProblem cannotMeasure() const
    {
        return { file, "loudness cannot be measured at " + juce::String(rate) + " Hz" };
    }

    // Reads the whole input once, measuring it, and keeping it when asked
    // and memory allows.
    bool readThrough(bool keepInMemory, FileProblem& problem)
    {
        LevelMeter meter(numChannels, rate);
        if (! meter.isValid())
        {
            problem = cannotMeasure();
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
        StepWorkers measuring(meter.steps(BlockStep::Side::input), numChannels, blockSize);
        juce::AudioBuffer<float> block(numChannels, blockSize);
        for (juce::int64 position = 0; position < length; position += blockSize)
        {
            const int n = (int) std::min<juce::int64>(blockSize, length - position);
            if (! read(block, n, position, problem) || ! measuring.push(BlockStep::Side::input, block, 0, n, problem))
                return false;
            for (size_t ch = 0; ch < kept.size(); ++ch)
                std::copy_n(block.getReadPointer((int) ch), n, kept[ch].data() + position);
        }
        if (! measuring.finish(problem))
            return false;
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

    // A delivery's share of the bar before its final render: the number of
    // analysis passes is not known ahead, so each moves the bar less.
    static Progress ofAnalysisPass(std::atomic<float>* target, int passesBefore)
    {
        const auto searched = [](int passes) { return 0.8f * (1.0f - std::pow(0.6f, (float) passes)); };
        return { target, searched(passesBefore), searched(passesBefore + 1) };
    }
    static Progress ofFinalRender(std::atomic<float>* target) { return { target, 0.8f, 1.0f }; }
};

// Every block of one pass, aligned with the input: the processor's output
// (latency compensated or not, as asked) and the raw input. A failing output
// sink says why in the pass's problem.
struct PassSinks
{
    std::function<bool(juce::AudioBuffer<float>& block, int start, int count, FileProblem& problem)> output;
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
    bool run(bool compensateLatency, const PassSinks& sinks, const Progress& progress, FileProblem& problem)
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
                if (! song.read(block, n, processed, problem))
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
            if (end > first && ! sinks.output(block, (int) (first - processed), (int) (end - first), problem))
                return false;
            processed += n;
            progress.set((float) processed / (float) (length + latency));
        }
        return true;
    }

    float parameter(const ParameterInfo& info) const
    {
        return processor.parameters.getRawParameterValue(info.id)->load();
    }

    Song& song;
    const float trimGain;
    Transport transport;
    VantorAudioProcessor processor;
    const Telemetry telemetry = processor.getTelemetry();
    TrackStatistics reduction { telemetry.gainReduction, 0, 0.0f, 0.0, {} };
    TrackStatistics boost { telemetry.lowLevelBoost, 0, 0.0f, 0.0, {} };
};

// Runs the pass with its steps on the two workers. Steps that share state
// with the pass's own thread (an editor's graph, a timeline fed from both)
// cannot go apart: such a pass runs with its sinks on its own thread.
bool runWithStepsApart(Pass& pass, bool compensateLatency, std::vector<BlockStep> steps, const Progress& progress,
                       FileProblem& problem)
{
    StepWorkers workers(std::move(steps), pass.song.numChannels, blockSize);
    PassSinks front;
    front.output = [&](juce::AudioBuffer<float>& block, int start, int count, FileProblem& failure) {
        return workers.push(BlockStep::Side::output, block, start, count, failure);
    };
    if (workers.hasSteps(BlockStep::Side::input))
        front.input = [&](const juce::AudioBuffer<float>& block, int count) {
            FileProblem seenLater; // a failed step stops the pass at its next output block
            workers.push(BlockStep::Side::input, block, 0, count, seenLater);
        };
    const bool ran = pass.run(compensateLatency, front, progress, problem);
    return workers.finish(problem) && ran;
}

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

RenderResult failedWith(const FileProblem& problem)
{
    RenderResult result;
    result.error = problem.line();
    return result;
}

// The timeline's header: the report's key figures.
Timeline::Marks timelineMarks(const RenderJob& job, const RenderOptions& options, const RenderResult& r,
                              float inputGainDb, double trimDb)
{
    auto levels = [](const char* label, const LevelMeasurement& m) {
        return juce::String(label) + " " + juce::String(m.loudnessLufs, 1) + " LUFS, "
               + juce::String(m.truePeakDb, 1) + " dBTP, LRA " + juce::String(m.loudnessRangeLu, 1) + " LU";
    };
    Timeline::Marks marks;
    marks.title = job.input.getFileName();
    marks.figures.add(levels("Input", r.input));
    marks.figures.add(levels("Output", r.output));
    marks.figures.add("Gain " + juce::String(inputGainDb, 1) + " dB, ceiling " + juce::String(r.ceilingDb, 1) + " dB"
                      + (trimDb < 0.0 ? ", trim " + juce::String(trimDb, 2) + " dB" : juce::String()));
    marks.figures.add("Largest GR " + juce::String(r.maxGainReductionDb, 1) + " dB, boost "
                      + juce::String(r.maxLowLevelBoostDb, 1) + " dB");
    marks.figures.add(juce::String(r.sampleRate, 0) + " Hz " + (r.numChannels == 1 ? "mono" : "stereo") + ", "
                      + juce::String((double) r.numSamples / r.sampleRate, 1) + " s");
    marks.ceilingDb = r.ceilingDb;
    if (options.delivery.has_value())
    {
        marks.targetLufs = options.delivery->targetLufs;
        marks.maxTruePeakDbtp = options.delivery->maxTruePeakDb;
    }
    return marks;
}

// Writes one song's output (and pictures) with the given settings and trim.
// Each step stops at the first problem and keeps it, with the file it
// concerns; the outputs replace their targets only after the last step.
class SongRender
{
public:
    SongRender(Song& s, const RenderJob& j, const RenderOptions& o)
        : song(s), job(j), options(o), inputLevels(s.numChannels, s.rate), outputLevels(s.numChannels, s.rate)
    {
    }

    RenderResult run(const ProcessorSettings& settings, double trimDb, const Progress& progress)
    {
        render(settings, trimDb, progress);
        return commit();
    }

    // All but replacing the targets: the outputs are complete temporaries, a
    // lossy one decoded and measured, so a delivery can still drop them.
    const RenderResult& render(const ProcessorSettings& settings, double trimDb, const Progress& progress)
    {
        describeInput();
        if (! (openOutputs() && process(settings, trimDb, progress) && drawPictures(trimDb) && finish()))
            result.error = problem.line();
        return result;
    }

    const RenderResult& commit()
    {
        if (result.succeeded() && ! outputs.commitAll(problem))
            result.error = problem.line();
        return result;
    }

    const DecodedLevels& decodedLevels() const { return decoded; }

private:
    Song& song;
    const RenderJob& job;
    const RenderOptions& options;
    RenderResult result;
    FileProblem problem;

    OutputFormat format;
    OutputSet outputs;
    OutputFile* audioFile = nullptr;
    OutputFile* graphFile = nullptr;
    OutputFile* timelineFile = nullptr;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::optional<SampleWriter> sampleWriter;
    LevelMeter inputLevels, outputLevels;
    std::optional<Pass> pass;
    std::optional<EditorGraph> editorGraph; // watches the pass's processor
    std::optional<Timeline> timeline;
    DecodedLevels decoded; // a lossy output's

    bool fail(const juce::File& file, const juce::String& text)
    {
        problem = { file, text };
        return false;
    }

    void describeInput()
    {
        const auto& input = song.input;
        result.numChannels = song.numChannels;
        result.sampleRate = song.rate;
        result.numSamples = song.length;
        result.inputIsLossy = isLossy(input.type);
        result.inputDescription = result.inputIsLossy ? describeLossyInput(input, song.numChannels, song.rate)
                                                      : describeAudio(formatLabel(input.type, input.isAifc),
                                                                      song.numChannels, song.rate, input.format);
    }

    // Every output is opened before the work, so an unwritable path fails
    // first.
    bool openOutputs()
    {
        juce::String error;
        if (! chooseOutputFormat(job.output, song.input.format, song.rate, song.numChannels, options.samples,
                                 options.bitrateKbps, format, error))
            return fail(job.output, error);
        result.formatNote = format.note;

        audioFile = outputs.add(job.output, problem);
        if (audioFile == nullptr)
            return false;
        const bool sameType = format.type == song.input.type;
        writer = createWriter(format, audioFile->createStream(), song.rate, song.numChannels,
                              sameType ? song.input.metadata : std::vector<MetadataChunk>(), song.input.tags, error);
        if (writer == nullptr)
            return fail(job.output, error);

        for (auto [file, target] : { std::pair { &graphFile, job.graph }, std::pair { &timelineFile, job.timeline } })
            if (target != juce::File() && (*file = outputs.add(target, problem)) == nullptr)
                return false;

        sampleWriter.emplace(*writer, options.dither);
        result.dithered = sampleWriter->isDithering();
        result.outputDescription = isLossy(format.type)
                                       ? describeEncoding(format, song.numChannels)
                                       : describeAudio(formatLabel(format.type, format.isAifc), song.numChannels,
                                                       song.rate, format.samples)
                                             + (result.dithered ? ", TPDF dither" : "");
        if (! inputLevels.isValid() || ! outputLevels.isValid())
        {
            problem = song.cannotMeasure();
            return false;
        }
        return true;
    }

    bool process(const ProcessorSettings& settings, double trimDb, const Progress& progress)
    {
        pass.emplace(song, settings, trimDb);
        if (graphFile != nullptr)
            editorGraph.emplace(pass->processor);
        if (timelineFile != nullptr)
            timeline.emplace(song.numChannels, song.rate, song.length);

        const bool sinksShareThePass = editorGraph.has_value() || timeline.has_value();
        const bool ran = sinksShareThePass ? pass->run(options.compensateLatency, sinks(), progress, problem)
                                           : runWithStepsApart(*pass, options.compensateLatency, steps(), progress, problem);
        if (! ran)
            return false;
        if (const auto unfinished = closeWriter(writer); unfinished.isNotEmpty())
            return fail(job.output, unfinished);

        result.input = song.levels.value_or(inputLevels.result());
        result.output = outputLevels.result();
        result.ceilingDb = Limiter::ceilingValuesDb[(size_t) pass->parameter(Parameters::limiterCeiling)];
        result.latencySamples = pass->processor.getLatencySamples();
        result.momentaryCrestDb = pass->telemetry.momentaryCrestDb.load();
        result.integratedCrestDb = pass->telemetry.integratedCrestDb.load();
        result.maxGainReductionDb = pass->reduction.max;
        result.meanGainReductionDb = pass->reduction.mean();
        result.maxLowLevelBoostDb = pass->boost.max;
        return true;
    }

    PassSinks sinks()
    {
        PassSinks sinks;
        sinks.output = [this](juce::AudioBuffer<float>& block, int start, int count, FileProblem& failure) {
            if (! sampleWriter->write(block, start, count))
            {
                failure = { job.output, audioFile->writeError() };
                return false;
            }
            outputLevels.add(block, start, count);
            if (timeline.has_value())
                timeline->addOutput(block, start, count);
            return true;
        };
        sinks.input = [this](const juce::AudioBuffer<float>& block, int count) {
            if (! song.levels.has_value())
                inputLevels.add(block, 0, count);
            if (timeline.has_value())
                timeline->addInput(block, 0, count);
        };
        sinks.afterBlock = [this](int n) {
            if (editorGraph.has_value())
                editorGraph->advance(n, song.rate);
            if (timeline.has_value())
                for (size_t i = 0; i < pass->reduction.fresh.size() && i < pass->boost.fresh.size(); ++i)
                    timeline->addTelemetryPoint(pass->reduction.fresh[i], pass->boost.fresh[i]);
        };
        return sinks;
    }

    // What sinks() does, as steps for the workers: the output is measured
    // as written.
    std::vector<BlockStep> steps()
    {
        std::vector<BlockStep> steps;
        if (! song.levels.has_value())
            steps = inputLevels.steps(BlockStep::Side::input);
        const int writing = (int) steps.size();
        steps.push_back({ BlockStep::Side::output, [this](juce::AudioBuffer<float>& block, int count, FileProblem& failure) {
                             if (sampleWriter->write(block, 0, count))
                                 return true;
                             failure = { job.output, audioFile->writeError() };
                             return false;
                         } });
        for (auto& step : outputLevels.steps(BlockStep::Side::output, writing))
            steps.push_back(step);
        return steps;
    }

    bool drawPictures(double trimDb)
    {
        if (editorGraph.has_value() && ! editorGraph->writePng(*graphFile->createStream()))
            return fail(job.graph, graphFile->writeError());
        if (timeline.has_value())
        {
            const auto gainDb = pass->parameter(Parameters::limiterInputGain);
            const auto image = timeline->draw(timelineMarks(job, options, result, gainDb, trimDb));
            if (! juce::PNGImageFormat().writeImageToStream(image, *timelineFile->createStream()))
                return fail(job.timeline, timelineFile->writeError());
        }
        return true;
    }

    bool finish()
    {
        if (! outputs.finishAll(problem))
            return false;
        if (const auto bad = writtenFileProblem(format, audioFile->temporaryFile()); bad.isNotEmpty())
            return fail(job.output, bad);
        return ! isLossy(format.type) || measureEncoded();
    }

    // A lossy output's figures are those of the file as decoded; the
    // encoder's input keeps its own in the encoding's.
    bool measureEncoded()
    {
        juce::String error;
        if (! measureDecoded(audioFile->temporaryFile(), decoded, error))
            return fail(job.output, "the encoded file " + error);
        result.encoding = EncodingResult { formatLabel(format.type, false), format.bitrateKbps, format.encodedRate,
                                           result.output, decoded.libebur128TruePeakDb };
        result.output = decoded.levels;
        return true;
    }
};

// One analysis pass: the processor over the song, nothing written; the output
// measured into meter.
bool analyse(Song& song, const ProcessorSettings& settings, const LoudnessSettings& chosen, bool compensateLatency,
             LevelMeter& meter, const Progress& progress, FileProblem& problem)
{
    Pass pass(song, chosenSettings(settings, chosen), chosen.trimDb);
    pass.processor.setMetersActive(false); // only the output's levels are read
    return runWithStepsApart(pass, compensateLatency, meter.steps(BlockStep::Side::output), progress, problem);
}

// A search takes a while: an output that cannot be written (a wrong format,
// a folder without write permission) fails before it, not after. The format
// the output will have is handed back.
bool checkOutputs(const RenderJob& job, const RenderOptions& options, const Song& song, OutputFormat& format,
                  FileProblem& problem)
{
    if (! chooseOutputFormat(job.output, song.input.format, song.rate, song.numChannels, options.samples,
                             options.bitrateKbps, format, problem.text))
    {
        problem.file = job.output;
        return false;
    }
    OutputSet probes;
    for (const auto& file : { job.output, job.graph, job.timeline })
        if (file != juce::File() && probes.add(file, problem) == nullptr)
            return false;
    return true;
}

// A song's own loudness and true peak start the search.
LoudnessGoal songGoal(const Song& song, const RenderJob& job, const RenderOptions& options, const OutputFormat& format)
{
    const auto& goal = *options.delivery;
    auto search = loudnessGoal(goal, job.settingsWithin(options), truePeakMargin(format, goal.maxTruePeakDb));
    search.inputLoudnessLufs = song.levels->loudnessLufs;
    search.inputTruePeakDb = song.levels->truePeakDb;
    return search;
}

// A refused delivery still reports the input's levels and what the search
// found.
RenderResult refused(const Song& song, const FileProblem& problem, std::optional<LoudnessChoice> choice = {})
{
    auto result = failedWith(problem);
    result.input = *song.levels;
    result.delivery = choice;
    return result;
}

// Why a lossy delivery's search, tightened for what the encoder did, found
// nothing: out of reach once the encoder's overshoot is allowed for, or the
// encoder moved the loudness so that no setting lands within the tolerance.
// The best figure is the search's, moved by the loudness the encoder shifted.
juce::String unmetEncodedGoal(const DeliveryGoal& goal, const LoudnessGoal& search, LoudnessChoice& choice)
{
    const double shift = goal.targetLufs.has_value() ? *goal.targetLufs - *search.targetLufs : 0.0;
    if (choice.settings.has_value())
        choice.reached.loudnessLufs += shift;
    if (goal.targetLufs.has_value() && choice.settings.has_value()
        && choice.reached.loudnessLufs >= *goal.targetLufs - loudnessTolerance)
        return "no setting lands within " + juce::String(loudnessTolerance, 1) + " LU of "
               + juce::String(*goal.targetLufs, 1) + " LUFS as decoded (the encoder moves the loudness by "
               + juce::String(shift, 2) + " LU)";
    juce::StringArray allowances;
    if (search.truePeakMargin > 0.0)
        allowances.add(juce::String(search.truePeakMargin, 2) + " dB for the encoder's true-peak overshoot");
    if (std::abs(shift) >= 0.005)
        allowances.add(juce::String(shift, 2) + " LU for its loudness shift");
    return unmetGoal(goal, choice) + " as decoded"
           + (allowances.isEmpty() ? juce::String() : ", allowing " + allowances.joinIntoString(" and "));
}

// A lossy delivery is judged as decoded: each try searches the unencoded
// audio, encodes, decodes and measures; a miss tightens the search
// (tightenAfterDecoding) and encodes again. The file written is the file
// measured; when no try meets the goal nothing is written.
RenderResult deliverEncoded(Song& song, const RenderJob& job, const RenderOptions& options, LoudnessGoal search,
                            const LoudnessPass& pass, std::atomic<float>* progress, FileProblem& problem)
{
    const auto& goal = *options.delivery;
    const auto settings = job.settingsWithin(options);
    RememberedPasses passes(pass);
    std::optional<LoudnessChoice> best; // the loudest try within the limit as decoded
    for (int attempt = 0; attempt < encodedTries; ++attempt)
    {
        auto choice = searchLoudness(search, std::ref(passes));
        choice.passes = passes.count();
        if (problem.text.isNotEmpty())
            return refused(song, problem, choice);
        if (! choice.met)
        {
            const auto why = unmetEncodedGoal(goal, search, choice);
            return refused(song, { job.input, why }, choice);
        }

        SongRender render(song, job, options);
        const auto& result = render.render(chosenSettings(settings, *choice.settings), choice.settings->trimDb,
                                           Progress::ofFinalRender(progress));
        if (! result.succeeded())
            return result;
        const auto& decoded = render.decodedLevels();
        auto asDecoded = choice;
        asDecoded.reached = { decoded.levels.loudnessLufs, decoded.truePeakDb() };
        if (metAsDecoded(goal, asDecoded.reached))
        {
            auto written = render.commit();
            written.delivery = asDecoded;
            return written;
        }
        if (asDecoded.reached.truePeakDb <= goal.maxTruePeakDb
            && (! best.has_value() || asDecoded.reached.loudnessLufs > best->reached.loudnessLufs))
            best = asDecoded;
        tightenAfterDecoding(goal, choice.reached, asDecoded.reached, search);
    }
    auto last = best.value_or(LoudnessChoice {});
    last.met = false;
    last.passes = passes.count();
    return refused(song, { job.input, unmetGoal(goal, last) + " as decoded, after " + juce::String(encodedTries) + " encodes" },
                   last);
}

RenderResult deliver(Song& song, const RenderJob& job, const RenderOptions& options, std::atomic<float>* progress)
{
    const auto& goal = *options.delivery;
    OutputFormat format;
    FileProblem problem;
    if (! checkOutputs(job, options, song, format, problem)
        || ! song.readThrough(song.samplesToKeep() <= Song::largestInMemory, problem))
        return failedWith(problem);
    if (goal.targetLufs.has_value() && ! std::isfinite(song.levels->loudnessLufs))
        return refused(song, { job.input, unmeasurable(song) });

    const auto settings = job.settingsWithin(options);
    int passesMade = 0;
    const LoudnessPass pass = [&](const LoudnessSettings& candidate) {
        LevelMeter meter(song.numChannels, song.rate, LevelMeter::Measures::loudnessAndTruePeak);
        if (! analyse(song, settings, candidate, options.compensateLatency, meter,
                      Progress::ofAnalysisPass(progress, passesMade++), problem))
            return LoudnessMeasurement {};
        const auto m = meter.result();
        return LoudnessMeasurement { m.loudnessLufs, m.truePeakDb };
    };
    if (isLossy(format.type))
        return deliverEncoded(song, job, options, songGoal(song, job, options, format), pass, progress, problem);
    const auto choice = searchLoudness(songGoal(song, job, options, format), pass);
    if (problem.text.isNotEmpty())
        return refused(song, problem, choice);
    if (! choice.met)
        return refused(song, { job.input, unmetGoal(goal, choice) }, choice);

    auto result = SongRender(song, job, options)
                      .run(chosenSettings(settings, *choice.settings), choice.settings->trimDb,
                           Progress::ofFinalRender(progress));
    result.delivery = choice;
    return result;
}

// Every song of an album opened, checked and read once; the album fails as a
// whole if one cannot be, so no song is delivered at a level chosen without
// it. The songs held in memory share one budget; the rest are read again on
// every pass.
bool openAlbum(const std::vector<RenderJob>& jobs, const RenderOptions& options, int parallelJobs,
               std::vector<Song>& songs, std::vector<OutputFormat>& formats, AlbumResult& album)
{
    std::vector<FileProblem> problems(jobs.size());
    forEachInParallel(songs.size(), parallelJobs, [&](size_t i) {
        if (songs[i].open(jobs[i].input, problems[i]))
            checkOutputs(jobs[i], options, songs[i], formats[i], problems[i]);
    });
    std::vector<bool> keep(songs.size());
    juce::int64 kept = 0;
    for (size_t i = 0; i < songs.size(); ++i)
        if (problems[i].text.isEmpty() && kept + songs[i].samplesToKeep() <= Song::largestInMemory)
        {
            keep[i] = true;
            kept += songs[i].samplesToKeep();
        }
    forEachInParallel(songs.size(), parallelJobs, [&](size_t i) {
        if (problems[i].text.isEmpty())
            songs[i].readThrough(keep[i], problems[i]);
    });
    for (size_t i = 0; i < songs.size(); ++i)
        if (problems[i].text.isNotEmpty())
        {
            album.files[i].error = problems[i].line();
            album.error = "album: not delivered, " + displayPath(jobs[i].input) + " cannot be rendered";
        }
    return album.error.isEmpty();
}

// The album's goal, with its first guess: the songs' loudness as a mean power
// over their length. An album's songs share the run's settings.
LoudnessGoal albumGoal(const std::vector<Song>& songs, const std::vector<OutputFormat>& formats,
                       const RenderOptions& options)
{
    const auto& goal = *options.delivery;
    double margin = 0.0;
    for (const auto& format : formats)
        margin = std::max(margin, truePeakMargin(format, goal.maxTruePeakDb));
    auto search = loudnessGoal(goal, options.settings, margin);

    double power = 0.0, seconds = 0.0;
    for (const auto& song : songs)
    {
        const double length = (double) song.length / song.rate;
        if (std::isfinite(song.levels->loudnessLufs))
            power += length * std::pow(10.0, song.levels->loudnessLufs / 10.0);
        seconds += length;
        search.inputTruePeakDb = std::max(search.inputTruePeakDb, song.levels->truePeakDb);
    }
    search.inputLoudnessLufs = power > 0.0 ? 10.0 * std::log10(power / seconds) : -HUGE_VAL;
    return search;
}

// One analysis pass over every song at once: their joint loudness and the
// loudest true peak among them.
LoudnessMeasurement analyseAlbum(std::vector<Song>& songs, const std::vector<RenderJob>& jobs,
                                 const RenderOptions& options, int parallelJobs, const LoudnessSettings& candidate,
                                 const std::function<Progress(size_t)>& progressOf, FileProblem& problem)
{
    std::vector<std::unique_ptr<LevelMeter>> meters;
    for (const auto& song : songs)
        meters.push_back(std::make_unique<LevelMeter>(song.numChannels, song.rate, LevelMeter::Measures::loudnessAndTruePeak));
    std::vector<FileProblem> problems(songs.size());
    forEachInParallel(songs.size(), parallelJobs, [&](size_t i) {
        analyse(songs[i], jobs[i].settingsWithin(options), candidate, options.compensateLatency, *meters[i],
                progressOf(i), problems[i]);
    });
    for (const auto& p : problems)
        if (p.text.isNotEmpty())
            problem = p;
    LoudnessMeasurement m;
    std::vector<const LevelMeter*> pointers;
    for (auto& meter : meters)
    {
        pointers.push_back(meter.get());
        m.truePeakDb = std::max(m.truePeakDb, meter->result().truePeakDb);
    }
    m.loudnessLufs = LevelMeter::jointLoudness(pointers);
    return m;
}
// An album with lossy outputs is judged as decoded, as a song is: every song
// rendered and encoded with the one setting, the loudest true peak and (when
// every song is lossy) the joint loudness read from the decoded files, and
// only then is any song written.
void deliverEncodedAlbum(std::vector<Song>& songs, const std::vector<RenderJob>& jobs, const RenderOptions& options,
                         int parallelJobs, LoudnessGoal search, const LoudnessPass& pass,
                         const std::function<Progress(size_t)>& progressOf, FileProblem& passProblem, AlbumResult& album)
{
    const auto& goal = *options.delivery;
    RememberedPasses passes(pass);
    LoudnessChoice best;
    for (int attempt = 0; attempt < encodedTries; ++attempt)
    {
        auto choice = searchLoudness(search, std::ref(passes));
        choice.passes = passes.count();
        if (passProblem.text.isNotEmpty() || ! choice.met)
        {
            album.error = passProblem.text.isNotEmpty() ? passProblem.line()
                                                        : "album: " + unmetEncodedGoal(goal, search, choice);
            album.delivery = choice;
            return;
        }
        album.delivery = choice;

        std::vector<std::unique_ptr<SongRender>> renders(songs.size());
        forEachInParallel(songs.size(), parallelJobs, [&](size_t i) {
            renders[i] = std::make_unique<SongRender>(songs[i], jobs[i], options);
            album.files[i] = renders[i]->render(chosenSettings(jobs[i].settingsWithin(options), *choice.settings),
                                                choice.settings->trimDb, progressOf(i));
        });
        auto asDecoded = choice;
        asDecoded.reached.truePeakDb = -HUGE_VAL;
        std::vector<const DecodedLevels*> decoded;
        for (size_t i = 0; i < songs.size(); ++i)
        {
            const auto& file = album.files[i];
            if (! file.succeeded())
            {
                album.error = "album: not delivered, " + displayPath(jobs[i].input) + " cannot be rendered";
                return;
            }
            const bool encoded = file.encoding.has_value();
            if (encoded)
                decoded.push_back(&renders[i]->decodedLevels());
            asDecoded.reached.truePeakDb = std::max(asDecoded.reached.truePeakDb,
                                                    encoded ? renders[i]->decodedLevels().truePeakDb() : file.output.truePeakDb);
        }
        if (decoded.size() == songs.size())
            asDecoded.reached.loudnessLufs = jointLoudness(decoded);
        if (metAsDecoded(goal, asDecoded.reached))
        {
            album.delivery = asDecoded;
            album.albumLoudnessLufs = asDecoded.reached.loudnessLufs;
            for (size_t i = 0; i < songs.size(); ++i)
            {
                album.files[i] = renders[i]->commit();
                album.files[i].delivery = asDecoded;
                if (! album.files[i].succeeded())
                    album.error = "album: not delivered whole, " + displayPath(jobs[i].input) + " could not be written";
            }
            return;
        }
        if (asDecoded.reached.truePeakDb <= goal.maxTruePeakDb
            && (! best.settings.has_value() || asDecoded.reached.loudnessLufs > best.reached.loudnessLufs))
            best = asDecoded;
        tightenAfterDecoding(goal, choice.reached, asDecoded.reached, search);
    }
    best.met = false;
    best.passes = passes.count();
    album.delivery = best;
    album.error = "album: " + unmetGoal(goal, best) + " as decoded, after " + juce::String(encodedTries) + " encodes";
}
} // namespace

ProcessorSettings chosenSettings(const ProcessorSettings& base, const LoudnessSettings& chosen)
{
    auto settings = base;
    settings.values.push_back({ Parameters::limiterInputGain.id, (float) chosen.inputGainDb });
    settings.values.push_back({ Parameters::limiterCeiling.id, (float) chosen.ceilingIndex });
    return settings;
}

RenderResult renderFile(const RenderJob& job, const RenderOptions& options, std::atomic<float>* progress)
{
    const auto started = std::chrono::steady_clock::now();
    Song song;
    FileProblem problem;
    auto result = ! song.open(job.input, problem)  ? failedWith(problem)
                  : options.delivery.has_value() ? deliver(song, job, options, progress)
                                                 : SongRender(song, job, options).run(job.settingsWithin(options), 0.0, { progress });
    result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

AlbumResult renderAlbum(const std::vector<RenderJob>& jobs, const RenderOptions& options, int parallelJobs,
                        std::atomic<float>* progress)
{
    const auto started = std::chrono::steady_clock::now();
    AlbumResult album;
    album.files.resize(jobs.size());
    std::vector<Song> songs(jobs.size());
    std::vector<OutputFormat> formats(jobs.size());
    if (jobs.empty() || ! openAlbum(jobs, options, parallelJobs, songs, formats, album))
        return album;

    const auto& goal = *options.delivery;
    const auto search = albumGoal(songs, formats, options);
    if (goal.targetLufs.has_value() && ! std::isfinite(search.inputLoudnessLufs))
    {
        album.error = "album: every song is silent or shorter than 0.4 s: there is no loudness to bring to a target";
        return album;
    }

    auto songProgress = [progress](size_t i) { return progress != nullptr ? progress + i : nullptr; };
    FileProblem passProblem;
    int passesMade = 0;
    const LoudnessPass pass = [&](const LoudnessSettings& candidate) {
        const int before = passesMade++;
        return analyseAlbum(songs, jobs, options, parallelJobs, candidate,
                            [&](size_t i) { return Progress::ofAnalysisPass(songProgress(i), before); }, passProblem);
    };
    if (std::any_of(formats.begin(), formats.end(), [](const auto& f) { return isLossy(f.type); }))
    {
        deliverEncodedAlbum(songs, jobs, options, parallelJobs, search, pass,
                            [&](size_t i) { return Progress::ofFinalRender(songProgress(i)); }, passProblem, album);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        for (auto& file : album.files)
            file.wallSeconds = wall;
        return album;
    }
    const auto choice = searchLoudness(search, pass);
    album.delivery = choice;
    if (passProblem.text.isNotEmpty() || ! choice.met)
    {
        album.error = passProblem.text.isNotEmpty() ? passProblem.line() : "album: " + unmetGoal(goal, choice);
        return album;
    }

    album.albumLoudnessLufs = choice.reached.loudnessLufs;
    forEachInParallel(songs.size(), parallelJobs, [&](size_t i) {
        album.files[i] = SongRender(songs[i], jobs[i], options)
                             .run(chosenSettings(jobs[i].settingsWithin(options), *choice.settings),
                                  choice.settings->trimDb, Progress::ofFinalRender(songProgress(i)));
        album.files[i].delivery = choice;
    });
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    for (auto& file : album.files)
        file.wallSeconds = wall;
    return album;
}
} // namespace vantor::render
