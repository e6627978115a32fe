#pragma once

// What the renderer's tests share: a scratch folder, the renderer run in
// process or as a child, audio written and read back by other code than the
// renderer's, and music to render.
#include "AudioFileBytes.h"
#include "AudioFiles.h"
#include "RenderCommand.h"
#include "SafeFiles.h"
#include "StateXml.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <ebur128.h>
#include <fcntl.h>
#include <iostream>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace vantor::render;

struct TempFolder
{
    // The process id in the name: ctest -j runs test processes side by side,
    // and two could otherwise pick the same free name.
    juce::File dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                         .getNonexistentChildFile("vantor-render-test-" + juce::String((int) ::getpid()), "");

    TempFolder() { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }

    juce::File operator/(const char* name) const { return dir.getChildFile(name); }
    juce::String path(const char* name) const { return dir.getChildFile(name).getFullPathName(); }

    // Every file below the folder, hidden ones (temporary files) included.
    juce::StringArray listing() const
    {
        juce::StringArray names;
        for (const auto& f : dir.findChildFiles(juce::File::findFilesAndDirectories, true))
            names.add(f.getRelativePathFrom(dir));
        names.sort(false);
        return names;
    }
};

struct ToolRun
{
    int status = -1;
    std::string out, err;

    int errorLines() const { return (int) std::count(err.begin(), err.end(), '\n'); }
    juce::var json() const { return juce::JSON::parse(juce::String(out)); }
};

inline ToolRun runTool(const juce::StringArray& args)
{
    std::ostringstream out, err;
    ToolRun run;
    run.status = runCommandLine(args, out, err, false);
    run.out = out.str();
    run.err = err.str();
    return run;
}

inline juce::var firstFile(const ToolRun& run)
{
    return run.json()["files"][0];
}

inline void writeAudio(const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension(file.getFileExtension());
    ASSERT_NE(format, nullptr) << file.getFileName();
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format->createWriterFor(stream.get(), rate, (unsigned) audio.getNumChannels(), bits, {}, 0));
    ASSERT_NE(writer, nullptr) << file.getFileName();
    stream.release();
    writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
}

inline std::unique_ptr<juce::AudioFormatReader> openReader(const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader>(formats.createReaderFor(file));
}

inline juce::AudioBuffer<float> readAudio(const juce::File& file)
{
    auto reader = openReader(file);
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

// The integer codes an integer-format file holds, channel by channel.
inline std::vector<std::vector<int>> readCodes(const juce::File& file)
{
    auto reader = openReader(file);
    const int n = (int) reader->lengthInSamples;
    std::vector<std::vector<int>> codes(reader->numChannels, std::vector<int>((size_t) n));
    std::vector<int*> channels;
    for (auto& c : codes)
        channels.push_back(c.data());
    reader->read(channels.data(), (int) channels.size(), 0, n, false);
    const int shift = 32 - (int) reader->bitsPerSample;
    for (auto& c : codes)
        for (auto& v : c)
            v >>= shift;
    return codes;
}

// Loud music-like material with a very quiet middle: the limiter reduces
// gain and the low-level stage boosts.
inline juce::AudioBuffer<float> testMusic(int channels, int n, double rate)
{
    juce::Random random(99);
    return makeBuffer(channels, n, [&](int ch, int i) {
        const double t = i / rate;
        const float level = t > 0.6 && t < 1.4 ? 0.002f : 0.9f;
        return level * (0.6f * sine(1.0, 220.0 + ch, rate, i) + 0.35f * sine(1.0, 3100.0, rate, i, ch))
               + 0.05f * level * (random.nextFloat() - 0.5f);
    });
}

inline juce::MemoryBlock stateOf(VantorAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

inline bool sameBytes(const juce::File& file, const juce::MemoryBlock& block)
{
    juce::MemoryBlock contents;
    return file.loadFileAsData(contents) && contents == block;
}

// The real vantor-render as a child process, for what must not hang the test
// suite if it fails (pipes, hostile presets) and for signals.
struct Child
{
    pid_t pid = -1;
    juce::File log = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("vantor-child", ".log");

    explicit Child(const juce::StringArray& args)
    {
        std::vector<std::string> strings { VANTOR_RENDER_TOOL };
        for (const auto& a : args)
            strings.push_back(a.toStdString());
        std::vector<char*> argv;
        for (auto& a : strings)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    ~Child()
    {
        if (pid > 0)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        log.deleteFile();
    }

    // The exit status, or -1 when it was still running after the timeout
    // (then it is killed), or 1000 + the signal that ended it.
    int wait(int timeoutMs = 20000)
    {
        for (int waited = 0; waited < timeoutMs; waited += 5)
        {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid)
            {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }

    juce::String output() const { return log.loadFileAsString(); }
};

inline juce::MemoryBlock contentsOf(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return block;
}

inline int modeOf(const juce::File& file)
{
    struct stat info {};
    ::stat(file.getFullPathName().toRawUTF8(), &info);
    return (int) (info.st_mode & 07777);
}

// Four kinds of material a mastering engineer delivers, six seconds each.
inline juce::AudioBuffer<float> corpusSong(const juce::String& kind, double rate)
{
    const int n = (int) (6.0 * rate);
    juce::Random random(kind.hashCode());
    double formant = 0.0, formantVelocity = 0.0;
    return makeBuffer(2, n, [&](int ch, int i) {
        const double t = i / rate;
        const double beat = std::fmod(t, 0.5);
        if (kind == "quiet acoustic")
        {
            // Plucked notes that ring out, far below full scale.
            const double note = 196.0 * std::pow(2.0, (double) ((int) (t / 0.5) % 5) / 12.0);
            double v = 0.0;
            for (int h = 1; h <= 4; ++h)
                v += std::sin(2.0 * juce::MathConstants<double>::pi * note * h * t + ch) / h;
            return (float) (0.05 * std::exp(-4.0 * beat) * v);
        }
        if (kind == "dense rock")
        {
            // Distorted power chords under a hard kick and snare, mixed
            // with the headroom a master starts from.
            double v = 0.0;
            for (double f : { 110.0, 165.0, 220.0 })
                v += 2.0 * std::fmod(f * t + 0.1 * ch, 1.0) - 1.0;
            const double kick = std::exp(-20.0 * beat) * std::sin(2.0 * juce::MathConstants<double>::pi * 55.0 * beat);
            const double snare = std::fmod(t + 0.25, 0.5) < 0.1 ? (random.nextDouble() - 0.5) : 0.0;
            return (float) (0.15 * std::tanh(v) + 0.6 * kick + 0.5 * snare);
        }
        if (kind == "bright electronic")
        {
            // A square lead and open hats: peaks between the samples.
            const double lead = std::fmod(1318.5 * t, 1.0) < 0.5 ? 0.12 : -0.12;
            const double hat = std::fmod(t, 0.25) < 0.05 ? 0.6 * (random.nextDouble() - 0.5) : 0.0;
            const double kick = std::exp(-15.0 * beat) * std::sin(2.0 * juce::MathConstants<double>::pi * 50.0 * beat);
            return (float) (lead + hat + 0.6 * kick);
        }
        // Spoken word: noise through a moving resonance, in syllables and
        // pauses.
        if (ch == 1)
            return 0.0f;
        const double syllable = std::max(0.0, std::sin(2.0 * juce::MathConstants<double>::pi * 4.0 * t));
        const bool pause = std::fmod(t, 2.0) > 1.6;
        const double w = 2.0 * juce::MathConstants<double>::pi * (600.0 + 400.0 * std::sin(t * 3.0)) / rate;
        formantVelocity = 0.995 * formantVelocity - w * w * formant + (random.nextDouble() - 0.5);
        formant += formantVelocity;
        return pause ? 0.0f : (float) (0.02 * syllable * formant);
    });
}

// A file's integrated loudness and true peak as libebur128 measures it,
// read with libsndfile: neither the renderer's reader nor its meter.
struct Loudness
{
    double lufs = -HUGE_VAL, truePeakDb = -HUGE_VAL;
};

inline std::vector<Loudness> measureFiles(const std::vector<juce::File>& files, double* joint = nullptr)
{
    std::vector<Loudness> results;
    std::vector<ebur128_state*> states;
    for (const auto& file : files)
    {
        SF_INFO info {};
        SNDFILE* sf = sf_open(file.getFullPathName().toRawUTF8(), SFM_READ, &info);
        if (sf == nullptr)
        {
            ADD_FAILURE() << "cannot open " << file.getFullPathName();
            return {};
        }
        std::vector<float> samples((size_t) (info.frames * info.channels));
        sf_readf_float(sf, samples.data(), info.frames);
        sf_close(sf);
        auto* state = ebur128_init((unsigned) info.channels, (unsigned long) info.samplerate,
                                   EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
        ebur128_add_frames_float(state, samples.data(), (size_t) info.frames);
        Loudness l;
        ebur128_loudness_global(state, &l.lufs);
        for (int ch = 0; ch < info.channels; ++ch)
        {
            double peak = 0.0;
            ebur128_true_peak(state, (unsigned) ch, &peak);
            l.truePeakDb = std::max(l.truePeakDb, 20.0 * std::log10(std::max(peak, 1e-20)));
        }
        results.push_back(l);
        states.push_back(state);
    }
    if (joint != nullptr)
        ebur128_loudness_global_multiple(states.data(), states.size(), joint);
    for (auto* state : states)
        ebur128_destroy(&state);
    return results;
}

inline const char* const corpusKinds[] = { "quiet acoustic", "dense rock", "bright electronic", "spoken word" };

// The ffmpeg command's decoding, written as float WAV beside the file; an
// invalid File when ffmpeg is not installed.
inline juce::File decodedByFfmpeg(const juce::File& file)
{
    if (! juce::File("/usr/bin/ffmpeg").existsAsFile())
        return {};
    const auto wav = file.getSiblingFile(file.getFileName() + ".decoded.wav");
    juce::ChildProcess ffmpeg;
    if (! ffmpeg.start(juce::StringArray { "/usr/bin/ffmpeg", "-v", "error", "-y", "-i", file.getFullPathName(), "-c:a",
                                           "pcm_f32le", wav.getFullPathName() }))
        return {};
    const auto log = ffmpeg.readAllProcessOutput();
    EXPECT_EQ(ffmpeg.getExitCode(), 0u) << log;
    return wav;
}

// GNU parallel feeding one line of a manifest to each vantor-render, with
// the outputs' folder out/ renamed par/; ran is false when parallel is not
// installed.
struct ParallelRun
{
    bool ran = false;
    unsigned exitCode = 0;
    juce::String log;
};

inline ParallelRun manifestThroughParallel(const char* manifest)
{
    ParallelRun run;
    if (! juce::File("/usr/bin/parallel").existsAsFile())
    {
        std::cout << "  GNU parallel is not installed (scripts/setup.sh test installs it): that part is skipped\n";
        return run;
    }
    juce::ChildProcess parallel;
    run.ran = parallel.start(juce::StringArray { "/bin/sh", "-c",
                                                 "sed 's/out\\//par\\//g' " + juce::String(manifest)
                                                     + " | parallel --will-cite --pipe -N 1 -j 2 "
                                                     + juce::String(VANTOR_RENDER_TOOL).quoted('\'') + " --manifest -" });
    EXPECT_TRUE(run.ran);
    run.log = parallel.readAllProcessOutput();
    run.exitCode = parallel.getExitCode();
    return run;
}
