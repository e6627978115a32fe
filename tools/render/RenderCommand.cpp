/*
 * Carries out one vantor-render command line: it parses the arguments, answers the requests that
 * are not renders, builds a RunPlan, renders its jobs singly or as one album, and prints the
 * report. The render runs on the calling thread inside showProgressWhile, while a second thread
 * redraws a ProgressBar from a RunProgress whose atomic fractions the render workers write.
 * Results land in a RunOutcome indexed like plan.jobs, which saveDeliveredPreset and reportRun
 * then read. Every problem goes to err as one escaped line through complain. After a render, the
 * exit status is the larger of the report's status and the delivered preset's.
 */
#include "RenderCommand.h"

#include "DemoClip.h"
#include "LossyFiles.h"
#include "Parallel.h"
#include "Render.h"
#include "Report.h"
#include "RunPlan.h"
#include "SafeFiles.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vantor::render
{
namespace
{
// Drawn on a terminal only, and only once the work has taken half a second.
class ProgressBar
{
public:
    // started is set when the bar is constructed, so the half-second wait counts from
    // construction, not from the first call to show.
    ProgressBar(std::ostream& stream, bool enabled) : err(stream), enabled(enabled) {}

    void show(float fraction, int filesDone, int files)
    {
        // Until 500 ms have passed nothing is drawn and lastLine stays empty, which is what lets
        // clear() erase nothing after a quick run.
        if (! enabled || std::chrono::steady_clock::now() - started < std::chrono::milliseconds(500))
            return;
        const int width = 30;
        // fraction is clamped to whole cells of a 30-cell bar: 0.5 fills 15 cells, and a value
        // slightly above 1 still fills only 30.
        const int filled = juce::jlimit(0, width, (int) (fraction * width));
        // The leading carriage return redraws over the same terminal line; 0.5 gives fifteen '#',
        // fifteen '-' and then " 50%" padded to three digits.
        juce::String line = "\r[" + juce::String::repeatedString("#", filled)
                            + juce::String::repeatedString("-", width - filled) + "] "
                            + juce::String(juce::roundToInt(fraction * 100.0f)).paddedLeft(' ', 3) + "%";
        // The file count appears only when there is more than one to count; an album's RunProgress
        // passes 1 here.
        if (files > 1)
            line << "  " << filesDone << "/" << files << " files";
        // Writing only when the text changed keeps the 50 ms redraws from filling err with
        // identical lines.
        if (line != lastLine)
        {
            err << line;
            err.flush();
            lastLine = line;
        }
    }

    // After the carriage return, the escape sequence erases the rest of the line, so the report
    // that follows starts on a clean line; nothing is erased when nothing was drawn.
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

// One line each, whatever a file name holds: control characters are escaped.
void complain(std::ostream& err, const juce::String& line)
{
    // Each control character, DEL included, becomes a backslash, x and two hex digits (a tab is
    // written as \x09, a newline as \x0a), so one complaint never spans two lines.
    juce::String text;
    for (auto c : line)
        text << (c < 0x20 || c == 0x7f ? "\\x" + juce::String::toHexString((int) c).paddedLeft('0', 2)
                                       : juce::String::charToString(c));
    err << "vantor-render: " << text << "\n";
}

// One value from 0 to 1 per job of a run, and how many jobs are done.
struct RunProgress
{
    // fractions is shared between the render workers, each writing its own slot, and the progress
    // thread, which reads them all; the atomics keep those reads well defined.
    explicit RunProgress(size_t numJobs, bool countsFiles)
        : count(numJobs), fractions(std::make_unique<std::atomic<float>[]>(numJobs)), countsFiles(countsFiles)
    {
    }

    const size_t count;
    const std::unique_ptr<std::atomic<float>[]> fractions;
    std::atomic<int> finished { 0 };
    const bool countsFiles; // an album's songs finish together: no count to show

    void show(ProgressBar& bar) const
    {
        // The bar shows the mean over the jobs: three jobs at 1, 0.5 and 0 give 0.5, or 50%.
        float sum = 0.0f;
        for (size_t i = 0; i < count; ++i)
            sum += fractions[i];
        // With countsFiles false the total passed is 1, so ProgressBar leaves out the files count.
        bar.show(sum / (float) count, finished, countsFiles ? (int) count : 1);
    }
};

// Runs work on this thread (a render that draws the plug-in's editor needs
// JUCE's message thread) while the bar moves on a thread of its own.
void showProgressWhile(ProgressBar& bar, const RunProgress& progress, const std::function<void()>& work)
{
    // The shower wakes at once when the work ends, not at its next tick: a
    // short render should not wait for the bar.
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    // The shower holds the mutex only while it checks done or draws; wait_for returns true as soon
    // as done is seen, ending the loop, and false after each 50 ms timeout, which causes one
    // redraw.
    std::thread shower([&] {
        std::unique_lock lock(mutex);
        while (! ended.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; }))
            progress.show(bar);
    });
    // The work runs on the caller's thread, and the shower thread only reads progress.
    work();
    {
        std::lock_guard lock(mutex);
        // done is set under the mutex, so the shower cannot test it between its check and its wait
        // and then miss the notification.
        done = true;
    }
    ended.notify_all();
    // Joining before clear means no redraw can land after the line has been erased.
    shower.join();
    bar.clear();
}

// What a run did: a result per job, and the album's when it was one.
struct RunOutcome
{
    // results and notDelivered are indexed like plan.jobs.
    std::vector<RenderResult> results;
    AlbumResult album;
    std::vector<bool> notDelivered; // failed only because their album was not delivered
    // Wall-clock time of the whole render step, set by runCommandLine and used for the run's
    // real-time figure.
    double wallSeconds = 0.0;
};

bool savePreset(const ProcessorSettings& settings, const juce::File& file, juce::String& error)
{
    // A fresh processor with the settings applied produces the plug-in state block, the same kind
    // of block --preset starts from.
    VantorAudioProcessor configured;
    applySettings(configured, settings);
    juce::MemoryBlock block;
    configured.getStateInformation(block);
    OutputFile output(file);
    // The block is written through OutputFile; true comes back only when both open and commit
    // succeed, and any failure's message is prefixed with the target's path.
    if (output.open(error))
    {
        output.createStream()->write(block.getData(), block.getSize());
        if (output.commit(error))
            return true;
    }
    error = displayPath(file) + ": " + error;
    return false;
}

// --help, --version, --list-parameters and --make-demo each do their one
// thing instead of a run; nothing when the command line asks for a run.
std::optional<int> runRequestOtherThanARender(const CommandLine& cl, std::ostream& out, std::ostream& err)
{
    // The checks run in this order, so --help wins over --version and --version over
    // --list-parameters; each of these three ends the program with exit status 0.
    if (cl.help)
        out << usageText();
    else if (cl.version)
        out << "vantor-render " << VANTOR_VERSION << "\n";
    else if (cl.listParameters)
    {
        VantorAudioProcessor processor;
        out << describeParameters(processor);
    }
    else if (cl.makeDemo.isEmpty())
        return std::nullopt;
    else if (! cl.inputs.isEmpty())
    {
        // --make-demo together with input files is refused as a bad command line.
        complain(err, "--make-demo: takes no input files");
        return exitBadCommandLine;
    }
    else
    {
        // A relative demo path resolves against the current working directory.
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(cl.makeDemo);
        juce::String error;
        if (! writeDemoClip(file, error))
        {
            complain(err, displayPath(file) + ": " + error);
            return exitFileFailed;
        }
    }
    return exitSuccess;
}

// Renders every planned job on its own, passing plan.filesAtOnce to forEachInParallel.
RunOutcome renderJobs(const RunPlan& plan, ProgressBar& bar)
{
    const auto count = plan.jobs.size();
    RunOutcome outcome;
    // The slots are sized before the workers start, so each worker writes only its own index and
    // no vector is resized while they run.
    outcome.results.resize(count);
    outcome.notDelivered.resize(count);
    RunProgress progress(count, true);
    showProgressWhile(bar, progress, [&] {
        forEachInParallel(count, plan.filesAtOnce, [&](size_t i) {
            const auto& planned = plan.jobs[i];
            // A job whose plan already failed is not rendered; its plan error becomes its result.
            if (planned.planError.isEmpty())
                outcome.results[i] = renderFile(planned.job, plan.options, &progress.fractions[i]);
            else
                outcome.results[i].error = planned.planError;
            // The slot is set to 1 after every job, failed or not, so the bar reaches 100% even
            // when renderFile stopped early.
            progress.fractions[i] = 1.0f;
            ++progress.finished;
        });
    });
    return outcome;
}

// An album is delivered whole or not at all: when one song cannot be
// written, none is, and the album's one line speaks for the songs that had
// nothing wrong.
RunOutcome renderAlbumJobs(const RunPlan& plan, ProgressBar& bar)
{
    const auto count = plan.jobs.size();
    RunOutcome outcome;
    auto& album = outcome.album;
    std::vector<RenderJob> jobs;
    // Only jobs without a plan error are collected, so jobs.size() equals count exactly when every
    // song can be attempted.
    for (const auto& planned : plan.jobs)
        if (planned.planError.isEmpty())
            jobs.push_back(planned.job);

    if (jobs.size() == count)
    {
        RunProgress progress(count, false);
        // renderAlbum gets one progress slot per song through progress.fractions.get().
        showProgressWhile(bar, progress,
                          [&] { album = renderAlbum(jobs, plan.options, plan.filesAtOnce, progress.fractions.get()); });
    }
    else
    {
        // Nothing is rendered here: the placeholder results have empty errors and so count as
        // succeeded until the loop below marks them.
        album.files.resize(count);
        album.error = "album: not delivered, a file of it cannot be written";
    }
    outcome.results = album.files;
    outcome.notDelivered.resize(count);
    // Example: three songs, the second with a plan error. Nothing renders, song 2 reports its plan
    // error, and songs 1 and 3 get "not written" with notDelivered set, so reportRun prints only
    // the album line and song 2's error. The same marking applies when renderAlbum itself returns
    // an album error.
    for (size_t i = 0; i < count; ++i)
    {
        auto& result = outcome.results[i];
        if (plan.jobs[i].planError.isNotEmpty())
            result.error = plan.jobs[i].planError;
        else if (album.error.isNotEmpty() && result.succeeded())
        {
            result.error = displayPath(plan.jobs[i].job.input) + ": not written";
            outcome.notDelivered[i] = true;
        }
    }
    return outcome;
}

// The preset of a delivery holds the settings the search chose.
int saveDeliveredPreset(const RunPlan& plan, const RunOutcome& outcome, std::ostream& err)
{
    // Without a goal or without --save-preset there is nothing to do here; a preset without a goal
    // was already saved before the render.
    if (! plan.options.delivery.has_value() || plan.savePreset == juce::File())
        return exitSuccess;
    // An album shares one choice; otherwise the first job's choice is used.
    const auto& choice = plan.album ? outcome.album.delivery : outcome.results.front().delivery;
    // An unmet goal or a failed first file saves no preset and still returns success here; a
    // failed file's status comes from reportRun.
    if (! choice.has_value() || ! choice->met || ! outcome.results.front().succeeded())
        return exitSuccess;
    juce::String error;
    // chosenSettings lays the search's choice over the run's settings.
    if (savePreset(chosenSettings(plan.options.settings, *choice->settings), plan.savePreset, error))
        return exitSuccess;
    complain(err, error);
    return exitFileFailed;
}

juce::var jsonRunReport(const RunPlan& plan, const RunOutcome& outcome, VantorAudioProcessor& configured)
{
    juce::Array<juce::var> files;
    // The loop runs over results, which match plan.jobs one to one.
    for (size_t i = 0; i < outcome.results.size(); ++i)
    {
        const auto& job = plan.jobs[i].job;
        auto json = jsonResult(job, plan.options, outcome.results[i]);
        // lineSettings appears only for manifest lines that set their own values, and holds them
        // as the line wrote them.
        if (! job.ownTexts.isEmpty())
            json.getDynamicObject()->setProperty("lineSettings", job.ownTexts);
        files.add(json);
    }
    auto* report = new juce::DynamicObject();
    // settings describes the processor configured with the run's settings, not each job's own
    // values.
    report->setProperty("settings", jsonSettings(configured));
    report->setProperty("files", files);
    if (plan.album)
        report->setProperty("album", jsonAlbum(outcome.album, plan.options));
    return juce::var(report);
}

juce::String textRunReport(const RunPlan& plan, const RunOutcome& outcome, VantorAudioProcessor& configured)
{
    int rendered = 0;
    double audioSeconds = 0.0;
    juce::String text;
    for (size_t i = 0; i < outcome.results.size(); ++i)
    {
        const auto& r = outcome.results[i];
        // Failed files add neither a report block nor audio time.
        if (! r.succeeded())
            continue;
        ++rendered;
        // Audio time is summed in seconds: two 180 s songs rendered in 12 s of wall time give 360
        // s, shown below as 30.0x real time.
        audioSeconds += (double) r.numSamples / r.sampleRate;
        const auto& job = plan.jobs[i].job;
        text << "\n" << textReport(job, plan.options, r);
        if (! job.ownTexts.isEmpty())
            text << "  Line settings     " << job.ownTexts.joinIntoString(", ") << "\n";
    }
    // With nothing rendered the text report is empty, the Settings line included.
    if (rendered == 0)
        return {};
    // The run summary appears only for runs of more than one file.
    if (outcome.results.size() > 1)
        text << "\n"
             << rendered << " of " << (int) outcome.results.size() << " files rendered: " << juce::String(audioSeconds, 1)
             << " s of audio in " << juce::String(outcome.wallSeconds, 2) << " s ("
             << juce::String(outcome.wallSeconds > 0.0 ? audioSeconds / outcome.wallSeconds : 0.0, 1)
             << "x real time)\n";
    if (plan.album)
        text << albumReport(outcome.album, plan.options);
    return "Settings: " + settingsSummary(configured) + "\n" + text;
}

// Every failure one line on err, the report on out; the status says whether
// every file was written.
int reportRun(const RunPlan& plan, const RunOutcome& outcome, std::ostream& out, std::ostream& err)
{
    // The status becomes exitFileFailed when the album failed or any file failed, and otherwise
    // stays exitSuccess.
    int status = exitSuccess;
    if (outcome.album.error.isNotEmpty())
    {
        complain(err, outcome.album.error);
        status = exitFileFailed;
    }
    for (size_t i = 0; i < outcome.results.size(); ++i)
        if (! outcome.results[i].succeeded())
        {
            // Songs marked notDelivered are covered by the album's line and get no line of their
            // own, though they still set the status.
            if (! outcome.notDelivered[i])
                complain(err, outcome.results[i].error);
            status = exitFileFailed;
        }

    // The report's settings come from a processor configured with the run's settings.
    VantorAudioProcessor configured;
    applySettings(configured, plan.options.settings);
    if (plan.json)
        out << toJson(jsonRunReport(plan, outcome, configured));
    else
        out << textRunReport(plan, outcome, configured);
    return status;
}
} // namespace

// --bitrate's lines of the usage, from the codecs' own facts.
juce::String bitrateHelp()
{
    juce::String text = "      --bitrate KBPS        a lossy output's bit rate (it is reported as\n"
                        "                            decoded):\n";
    // Codecs with a list of bit rates show its first and last entry with "in its steps", and the
    // others a continuous range from lowest to highest; each line also gives the default and,
    // through defaultBitrate(codec, 1), the mono default.
    for (const auto& codec : lossyCodecs())
    {
        const auto range = codec.bitrates.empty()
                               ? juce::String(codec.lowestKbps) + " to " + juce::String(codec.highestKbps)
                               : juce::String(codec.bitrates.front()) + " to " + juce::String(codec.bitrates.back())
                                     + " in its steps";
        text << "                              " << codec.label << " (" << codec.extension << ") " << range
             << ", default " << codec.defaultKbps << " (mono " << defaultBitrate(codec, 1) << ")\n";
    }
    return text;
}

juce::String usageText()
{
    // The --bitrate lines are spliced in from bitrateHelp, between the --format and --set entries.
    return R"(Usage: vantor-render [options] INPUT...
Runs the Vantor processor over WAV, AIFF, AIFF-C, FLAC, MP3, AAC (MP4),
Opus or Vorbis files (mono or stereo) and reports levels, loudness, crest
factor, gain reduction and speed.

  -o, --output PATH         output file for one input, or a folder (created if
                            needed) for several; default NAME-vantor.EXT beside
                            each input. The extension picks WAV, AIFF(-C),
                            FLAC, MP3 (.mp3), AAC (.m4a), Opus (.opus) or
                            Vorbis (.ogg). Outputs appear only complete; an
                            existing one is replaced in one step.
      --format EXT          the type of the files written into a folder (or
                            beside their inputs): wav, flac, mp3, m4a, ...
)" + bitrateHelp() + R"(  -s, --set NAME=VALUE      set a parameter by ID or display name, in its units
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
      --version             show the version

Exit status: 0 every file written; 1 a file could not be read, rendered or
written (the other files still are); 2 the command line cannot be run as given
(an option, a value, the preset or the manifest is wrong, or a run-wide output
such as --graph or --save-preset would overwrite a file of the run); 129, 130
or 143 interrupted by SIGHUP, SIGINT or SIGTERM (no temporary file is left
behind). Inputs are files: standard input is read only as a manifest.
)";
}

int runCommandLine(const juce::StringArray& args, std::ostream& out, std::ostream& err, bool showProgress)
{
    CommandLine cl;
    juce::String error;
    // A parse error is a bad command line: exit 2.
    if (! parseCommandLine(args, cl, error))
    {
        complain(err, error);
        return exitBadCommandLine;
    }
    // Help, version, the parameter listing and the demo clip end the program here with their own
    // status.
    if (const auto status = runRequestOtherThanARender(cl, out, err))
        return *status;

    RunPlan plan;
    // A plan that cannot be made is also exit 2.
    if (! makePlan(cl, plan, error))
    {
        complain(err, error);
        return exitBadCommandLine;
    }
    // When plan.isEmptyShare is set, the report is made from an empty outcome and nothing is
    // rendered.
    if (plan.isEmptyShare)
        return reportRun(plan, {}, out, err);
    // Without a delivery the preset holds the settings as given: saved first.
    if (! plan.options.delivery.has_value() && plan.savePreset != juce::File()
        && ! savePreset(plan.options.settings, plan.savePreset, error))
    {
        complain(err, error);
        return exitFileFailed;
    }
    // With no jobs the run ends here with success, after any preset save above.
    if (plan.jobs.empty())
        return exitSuccess;

    // The bar writes to err, so out holds only the report.
    ProgressBar bar(err, showProgress);
    const auto started = std::chrono::steady_clock::now();
    // The elapsed time covers the whole render step, an album's search included.
    auto outcome = plan.album ? renderAlbumJobs(plan, bar) : renderJobs(plan, bar);
    outcome.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const int presetStatus = saveDeliveredPreset(plan, outcome, err);
    // Both statuses count: every file written (0) but the delivered preset failing (1) exits with
    // 1.
    return std::max(reportRun(plan, outcome, out, err), presetStatus);
}
} // namespace vantor::render
