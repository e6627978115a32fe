#include "RenderCommand.h"

#include "AudioFiles.h"
#include "DemoClip.h"
#include "Report.h"
#include "SafeFiles.h"

#include <chrono>
#include <iostream>
#include <iterator>
#include <limits>
#include <tuple>
#include <filesystem>
#include <algorithm>
#include <thread>

namespace vantor::render
{
namespace
{
struct CommandLine
{
    juce::StringArray inputs;
    juce::StringArray settings;
    juce::String output, preset, savePreset, graph, timeline, makeDemo, manifest;
    std::optional<SampleFormat> samples;
    std::optional<double> targetLufs, maxTruePeakDb;
    bool album = false;
    int manifestFirstLine = 1, manifestLastLine = std::numeric_limits<int>::max();
    int jobs = 0;
    bool dither = true;
    bool compensateLatency = true;
    bool json = false;
    bool listParameters = false;
    bool help = false;
};

bool parseCommandLine(const juce::StringArray& args, CommandLine& cl, juce::String& error)
{
    bool optionsEnded = false;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto arg = args[i];
        if (optionsEnded || ! arg.startsWith("-") || arg == "-")
        {
            cl.inputs.add(arg);
            continue;
        }
        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }

        const bool hasInlineValue = arg.startsWith("--") && arg.containsChar('=');
        const auto name = hasInlineValue ? arg.upToFirstOccurrenceOf("=", false, false) : arg;
        auto takeValue = [&](juce::String& target) {
            if (hasInlineValue)
                target = arg.fromFirstOccurrenceOf("=", false, false);
            else if (i + 1 < args.size())
                target = args[++i];
            else
                error = name + ": needs a value";
            return error.isEmpty();
        };
        auto setFlag = [&](bool& flag, bool value) {
            if (hasInlineValue)
                error = name + ": takes no value";
            flag = value;
            return error.isEmpty();
        };

        juce::String value;
        bool ok = true;
        if (name == "-o" || name == "--output")
            ok = takeValue(cl.output);
        else if (name == "-s" || name == "--set")
            ok = takeValue(value) && (cl.settings.add(value), true);
        else if (name == "-p" || name == "--preset")
            ok = takeValue(cl.preset);
        else if (name == "--save-preset")
            ok = takeValue(cl.savePreset);
        else if (name == "--graph")
            ok = takeValue(cl.graph);
        else if (name == "--timeline")
            ok = takeValue(cl.timeline);
        else if (name == "--manifest")
            ok = takeValue(cl.manifest);
        else if (name == "--manifest-lines")
        {
            // FROM-TO, FROM- or -TO: the lines of the manifest this run takes.
            ok = takeValue(value);
            const auto from = value.upToFirstOccurrenceOf("-", false, false).trim();
            const auto to = value.fromFirstOccurrenceOf("-", false, false).trim();
            const bool valid = value.containsChar('-') && from.containsOnly("0123456789") && to.containsOnly("0123456789")
                               && (from.isNotEmpty() || to.isNotEmpty()) && from.length() < 10 && to.length() < 10;
            if (valid)
            {
                cl.manifestFirstLine = from.isEmpty() ? 1 : from.getIntValue();
                cl.manifestLastLine = to.isEmpty() ? std::numeric_limits<int>::max() : to.getIntValue();
            }
            if (ok && (! valid || cl.manifestFirstLine < 1 || cl.manifestLastLine < cl.manifestFirstLine))
            {
                error = name + ": '" + value + "' is not a range of lines like 1001-2000";
                ok = false;
            }
        }
        else if (name == "--target-lufs" || name == "--max-true-peak")
        {
            const bool isTarget = name == "--target-lufs";
            const char* unit = isTarget ? "LUFS" : "dBTP";
            const double lowest = isTarget ? -70.0 : -20.0, highest = isTarget ? 0.0 : 3.0;
            ok = takeValue(value);
            const auto number = value.trim().trimCharactersAtEnd(" ").upToFirstOccurrenceOf(" ", false, false);
            const auto givenUnit = value.trim().fromFirstOccurrenceOf(" ", false, false).trim();
            const bool valid = number.isNotEmpty() && number.containsOnly("+-.0123456789")
                               && (givenUnit.isEmpty() || givenUnit.equalsIgnoreCase(unit));
            const double db = number.getDoubleValue();
            if (ok && (! valid || db < lowest || db > highest))
            {
                error = name + ": '" + value + "' is not a level from " + juce::String(lowest, 0) + " to "
                        + juce::String(highest, 0) + " " + unit;
                ok = false;
            }
            (isTarget ? cl.targetLufs : cl.maxTruePeakDb) = db;
        }
        else if (name == "--album")
            ok = setFlag(cl.album, true);
        else if (name == "--make-demo")
            ok = takeValue(cl.makeDemo);
        else if (name == "-b" || name == "--bit-depth")
        {
            // 32 alone means float, as it always has.
            const std::pair<const char*, SampleFormat> depths[] = {
                { "16", { 16, 16, false } }, { "24", { 24, 24, false } }, { "32", { 32, 32, true } },
                { "32f", { 32, 32, true } }, { "32i", { 32, 32, false } },
            };
            ok = takeValue(value);
            for (const auto& [text, format] : depths)
                if (value.equalsIgnoreCase(text))
                    cl.samples = format;
            if (ok && ! cl.samples.has_value())
            {
                error = name + ": '" + value + "' is not 16, 24, 32i (integer) or 32f (float; also 32)";
                ok = false;
            }
        }
        else if (name == "-j" || name == "--jobs")
        {
            ok = takeValue(value);
            cl.jobs = value.getIntValue();
            if (ok && (! value.containsOnly("0123456789") || cl.jobs < 1))
            {
                error = name + ": '" + value + "' is not a number of parallel files";
                ok = false;
            }
        }
        else if (name == "--no-dither")
            ok = setFlag(cl.dither, false);
        else if (name == "--no-latency-compensation")
            ok = setFlag(cl.compensateLatency, false);
        else if (name == "--json")
            ok = setFlag(cl.json, true);
        else if (name == "--list-parameters")
            ok = setFlag(cl.listParameters, true);
        else if (name == "-h" || name == "--help")
            ok = setFlag(cl.help, true);
        else
        {
            error = name + ": unknown option (vantor-render --help lists them)";
            ok = false;
        }
        if (! ok)
            return false;
    }
    return true;
}

struct Job
{
    RenderRequest request;
    juce::String planError; // a render that must not start
    juce::StringArray ownSettings; // a manifest line's NAME=VALUE texts
};

// What a job is before it is planned: from the command line (an input) or a
// manifest line (an input, its output and its own settings).
struct JobEntry
{
    juce::String input, output;
    std::vector<ParameterValue> values;
    juce::StringArray texts; // the values as written
};

// Every output of the run is known before anything is written: none may be a
// file the run reads (any input, the preset) or another job's output, by the
// identity of the file, whatever the spelling of its path.
bool planJobs(const CommandLine& cl, const std::vector<JobEntry>& entries, const ProcessorSettings& settings,
              std::vector<Job>& jobs, juce::String& error)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto output = cl.output.isEmpty() ? juce::File() : cwd.getChildFile(cl.output);
    const bool toFolder = cl.output.isNotEmpty()
                          && (entries.size() > 1 || cl.output.endsWithChar('/') || output.isDirectory());
    const auto timeline = cl.timeline.isEmpty() ? juce::File() : cwd.getChildFile(cl.timeline);
    const bool timelinesToFolder = cl.timeline.isNotEmpty()
                                   && (entries.size() > 1 || cl.timeline.endsWithChar('/') || timeline.isDirectory());

    for (const auto& [wanted, folder, name] : { std::tuple { toFolder, output, cl.output },
                                                std::tuple { timelinesToFolder, timeline, cl.timeline } })
    {
        if (! wanted || folder.isDirectory())
            continue;
        const auto created = folder.createDirectory();
        if (created.failed())
        {
            error = name + ": cannot create the output folder (" + created.getErrorMessage() + ")";
            return false;
        }
    }
    if (cl.output.isNotEmpty() && ! toFolder && ! fileTypeForName(output).has_value())
    {
        error = cl.output + ": not a " + knownExtensions() + " name (end a folder name with /)";
        return false;
    }
    for (const auto& entry : entries)
        if (entry.output.isNotEmpty() && ! fileTypeForName(cwd.getChildFile(entry.output)).has_value())
        {
            error = entry.output + ": not a " + knownExtensions() + " name";
            return false;
        }

    const auto preset = cl.preset.isEmpty() ? juce::File() : cwd.getChildFile(cl.preset);
    const auto graph = cl.graph.isEmpty() ? juce::File() : cwd.getChildFile(cl.graph);

    std::vector<FileIdentity> inputs;
    for (const auto& entry : entries)
        inputs.push_back(identityOf(cwd.getChildFile(entry.input)));
    const auto presetId = cl.preset.isEmpty() ? FileIdentity() : identityOf(preset);
    std::vector<std::pair<FileIdentity, size_t>> outputs; // every file a job writes, with its job

    std::optional<DeliveryGoal> delivery;
    if (cl.targetLufs.has_value() || cl.maxTruePeakDb.has_value())
        delivery = DeliveryGoal { cl.targetLufs, cl.maxTruePeakDb.value_or(-1.0) };

    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto input = cwd.getChildFile(entries[i].input);
        const auto target = entries[i].output.isNotEmpty() ? cwd.getChildFile(entries[i].output)
                            : toFolder                   ? output.getChildFile(input.getFileName())
                            : cl.output.isNotEmpty()
                                ? output
                                : input.getSiblingFile(input.getFileNameWithoutExtension() + "-vantor" + input.getFileExtension());
        const auto picture = timelinesToFolder ? timeline.getChildFile(input.getFileNameWithoutExtension() + ".png")
                                               : timeline;
        auto jobSettings = settings;
        jobSettings.values.insert(jobSettings.values.end(), entries[i].values.begin(), entries[i].values.end());
        // Built in one go: assigning an empty juce::MemoryBlock (no preset)
        // hands memcpy a null pointer, which the sanitiser build rejects.
        Job job { { input, target, graph, picture, std::move(jobSettings), cl.compensateLatency, cl.samples,
                    cl.dither, delivery },
                  {},
                  entries[i].texts };

        // A manifest lays out a catalogue's folders as it names them.
        if (entries[i].output.isNotEmpty() && ! target.getParentDirectory().isDirectory())
            if (const auto made = target.getParentDirectory().createDirectory(); made.failed())
                job.planError = displayPath(target) + ": cannot create its folder (" + made.getErrorMessage() + ")";

        std::vector<std::pair<juce::File, FileIdentity>> written { { target, identityOf(target) } };
        if (picture != juce::File())
            written.push_back({ picture, identityOf(picture) });
        for (const auto& [file, id] : written)
        {
            const auto where = displayPath(file) + ": ";
            for (size_t k = 0; k < inputs.size() && job.planError.isEmpty(); ++k)
                if (inputs[k] == id)
                    job.planError = k == i ? where + "is the input file itself; choose another output"
                                           : where + "is an input of this run (" + entries[k].input
                                                 + "); choose another output";
            if (job.planError.isEmpty() && cl.preset.isNotEmpty() && presetId == id)
                job.planError = where + "is the preset file; choose another output";
            for (const auto& [other, owner] : outputs)
                if (other == id && job.planError.isEmpty())
                    job.planError = where + "is already the output of " + displayPath(jobs[owner].request.input);
        }
        for (const auto& entry : written)
            outputs.push_back({ entry.second, i });
        jobs.push_back(std::move(job));
    }

    if (graph != juce::File())
    {
        const auto id = identityOf(graph);
        const bool clash = std::find(inputs.begin(), inputs.end(), id) != inputs.end()
                           || std::any_of(outputs.begin(), outputs.end(), [&](const auto& o) { return o.first == id; })
                           || (cl.preset.isNotEmpty() && presetId == id);
        if (clash)
        {
            error = cl.graph + ": --graph would overwrite a file of this run";
            return false;
        }
    }
    return true;
}

// A manifest line's fields, split as a shell would split them: by blanks,
// with '...' and "..." quoting and \ escaping, so paths and settings with
// spaces can be written as on the command line.
bool splitManifestLine(const juce::String& line, juce::StringArray& fields, juce::String& error)
{
    juce::String field;
    bool inField = false;
    juce::juce_wchar quote = 0;
    for (auto p = line.getCharPointer(); ! p.isEmpty(); ++p)
    {
        auto c = *p;
        if (quote == 0 && (c == ' ' || c == '\t' || c == '\r'))
        {
            if (inField)
                fields.add(field);
            field.clear();
            inField = false;
            continue;
        }
        inField = true;
        if (c == quote)
            quote = 0;
        else if (quote == 0 && (c == '"' || c == '\''))
            quote = c;
        else if (c == '\\' && quote != '\'' && ! (p + 1).isEmpty())
            field += *++p;
        else
            field += c;
    }
    if (quote != 0)
    {
        error = "unclosed quote";
        return false;
    }
    if (inField)
        fields.add(field);
    return true;
}

// One job per line: input, output, then NAME=VALUE settings as --set takes
// them; blank lines and lines starting with # are skipped. lines limits the
// jobs to a range of line numbers (from 1, both included).
bool readManifest(const CommandLine& cl, VantorAudioProcessor& processor, std::vector<JobEntry>& entries,
                  juce::String& error)
{
    juce::String text;
    const bool fromInput = cl.manifest == "-";
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(cl.manifest);
    if (fromInput)
    {
        std::string all((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        text = juce::String::fromUTF8(all.data(), (int) all.size());
    }
    else
    {
        error = unreadableFileProblem(file, "a manifest");
        if (error.isNotEmpty())
        {
            error = cl.manifest + ": " + error;
            return false;
        }
        juce::FileInputStream in(file);
        if (in.failedToOpen())
        {
            error = cl.manifest + ": cannot be read (" + in.getStatus().getErrorMessage() + ")";
            return false;
        }
        text = in.readString();
    }

    const auto lines = juce::StringArray::fromLines(text);
    for (int i = 0; i < lines.size(); ++i)
    {
        const int number = i + 1;
        const auto where = (fromInput ? juce::String("manifest") : cl.manifest) + ":" + juce::String(number) + ": ";
        const auto line = lines[i].trim();
        if (line.isEmpty() || line.startsWithChar('#'))
            continue;
        if (number < cl.manifestFirstLine || number > cl.manifestLastLine)
            continue;
        juce::StringArray fields;
        if (! splitManifestLine(line, fields, error))
        {
            error = where + error;
            return false;
        }
        if (fields.size() < 2)
        {
            error = where + "expected INPUT OUTPUT [NAME=VALUE ...]";
            return false;
        }
        JobEntry entry { fields[0], fields[1], {}, {} };
        for (int f = 2; f < fields.size(); ++f)
        {
            ParameterValue value;
            if (! parseParameterSetting(processor, fields[f], value, error))
            {
                error = where + "'" + fields[f] + "': " + error;
                return false;
            }
            entry.values.push_back(value);
            entry.texts.add(fields[f]);
        }
        entries.push_back(std::move(entry));
    }
    return true;
}

// The preset is written last and may replace the preset that was read, but
// no other file of the run.
juce::String savePresetClash(const juce::File& file, const std::vector<Job>& jobs)
{
    const auto id = identityOf(file);
    for (const auto& job : jobs)
        if (identityOf(job.request.input) == id || identityOf(job.request.output) == id
            || (job.request.graph != juce::File() && identityOf(job.request.graph) == id)
            || (job.request.timeline != juce::File() && identityOf(job.request.timeline) == id))
            return displayPath(file) + ": --save-preset would overwrite a file of this run";
    return {};
}

// Drawn on a terminal only, and only once the work has taken half a second.
class ProgressBar
{
public:
    ProgressBar(std::ostream& stream, bool enabled) : err(stream), enabled(enabled) {}

    void show(float fraction, int filesDone, int files)
    {
        if (! enabled || std::chrono::steady_clock::now() - started < std::chrono::milliseconds(500))
            return;
        const int width = 30;
        const int filled = juce::jlimit(0, width, (int) (fraction * width));
        juce::String line = "\r[" + juce::String::repeatedString("#", filled)
                            + juce::String::repeatedString("-", width - filled) + "] "
                            + juce::String(juce::roundToInt(fraction * 100.0f)).paddedLeft(' ', 3) + "%";
        if (files > 1)
            line << "  " << filesDone << "/" << files << " files";
        if (line != lastLine)
        {
            err << line;
            err.flush();
            lastLine = line;
        }
    }

    void clear()
    {
        if (lastLine.isNotEmpty())
            err << "\r\033[K";
        err.flush();
    }

private:
    std::ostream& err;
    bool enabled;
    juce::String lastLine;
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// Files processed at once: as many as asked, or one per core. Beyond a few
// dozen nothing is gained, and every open output takes one of the interrupt
// handler's fixed slots.
int filesAtOnce(int requested)
{
    constexpr int mostAtOnce = 64;
    const int hardware = (int) std::max(1u, std::thread::hardware_concurrency());
    return std::min(requested > 0 ? requested : hardware, mostAtOnce);
}

std::vector<RenderResult> runJobs(const std::vector<Job>& jobs, int parallelJobs, ProgressBar& bar)
{
    const size_t count = jobs.size();
    std::vector<RenderResult> results(count);
    const auto progress = std::make_unique<std::atomic<float>[]>(count);
    std::atomic<size_t> next { 0 };
    std::atomic<int> finished { 0 };

    // Every file gets its own processor inside renderFile.
    auto work = [&] {
        for (size_t i = next++; i < count; i = next++)
        {
            if (jobs[i].planError.isEmpty())
                results[i] = renderFile(jobs[i].request, &progress[i]);
            else
                results[i].error = jobs[i].planError;
            progress[i] = 1.0f;
            ++finished;
        }
    };

    auto showProgress = [&] {
        while (finished < (int) count)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            float sum = 0.0f;
            for (size_t i = 0; i < count; ++i)
                sum += progress[i];
            bar.show(sum / (float) count, finished, (int) count);
        }
    };

    // A graph is drawn by the plug-in's editor, which belongs on JUCE's
    // message thread (this one): such a render runs here and the progress
    // bar moves to a thread of its own.
    const bool drawsEditor = std::any_of(jobs.begin(), jobs.end(),
                                         [](const Job& job) { return job.request.graph != juce::File(); });
    if (drawsEditor)
    {
        std::thread progressThread(showProgress);
        work();
        progressThread.join();
    }
    else
    {
        const int threads = std::min((int) count, filesAtOnce(parallelJobs));
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back(work);
        showProgress();
        for (auto& t : pool)
            t.join();
    }
    bar.clear();
    return results;
}

bool savePreset(VantorAudioProcessor& configured, const juce::File& file, juce::String& error)
{
    juce::MemoryBlock block;
    configured.getStateInformation(block);
    OutputFile output(file);
    if (output.open(error))
    {
        output.createStream()->write(block.getData(), block.getSize());
        if (output.commit(error))
            return true;
    }
    error = displayPath(file) + ": " + error;
    return false;
}

juce::var jsonReport(VantorAudioProcessor& configured, const juce::Array<juce::var>& files)
{
    auto* report = new juce::DynamicObject();
    report->setProperty("settings", jsonSettings(configured));
    report->setProperty("files", files);
    return juce::var(report);
}

// One line each, whatever a file name holds: control characters are escaped.
void complain(std::ostream& err, const juce::String& line)
{
    juce::String text;
    for (auto c : line)
        text << (c < 0x20 || c == 0x7f ? "\\x" + juce::String::toHexString((int) c).paddedLeft('0', 2)
                                       : juce::String::charToString(c));
    err << "vantor-render: " << text << "\n";
}
} // namespace

juce::String usageText()
{
    return R"(Usage: vantor-render [options] INPUT...
Runs the Vantor processor over WAV, AIFF, AIFF-C or FLAC files (mono or
stereo) and reports levels, loudness, crest factor, gain reduction and speed.

  -o, --output PATH         output file for one input, or a folder (created if
                            needed) for several; default NAME-vantor.EXT beside
                            each input. The extension picks WAV, AIFF(-C) or
                            FLAC. Outputs appear only complete; an existing
                            one is replaced in one step.
  -s, --set NAME=VALUE      set a parameter by ID or display name, in its units
                            or as a choice text: "Limiter Ceiling=-0.2 dB",
                            "LIMITER_RELEASE=50 ms", "Limiter Mode=Soft Clip"
  -p, --preset FILE         start from a plug-in state block (before --set)
      --save-preset FILE    write the resulting settings as a state block (with
                            a delivery: the settings it chose)
  -b, --bit-depth 16|24|32i|32f
                            output samples: 16 or 24-bit integer, 32-bit
                            integer or float (32 alone is float); default:
                            the input's, or the nearest the output can hold
      --no-dither           round instead of TPDF dither for integer output
      --no-latency-compensation
                            keep the lookahead delay at the start of the output
      --graph FILE.png      picture of the last six seconds (one input only)
      --timeline PATH.png   picture of the whole render: waveforms, short-term
                            loudness, gain reduction and boost, true-peak
                            overs; a folder (ending in /) for several inputs

Delivery (the processing stays the plug-in's; only settings are chosen):
      --target-lufs L       reach integrated loudness L (EBU R128) within
                            +/-0.1 LU: searches Limiter Input Gain, the
                            ceiling (unless set with --set) and a trim before
                            the plug-in, with the least limiting that meets it
      --max-true-peak T     keep the output's true peak at or below T dBTP
                            (default -1.0 with --target-lufs; alone: the
                            loudest result within T). A file that cannot meet
                            both is not written; the best is reported.
      --album               one setting for all inputs, on their joint
                            loudness; every song within the true-peak limit
      --manifest FILE       jobs from FILE (- reads standard input), one per
                            line: INPUT OUTPUT [NAME=VALUE ...], quoted like a
                            shell; # starts a comment
      --manifest-lines A-B  only the jobs on lines A to B of the manifest
      --json                print the report as JSON
  -j, --jobs N              files processed at once (default: all cores; at
                            most 64)
      --list-parameters     show every parameter with its range and default
      --make-demo FILE.wav  write the 12-second demo clip and stop
  -h, --help                show this text

Exit status: 0 success, 1 a file failed, 2 bad command line or preset,
130/143 interrupted (no temporary file is left behind).
)";
}

int runCommandLine(const juce::StringArray& args, std::ostream& out, std::ostream& err, bool showProgress)
{
    CommandLine cl;
    juce::String error;
    if (! parseCommandLine(args, cl, error))
    {
        complain(err, error);
        return exitBadCommandLine;
    }
    if (cl.help)
    {
        out << usageText();
        return exitSuccess;
    }

    VantorAudioProcessor configured;
    if (cl.listParameters)
    {
        out << describeParameters(configured);
        return exitSuccess;
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    if (cl.makeDemo.isNotEmpty())
    {
        if (! cl.inputs.isEmpty())
        {
            complain(err, "--make-demo: takes no input files");
            return exitBadCommandLine;
        }
        const auto file = cwd.getChildFile(cl.makeDemo);
        if (! writeDemoClip(file, error))
        {
            complain(err, displayPath(file) + ": " + error);
            return exitFileFailed;
        }
        return exitSuccess;
    }

    ProcessorSettings settings;
    if (cl.preset.isNotEmpty() && ! readPreset(cwd.getChildFile(cl.preset), settings.preset, error))
    {
        complain(err, cl.preset + ": " + error);
        return exitBadCommandLine;
    }
    for (const auto& setting : cl.settings)
    {
        ParameterValue value;
        if (! parseParameterSetting(configured, setting, value, error))
        {
            complain(err, "--set '" + setting + "': " + error);
            return exitBadCommandLine;
        }
        settings.values.push_back(value);
    }
    applySettings(configured, settings);

    std::vector<JobEntry> entries;
    if (cl.manifest.isNotEmpty())
    {
        if (! cl.inputs.isEmpty() || cl.output.isNotEmpty())
        {
            complain(err, "--manifest: names every input and output itself; give no INPUT or --output");
            return exitBadCommandLine;
        }
        if (! readManifest(cl, configured, entries, error))
        {
            complain(err, error);
            return exitBadCommandLine;
        }
        if (entries.empty()) // a share of a manifest may hold no job
        {
            if (cl.json)
                out << toJson(jsonReport(configured, {}));
            return exitSuccess;
        }
    }
    for (const auto& input : cl.inputs)
        entries.push_back({ input, {}, {}, {} });

    const bool delivers = cl.targetLufs.has_value() || cl.maxTruePeakDb.has_value();
    if (entries.empty() && cl.savePreset.isEmpty())
    {
        complain(err, "no input files (vantor-render --help shows the usage)");
        return exitBadCommandLine;
    }
    if (cl.graph.isNotEmpty() && entries.size() != 1)
    {
        complain(err, "--graph: takes exactly one input file");
        return exitBadCommandLine;
    }
    if (cl.album && ! delivers)
    {
        complain(err, "--album: needs --target-lufs or --max-true-peak");
        return exitBadCommandLine;
    }
    if (cl.album && cl.manifest.isNotEmpty())
    {
        complain(err, "--album: takes its songs as INPUT files, not from a manifest");
        return exitBadCommandLine;
    }
    // The settings a search chooses belong to one song, or to one album.
    if (delivers && cl.savePreset.isNotEmpty() && entries.size() != 1 && ! cl.album)
    {
        complain(err, "--save-preset: with --target-lufs or --max-true-peak, takes one input file or --album");
        return exitBadCommandLine;
    }
    if (delivers && entries.empty())
    {
        complain(err, "--target-lufs, --max-true-peak: need input files");
        return exitBadCommandLine;
    }

    std::vector<Job> jobs;
    if (! planJobs(cl, entries, settings, jobs, error))
    {
        complain(err, error);
        return exitBadCommandLine;
    }

    int status = exitSuccess;
    const auto presetFile = cwd.getChildFile(cl.savePreset);
    if (cl.savePreset.isNotEmpty())
    {
        error = savePresetClash(presetFile, jobs);
        if (error.isEmpty() && ! delivers && ! savePreset(configured, presetFile, error))
            status = exitFileFailed;
        if (error.isNotEmpty())
        {
            complain(err, error);
            return exitFileFailed;
        }
    }
    if (jobs.empty())
        return status;

    const auto started = std::chrono::steady_clock::now();
    std::vector<RenderResult> results;
    AlbumResult album;
    std::vector<bool> notDelivered(jobs.size()); // only because the album was not
    if (cl.album)
    {
        const bool planned = std::all_of(jobs.begin(), jobs.end(), [](const Job& job) { return job.planError.isEmpty(); });
        std::vector<RenderRequest> requests;
        for (const auto& job : jobs)
            requests.push_back(job.request);
        if (planned)
            album = renderAlbum(requests, filesAtOnce(cl.jobs));
        else
            album.files.resize(jobs.size());
        results = album.files;
        for (size_t i = 0; i < jobs.size(); ++i)
            if (jobs[i].planError.isNotEmpty())
                results[i].error = jobs[i].planError;
        if (! planned)
            album.error = "album: not delivered, a file of it cannot be written";
        if (album.error.isNotEmpty())
        {
            complain(err, album.error);
            status = exitFileFailed;
            // The album's line speaks for the songs that had nothing wrong.
            for (size_t i = 0; i < results.size(); ++i)
                if (results[i].succeeded())
                {
                    results[i].error = displayPath(jobs[i].request.input) + ": not written";
                    notDelivered[i] = true;
                }
        }
    }
    else
    {
        ProgressBar bar(err, showProgress);
        results = runJobs(jobs, cl.jobs, bar);
    }
    const double wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    // The preset of a delivery holds the settings the search chose.
    if (delivers && cl.savePreset.isNotEmpty())
    {
        const auto& delivery = cl.album ? album.delivery : results.front().delivery;
        const bool chosen = delivery.has_value() && delivery->choice.met && results.front().succeeded();
        if (chosen)
        {
            VantorAudioProcessor delivered;
            applySettings(delivered, chosenSettings(settings, *delivery->choice.settings));
            if (! savePreset(delivered, presetFile, error))
            {
                complain(err, error);
                status = exitFileFailed;
            }
        }
    }

    int rendered = 0;
    double audioSeconds = 0.0;
    juce::Array<juce::var> jsonFiles;
    for (size_t i = 0; i < results.size(); ++i)
    {
        const auto& r = results[i];
        if (r.succeeded())
        {
            ++rendered;
            audioSeconds += (double) r.numSamples / r.sampleRate;
        }
        else
        {
            if (! notDelivered[i])
                complain(err, r.error);
            status = exitFileFailed;
        }
        auto json = jsonResult(jobs[i].request, r);
        if (! jobs[i].ownSettings.isEmpty())
            json.getDynamicObject()->setProperty("lineSettings", jobs[i].ownSettings);
        jsonFiles.add(json);
    }

    if (cl.json)
    {
        auto report = jsonReport(configured, jsonFiles);
        if (cl.album)
            report.getDynamicObject()->setProperty("album", jsonAlbum(album));
        out << toJson(report);
        return status;
    }

    if (rendered == 0)
        return status;
    out << "Settings: " << settingsSummary(configured) << "\n";
    for (size_t i = 0; i < results.size(); ++i)
        if (results[i].succeeded())
            out << "\n"
                << textReport(jobs[i].request, results[i])
                << (jobs[i].ownSettings.isEmpty() ? juce::String()
                                                  : "  Line settings     " + jobs[i].ownSettings.joinIntoString(", ") + "\n");
    if (results.size() > 1)
        out << "\n"
            << rendered << " of " << results.size() << " files rendered: " << juce::String(audioSeconds, 1)
            << " s of audio in " << juce::String(wallSeconds, 2) << " s ("
            << juce::String(wallSeconds > 0.0 ? audioSeconds / wallSeconds : 0.0, 1) << "x real time)\n";
    if (cl.album)
        out << albumReport(album);
    return status;
}
} // namespace vantor::render
