// vantor-render: the rendered audio against the processor's own output, the
// report, parameter texts, presets, bit depths and dither, the demo clip,
// the graph, every kind of bad input, and the files a run must never damage:
// its own inputs, outputs on a full disk, temporaries after an interrupt.
#include "AudioFileBytes.h"
#include "AudioFiles.h"
#include "DemoClip.h"
#include "LoudnessSearch.h"
#include "RenderCommand.h"
#include "SafeFiles.h"
#include "Settings.h"
#include "TestHelpers.h"
#include "Timeline.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ebur128.h>
#include <iostream>
#include <sndfile.h>
#include <spawn.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// environ is passed to posix_spawn, so the child tool inherits the test's environment.
extern char** environ;

using namespace vantor::render;

namespace
{
// A uniquely named, empty folder under the system temp directory. It is created on construction
// and deleted with everything in it on destruction, so each test starts clean. operator/ gives a
// child File and path() gives its full path name.
struct TempFolder
{
    // getNonexistentChildFile picks an unused name, so tests running together or folders left by a
    // crash do not collide.
    juce::File dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                         .getNonexistentChildFile("vantor-render-test", "");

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
        // Sorted case-sensitively, so a comparison with an expected StringArray does not depend on
        // directory order. Entries are relative, such as "masters/final.wav".
        names.sort(false);
        return names;
    }
};

// The result of one in-process run: the exit status and both streams captured as text.
struct ToolRun
{
    int status = -1;
    std::string out, err;

    // Counts newlines on stderr, so one complete error line gives 1.
    int errorLines() const { return (int) std::count(err.begin(), err.end(), '\n'); }
    juce::var json() const { return juce::JSON::parse(juce::String(out)); }
};

// Runs the tool's command-line entry point inside the test process, with string streams standing
// in for stdout and stderr.
ToolRun runTool(const juce::StringArray& args)
{
    std::ostringstream out, err;
    ToolRun run;
    run.status = runCommandLine(args, out, err, false);
    run.out = out.str();
    run.err = err.str();
    return run;
}

// The report of the first file in the --json output's "files" array.
juce::var firstFile(const ToolRun& run)
{
    return run.json()["files"][0];
}

// Writes audio in the format picked by the file's extension, using JUCE's basic formats, at the
// given rate and bit depth.
void writeAudio(const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension(file.getFileExtension());
    ASSERT_NE(format, nullptr) << file.getFileName();
    // The old file is deleted first, because a JUCE FileOutputStream on an existing file writes at
    // its end rather than replacing it.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format->createWriterFor(stream.get(), rate, (unsigned) audio.getNumChannels(), bits, {}, 0));
    ASSERT_NE(writer, nullptr) << file.getFileName();
    // The writer now owns the stream. If creating the writer failed, the ASSERT returned first and
    // the unique_ptr deleted the stream.
    stream.release();
    // The writer finishes the file when its unique_ptr is destroyed at the end of the function, so
    // the file is complete once writeAudio returns.
    writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
}

// Returns null when the file cannot be opened or no basic format recognises it.
std::unique_ptr<juce::AudioFormatReader> openReader(const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader>(formats.createReaderFor(file));
}

// Reads the whole file into floats. A file that cannot be opened gives an empty buffer, so a
// caller checking the length sees 0.
juce::AudioBuffer<float> readAudio(const juce::File& file)
{
    auto reader = openReader(file);
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

// The integer codes an integer-format file holds, channel by channel.
std::vector<std::vector<int>> readCodes(const juce::File& file)
{
    // The reader is used without a null check, so callers must pass an integer-format file that
    // exists.
    auto reader = openReader(file);
    const int n = (int) reader->lengthInSamples;
    std::vector<std::vector<int>> codes(reader->numChannels, std::vector<int>((size_t) n));
    std::vector<int*> channels;
    for (auto& c : codes)
        channels.push_back(c.data());
    // JUCE's integer read leaves each sample left-justified in 32 bits.
    reader->read(channels.data(), (int) channels.size(), 0, n, false);
    // The arithmetic shift restores the code and keeps its sign. For 16-bit, the shift is 16, so a
    // stored -3 << 16 comes back as -3.
    const int shift = 32 - (int) reader->bitsPerSample;
    for (auto& c : codes)
        for (auto& v : c)
            v >>= shift;
    return codes;
}

// Loud music-like material with a very quiet middle: the limiter reduces
// gain and the low-level stage boosts.
juce::AudioBuffer<float> testMusic(int channels, int n, double rate)
{
    // A fixed seed, so every call with the same arguments gives identical samples. Tests that
    // compare rendered bytes across runs depend on this.
    juce::Random random(99);
    return makeBuffer(channels, n, [&](int ch, int i) {
        const double t = i / rate;
        // Between 0.6 and 1.4 s the level drops from 0.9 to 0.002. Inputs shorter than 0.6 s stay
        // loud throughout: 4800 samples at 48 kHz is 0.1 s.
        const float level = t > 0.6 && t < 1.4 ? 0.002f : 0.9f;
        // The tone is 220 Hz plus the channel index, so the two channels differ. The noise is
        // scaled by the same level as the tones.
        return level * (0.6f * sine(1.0, 220.0 + ch, rate, i) + 0.35f * sine(1.0, 3100.0, rate, i, ch))
               + 0.05f * level * (random.nextFloat() - 0.5f);
    });
}

// The plug-in's state block as getStateInformation writes it, the same bytes a host would store.
juce::MemoryBlock stateOf(VantorAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

// Also false when the file cannot be read.
bool sameBytes(const juce::File& file, const juce::MemoryBlock& block)
{
    juce::MemoryBlock contents;
    return file.loadFileAsData(contents) && contents == block;
}
} // namespace

// Compensated output sample i must equal the reference's sample i + latency exactly. Raw output
// keeps the delay. The latency is 48 samples at 48 kHz and 44 at 44.1 kHz with lookahead on, about
// 1 ms in both cases, and 0 with it off.
TEST(Render, OutputIsTheProcessorsOwnOutputAlignedByTheLatency)
{
    struct Case
    {
        int channels;
        double rate;
        const char* lookahead;
        bool compensate;
        int expectedLatency;
    };
    const Case cases[] = { { 2, 48000.0, "On", true, 48 },
                           { 1, 44100.0, "On", true, 44 },
                           { 2, 96000.0, "Off", true, 0 },
                           { 2, 48000.0, "On", false, 48 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.channels) + " ch, " + juce::String(c.rate) + " Hz, lookahead " + c.lookahead
                     + (c.compensate ? ", compensated" : ", raw"));
        TempFolder tmp;
        // Two seconds plus 123 samples, so the length is not a multiple of the 512-sample block
        // and the last block is partial. At 48 kHz that is 96123.
        const int n = (int) (2.0 * c.rate) + 123;
        const auto input = testMusic(c.channels, n, c.rate);
        // 32-bit WAV is float, so the tool reads exact samples and keeps float output. Only then
        // can the comparison below use exact equality.
        writeAudio(tmp / "in.wav", input, c.rate, 32);

        juce::StringArray args { tmp.path("in.wav"), "-o", tmp.path("out.wav"), "--json",
                                 "--set", "Limiter Input Gain=6 dB", "--set", "Low Level Threshold=-30 dB",
                                 "--set", juce::String("Limiter Lookahead=") + c.lookahead };
        if (! c.compensate)
            args.add("--no-latency-compensation");
        const auto run = runTool(args);
        ASSERT_EQ(run.status, 0) << run.err;

        // The processor's own output, the transport playing, with enough
        // trailing silence to flush the lookahead.
        VantorAudioProcessor reference;
        Transport playHead;
        reference.setPlayHead(&playHead);
        setParam(reference, "LIMITER_INPUT_GAIN", 6.0f);
        setParam(reference, "LOW_LEVEL_THRESHOLD", -30.0f);
        // Index 0 of the lookahead choice is On and index 1 is Off, matching the text given on the
        // command line.
        setParam(reference, "LIMITER_LOOKAHEAD", std::string(c.lookahead) == "On" ? 0.0f : 1.0f);
        reference.prepareToPlay(c.rate, 512);
        // 200 zero samples follow the input, more than the 48-sample latency, so the last n output
        // samples are flushed out of the reference.
        auto expected = makeBuffer(c.channels, n + 200, [&](int ch, int i) { return i < n ? input.getSample(ch, i) : 0.0f; });
        processInBlocks(reference, expected, 512);
        const int latency = reference.getLatencySamples();
        ASSERT_EQ(latency, c.expectedLatency);

        const auto output = readAudio(tmp / "out.wav");
        ASSERT_EQ(output.getNumChannels(), c.channels);
        ASSERT_EQ(output.getNumSamples(), n);
        const int offset = c.compensate ? latency : 0;
        int mismatches = 0;
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < n; ++i)
                mismatches += output.getSample(ch, i) != expected.getSample(ch, i + offset);
        EXPECT_EQ(mismatches, 0);

        const auto report = firstFile(run);
        EXPECT_EQ((int) report["latency"]["samples"], latency);
        EXPECT_EQ((bool) report["latency"]["compensated"], c.compensate);
        EXPECT_GT((double) report["gainReductionDb"]["max"], 1.0);
        EXPECT_GT((double) report["lowLevelBoostDb"]["max"], 1.0) << "the boost needs the transport playing";
        // The report's integrated crest factor must agree with the reference processor's own meter
        // after the same audio.
        EXPECT_NEAR((double) report["crestFactorDb"]["integrated"], reference.crestFactorMeter.integratedCrestDb.load(), 0.1);
    }
}

TEST(Render, ReportMeasuresLevelsAndLoudness)
{
    // A -20 dBFS 997 Hz sine lies below the ceiling and above the low-level
    // threshold, so it passes unchanged: -20 LUFS on two channels, -23 LUFS on
    // one.
    struct Case
    {
        int channels;
        double loudness;
    };
    // Loudness sums the channels' power, so one channel reads 10·log10(2) ≈ 3.01 dB lower: -20 on
    // two channels, -23.01 on one.
    for (const auto& c : { Case { 2, -20.0 }, Case { 1, -23.01 } })
    {
        TempFolder tmp;
        const double rate = 48000.0;
        writeAudio(tmp / "sine.wav", makeBuffer(c.channels, 5 * 48000, [&](int, int i) { return sine(0.1, 997.0, rate, i); }),
                   rate, 32);
        const auto run = runTool({ tmp.path("sine.wav"), "--json" });
        ASSERT_EQ(run.status, 0) << run.err;
        // Without -o the output goes beside the input, named with "-vantor" before the extension.
        EXPECT_TRUE((tmp / "sine-vantor.wav").existsAsFile()) << "default output beside the input";

        const auto report = firstFile(run);
        // Input and output must give the same numbers, because the sine passes through unchanged.
        for (const char* side : { "input", "output" })
        {
            SCOPED_TRACE(juce::String(c.channels) + " channels, " + side);
            EXPECT_NEAR((double) report[side]["samplePeakDbfs"], -20.0, 0.02);
            EXPECT_NEAR((double) report[side]["truePeakDbtp"], -20.0, 0.1);
            EXPECT_NEAR((double) report[side]["integratedLoudnessLufs"], c.loudness, 0.1);
        }
    }
}

// This takes the same texts and values as the parsing test, with the processor passed to
// parseParameterSetting, and checks both acceptance and the refusal reasons.
TEST(Render, ParameterSettingsByIdOrNameWithUnitsAndChoiceTexts)
{
    struct Case
    {
        const char* setting;
        const char* id;
        float value;
    };
    const Case accepted[] = {
        { "LIMITER_CEILING=-0.2 dB", "LIMITER_CEILING", 2.0f },
        { "Limiter Ceiling=-3.0dB", "LIMITER_CEILING", 0.0f },
        { "limiter ceiling = -1", "LIMITER_CEILING", 1.0f },
        { "Limiter Mode=Soft Clip", "LIMITER_MODE", 1.0f },
        { "limiter_mode=true peak", "LIMITER_MODE", 0.0f },
        { "Limiter Lookahead=Off", "LIMITER_LOOKAHEAD", 1.0f },
        { "Low Level Threshold=-30 dB", "LOW_LEVEL_THRESHOLD", -30.0f },
        { "LOW_LEVEL_THRESHOLD=-30.04", "LOW_LEVEL_THRESHOLD", -30.0f },
        { "Low Level Release=0.2 s", "LOW_LEVEL_RELEASE", 200.0f },
        { "Low Level Attack=500 ms", "LOW_LEVEL_ATTACK", 0.5f },
        { "Limiter Input Gain=18 dB", "LIMITER_INPUT_GAIN", 18.0f },
        { "Limiter Release=10", "LIMITER_RELEASE", 10.0f },
    };
    for (const auto& c : accepted)
    {
        VantorAudioProcessor p;
        ParameterValue value;
        juce::String error;
        ASSERT_TRUE(parseParameterSetting(p, c.setting, value, error)) << c.setting << ": " << error;
        EXPECT_EQ(value.id, c.id) << c.setting;
        applySettings(p, { {}, { value } });
        EXPECT_NEAR(rawParam(p, c.id), c.value, 1e-4f) << c.setting;
    }

    struct Rejected
    {
        const char* setting;
        const char* reason;
    };
    const Rejected rejected[] = {
        { "Limiter Input Gain=18.5 dB", "18.5 dB is outside 0 to 18 dB" },
        { "LOW_LEVEL_THRESHOLD=-60", "-60 dB is outside -48 to -12 dB" },
        { "Low Level Attack=5 s", "5 s is outside 0.25 to 3 s" },
        { "Nope=1", "no parameter 'Nope'" },
        { "Limiter Release=fast", "'fast' is not a number of ms" },
        { "Limiter Release=nan", "is not a number of ms" },
        { "Limiter Release=5 dB", "'dB' is not a unit of Limiter Release (ms)" },
        { "Limiter Mode=Hard", "'Hard' is not one of True Peak, Soft Clip" },
        { "Limiter Ceiling=-2 dB", "is not one of -3.0 dB, -1.0 dB, -0.2 dB" },
        { "Limiter Release", "expected NAME=VALUE" },
    };
    for (const auto& c : rejected)
    {
        VantorAudioProcessor p;
        ParameterValue value;
        juce::String error;
        // A new processor for each refusal, so parsing is checked against default state.
        EXPECT_FALSE(parseParameterSetting(p, c.setting, value, error)) << c.setting;
        EXPECT_TRUE(error.contains(c.reason)) << c.setting << " gave: " << error;
    }
}

// The preset round trip again: copied, typed and overridden blocks must all equal the plug-in's
// own bytes.
TEST(Render, PresetsAreThePluginsOwnStateBlock)
{
    TempFolder tmp;
    VantorAudioProcessor plugin;
    setParam(plugin, "LIMITER_CEILING", 2.0f);
    setParam(plugin, "LIMITER_MODE", 1.0f);
    setParam(plugin, "LOW_LEVEL_THRESHOLD", -36.0f);
    setParam(plugin, "LIMITER_RELEASE", 80.0f);
    const auto pluginBlock = stateOf(plugin);
    ASSERT_TRUE((tmp / "daw.preset").replaceWithData(pluginBlock.getData(), pluginBlock.getSize()));

    // A block from the plug-in goes through the renderer unchanged.
    auto run = runTool({ "--preset", tmp.path("daw.preset"), "--save-preset", tmp.path("copy.preset") });
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(sameBytes(tmp / "copy.preset", pluginBlock));

    // Command-line values give the block the plug-in writes for them.
    run = runTool({ "--set", "Limiter Ceiling=-0.2 dB", "--set", "Limiter Mode=Soft Clip", "--set",
                    "Low Level Threshold=-36 dB", "--set", "LIMITER_RELEASE=80 ms", "--save-preset",
                    tmp.path("typed.preset") });
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(sameBytes(tmp / "typed.preset", pluginBlock));

    // --set goes on top of the preset, and a render uses the result.
    writeAudio(tmp / "in.wav", testMusic(2, 4800, 48000.0), 48000.0, 24);
    run = runTool({ tmp.path("in.wav"), "--json", "--preset", tmp.path("daw.preset"), "--set", "Limiter Mode=True Peak",
                    "--save-preset", tmp.path("changed.preset") });
    ASSERT_EQ(run.status, 0) << run.err;
    const auto settings = run.json()["settings"];
    EXPECT_EQ(settings["LIMITER_CEILING"].toString(), "-0.2 dB");
    EXPECT_EQ(settings["LIMITER_MODE"].toString(), "True Peak");
    EXPECT_EQ((double) settings["LOW_LEVEL_THRESHOLD"], -36.0);

    // LIMITER_MODE 0 mirrors the --set "True Peak" override, so the plug-in becomes the expected
    // restored state.
    setParam(plugin, "LIMITER_MODE", 0.0f);
    VantorAudioProcessor restored;
    juce::MemoryBlock changed;
    ASSERT_TRUE((tmp / "changed.preset").loadFileAsData(changed));
    restored.setStateInformation(changed.getData(), (int) changed.getSize());
    for (const char* id : { "LIMITER_CEILING", "LIMITER_MODE", "LOW_LEVEL_THRESHOLD", "LIMITER_RELEASE", "LOW_LEVEL_ATTACK" })
        EXPECT_EQ(rawParam(restored, id), rawParam(plugin, id)) << id;
}

// Without --bit-depth, the output mirrors the input's format, channel count, rate, bit depth,
// float flag and length, for each case.
TEST(Render, OutputKeepsFormatRateAndBitDepthByDefault)
{
    struct Case
    {
        const char* name;
        int channels;
        double rate;
        int bits;
    };
    const Case cases[] = { { "a.wav", 2, 44100.0, 16 }, { "b.wav", 1, 96000.0, 24 }, { "c.wav", 2, 48000.0, 32 },
                           { "d.aiff", 2, 48000.0, 16 }, { "e.aif", 1, 44100.0, 24 }, { "f.flac", 2, 48000.0, 16 },
                           { "g.flac", 1, 88200.0, 24 } };
    for (const auto& c : cases)
    {
        TempFolder tmp;
        writeAudio(tmp / c.name, testMusic(c.channels, 3000, c.rate), c.rate, c.bits);
        // An -o path ending in '/' is a folder: the output is created inside it under the input's
        // own file name.
        const auto run = runTool({ tmp.path(c.name), "-o", tmp.dir.getFullPathName() + "/out/" });
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;

        const auto in = openReader(tmp / c.name);
        const auto out = openReader(tmp.dir.getChildFile("out").getChildFile(c.name));
        ASSERT_NE(out, nullptr) << c.name;
        EXPECT_EQ(out->getFormatName(), in->getFormatName()) << c.name;
        EXPECT_EQ(out->numChannels, in->numChannels) << c.name;
        EXPECT_EQ(out->sampleRate, in->sampleRate) << c.name;
        EXPECT_EQ(out->bitsPerSample, in->bitsPerSample) << c.name;
        EXPECT_EQ(out->usesFloatingPointData, in->usesFloatingPointData) << c.name;
        EXPECT_EQ(out->lengthInSamples, in->lengthInSamples) << c.name;
    }

    // The extension of -o picks the format, --bit-depth the depth.
    TempFolder tmp;
    writeAudio(tmp / "in.wav", testMusic(2, 3000, 44100.0), 44100.0, 16);
    // A 16-bit WAV rendered to a .flac name with depth 24: the -o extension and --bit-depth
    // override what the input had.
    ASSERT_EQ(runTool({ tmp.path("in.wav"), "-o", tmp.path("out.flac"), "--bit-depth", "24" }).status, 0);
    const auto out = openReader(tmp / "out.flac");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->getFormatName(), "FLAC file");
    EXPECT_EQ(out->bitsPerSample, 24u);
}

TEST(Render, IntegerOutputIsExactlyQuantisedWithTpdfDither)
{
    TempFolder tmp;
    const double rate = 48000.0;
    const int n = 2 * 48000;
    writeAudio(tmp / "in.wav", testMusic(2, n, rate), rate, 32);
    // A float reference, plain rounding with --no-dither, dithered 16-bit, and the same render
    // again with the short -b option to check that the dither repeats.
    const std::pair<const char*, juce::StringArray> renders[] = { { "float.wav", { "--bit-depth", "32" } },
                                                                  { "round.wav", { "--bit-depth", "16", "--no-dither" } },
                                                                  { "dither.wav", { "--bit-depth", "16" } },
                                                                  { "again.wav", { "-b", "16" } } };
    for (const auto& [name, options] : renders)
    {
        juce::StringArray args { tmp.path("in.wav"), "-o", tmp.path(name) };
        args.addArray(options);
        const auto run = runTool(args);
        ASSERT_EQ(run.status, 0) << name << ": " << run.err;
    }

    const auto reference = readAudio(tmp / "float.wav");
    const auto rounded = readCodes(tmp / "round.wav");
    const auto dithered = readCodes(tmp / "dither.wav");
    ASSERT_EQ(reference.getNumSamples(), n);

    double sum = 0.0, sumSquares = 0.0;
    int differFromRounding = 0;
    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < n; ++i)
        {
            // The reference float scaled to 16-bit code units.
            const double exact = reference.getSample(ch, i) * 32768.0;
            // Undithered output must be exact half-up rounding: 10.5 becomes 11 and -10.5 becomes
            // -10.
            ASSERT_EQ(rounded[(size_t) ch][(size_t) i], (int) std::floor(exact + 0.5)) << "sample " << i;
            const double error = dithered[(size_t) ch][(size_t) i] - exact;
            // Triangular dither spans ±1 LSB and rounding adds at most ±0.5, so no sample may be
            // more than 1.5 LSB from the exact value.
            ASSERT_LE(std::abs(error), 1.5) << "sample " << i;
            sum += error;
            sumSquares += error * error;
            differFromRounding += dithered[(size_t) ch][(size_t) i] != rounded[(size_t) ch][(size_t) i];
        }
    }
    // Rounding error (1/12 LSB^2) plus triangular dither (1/6 LSB^2).
    const double count = 2.0 * n;
    EXPECT_NEAR(sum / count, 0.0, 0.02);
    // Error power is the rounding's 1/12 plus the triangular dither's 1/6, which makes 0.25 LSB².
    EXPECT_NEAR(sumSquares / count, 0.25, 0.02);
    // n/4 over 2n samples: at least one sample in eight must differ from plain rounding, showing
    // the dither is really applied.
    EXPECT_GT(differFromRounding, n / 4);
    // The dither noise is reproducible: two runs give identical codes.
    EXPECT_TRUE(readCodes(tmp / "again.wav") == dithered) << "the dither is the same on every run";
}

TEST(Render, DemoClipIsDeterministicAndShowsEveryStage)
{
    const auto clip = makeDemoClip();
    const auto again = makeDemoClip();
    ASSERT_EQ(clip.getNumChannels(), 2);
    // At least six seconds at demoSampleRate.
    EXPECT_GE(clip.getNumSamples(), (int) (6.0 * demoSampleRate)) << "fills the six-second graph";
    for (int ch = 0; ch < 2; ++ch)
        ASSERT_EQ(std::memcmp(clip.getReadPointer(ch), again.getReadPointer(ch), sizeof(float) * (size_t) clip.getNumSamples()), 0);

    TempFolder tmp;
    // --make-demo writes the demo clip as a file. It is then rendered like any input, with a
    // graph.
    ASSERT_EQ(runTool({ "--make-demo", tmp.path("demo.wav") }).status, 0);
    const auto run = runTool({ tmp.path("demo.wav"), "--json", "--graph", tmp.path("demo.png") });
    ASSERT_EQ(run.status, 0) << run.err;
    const auto report = firstFile(run);
    // The true peak must exceed the sample peak by more than 1 dB.
    EXPECT_GT((double) report["input"]["truePeakDbtp"], (double) report["input"]["samplePeakDbfs"] + 1.0)
        << "inter-sample peaks";
    EXPECT_GT((double) report["gainReductionDb"]["max"], 2.0) << "loud passages";
    EXPECT_GT((double) report["lowLevelBoostDb"]["max"], 2.0) << "quiet passages";

    // The graph: the plug-in window itself, with the yellow gain-reduction
    // trace hanging below the top of its graph and the red boost trace above
    // the bottom, and the crest readouts refreshed while it watched.
    const auto image = juce::ImageFileFormat::loadFrom(tmp / "demo.png");
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), 900);
    EXPECT_EQ(image.getHeight(), 600);
    // The graph area in the 900 × 600 image: it starts at x 238 and y 75, and is 535 pixels wide
    // and 290 high.
    const juce::Rectangle<int> graph(238, 75, 535, 290);
    int yellowBelowTop = 0, redAboveBottom = 0;
    for (int y = graph.getY(); y < graph.getBottom(); ++y)
    {
        for (int x = graph.getX(); x < graph.getRight(); ++x)
        {
            const auto pixel = image.getPixelAt(x, y);
            // Yellow is red and green above 200 with blue below 60, counted only more than 10
            // pixels below the graph's top. Red is red above 200 with green and blue below 40,
            // counted more than 10 pixels above its bottom.
            yellowBelowTop += y > graph.getY() + 10 && pixel.getRed() > 200 && pixel.getGreen() > 200 && pixel.getBlue() < 60;
            redAboveBottom += y < graph.getBottom() - 10 && pixel.getRed() > 200 && pixel.getGreen() < 40 && pixel.getBlue() < 40;
        }
    }
    // More than 20 pixels of each trace are needed, so stray anti-aliased pixels alone cannot
    // pass.
    EXPECT_GT(yellowBelowTop, 20);
    EXPECT_GT(redAboveBottom, 20);
}

TEST(Render, BadInputGivesOneLineAndLeavesNothingBehind)
{
    TempFolder tmp;
    const double rate = 44100.0;
    writeAudio(tmp / "good.wav", testMusic(2, 20000, rate), rate, 16);
    writeAudio(tmp / "good.aiff", testMusic(2, 20000, rate), rate, 16);
    writeAudio(tmp / "good.flac", testMusic(2, 20000, rate), rate, 16);
    // Three channels, which the tool refuses.
    writeAudio(tmp / "three.wav", makeBuffer(3, 1000, [](int, int) { return 0.1f; }), rate, 16);
    // A folder whose name ends in .wav.
    tmp.dir.getChildFile("folder.wav").createDirectory();
    (tmp / "text.wav").replaceWithText("not audio");
    (tmp / "two\nlines.wav").replaceWithText("not audio");
    (tmp / "garbage.preset").replaceWithText("not a preset");
    (tmp / "existing.wav").replaceWithText("previous output");
    // link.wav points at good.wav, so using it as an output would overwrite the input through the
    // link.
    ASSERT_TRUE((tmp / "good.wav").createSymbolicLink(tmp / "link.wav", true));

    // Copies the first fraction of a file. 0.5 leaves a header that promises more than is present,
    // and 1.0 copies the whole file.
    auto cut = [&](const char* source, const char* target, double keep) {
        juce::MemoryBlock data;
        (tmp / source).loadFileAsData(data);
        (tmp / target).replaceWithData(data.getData(), (size_t) ((double) data.getSize() * keep));
    };
    cut("good.wav", "short.wav", 0.5);
    cut("good.aiff", "short.aiff", 0.5);
    cut("good.flac", "short.flac", 0.6);
    juce::MemoryBlock flac;
    (tmp / "good.flac").loadFileAsData(flac);
    // 64 bytes in the middle of the FLAC are flipped, so the header still reads but the frames
    // there are damaged.
    for (size_t i = flac.getSize() / 2; i < flac.getSize() / 2 + 64; ++i)
        flac[i] = (char) (flac[i] ^ 0x5A);
    (tmp / "damaged.flac").replaceWithData(flac.getData(), flac.getSize());

    // Builds a file shaped like a state block: a fixed leading int, the text's byte count, the XML
    // text and a zero byte. other.preset has the right shape with the wrong root, and
    // broken.preset has cut-off XML.
    auto block = [&](const char* target, const juce::String& xml) {
        juce::MemoryOutputStream out;
        out.writeInt(0x21324356);
        out.writeInt((int) xml.getNumBytesAsUTF8());
        out << xml;
        out.writeByte(0);
        (tmp / target).replaceWithData(out.getData(), out.getDataSize());
    };
    block("other.preset", "<OTHER><PARAM id=\"LIMITER_MODE\" value=\"1\"/></OTHER>");
    block("broken.preset", "<PARAMS><PARAM id=");

    struct Case
    {
        juce::StringArray args;
        juce::String message;
    };
    // existing.wav holds "previous output", and each failing case must leave it so.
    const auto good = tmp.path("good.wav"), out = tmp.path("existing.wav");
    // A newline in a file name is printed as \x0a, so the error stays on one line.
    std::vector<Case> cases = {
        { { tmp.path("missing.wav"), "-o", out }, "missing.wav: no such file" },
        { { tmp.path("folder.wav"), "-o", out }, "folder.wav: is a folder" },
        { { tmp.path("text.wav"), "-o", out }, "text.wav: not a WAV, AIFF or FLAC file" },
        { { tmp.path("two\nlines.wav"), "-o", out }, "two\\x0alines.wav: not a WAV, AIFF or FLAC file" },
        { { tmp.path("three.wav"), "-o", out }, "three.wav: has 3 channels" },
        { { tmp.path("short.wav"), "-o", out }, "short.wav: truncated: the header promises 20000 samples" },
        { { tmp.path("short.aiff"), "-o", out }, "short.aiff: truncated" },
        { { tmp.path("short.flac"), "-o", out }, "short.flac: damaged or truncated FLAC stream" },
        { { tmp.path("damaged.flac"), "-o", out }, "damaged.flac: damaged or truncated FLAC stream" },
        { { good, "-o", out, "--set", "Loudness=3" }, "--set 'Loudness=3': no parameter 'Loudness'" },
        { { good, "-o", out, "--set", "Limiter Release=301 ms" }, "'Limiter Release=301 ms': 301 ms is outside 10 to 300 ms" },
        { { good, "-o", out, "--set", "Limiter Mode=loud" }, "'Limiter Mode=loud': 'loud' is not one of" },
        { { good, "-o", out, "--preset", tmp.path("garbage.preset") }, "garbage.preset: not a Vantor preset" },
        { { good, "-o", out, "--preset", tmp.path("other.preset") }, "other.preset: not a Vantor preset (its state is <OTHER>" },
        { { good, "-o", out, "--preset", tmp.path("broken.preset") }, "broken.preset: malformed preset" },
        { { good, "-o", out, "--preset", tmp.path("none.preset") }, "none.preset: no such file" },
        { { good, "-o", tmp.path("nowhere/out.wav") }, "nowhere/out.wav: cannot be written" },
        { { good, "-o", out, "--bit-depth", "20" }, "--bit-depth: '20' is not 16, 24, 32i" },
        { { good, "-o", tmp.path("out.flac"), "--bit-depth", "32" }, "out.flac: FLAC cannot hold 32 bit float samples" },
        { { good, "-o", tmp.path("out.mp3") }, "out.mp3: not a .wav, .aiff, .aifc or .flac name" },
        { { good, "-o", good }, "good.wav: is the input file itself" },
        { { good, "-o", tmp.dir.getFullPathName() + "/./good.wav" }, "good.wav: is the input file itself" },
        { { good, "-o", tmp.path("link.wav") }, "link.wav: is the input file itself" },
        { { good, "-o", out, "--graph", good }, "--graph would overwrite a file of this run" },
        { { good, "-o", out, "--graph", tmp.path("nowhere/g.png") }, "nowhere/g.png: cannot be written" },
        { { good, tmp.path("good.aiff"), "-o", tmp.path("out"), "--graph", tmp.path("g.png") }, "--graph: takes exactly one input file" },
        { { good, "-o", out, "--frobnicate" }, "--frobnicate: unknown option" },
        { { good, "-o" }, "-o: needs a value" },
    };
    // Root can read files with mode 0, so the unreadable-file case only runs for other users.
    if (geteuid() != 0)
    {
        cut("good.wav", "locked.wav", 1.0);
        (tmp / "locked.wav").setReadOnly(true);
        // chmod 0 removes every permission bit, including the owner's read.
        chmod((tmp / "locked.wav").getFullPathName().toRawUTF8(), 0);
        cases.push_back({ { tmp.path("locked.wav"), "-o", out }, "locked.wav: cannot be read" });
    }

    // The listing includes hidden files, so comparing against it after each case also catches
    // temporaries left behind.
    const auto before = tmp.listing();
    for (const auto& c : cases)
    {
        const auto run = runTool(c.args);
        EXPECT_NE(run.status, 0) << c.message;
        EXPECT_EQ(run.errorLines(), 1) << run.err;
        // Each error line starts with the tool's name.
        EXPECT_TRUE(juce::String(run.err).startsWith("vantor-render: ")) << run.err;
        EXPECT_TRUE(juce::String(run.err).contains(c.message)) << "expected: " << c.message << "\ngot: " << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_EQ(tmp.listing(), before) << c.message;
        EXPECT_EQ((tmp / "existing.wav").loadFileAsString(), "previous output") << c.message;
    }
}

// One of three inputs fails, yet the other two render in full.
TEST(Render, BatchGoesOnPastAFailedFile)
{
    TempFolder tmp;
    for (const char* name : { "one.wav", "three.flac" })
        writeAudio(tmp / name, testMusic(2, 30000, 48000.0), 48000.0, 24);
    (tmp / "two.wav").replaceWithText("not audio");

    const auto run = runTool({ tmp.path("one.wav"), tmp.path("two.wav"), tmp.path("three.flac"), "-o", tmp.path("out"),
                               "--jobs", "2" });
    // Status 1 because one file failed, with one error line for it and a summary on stdout.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errorLines(), 1) << run.err;
    EXPECT_TRUE(juce::String(run.err).contains("two.wav: not a WAV, AIFF or FLAC file")) << run.err;
    EXPECT_TRUE(juce::String(run.out).contains("2 of 3 files rendered")) << run.out;

    const auto outFolder = tmp.dir.getChildFile("out");
    EXPECT_EQ(readAudio(outFolder.getChildFile("one.wav")).getNumSamples(), 30000);
    EXPECT_EQ(readAudio(outFolder.getChildFile("three.flac")).getNumSamples(), 30000);
    EXPECT_EQ(outFolder.getNumberOfChildFiles(juce::File::findFiles, "*"), 2);
    // ".*" matches hidden names, where temporaries would be.
    EXPECT_EQ(outFolder.findChildFiles(juce::File::findFiles, false, ".*").size(), 0) << "no temporary files";
}

namespace
{
// The real vantor-render as a child process, for what must not hang the test
// suite if it fails (pipes, hostile presets) and for signals.
struct Child
{
    // pid stays -1 when spawning failed or after the child has been reaped. log receives the
    // child's stdout and stderr.
    pid_t pid = -1;
    juce::File log = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("vantor-child", ".log");

    explicit Child(const juce::StringArray& args)
    {
        // The argv pointers point into these strings, so the vector must stay alive until
        // posix_spawn returns.
        std::vector<std::string> strings { VANTOR_RENDER_TOOL };
        for (const auto& a : args)
            strings.push_back(a.toStdString());
        std::vector<char*> argv;
        for (auto& a : strings)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // stdin comes from /dev/null, so the child cannot wait on terminal input.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // stderr is made a copy of stdout, so output() holds both streams in the order they were
        // written.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    // A child still running is killed and reaped, so no process outlives the test. The log is
    // always deleted.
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
        // Polls every 5 ms with WNOHANG. The default of 20000 ms allows 4000 polls.
        for (int waited = 0; waited < timeoutMs; waited += 5)
        {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid)
            {
                // Cleared once the child is reaped, so the destructor does not signal a pid that
                // is gone.
                pid = -1;
                // A child killed by SIGKILL (9) gives 1009, outside the range of normal exit
                // statuses.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }

    juce::String output() const { return log.loadFileAsString(); }
};

// A missing or unreadable file gives an empty block, which compares equal to an empty file's
// contents.
juce::MemoryBlock contentsOf(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return block;
}

// The same layout as the block lambda in the bad-input test, built from a std::string whose byte
// size is written as the count.
juce::MemoryBlock stateBlock(const std::string& xml)
{
    juce::MemoryOutputStream out;
    out.writeInt(0x21324356);
    out.writeInt((int) xml.size());
    out.write(xml.data(), xml.size());
    out.writeByte(0);
    return out.getMemoryBlock();
}

// Permission bits including setuid, setgid and sticky. If stat fails, the zero-initialised info
// gives 0.
int modeOf(const juce::File& file)
{
    struct stat info {};
    ::stat(file.getFullPathName().toRawUTF8(), &info);
    return (int) (info.st_mode & 07777);
}
} // namespace

// Before each case every file's bytes are recorded, and afterwards all must match. A default name,
// a folder output, a symbolic link or a hard link that reaches an input is refused.
TEST(Render, NoOutputOfARunEverReplacesAFileTheRunReads)
{
    TempFolder tmp;
    writeAudio(tmp / "a.wav", testMusic(2, 4800, 48000.0), 48000.0, 16);
    writeAudio(tmp / "a-vantor.wav", testMusic(1, 4800, 44100.0), 44100.0, 24);
    writeAudio(tmp / "b.wav", testMusic(2, 4800, 48000.0), 48000.0, 24);
    writeAudio(tmp / "c.wav", testMusic(2, 4800, 48000.0), 48000.0, 24);
    // ::link gives b.wav's data a second name, c-vantor.wav, so writing either name would change
    // the input b.wav.
    ASSERT_EQ(::link(tmp.path("b.wav").toRawUTF8(), tmp.path("c-vantor.wav").toRawUTF8()), 0);
    tmp.dir.getChildFile("out").createDirectory();
    // out/a.wav is a symbolic link to b.wav.
    ASSERT_TRUE((tmp / "b.wav").createSymbolicLink(tmp.dir.getChildFile("out/a.wav"), true));
    (tmp / "my.preset").replaceWithData(stateOf(*std::make_unique<VantorAudioProcessor>()).getData(),
                                        stateOf(*std::make_unique<VantorAudioProcessor>()).getSize());

    struct Case
    {
        juce::StringArray args;
        const char* message;
        int status;
    };
    const Case cases[] = {
        // a.wav's default output is the second input.
        { { tmp.path("a.wav"), tmp.path("a-vantor.wav") }, "a-vantor.wav: is an input of this run", 1 },
        { { tmp.path("a.wav"), tmp.path("a-vantor.wav"), "-j", "1" }, "a-vantor.wav: is an input of this run", 1 },
        { { tmp.path("a-vantor.wav"), tmp.path("a.wav") }, "a-vantor.wav: is an input of this run", 1 },
        // Into a folder where a.wav's output is a link to the input b.wav.
        { { tmp.path("a.wav"), tmp.path("b.wav"), "-o", tmp.path("out") }, "out/a.wav: is an input of this run", 1 },
        // c.wav's default output is a hard link to the input b.wav.
        { { tmp.path("c.wav"), tmp.path("b.wav") }, "c-vantor.wav: is an input of this run", 1 },
        { { tmp.path("b.wav"), "-o", tmp.path("c-vantor.wav") }, "c-vantor.wav: is the input file itself", 1 },
        { { tmp.path("b.wav"), "-o", tmp.path("my.preset"), "--preset", tmp.path("my.preset") }, "not a .wav", 2 },
        { { tmp.path("b.wav"), "--preset", tmp.path("my.preset"), "--graph", tmp.path("my.preset") },
          "--graph would overwrite a file of this run", 2 },
        { { tmp.path("b.wav"), "--save-preset", tmp.path("b-vantor.wav") }, "--save-preset would overwrite a file of this run", 1 },
    };
    for (const auto& c : cases)
    {
        juce::StringArray existing;
        // Snapshot of every file below the folder, by full path, before the run.
        std::map<juce::String, juce::MemoryBlock> before;
        for (const auto& f : tmp.dir.findChildFiles(juce::File::findFiles, true))
            before[f.getFullPathName()] = contentsOf(f);

        const auto run = runTool(c.args);
        EXPECT_EQ(run.status, c.status) << c.message << ": " << run.err;
        EXPECT_TRUE(juce::String(run.err).contains(c.message)) << "expected: " << c.message << "\ngot: " << run.err;
        // Each earlier file must be unchanged, even in cases where another job of the run
        // succeeded.
        for (const auto& [path, bytes] : before)
            EXPECT_TRUE(contentsOf(juce::File(path)) == bytes) << c.message << ": " << path << " changed";

        // Files the run created are removed, so the next case starts from the same files and its
        // default outputs are not already there.
        for (const auto& f : tmp.dir.findChildFiles(juce::File::findFiles, true))
            if (before.count(f.getFullPathName()) == 0)
                f.deleteFile(); // this run's real outputs
    }
}

// These run as a child process because opening a named pipe for reading blocks until a writer
// appears. The timeout turns a hang into a -1 status.
TEST(Render, InputsThatAreNotRegularFilesAreRefusedAtOnce)
{
    TempFolder tmp;
    ASSERT_EQ(::mkfifo(tmp.path("pipe.wav").toRawUTF8(), 0600), 0);
    ASSERT_EQ(::mkfifo(tmp.path("pipe.preset").toRawUTF8(), 0600), 0);
    writeAudio(tmp / "good.wav", testMusic(2, 4800, 48000.0), 48000.0, 16);

    struct Case
    {
        juce::StringArray args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        { { tmp.path("pipe.wav"), "-o", tmp.path("out.wav") }, 1, "pipe.wav: is a named pipe, not an audio file" },
        { { "/dev/zero", "-o", tmp.path("out.wav") }, 1, "/dev/zero: is a device, not an audio file" },
        { { tmp.path("good.wav"), "-o", tmp.path("o.wav"), "--preset", tmp.path("pipe.preset") }, 2,
          "pipe.preset: is a named pipe, not a preset file" },
        { { tmp.path("good.wav"), "-o", tmp.path("pipe.wav") }, 1, "pipe.wav: is a named pipe, not a file that can be replaced" },
    };
    for (const auto& c : cases)
    {
        Child child(c.args);
        EXPECT_EQ(child.wait(), c.status) << c.message << " (-1: it hung)";
        EXPECT_TRUE(child.output().contains(c.message)) << "expected: " << c.message << "\ngot: " << child.output();
    }
    // The pipes are still there and nothing new was created.
    EXPECT_EQ(tmp.listing(), juce::StringArray({ "good.wav", "pipe.preset", "pipe.wav" }));
}

TEST(Render, AHostilePresetIsRefusedLikeThePluginRefusesIt)
{
    TempFolder tmp;
    writeAudio(tmp / "good.wav", testMusic(2, 4800, 48000.0), 48000.0, 16);
    // A processing instruction followed by text inside an element: JUCE's
    // reader loops forever on it.
    const auto hostile = stateBlock("<PARAMS><?x y?>text</PARAMS>");
    (tmp / "hostile.preset").replaceWithData(hostile.getData(), hostile.getSize());

    VantorAudioProcessor plugin;
    const auto before = stateOf(plugin);
    // The plug-in's own loading leaves its state untouched when given this block.
    plugin.setStateInformation(hostile.getData(), (int) hostile.getSize());
    EXPECT_TRUE(stateOf(plugin) == before) << "the plug-in ignores it";

    Child child({ tmp.path("good.wav"), "-o", tmp.path("out.wav"), "--preset", tmp.path("hostile.preset") });
    // The same status 2 as any other preset error.
    EXPECT_EQ(child.wait(), 2) << "(-1: it hung)";
    EXPECT_TRUE(child.output().contains("hostile.preset: malformed preset")) << child.output();
    EXPECT_FALSE((tmp / "out.wav").exists());
}

// A faulted write must fail the run with status 1 and one line, leave no new file, and leave each
// existing output as "previous". Limits are placed relative to the probe output's size: just below
// it for the audio, just above it so only the graph write fails.
TEST(Render, AFullDiskIsAFailureAndLeavesNothingBehind)
{
    TempFolder tmp;
    writeAudio(tmp / "in.wav", testMusic(2, 48000, 48000.0), 48000.0, 24);
    // Outputs that exist already: a failed run must leave them as they were.
    for (const char* name : { "out.wav", "out.flac", "g.png", "s.preset" })
        (tmp / name).replaceWithText("previous");
    // A clean render measures the output's size, then is deleted so it is not in the listing.
    ASSERT_EQ(runTool({ tmp.path("in.wav"), "-o", tmp.path("probe.wav") }).status, 0);
    const auto outputBytes = (tmp / "probe.wav").getSize();
    (tmp / "probe.wav").deleteFile();
    const auto before = tmp.listing();

    struct Case
    {
        juce::StringArray args;
        WriteFaults faults;
        const char* message;
    };
    const Case cases[] = {
        { { "-o", tmp.path("out.wav") }, { 5000, false }, "out.wav: cannot be written (No space left on device)" },
        { { "-o", tmp.path("out.wav") }, { outputBytes - 10, false }, "out.wav: cannot be written (No space left on device)" },
        { { "-o", tmp.path("out.flac") }, { 5000, false }, "out.flac: cannot be written (No space left on device)" },
        { { "-o", tmp.path("out.wav") }, { -1, true }, "out.wav: cannot be written (fsync: " },
        { { "-o", tmp.path("out.wav"), "--graph", tmp.path("g.png") }, { outputBytes + 100, false },
          "g.png: cannot be written (No space left on device)" },
        { { "-o", tmp.path("out.wav"), "--save-preset", tmp.path("s.preset") }, { 10, false },
          "s.preset: cannot be written (No space left on device)" },
    };
    for (const auto& c : cases)
    {
        juce::StringArray args { tmp.path("in.wav") };
        args.addArray(c.args);
        injectWriteFaults(c.faults);
        const auto run = runTool(args);
        // Faults are reset right after the run, so later runs and tests write normally.
        injectWriteFaults({});
        EXPECT_EQ(run.status, 1) << c.message;
        EXPECT_EQ(run.errorLines(), 1) << run.err;
        EXPECT_TRUE(juce::String(run.err).contains(c.message)) << "expected: " << c.message << "\ngot: " << run.err;
        EXPECT_EQ(tmp.listing(), before) << c.message;
        for (const char* name : { "out.wav", "out.flac", "g.png", "s.preset" })
            EXPECT_EQ((tmp / name).loadFileAsString(), "previous") << c.message << ": " << name;
    }
}

TEST(Render, AFullFileSystemIsAFailureAndLeavesNothingBehind)
{
    TempFolder tmp;
    // 96000 stereo 24-bit samples are 576,000 bytes of audio, far more than the 64 KiB file system
    // holds.
    writeAudio(tmp / "in.wav", testMusic(2, 96000, 48000.0), 48000.0, 24);
    const auto small = tmp.dir.getChildFile("small");
    small.createDirectory();
    // Mounting needs privileges, so the test is skipped where it cannot mount.
    if (::mount("tmpfs", small.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << "); the injected full disk covers it";
    // The deleter calls umount when the test leaves scope, including after a failed assertion.
    const std::unique_ptr<const char, void (*)(const char*)> unmount(small.getFullPathName().toRawUTF8(),
                                                                     [](const char* path) { ::umount(path); });

    for (const char* name : { "out.wav", "out.flac" })
    {
        const auto run = runTool({ tmp.path("in.wav"), "-o", small.getChildFile(name).getFullPathName() });
        EXPECT_EQ(run.status, 1) << name;
        EXPECT_TRUE(juce::String(run.err).contains("No space left on device")) << run.err;
        // The small file system must be empty after each failure: no partial output and no
        // temporary.
        EXPECT_EQ(small.getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 0) << name;
    }
}

TEST(Render, AnInterruptRemovesEveryTemporary)
{
    TempFolder tmp;
    // Long enough that the signal lands in the middle of the work.
    writeAudio(tmp / "long.wav", testMusic(2, 48000 * 240, 48000.0), 48000.0, 16);
    // 130 and 143 are 128 plus the signal number (SIGINT is 2, SIGTERM is 15). wait() returns them
    // as exit statuses, so the tool exits itself after cleaning up rather than dying by the
    // signal, which would give 1000 + the signal.
    for (const auto& [signal, status] : { std::pair { SIGINT, 130 }, std::pair { SIGTERM, 143 } })
    {
        Child child({ tmp.path("long.wav"), "-o", tmp.path("out.flac") });
        bool started = false;
        // Polls every 1 ms, up to 4000 times, for a hidden temporary named after the output. That
        // shows the work has started before the signal is sent.
        for (int i = 0; i < 4000 && ! started; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            started = tmp.dir.findChildFiles(juce::File::findFiles, false, ".out.flac*").size() > 0;
        }
        ASSERT_TRUE(started) << "the render never began";
        ::kill(child.pid, signal);
        EXPECT_EQ(child.wait(), status) << child.output();
        // Only the input remains: the temporary is gone and no out.flac was written.
        EXPECT_EQ(tmp.listing(), juce::StringArray("long.wav"));
    }
}

// latest.wav is a link to masters/final.wav with mode 0600. The render writes the target through
// the link, keeps the link itself, and keeps the target's mode.
TEST(Render, ReplacingAnOutputKeepsItsPermissionsAndFollowsALink)
{
    TempFolder tmp;
    writeAudio(tmp / "in.wav", testMusic(2, 4800, 48000.0), 48000.0, 16);
    const auto real = tmp.dir.getChildFile("masters/final.wav");
    real.getParentDirectory().createDirectory();
    real.replaceWithText("old master");
    ::chmod(real.getFullPathName().toRawUTF8(), 0600);
    ASSERT_TRUE(real.createSymbolicLink(tmp / "latest.wav", true));

    ASSERT_EQ(runTool({ tmp.path("in.wav"), "-o", tmp.path("latest.wav") }).status, 0);
    EXPECT_TRUE((tmp / "latest.wav").isSymbolicLink());
    EXPECT_EQ(readAudio(real).getNumSamples(), 4800);
    EXPECT_EQ(modeOf(real), 0600);
    EXPECT_EQ(tmp.listing(), juce::StringArray({ "in.wav", "latest.wav", "masters", "masters/final.wav" }));
}

TEST(Render, OddButValidFormatsRenderAndKeepTheirSamples)
{
    TempFolder tmp;
    const int n = 9600;
    const auto music = testMusic(1, n, 48000.0);
    std::vector<std::int64_t> codes12, codes16;
    std::vector<double> wide;
    for (int i = 0; i < n; ++i)
    {
        // A code on a 12-bit scale, shifted left by 4 (×16). The twelve significant bits sit at
        // the top of a 16-bit container, and the same values go into the 16-bit file.
        const auto code = (std::int64_t) std::lround(music.getSample(0, i) * 2047.0);
        codes12.push_back(code * 16);
        codes16.push_back(code * 16);
        wide.push_back(music.getSample(0, i));
    }
    auto put = [&](const char* name, const juce::MemoryBlock& bytes) { (tmp / name).replaceWithData(bytes.getData(), bytes.getSize()); };
    put("twelve.wav", wavFile({ 1, 1, 48000, 12, 2 }, packed(codes12, 2, false)));
    put("sixteen.wav", wavFile({ 1, 1, 48000, 16, 2 }, packed(codes16, 2, false)));
    put("double.wav", wavFile({ 3, 1, 48000, 64, 8 }, packedFloats(wide, false)));
    put("streamed.wav", wavFile({ 1, 1, 48000, 16, 2 }, 0xFFFFFFFF, packed(codes16, 2, false)));
    put("float.aifc", aiffFile(1, (std::uint32_t) n, 32, 48000.0, packedFloats(std::vector<float>(wide.begin(), wide.end()), true), "fl32"));

    struct Case
    {
        const char* input;
        const char* output;
        juce::StringArray options;
        const char* format;
        const char* note;
    };
    // Each case gives the expected format text and note. A FLAC output from 32-bit float input
    // drops to 24-bit with dither and says so in the note.
    const Case cases[] = {
        { "twelve.wav", "twelve-out.wav", {}, "WAV, mono, 48000 Hz, 12 bit in 16, TPDF dither", "" },
        { "twelve.wav", "twelve-float.wav", { "-b", "32f" }, "WAV, mono, 48000 Hz, 32 bit float", "" },
        { "sixteen.wav", "sixteen-float.wav", { "-b", "32f" }, "WAV, mono, 48000 Hz, 32 bit float", "" },
        { "double.wav", "double-out.wav", {}, "WAV, mono, 48000 Hz, 64 bit float", "" },
        { "double.wav", "double-int.wav", { "-b", "32i" }, "WAV, mono, 48000 Hz, 32 bit, TPDF dither", "" },
        { "streamed.wav", "streamed-out.wav", {}, "WAV, mono, 48000 Hz, 16 bit, TPDF dither", "" },
        { "float.aifc", "float-out.aifc", {}, "AIFF-C, mono, 48000 Hz, 32 bit float", "" },
        { "float.aifc", "float-out.flac", {}, "FLAC, mono, 48000 Hz, 24 bit, TPDF dither",
          "FLAC cannot hold the input's 32 bit float samples: written as 24 bit" },
    };
    for (const auto& c : cases)
    {
        juce::StringArray args { tmp.path(c.input), "-o", tmp.path(c.output), "--json" };
        args.addArray(c.options);
        const auto run = runTool(args);
        ASSERT_EQ(run.status, 0) << c.output << ": " << run.err;
        const auto report = firstFile(run);
        EXPECT_EQ(report["output"]["format"].toString(), juce::String(c.format)) << c.output;
        EXPECT_EQ(report["output"]["formatNote"].toString(), juce::String(c.note)) << c.output;
        // Every output keeps the input's n samples.
        EXPECT_EQ((int) report["samples"], n) << c.output;
        InputFile written;
        juce::String error;
        // The written file is read back with the renderer's own openInput, not JUCE's reader
        // alone.
        ASSERT_TRUE(openInput(tmp / c.output, written, error)) << c.output << ": " << error;
        EXPECT_EQ(written.reader->lengthInSamples, n) << c.output;
    }
    // Twelve significant bits read as the same values as the 16-bit file
    // with its low bits clear, so both render to the same audio.
    EXPECT_TRUE(contentsOf(tmp / "twelve-float.wav") == contentsOf(tmp / "sixteen-float.wav"));
    // A failed input is named as the input.
    put("huge.aiff", aiffFile(2, 0x80000000u, 16, 44100.0, std::vector<char>(400)));
    // The header promises 0x80000000 frames but only 400 bytes follow.
    const auto run = runTool({ tmp.path("huge.aiff"), "-o", tmp.path("huge-out.wav") });
    EXPECT_EQ(run.status, 1);
    // The full count 2147483648 must appear, one past the largest 32-bit signed int.
    EXPECT_TRUE(juce::String(run.err).contains("huge.aiff: truncated: the header promises 2147483648 samples")) << run.err;
}

TEST(Render, TheReportSaysWhenTruePeaksPassTheCeiling)
{
    TempFolder tmp;
    ASSERT_EQ(runTool({ "--make-demo", tmp.path("demo.wav") }).status, 0);
    const auto json = runTool({ tmp.path("demo.wav"), "-o", tmp.path("a.wav"), "--json" });
    ASSERT_EQ(json.status, 0) << json.err;
    const auto output = firstFile(json)["output"];
    const double over = (double) output["truePeakOverCeilingDb"];
    EXPECT_EQ((double) output["ceilingDb"], -1.0);
    EXPECT_GT(over, 0.5) << "the demo's bright peaks pass the ceiling between samples";
    // Over is the true peak minus the -1.0 dB ceiling. A true peak of -0.3 dBTP gives 0.7.
    EXPECT_NEAR(over, (double) output["truePeakDbtp"] + 1.0, 0.011);
    EXPECT_LE((double) output["samplePeakDbfs"], -1.0) << "sample peaks stay within it";

    const auto text = runTool({ tmp.path("demo.wav"), "-o", tmp.path("b.wav") });
    // The text report gives the same value to two decimals.
    EXPECT_TRUE(juce::String(text.out).contains("output true peak " + juce::String(over, 2) + " dB over the -1.0 dB ceiling"))
        << text.out;

    // A quiet file says nothing of the kind.
    writeAudio(tmp / "quiet.wav", makeBuffer(2, 4800, [](int, int i) { return sine(0.1, 997.0, 48000.0, i); }), 48000.0, 24);
    const auto quiet = runTool({ tmp.path("quiet.wav"), "--json" });
    // The quiet sine peaks near -20 dBTP, 19 dB under the ceiling, and the report gives 0.0, not a
    // negative number.
    EXPECT_EQ((double) firstFile(quiet)["output"]["truePeakOverCeilingDb"], 0.0);
}

namespace
{
// Four kinds of material a mastering engineer delivers, six seconds each.
juce::AudioBuffer<float> corpusSong(const juce::String& kind, double rate)
{
    const int n = (int) (6.0 * rate);
    // Seeded from the kind's hash, so each kind gives the same samples on every call.
    juce::Random random(kind.hashCode());
    // The resonator state lives outside the lambda and carries from call to call, so the voice
    // depends on the order makeBuffer calls it.
    double formant = 0.0, formantVelocity = 0.0;
    return makeBuffer(2, n, [&](int ch, int i) {
        const double t = i / rate;
        // Position within each half-second beat. It drives the envelopes and the drum hits.
        const double beat = std::fmod(t, 0.5);
        if (kind == "quiet acoustic")
        {
            // Plucked notes that ring out, far below full scale.
            const double note = 196.0 * std::pow(2.0, (double) ((int) (t / 0.5) % 5) / 12.0);
            double v = 0.0;
            for (int h = 1; h <= 4; ++h)
                v += std::sin(2.0 * juce::MathConstants<double>::pi * note * h * t + ch) / h;
            // Each note decays by exp(-4·beat) at 0.05 amplitude.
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
            // Noise for 0.1 s, starting a quarter second into each half-second beat.
            const double snare = std::fmod(t + 0.25, 0.5) < 0.1 ? (random.nextDouble() - 0.5) : 0.0;
            return (float) (0.15 * std::tanh(v) + 0.6 * kick + 0.5 * snare);
        }
        if (kind == "bright electronic")
        {
            // A square lead and open hats: peaks between the samples.
            const double lead = std::fmod(1318.5 * t, 1.0) < 0.5 ? 0.12 : -0.12;
            // Hats are 50 ms of noise every 0.25 s.
            const double hat = std::fmod(t, 0.25) < 0.05 ? 0.6 * (random.nextDouble() - 0.5) : 0.0;
            const double kick = std::exp(-15.0 * beat) * std::sin(2.0 * juce::MathConstants<double>::pi * 50.0 * beat);
            return (float) (lead + hat + 0.6 * kick);
        }
        // Spoken word: noise through a moving resonance, in syllables and
        // pauses.
        if (ch == 1)
            return 0.0f;
        // A half-wave rectified 4 Hz sine, so there are four syllables per second.
        const double syllable = std::max(0.0, std::sin(2.0 * juce::MathConstants<double>::pi * 4.0 * t));
        // The last 0.4 s of every 2 s is a pause.
        const bool pause = std::fmod(t, 2.0) > 1.6;
        // The resonance sweeps between 200 and 1000 Hz, given as radians per sample.
        const double w = 2.0 * juce::MathConstants<double>::pi * (600.0 + 400.0 * std::sin(t * 3.0)) / rate;
        // A damped resonator driven by noise, with 0.995 per-sample damping.
        formantVelocity = 0.995 * formantVelocity - w * w * formant + (random.nextDouble() - 0.5);
        formant += formantVelocity;
        return pause ? 0.0f : (float) (0.02 * syllable * formant);
    });
}

// A file's integrated loudness and true peak as libebur128 measures it,
// read with libsndfile: neither the renderer's reader nor its meter.
struct Loudness
{
    // -HUGE_VAL lets the per-channel std::max below start from any peak.
    double lufs = -HUGE_VAL, truePeakDb = -HUGE_VAL;
};

std::vector<Loudness> measureFiles(const std::vector<juce::File>& files, double* joint = nullptr)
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
        // Interleaved frames, the layout both libsndfile and libebur128 use.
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
            // The loudest channel's true peak in dB. The 1e-20 floor keeps log10 of a silent
            // channel finite, at -400 dB.
            l.truePeakDb = std::max(l.truePeakDb, 20.0 * std::log10(std::max(peak, 1e-20)));
        }
        results.push_back(l);
        states.push_back(state);
    }
    // With joint given, the integrated loudness of all files measured as one, which is the album
    // figure.
    if (joint != nullptr)
        ebur128_loudness_global_multiple(states.data(), states.size(), joint);
    for (auto* state : states)
        ebur128_destroy(&state);
    return results;
}

const char* const corpusKinds[] = { "quiet acoustic", "dense rock", "bright electronic", "spoken word" };
} // namespace

// Every target from -23 to -8 LUFS within -1 dBTP: met as an independent
// meter measures the written file, or refused with the best that can be had
// and nothing written.
TEST(Render, DeliversLoudnessTargetsWithinTheTruePeakLimitOrSaysWhatCanBeHad)
{
    TempFolder tmp;
    juce::StringArray inputs;
    for (const auto* kind : corpusKinds)
    {
        const auto file = tmp.dir.getChildFile(juce::String(kind).replace(" ", "-") + ".wav");
        writeAudio(file, corpusSong(kind, 48000.0), 48000.0, 24);
        inputs.add(file.getFullPathName());
    }

    // Six targets: -23, -20, -17, -14, -11 and -8 LUFS.
    for (int target = -23; target <= -8; target += 3)
    {
        const auto folder = tmp.dir.getChildFile("at" + juce::String(-target));
        auto args = inputs;
        // One output folder per target, such as "at23", given with a trailing slash.
        args.addArray({ "-o", folder.getFullPathName() + "/", "--target-lufs", juce::String(target), "--json" });
        const auto run = runTool(args);
        const auto files = run.json()["files"];
        ASSERT_EQ(files.size(), inputs.size()) << run.err;

        bool anyRefused = false;
        for (int i = 0; i < inputs.size(); ++i)
        {
            const auto entry = files[i];
            const auto name = juce::File(inputs[i]).getFileName();
            const auto output = folder.getChildFile(name);
            const auto delivery = entry["delivery"];
            SCOPED_TRACE((name + " at " + juce::String(target) + " LUFS").toStdString());
            std::cout << "  " << name << " (" << juce::String((double) entry["input"]["integratedLoudnessLufs"], 1)
                      << " LUFS, " << juce::String((double) entry["input"]["truePeakDbtp"], 1) << " dBTP) at " << target
                      << " LUFS: " << (int) delivery["passes"] << " passes, "
                      << ((bool) delivery["met"] ? "met" : "refused") << "\n";
            // The search takes at most 8 passes when the target is met and at most 20 when it is
            // refused.
            EXPECT_LE((int) delivery["passes"], (bool) delivery["met"] ? 8 : 20);

            if ((bool) delivery["met"])
            {
                const auto measured = measureFiles({ output });
                ASSERT_EQ(measured.size(), 1u);
                EXPECT_NEAR(measured[0].lufs, target, loudnessTolerance);
                EXPECT_LE(measured[0].truePeakDb, -1.0);
                // The report's own loudness must agree with the independent meter to 0.01 LU.
                EXPECT_NEAR((double) entry["output"]["integratedLoudnessLufs"], measured[0].lufs, 0.01);
            }
            else
            {
                anyRefused = true;
                // The best reachable loudness must fall short of the target by more than the
                // tolerance.
                const double best = delivery["reached"]["integratedLoudnessLufs"];
                EXPECT_LT(best, target - loudnessTolerance);
                EXPECT_LE((double) delivery["reached"]["truePeakDbtp"], -1.0);
                EXPECT_TRUE(juce::String(run.err).contains(
                    name + ": reaches at most " + juce::String(best, 1) + " LUFS within -1.0 dBTP"))
                    << run.err;
                EXPECT_FALSE(output.exists());
            }
        }
        EXPECT_EQ(run.status, anyRefused ? 1 : 0);
        // One error line per refused file and none otherwise. Status 1 when any file was refused.
        EXPECT_EQ(run.errorLines(), 0 + (int) std::count_if(files.getArray()->begin(), files.getArray()->end(),
                                                             [](const juce::var& f) { return ! (bool) f["delivery"]["met"]; }));
    }
    // The loud targets are out of reach of the quiet material, and the quiet
    // ones within reach of everything.
}

TEST(Render, AChosenDeliveryIsSavedAsAPresetThatRendersTheSameBytes)
{
    TempFolder tmp;
    writeAudio(tmp / "quiet.wav", corpusSong("quiet acoustic", 44100.0), 44100.0, 16);
    const auto delivered = runTool({ tmp.path("quiet.wav"), "-o", tmp.path("delivered.wav"), "--target-lufs", "-16",
                                     "--save-preset", tmp.path("chosen.preset"), "--json" });
    ASSERT_EQ(delivered.status, 0) << delivered.err;
    const auto chosen = firstFile(delivered)["delivery"]["chosen"];
    // The quiet material needs gain to reach -16 LUFS, so the whole difference goes into the input
    // gain and none into the trim.
    EXPECT_GT((double) chosen["inputGainDb"], 0.0);
    EXPECT_EQ((double) chosen["trimDb"], 0.0);

    const auto again = runTool({ tmp.path("quiet.wav"), "-o", tmp.path("again.wav"), "--preset", tmp.path("chosen.preset") });
    ASSERT_EQ(again.status, 0) << again.err;
    juce::MemoryBlock first, second;
    ASSERT_TRUE((tmp / "delivered.wav").loadFileAsData(first));
    ASSERT_TRUE((tmp / "again.wav").loadFileAsData(second));
    // The preset captures the chosen delivery exactly: rendering with it gives the delivered bytes
    // again.
    EXPECT_TRUE(first == second);

    // What the user set is kept: a fixed ceiling, and a gain that leaves only
    // the trim.
    writeAudio(tmp / "rock.wav", corpusSong("dense rock", 44100.0), 44100.0, 16);
    // The ceiling and the input gain are set by the user, so the search may only trim, and here it
    // trims down.
    const auto fixed = runTool({ tmp.path("rock.wav"), "-o", tmp.path("fixed.wav"), "--target-lufs", "-20", "--set",
                                 "Limiter Ceiling=-3 dB", "--set", "LIMITER_INPUT_GAIN=2", "--json" });
    ASSERT_EQ(fixed.status, 0) << fixed.err;
    const auto fixedChoice = firstFile(fixed)["delivery"]["chosen"];
    EXPECT_EQ(fixedChoice["ceiling"].toString(), "-3.0 dB");
    EXPECT_EQ((double) fixedChoice["inputGainDb"], 2.0);
    EXPECT_LT((double) fixedChoice["trimDb"], 0.0);
    // The text report shows the negative trim.
    EXPECT_TRUE(juce::String(runTool({ tmp.path("rock.wav"), "-o", tmp.path("fixed.wav"), "--target-lufs", "-20" }).out)
                    .contains("trim -"));

    // Several songs each get their own settings: one preset cannot hold them.
    EXPECT_EQ(runTool({ tmp.path("quiet.wav"), tmp.path("rock.wav"), "-o", tmp.path("two/"), "--target-lufs", "-16",
                        "--save-preset", tmp.path("two.preset") })
                  .status,
              2);
}

TEST(Render, AnAlbumKeepsItsSongsLevelsAndMeetsTheTargetTogether)
{
    TempFolder tmp;
    const auto song = corpusSong("dense rock", 48000.0);
    auto quieter = song;
    // The same song 6 dB quieter.
    quieter.applyGain(juce::Decibels::decibelsToGain(-6.0f));
    writeAudio(tmp / "loud.wav", song, 48000.0, 24);
    writeAudio(tmp / "quieter.wav", quieter, 48000.0, 24);
    const auto inputs = measureFiles({ tmp / "loud.wav", tmp / "quieter.wav" });

    const auto run = runTool({ tmp.path("loud.wav"), tmp.path("quieter.wav"), "-o", tmp.path("album/"), "--album",
                               "--target-lufs", "-18", "--json" });
    ASSERT_EQ(run.status, 0) << run.err;
    double joint = 0.0;
    const auto outputs = measureFiles({ tmp / "album/loud.wav", tmp / "album/quieter.wav" }, &joint);
    ASSERT_EQ(outputs.size(), 2u);
    // The album is measured as one: the joint loudness meets -18 LUFS, not each song on its own.
    EXPECT_NEAR(joint, -18.0, loudnessTolerance);
    EXPECT_NEAR((double) run.json()["album"]["integratedLoudnessLufs"], joint, 0.01);
    for (const auto& o : outputs)
        EXPECT_LE(o.truePeakDb, -1.0);
    // One setting for both: the songs stay 6 dB apart (to what the
    // low-level stage and the limiter shape differently).
    EXPECT_NEAR(outputs[0].lufs - outputs[1].lufs, inputs[0].lufs - inputs[1].lufs, 0.5);
    // Both songs get the same trim.
    EXPECT_EQ(run.json()["files"][0]["delivery"]["chosen"]["trimDb"], run.json()["files"][1]["delivery"]["chosen"]["trimDb"]);

    // Out of reach: one line for the album, and nothing written.
    const auto refused = runTool({ tmp.path("loud.wav"), tmp.path("quieter.wav"), "-o", tmp.path("loud-album/"),
                                   "--album", "--target-lufs", "-4" });
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.errorLines(), 1) << refused.err;
    EXPECT_TRUE(juce::String(refused.err).contains("album: reaches at most")) << refused.err;
    // Hidden files are not counted. A folder that was never created also gives 0.
    EXPECT_EQ((tmp / "loud-album").getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 0);
}

// A catalogue kept in one file: a job per line, with its own settings, split
// by line ranges or fed to GNU parallel, gives the same bytes as one run.
TEST(Render, AManifestRendersItsJobsAsSeparateRunsWouldAndSplitsByLines)
{
    TempFolder tmp;
    writeAudio(tmp / "a.wav", testMusic(2, 24000, 48000.0), 48000.0, 24);
    writeAudio(tmp / "song b.wav", testMusic(1, 20000, 44100.0), 44100.0, 16);
    writeAudio(tmp / "c.flac", testMusic(2, 16000, 48000.0), 48000.0, 24);
    const juce::String manifest = "# catalogue\n"
                                  "a.wav out/a.wav\n"
                                  "\n"
                                  "'song b.wav' \"out/song b.wav\" \"Limiter Ceiling=-0.2 dB\" LIMITER_RELEASE=50\\ ms\n"
                                  "c.flac out/c.flac LIMITER_INPUT_GAIN=6\n";
    ASSERT_TRUE((tmp / "catalogue.txt").replaceWithText(manifest));

    // What three separate runs give, as the reference.
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // Manifest paths are relative and resolve against the temp folder. The old directory is
    // restored at the end.
    tmp.dir.setAsCurrentWorkingDirectory();
    ASSERT_EQ(runTool({ "a.wav", "-o", "one/" }).status, 0);
    ASSERT_EQ(runTool({ "song b.wav", "-o", "one/", "--set", "Limiter Ceiling=-0.2 dB", "--set",
                        "LIMITER_RELEASE=50 ms" })
                  .status,
              0);
    ASSERT_EQ(runTool({ "c.flac", "-o", "one/", "--set", "LIMITER_INPUT_GAIN=6" }).status, 0);

    const auto run = runTool({ "--manifest", "catalogue.txt", "--json" });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.json()["files"].size(), 3);
    for (const char* name : { "a.wav", "song b.wav", "c.flac" })
        EXPECT_TRUE(contentsOf(tmp.dir.getChildFile("out").getChildFile(name))
                    == contentsOf(tmp.dir.getChildFile("one").getChildFile(name)))
            << name;

    // A share of the lines: line 4 alone (the comment and blank lines count).
    const auto share = runTool({ "--manifest", "catalogue.txt", "--manifest-lines", "3-4", "-j", "1", "--json" });
    EXPECT_EQ(share.status, 0) << share.err;
    ASSERT_EQ(share.json()["files"].size(), 1);
    EXPECT_EQ(share.json()["files"][0]["input"]["file"].toString(), "song b.wav");

    // GNU parallel feeding one line to each vantor-render: the same bytes.
    if (juce::File("/usr/bin/parallel").existsAsFile())
    {
        juce::ChildProcess parallel;
        // sed rewrites out/ to par/, and parallel sends one manifest line on stdin to each tool
        // process through --manifest -. The comment line goes to a process alone, which has no job
        // and exits 0.
        ASSERT_TRUE(parallel.start(juce::StringArray { "/bin/sh", "-c",
                                                       "sed 's/out\\//par\\//g' catalogue.txt | parallel --will-cite --pipe -N 1 -j 2 "
                                                           + juce::String(VANTOR_RENDER_TOOL).quoted('\'') + " --manifest -" }));
        const auto log = parallel.readAllProcessOutput();
        EXPECT_EQ(parallel.getExitCode(), 0u) << log;
        for (const char* name : { "a.wav", "song b.wav", "c.flac" })
            EXPECT_TRUE(contentsOf(tmp.dir.getChildFile("par").getChildFile(name))
                        == contentsOf(tmp.dir.getChildFile("one").getChildFile(name)))
                << name << "\n"
                << log;
    }
    else
        std::cout << "  GNU parallel is not installed (scripts/setup.sh test installs it): that part is skipped\n";

    // A wrong line stops the run before anything is written, naming its line.
    struct Case
    {
        const char* line;
        const char* message;
    };
    const Case cases[] = {
        { "a.wav bad/a.wav NO_SUCH=1", "bad.txt:2: 'NO_SUCH=1': no parameter 'NO_SUCH'" },
        { "a.wav", "bad.txt:2: expected INPUT OUTPUT [NAME=VALUE ...]" },
        { "'a.wav bad/a.wav", "bad.txt:2: unclosed quote" },
        { "a.wav bad/a.txt", "bad/a.txt: not a" },
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE((tmp / "bad.txt").replaceWithText("c.flac bad/c.flac\n" + juce::String(c.line) + "\n"));
        const auto bad = runTool({ "--manifest", "bad.txt" });
        EXPECT_EQ(bad.status, 2) << c.line;
        EXPECT_TRUE(juce::String(bad.err).contains(c.message)) << bad.err;
        EXPECT_FALSE((tmp / "bad").exists());
    }
    // A share past the end holds no job: nothing to do, an empty report.
    const auto empty = runTool({ "--manifest", "catalogue.txt", "--manifest-lines", "100-200", "--json" });
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.json()["files"].size(), 0);
    // A manifest together with an input on the command line, a reversed range and a missing
    // manifest are all status 2.
    EXPECT_EQ(runTool({ "--manifest", "catalogue.txt", "a.wav" }).status, 2);
    EXPECT_EQ(runTool({ "--manifest", "catalogue.txt", "--manifest-lines", "9-3" }).status, 2);
    EXPECT_EQ(runTool({ "--manifest", "missing.txt" }).status, 2);
    cwd.setAsCurrentWorkingDirectory();
}

TEST(Render, DeliveryRefusesWhatItCannotMeasureOrDoAndWritesNothing)
{
    TempFolder tmp;
    writeAudio(tmp / "short.wav", testMusic(2, 9600, 48000.0), 48000.0, 16);
    writeAudio(tmp / "silent.wav", makeBuffer(2, 96000, [](int, int) { return 0.0f; }), 48000.0, 16);
    writeAudio(tmp / "song.wav", corpusSong("dense rock", 48000.0), 48000.0, 16);
    ASSERT_TRUE((tmp / "broken.wav").replaceWithText("RIFF...."));
    struct Case
    {
        juce::StringArray args;
        const char* message;
        int status;
    };
    const Case cases[] = {
        { { tmp.path("short.wav"), "-o", tmp.path("out-a.wav"), "--target-lufs", "-14" }, "is shorter than 0.4 s", 1 },
        { { tmp.path("silent.wav"), "-o", tmp.path("out-b.wav"), "--target-lufs", "-14" }, "is silent", 1 },
        { { tmp.path("song.wav"), tmp.path("broken.wav"), "-o", tmp.path("out/"), "--album", "--target-lufs", "-14" },
          "album: not delivered, ", 1 },
        { { tmp.path("song.wav"), "--target-lufs", "loud" }, "--target-lufs: 'loud' is not a level", 2 },
        { { tmp.path("song.wav"), "--max-true-peak", "-1 LUFS" }, "--max-true-peak: '-1 LUFS' is not a level", 2 },
        { { tmp.path("song.wav"), "--target-lufs", "-90" }, "is not a level from -70 to 0 LUFS", 2 },
        { { tmp.path("song.wav"), "--album" }, "--album: needs --target-lufs or --max-true-peak", 2 },
    };
    for (const auto& c : cases)
    {
        const auto run = runTool(c.args);
        EXPECT_EQ(run.status, c.status) << c.args.joinIntoString(" ");
        EXPECT_TRUE(juce::String(run.err).contains(c.message)) << run.err;
        // No output may exist after any refusal.
        EXPECT_FALSE((tmp / "out-a.wav").exists() || (tmp / "out-b.wav").exists());
        EXPECT_FALSE((tmp / "out").exists() && (tmp / "out").getNumberOfChildFiles(juce::File::findFiles) > 0);
    }
    // Units are welcome where they are right.
    EXPECT_EQ(runTool({ tmp.path("song.wav"), "-o", tmp.path("ok.wav"), "--target-lufs", "-20 LUFS", "--max-true-peak",
                        "-2 dBTP" })
                  .status,
              0);
}

TEST(Render, TimelinesAreOnePicturePerFile)
{
    TempFolder tmp;
    writeAudio(tmp / "a.wav", testMusic(2, 48000, 48000.0), 48000.0, 24);
    writeAudio(tmp / "b.wav", testMusic(1, 30000, 44100.0), 44100.0, 16);
    writeAudio(tmp / "b.flac", testMusic(1, 30000, 44100.0), 44100.0, 16);

    auto isTimeline = [](const juce::File& file) {
        const auto image = juce::ImageFileFormat::loadFrom(file);
        // A timeline is recognised by its size alone, matching Timeline's image constants.
        return image.getWidth() == Timeline::imageWidth && image.getHeight() == Timeline::imageHeight;
    };
    const auto one = runTool({ tmp.path("a.wav"), "-o", tmp.path("a-out.wav"), "--timeline", tmp.path("a.png"),
                               "--target-lufs", "-16", "--json" });
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_TRUE(isTimeline(tmp / "a.png"));
    // The report gives the picture's full path.
    EXPECT_EQ(firstFile(one)["timeline"].toString(), (tmp / "a.png").getFullPathName());

    // A folder given with a trailing slash gets one picture per input, named after the input
    // without its extension.
    const auto several = runTool({ tmp.path("a.wav"), tmp.path("b.wav"), "-o", tmp.path("out/"), "--timeline",
                                   tmp.path("pictures/") });
    ASSERT_EQ(several.status, 0) << several.err;
    EXPECT_TRUE(isTimeline(tmp / "pictures/a.png"));
    EXPECT_TRUE(isTimeline(tmp / "pictures/b.png"));

    // b.wav and b.flac would draw the same picture: the second is refused.
    const auto clash = runTool({ tmp.path("b.wav"), tmp.path("b.flac"), "-o", tmp.path("out2/"), "--timeline",
                                 tmp.path("pictures2/") });
    EXPECT_EQ(clash.status, 1);
    // The second input that maps to b.png is refused with status 1, and its audio is not written
    // either.
    EXPECT_TRUE(juce::String(clash.err).contains("pictures2/b.png: is already the output of")) << clash.err;
    EXPECT_FALSE((tmp / "out2/b.flac").exists());
    // A timeline path that is the input itself is refused with status 1.
    EXPECT_EQ(runTool({ tmp.path("a.wav"), "--timeline", tmp.path("a.wav") }).status, 1);
}
