/*
 * Turns the tool's arguments into a checked plan of render jobs. parseCommandLine runs first and
 * fills a CommandLine, stopping at the first bad argument. makePlan then reads the preset and
 * --set values, and builds one JobEntry per INPUT or per manifest line. It checks which options
 * may go together, and planJobs resolves every entry into a PlannedJob with its output, timeline
 * and graph paths. A problem that concerns a single job is stored in that job's planError and does
 * not stop the run. A problem with the run as a whole makes makePlan return false with a message.
 * Files are compared by identity, not by path text, so that no job writes over an input, the
 * preset or another job's output.
 */
#include "RunPlan.h"

#include "LossyFiles.h"
#include "Parallel.h"
#include "SafeFiles.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <iterator>
#include <tuple>

namespace vantor::render
{
namespace
{
// --manifest-lines FROM-TO, FROM- or -TO: the lines of the manifest this run
// takes.
bool parseLineRange(const juce::String& value, CommandLine& cl)
{
    // Splits at the first '-': "1001-2000" gives "1001" and "2000", "-500" gives "" and "500".
    // Without a '-' the whole text lands in from, which is why containsChar is required. Fewer
    // than ten digits keeps getIntValue inside int.
    const auto from = value.upToFirstOccurrenceOf("-", false, false).trim();
    const auto to = value.fromFirstOccurrenceOf("-", false, false).trim();
    const bool valid = value.containsChar('-') && from.containsOnly("0123456789") && to.containsOnly("0123456789")
                       && (from.isNotEmpty() || to.isNotEmpty()) && from.length() < 10 && to.length() < 10;
    if (! valid)
        return false;
    cl.manifestFirstLine = from.isEmpty() ? 1 : from.getIntValue();
    cl.manifestLastLine = to.isEmpty() ? std::numeric_limits<int>::max() : to.getIntValue();
    return cl.manifestFirstLine >= 1 && cl.manifestLastLine >= cl.manifestFirstLine;
}

// --target-lufs and --max-true-peak: a level, its unit optional.
bool parseLevel(const juce::String& name, const juce::String& value, std::optional<double>& level, juce::String& error)
{
    // The accepted range is -70 to 0 for LUFS targets and -20 to +3 for true peak.
    const bool isTarget = name == "--target-lufs";
    const char* unit = isTarget ? "LUFS" : "dBTP";
    const double lowest = isTarget ? -70.0 : -20.0, highest = isTarget ? 0.0 : 3.0;
    // The number is the text before the first space, and a unit may follow it in any case: "-14
    // lufs" passes, while "-14LUFS" fails because letters are not allowed in the number.
    const auto number = value.trim().upToFirstOccurrenceOf(" ", false, false);
    const auto givenUnit = value.trim().fromFirstOccurrenceOf(" ", false, false).trim();
    const bool valid = number.isNotEmpty() && number.containsOnly("+-.0123456789")
                       && (givenUnit.isEmpty() || givenUnit.equalsIgnoreCase(unit));
    const double db = number.getDoubleValue();
    if (! valid || db < lowest || db > highest)
    {
        // With zero decimals the message reads, for example, "from -70 to 0 LUFS".
        error = name + ": '" + value + "' is not a level from " + juce::String(lowest, 0) + " to "
                + juce::String(highest, 0) + " " + unit;
        return false;
    }
    level = db;
    return true;
}

// 32 alone means float, as it always has.
std::optional<SampleFormat> parseBitDepth(const juce::String& value)
{
    const std::pair<const char*, SampleFormat> depths[] = {
        { "16", { 16, 16, false } }, { "24", { 24, 24, false } }, { "32", { 32, 32, true } },
        { "32f", { 32, 32, true } }, { "32i", { 32, 32, false } },
    };
    // Matching ignores case, so "32F" and "32I" also work; any other text gives nullopt, which the
    // caller turns into an error.
    for (const auto& [text, format] : depths)
        if (value.equalsIgnoreCase(text))
            return format;
    return std::nullopt;
}

// The options that take a value; false with error for a value they refuse.
bool takeOptionValue(const juce::String& name, const juce::String& value, CommandLine& cl, juce::String& error)
{
    // These options each keep one text, so repeating one keeps only the last value given, while
    // --set below adds every value it is given.
    juce::String* text = name == "-o" || name == "--output" ? &cl.output
                         : name == "-p" || name == "--preset" ? &cl.preset
                         : name == "--save-preset"            ? &cl.savePreset
                         : name == "--graph"                  ? &cl.graph
                         : name == "--timeline"               ? &cl.timeline
                         : name == "--manifest"               ? &cl.manifest
                         : name == "--make-demo"              ? &cl.makeDemo
                                                              : nullptr;
    if (text != nullptr)
        *text = value;
    else if (name == "-s" || name == "--set")
        cl.settings.add(value);
    else if (name == "--manifest-lines" && ! parseLineRange(value, cl))
        error = name + ": '" + value + "' is not a range of lines like 1001-2000";
    else if (name == "--target-lufs")
        return parseLevel(name, value, cl.targetLufs, error);
    else if (name == "--max-true-peak")
        return parseLevel(name, value, cl.maxTruePeakDb, error);
    else if (name == "-b" || name == "--bit-depth")
    {
        // An unknown depth leaves samples empty, and that emptiness is what reports the error.
        cl.samples = parseBitDepth(value);
        if (! cl.samples.has_value())
            error = name + ": '" + value + "' is not 16, 24, 32i (integer) or 32f (float; also 32)";
    }
    else if (name == "--bitrate")
    {
        // The length limit of six digits keeps getIntValue from overflowing. The value is stored
        // even when refused, but the error ends parsing anyway.
        const auto kbps = value.trim().getIntValue();
        if (! value.trim().containsOnly("0123456789") || value.trim().length() > 6 || kbps < 1)
            error = name + ": '" + value + "' is not a bit rate in kb/s";
        cl.bitrateKbps = kbps;
    }
    else if (name == "--format")
    {
        // A leading dot is added, so "mp3" and ".mp3" are the same. The type is found by asking
        // fileTypeForName about a path "/x.mp3" that does not need to exist.
        cl.format = value.startsWithChar('.') ? value : "." + value;
        if (! fileTypeForName(juce::File("/x" + cl.format)).has_value())
            error = name + ": '" + value + "' is not one of " + knownExtensions();
    }
    else if (name == "-j" || name == "--jobs")
    {
        // Only plain digits of at least 1 are accepted, so "0", "-2" and "4x" are refused.
        cl.jobs = value.getIntValue();
        if (! value.containsOnly("0123456789") || cl.jobs < 1)
            error = name + ": '" + value + "' is not a number of parallel files";
    }
    // This relies on error being empty when the function is called, which holds because
    // parseCommandLine stops at the first error.
    return error.isEmpty();
}

// This list must match the names that takeOptionValue handles; a name listed here but not handled
// there would be accepted and ignored.
bool takesValue(const juce::String& name)
{
    static const juce::StringArray names { "-o", "--output", "-s", "--set", "-p", "--preset", "--save-preset",
                                           "--graph", "--timeline", "--manifest", "--manifest-lines",
                                           "--target-lufs", "--max-true-peak", "--make-demo", "-b", "--bit-depth",
                                           "--bitrate", "--format", "-j", "--jobs" };
    return names.contains(name);
}

// The flags, each setting one switch; null for a name that is no flag.
bool* flagFor(const juce::String& name, CommandLine& cl, bool& value)
{
    // Plain flags store true. The --no- flags store false into the switch they name.
    value = true;
    if (name == "--album")
        return &cl.album;
    if (name == "--json")
        return &cl.json;
    if (name == "--list-parameters")
        return &cl.listParameters;
    if (name == "-h" || name == "--help")
        return &cl.help;
    if (name == "--version")
        return &cl.version;
    value = false;
    if (name == "--no-dither")
        return &cl.dither;
    if (name == "--no-latency-compensation")
        return &cl.compensateLatency;
    return nullptr;
}
} // namespace

// Arguments are read from left to right, and the first error ends parsing with cl partly filled.
bool parseCommandLine(const juce::StringArray& args, CommandLine& cl, juce::String& error)
{
    bool optionsEnded = false;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto arg = args[i];
        // After "--" every argument is an input, even one that starts with '-' or is a second
        // "--".
        if (arg == "--" && ! optionsEnded)
        {
            optionsEnded = true;
            continue;
        }
        // A lone "-" is refused here; only --manifest - reads standard input.
        if (arg == "-" && ! optionsEnded)
        {
            error = "-: standard input is not read as audio; name a file (--manifest - reads a manifest from it)";
            return false;
        }
        if (optionsEnded || ! arg.startsWith("-"))
        {
            cl.inputs.add(arg);
            continue;
        }

        // Only long options take "=value": "--jobs=4" gives name "--jobs" and value "4", while
        // "-j=4" is looked up whole and reported as unknown.
        const bool hasInlineValue = arg.startsWith("--") && arg.containsChar('=');
        const auto name = hasInlineValue ? arg.upToFirstOccurrenceOf("=", false, false) : arg;
        bool value = false;
        if (takesValue(name))
        {
            // The next argument is taken as the value even when it starts with '-', so "-o -x"
            // writes to a file named "-x".
            if (! hasInlineValue && i + 1 >= args.size())
                error = name + ": needs a value";
            else
                takeOptionValue(name, hasInlineValue ? arg.fromFirstOccurrenceOf("=", false, false) : args[++i], cl,
                                error);
        }
        else if (auto* flag = flagFor(name, cl, value))
        {
            *flag = value;
            // The flag is set before "--json=1" is refused, but the error still stops the parse.
            if (hasInlineValue)
                error = name + ": takes no value";
        }
        else
            error = name + ": unknown option (vantor-render --help lists them)";
        if (error.isNotEmpty())
            return false;
    }
    return true;
}

namespace
{
// What a job is before it is planned: from the command line (an input) or a
// manifest line (an input, its output and its own settings).
struct JobEntry
{
    // Output is empty for an INPUT from the command line, which lets planJob choose the path.
    juce::String input, output;
    std::vector<ParameterValue> values;
    // Kept in step with values, one text pushed for each value parsed.
    juce::StringArray texts; // the values as written
};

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
        // A quote mark also starts a field, so "" becomes an empty field and is not skipped.
        inField = true;
        // A backslash escapes the next character outside quotes and inside double quotes, but it
        // is literal inside single quotes and at the end of the line.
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

// The manifest's bytes, from its file or standard input.
bool readManifestBytes(const juce::String& manifest, juce::MemoryBlock& bytes, juce::String& error)
{
    // "-" reads all of standard input at once, and the result is never treated as a file name.
    if (manifest == "-")
    {
        std::string all((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        bytes.append(all.data(), all.size());
        return true;
    }
    // A relative manifest path is resolved from the working directory. A non-empty message from
    // unreadableFileProblem means the file cannot serve.
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(manifest);
    error = unreadableFileProblem(file, "a manifest");
    if (error.isNotEmpty())
    {
        error = manifest + ": " + error;
        return false;
    }
    juce::FileInputStream in(file);
    if (in.failedToOpen())
    {
        error = manifest + ": cannot be read (" + in.getStatus().getErrorMessage() + ")";
        return false;
    }
    in.readIntoMemoryBlock(bytes);
    return true;
}

// The line (from 1) that holds the byte at offset, counting line ends as
// the manifest's lines are split: \n, \r\n or \r.
int lineAt(const char* text, size_t offset)
{
    int line = 1;
    for (size_t i = 0; i < offset; ++i)
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= offset || text[i + 1] != '\n')))
            ++line;
    return line;
}

// The manifest as text: an editor's byte-order mark is skipped; a NUL byte,
// which no text holds and which would cut the line short unseen, is refused.
bool manifestText(const juce::MemoryBlock& bytes, const juce::String& name, juce::String& text, juce::String& error)
{
    const auto* data = static_cast<const char*>(bytes.getData());
    size_t size = bytes.getSize();
    // The mark is dropped before the NUL search, so offsets and line numbers count from the text
    // after it.
    if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0)
    {
        data += 3;
        size -= 3;
    }
    if (const auto* nul = static_cast<const char*>(std::memchr(data, 0, size)))
    {
        error = name + ":" + juce::String(lineAt(data, (size_t) (nul - data))) + ": holds a NUL byte; not a text line";
        return false;
    }
    text = juce::String::fromUTF8(data, (int) size);
    return true;
}

// One job per line: input, output, then NAME=VALUE settings as --set takes
// them; blank lines and lines starting with # are skipped. The command line
// may limit the jobs to a range of line numbers (from 1, both included).
bool readManifest(const CommandLine& cl, std::vector<JobEntry>& entries, juce::String& error)
{
    // Messages about standard input name it "manifest".
    const auto name = cl.manifest == "-" ? juce::String("manifest") : cl.manifest;
    juce::MemoryBlock bytes;
    juce::String text;
    if (! readManifestBytes(cl.manifest, bytes, error) || ! manifestText(bytes, name, text, error))
        return false;

    // fromLines splits on the same three line ends that lineAt counts, so error line numbers agree
    // with the file.
    const auto lines = juce::StringArray::fromLines(text);
    for (int i = 0; i < lines.size(); ++i)
    {
        // Numbers count every line, blank and comment lines included, so ranges and messages refer
        // to the file's own line numbers.
        const int number = i + 1;
        const auto where = name + ":" + juce::String(number) + ": ";
        const auto line = lines[i].trim();
        // Lines outside the range are skipped before they are split, so their mistakes never stop
        // this run.
        if (line.isEmpty() || line.startsWithChar('#') || number < cl.manifestFirstLine || number > cl.manifestLastLine)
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
        // The first field is the input and the second the output. Every later field must be a
        // NAME=VALUE setting, and the first bad one ends the read.
        JobEntry entry { fields[0], fields[1], {}, {} };
        for (int f = 2; f < fields.size(); ++f)
        {
            ParameterValue value;
            if (! parseParameterSetting(fields[f], value, error))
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

// The preset file and the --set values on top of it.
bool readSettings(const CommandLine& cl, ProcessorSettings& settings, juce::String& error)
{
    // The preset is read before any --set value is parsed, and --set values are kept in
    // command-line order.
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    if (cl.preset.isNotEmpty() && ! readPreset(cwd.getChildFile(cl.preset), settings.preset, error))
    {
        error = cl.preset + ": " + error;
        return false;
    }
    for (const auto& setting : cl.settings)
    {
        ParameterValue value;
        if (! parseParameterSetting(setting, value, error))
        {
            error = "--set '" + setting + "': " + error;
            return false;
        }
        settings.values.push_back(value);
    }
    return true;
}

// The options that only make sense together, or apart.
bool checkCombinations(const CommandLine& cl, size_t numJobs, juce::String& error)
{
    // The first matching rule sets the message. Because zero jobs without --save-preset is caught
    // first, the "need input files" rule only fires when --save-preset is given.
    const bool delivers = cl.targetLufs.has_value() || cl.maxTruePeakDb.has_value();
    if (numJobs == 0 && cl.savePreset.isEmpty())
        error = "no input files (vantor-render --help shows the usage)";
    else if (cl.graph.isNotEmpty() && numJobs != 1)
        error = "--graph: takes exactly one input file";
    else if (cl.album && ! delivers)
        error = "--album: needs --target-lufs or --max-true-peak";
    else if (cl.album && cl.manifest.isNotEmpty())
        error = "--album: takes its songs as INPUT files, not from a manifest";
    // The settings a search chooses belong to one song, or to one album.
    else if (delivers && cl.savePreset.isNotEmpty() && numJobs != 1 && ! cl.album)
        error = "--save-preset: with --target-lufs or --max-true-peak, takes one input file or --album";
    else if (delivers && numJobs == 0)
        error = "--target-lufs, --max-true-peak: need input files";
    else if (cl.format.isNotEmpty() && cl.manifest.isNotEmpty())
        error = "--format: a manifest line's output names its own type";
    return error.isEmpty();
}

// Where the outputs of several inputs go: a folder, made now.
struct Destination
{
    juce::File path; // none when not given
    bool isFolder = false;

    // A destination is a folder when there are several jobs, when the name ends in '/', or when it
    // already names a folder. "-o out" with two inputs therefore means the folder out/, and with
    // one input it means a file named out.
    Destination(const juce::String& given, size_t numJobs)
    {
        if (given.isEmpty())
            return;
        path = juce::File::getCurrentWorkingDirectory().getChildFile(given);
        isFolder = numJobs > 1 || given.endsWithChar('/') || path.isDirectory();
    }

    // Only a missing folder is created; a destination meant as a file is never made here.
    bool makeFolder(const juce::String& given, juce::String& error) const
    {
        if (! isFolder || path.isDirectory())
            return true;
        const auto created = path.createDirectory();
        if (created.failed())
            error = given + ": cannot create the output folder (" + created.getErrorMessage() + ")";
        return error.isEmpty();
    }
};

bool checkOutputNames(const CommandLine& cl, const Destination& output, const std::vector<JobEntry>& entries,
                      juce::String& error)
{
    // A single output file must carry a known extension, and --format cannot override it. Each
    // manifest output is checked too, and the first bad one wins.
    if (cl.output.isNotEmpty() && ! output.isFolder && ! fileTypeForName(output.path).has_value())
        error = cl.output + ": not a " + knownExtensions() + " name (end a folder name with /)";
    else if (cl.output.isNotEmpty() && ! output.isFolder && cl.format.isNotEmpty())
        error = "--format: " + cl.output + " names its own type; --format chooses the files written into a folder";
    for (const auto& entry : entries)
        if (error.isEmpty() && entry.output.isNotEmpty()
            && ! fileTypeForName(juce::File::getCurrentWorkingDirectory().getChildFile(entry.output)).has_value())
            error = entry.output + ": not a " + knownExtensions() + " name";
    return error.isEmpty();
}

// --bitrate and --bit-depth against the codecs of the planned outputs:
// a bit rate one of them cannot take, or a bit depth for a lossy file, is a
// command line that cannot be run as given.
bool checkEncodings(const CommandLine& cl, const std::vector<PlannedJob>& jobs, juce::String& error)
{
    // A type that has codec facts counts as lossy; other types are skipped here.
    bool anyLossy = false;
    for (const auto& planned : jobs)
    {
        const auto type = fileTypeForName(planned.job.output);
        const auto* codec = type.has_value() ? codecFacts(*type) : nullptr;
        if (codec == nullptr)
            continue;
        anyLossy = true;
        if (cl.samples.has_value())
            error = "--bit-depth: " + displayPath(planned.job.output) + " is " + codec->label
                    + ", which has no bit depth to choose";
        else if (cl.bitrateKbps.has_value() && bitrateProblem(*codec, *cl.bitrateKbps).isNotEmpty())
            error = "--bitrate: " + bitrateProblem(*codec, *cl.bitrateKbps);
        if (error.isNotEmpty())
            return false;
    }
    // --bitrate with no lossy output is refused only when there are jobs at all.
    if (cl.bitrateKbps.has_value() && ! anyLossy && ! jobs.empty())
        error = "--bitrate: applies to lossy outputs (" + lossyExtensions() + "); no output of this run is one";
    return error.isEmpty();
}

// Every file the run reads or writes, by identity, to find the clashes.
struct RunFiles
{
    // Filled in entry order, so index k is the input of entry k.
    std::vector<FileIdentity> inputs;
    std::optional<FileIdentity> preset;
    std::vector<std::pair<FileIdentity, size_t>> outputs; // every file a job writes, with its job

    bool isOutput(const FileIdentity& id) const
    {
        // Outputs hold every output and timeline file recorded so far, including those of jobs
        // that carry a planError.
        return std::any_of(outputs.begin(), outputs.end(), [&](const auto& o) { return o.first == id; });
    }
    bool isRead(const FileIdentity& id) const
    {
        return std::find(inputs.begin(), inputs.end(), id) != inputs.end() || preset == id;
    }
};

// Why job i must not write file (whose identity is id), if it must not.
juce::String clashOf(const juce::File& file, const FileIdentity& id, size_t i, const RunFiles& files,
                     const std::vector<JobEntry>& entries, const std::vector<PlannedJob>& jobs)
{
    // Inputs are checked first, so a file that is both an input and an earlier output is reported
    // as an input. A match at k == i means the job would overwrite its own input.
    const auto where = displayPath(file) + ": ";
    for (size_t k = 0; k < files.inputs.size(); ++k)
        if (files.inputs[k] == id)
            return k == i ? where + "is the input file itself; choose another output"
                          : where + "is an input of this run (" + entries[k].input + "); choose another output";
    if (files.preset == id)
        return where + "is the preset file; choose another output";
    for (const auto& [other, owner] : files.outputs)
        if (other == id)
            return where + "is already the output of " + displayPath(jobs[owner].job.input);
    return {};
}

PlannedJob planJob(const JobEntry& entry, const CommandLine& cl, const Destination& output,
                   const Destination& timelines)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto input = cwd.getChildFile(entry.input);
    // The target is chosen in this order: the manifest line's output, then a file in the output
    // folder, then the single -o file, then a sibling. For "song.flac" with --format mp3 and no -o
    // the sibling is "song-vantor.mp3".
    const auto extension = cl.format.isNotEmpty() ? cl.format : input.getFileExtension();
    const auto target = entry.output.isNotEmpty() ? cwd.getChildFile(entry.output)
                        : output.isFolder ? output.path.getChildFile(input.getFileNameWithoutExtension() + extension)
                        : cl.output.isNotEmpty()
                            ? output.path
                            : input.getSiblingFile(input.getFileNameWithoutExtension() + "-vantor" + extension);
    // In a folder the timeline is named after the input with ".png". Otherwise it is the path
    // given, or an empty File when --timeline is absent.
    const auto timeline = timelines.isFolder ? timelines.path.getChildFile(input.getFileNameWithoutExtension() + ".png")
                                             : timelines.path;
    const auto graph = cl.graph.isEmpty() ? juce::File() : cwd.getChildFile(cl.graph);
    // The job starts with no planError; a failed folder creation below fills it for this job
    // alone.
    PlannedJob planned { { input, target, graph, timeline, entry.values, entry.texts }, {} };

    // A manifest lays out a catalogue's folders as it names them.
    if (entry.output.isNotEmpty() && ! target.getParentDirectory().isDirectory())
        if (const auto made = target.getParentDirectory().createDirectory(); made.failed())
            planned.planError = displayPath(target) + ": cannot create its folder (" + made.getErrorMessage() + ")";
    return planned;
}

bool planJobs(const CommandLine& cl, const std::vector<JobEntry>& entries, RunPlan& plan, juce::String& error)
{
    // Both destinations are sized by the number of jobs, so --timeline with several inputs also
    // becomes a folder. The folders are made before the output names are checked.
    const Destination output(cl.output, entries.size()), timelines(cl.timeline, entries.size());
    if (! output.makeFolder(cl.output, error) || ! timelines.makeFolder(cl.timeline, error)
        || ! checkOutputNames(cl, output, entries, error))
        return false;

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    RunFiles files;
    // Input identities are taken for every entry before any job is planned, so a job cannot write
    // an input that a later job reads.
    for (const auto& entry : entries)
        files.inputs.push_back(identityOf(cwd.getChildFile(entry.input)));
    if (cl.preset.isNotEmpty())
        files.preset = identityOf(cwd.getChildFile(cl.preset));

    for (size_t i = 0; i < entries.size(); ++i)
    {
        auto planned = planJob(entries[i], cl, output, timelines);
        // The empty File stands for an absent timeline and is skipped.
        for (const auto& file : { planned.job.output, planned.job.timeline })
        {
            if (file == juce::File())
                continue;
            const auto id = identityOf(file);
            // Only the first clash of a job is kept, but every file is still recorded as an output
            // so that later jobs see it.
            if (planned.planError.isEmpty())
                planned.planError = clashOf(file, id, i, files, entries, plan.jobs);
            files.outputs.push_back({ id, i });
        }
        plan.jobs.push_back(std::move(planned));
    }

    // This runs after planning because it reads the planned outputs' types. An encoding problem
    // fails the whole run rather than one job.
    if (! checkEncodings(cl, plan.jobs, error))
        return false;

    // The run-wide outputs clash with any file of the run. The preset is
    // written last and may replace the preset that was read.
    const auto graph = cl.graph.isEmpty() ? std::optional<FileIdentity>() : identityOf(cwd.getChildFile(cl.graph));
    if (graph.has_value() && (files.isRead(*graph) || files.isOutput(*graph)))
        error = cl.graph + ": --graph would overwrite a file of this run";
    if (error.isEmpty() && cl.savePreset.isNotEmpty())
    {
        // Unlike the graph, the preset that was read is not checked here, so a plan may write over
        // it.
        const auto id = identityOf(plan.savePreset);
        if (std::find(files.inputs.begin(), files.inputs.end(), id) != files.inputs.end() || files.isOutput(id)
            || graph == id)
            error = displayPath(plan.savePreset) + ": --save-preset would overwrite a file of this run";
    }
    return error.isEmpty();
}
} // namespace

bool makePlan(const CommandLine& cl, RunPlan& plan, juce::String& error)
{
    // Settings are read first, so a bad preset or --set fails before any manifest is read.
    ProcessorSettings settings;
    std::vector<JobEntry> entries;
    if (! readSettings(cl, settings, error))
        return false;
    plan.options.settings = std::move(settings);

    if (cl.manifest.isNotEmpty())
    {
        // A manifest is the only source of jobs, so INPUTs and -o are refused alongside it.
        if (! cl.inputs.isEmpty() || cl.output.isNotEmpty())
        {
            error = "--manifest: names every input and output itself; give no INPUT or --output";
            return false;
        }
        if (! readManifest(cl, entries, error))
            return false;
        // An empty manifest, or a range that holds no job lines, returns success with no jobs and
        // skips every later check.
        plan.isEmptyShare = entries.empty();
        if (plan.isEmptyShare)
            return true;
    }
    for (const auto& input : cl.inputs)
        entries.push_back({ input, {}, {}, {} });
    if (! checkCombinations(cl, entries.size(), error))
        return false;

    plan.options.compensateLatency = cl.compensateLatency;
    plan.options.samples = cl.samples;
    plan.options.bitrateKbps = cl.bitrateKbps;
    plan.options.dither = cl.dither;
    // When only --target-lufs is given, the true-peak limit keeps DeliveryGoal's default.
    if (cl.targetLufs.has_value() || cl.maxTruePeakDb.has_value())
    {
        DeliveryGoal goal;
        goal.targetLufs = cl.targetLufs;
        goal.maxTruePeakDb = cl.maxTruePeakDb.value_or(goal.maxTruePeakDb);
        plan.options.delivery = goal;
    }
    plan.album = cl.album;
    plan.json = cl.json;
    plan.filesAtOnce = filesAtOnce(cl.jobs);
    // This must be set before planJobs, which checks plan.savePreset for clashes.
    if (cl.savePreset.isNotEmpty())
        plan.savePreset = juce::File::getCurrentWorkingDirectory().getChildFile(cl.savePreset);
    return planJobs(cl, entries, plan, error);
}
} // namespace vantor::render
