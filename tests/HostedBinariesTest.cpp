// The built VST3 and LV2 binaries, loaded through JUCE's plug-in hosting by
// the vantor-host tool, against the in-process processor; and the LV2
// bundle's metadata. The host-conformance table runs as its own CTest entry.
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
struct Hosted
{
    const char* format;
    const char* path;
};

const Hosted hostedFormats[] = { { "VST3", VANTOR_VST3_PATH }, { "LV2", VANTOR_LV2_PATH } };

// Runs vantor-host; environment holds NAME=value settings for it.
juce::String runHost(const juce::StringArray& args, const juce::StringArray& environment = {})
{
    // The command runs as "env NAME=value … tool args" when settings are given, so the variables
    // apply only to the child process and the test's own environment is left alone.
    juce::StringArray command;
    if (! environment.isEmpty())
        command.add("env");
    command.addArray(environment);
    command.add(VANTOR_HOST_TOOL);
    command.addArray(args);
    juce::ChildProcess process;
    if (! process.start(command))
        return "cannot start";
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish(30000);
    // A nonzero exit code prefixes the output with "failed: ", which the tests assert against
    // while still printing what the tool wrote.
    return process.getExitCode() == 0 ? output : "failed: " + output;
}

juce::File tempFile(const juce::String& name)
{
    // The millisecond stamp keeps a file from an earlier run from being picked up, and the name
    // keeps the files of one test apart.
    return juce::File::getSpecialLocation(juce::File::tempDirectory)
        .getChildFile("vantor-hosted-" + juce::String(juce::Time::getCurrentTime().toMilliseconds()) + "-" + name);
}

// Raw float32 samples with no header, one whole channel after another: two channels of 96000
// samples give 768000 bytes, left first.
void writePlanar(const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    juce::MemoryOutputStream out;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        out.write(audio.getReadPointer(ch), (size_t) audio.getNumSamples() * sizeof(float));
    file.replaceWithData(out.getData(), out.getDataSize());
}

juce::AudioBuffer<float> readPlanar(const juce::File& file, int channels)
{
    juce::MemoryBlock data;
    file.loadFileAsData(data);
    // Frames come from the file size: 768000 bytes / 4 / 2 channels = 96000; bytes that do not
    // fill a whole frame are dropped by the integer division.
    const int frames = (int) (data.getSize() / sizeof(float) / (size_t) channels);
    juce::AudioBuffer<float> audio(channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        audio.copyFrom(ch, 0, static_cast<const float*>(data.getData()) + (size_t) ch * (size_t) frames, frames);
    return audio;
}

// Name to value text, from the "param" lines of an info listing.
std::map<juce::String, juce::String> parameterValues(const juce::String& info)
{
    std::map<juce::String, juce::String> values;
    for (const auto& line : juce::StringArray::fromLines(info))
        if (line.startsWith("param\t"))
        {
            const auto fields = juce::StringArray::fromTokens(line, "\t", "");
            // The name is the third tab field and the value text the last; a later line with the
            // same name overwrites an earlier one.
            values[fields[2]] = fields[fields.size() - 1];
        }
    return values;
}

// Loud, music-like material with inter-sample peaks and quiet stretches.
juce::AudioBuffer<float> testSignal(int n, double rate)
{
    juce::Random random(99);
    return makeBuffer(2, n, [&](int ch, int i) {
        const double t = i / rate;
        // The level is 0.02 for the first half second, 1.4 (above full scale, so the limiter must
        // act) until 1.2 s, then 0.1.
        const float envelope = (float) (t < 0.5 ? 0.02 : (t < 1.2 ? 1.4 : 0.1));
        return envelope * (0.7f * sine(1.0, 11025.0 * 0.999, rate, i, ch * 0.3) + 0.3f * sine(1.0, 97.0, rate, i))
               + 0.01f * (random.nextFloat() - 0.5f);
    });
}
} // namespace

TEST(HostedBinaries, ListParametersLatencyAndLayouts)
{
    // Each of these nine must appear between tabs in the listing, so a renamed or dropped
    // parameter fails.
    const char* names[] = { "Low Level Threshold", "Low Level Gain Range", "Low Level Attack",
                            "Low Level Release", "Limiter Input Gain", "Limiter Ceiling",
                            "Limiter Release", "Limiter Mode", "Limiter Lookahead" };
    for (const auto& hosted : hostedFormats)
    {
        SCOPED_TRACE(hosted.format);
        const auto info = runHost({ "info", hosted.path, "--rate", "48000" });
        ASSERT_FALSE(info.startsWith("failed")) << info;
        EXPECT_TRUE(info.contains("name\tVantor"));
        EXPECT_TRUE(info.contains("layout\tstereo->stereo\tyes"));
        // At 48000 Hz the lookahead, on by default, is 48 samples; the trailing newline keeps a
        // latency of 480 from matching.
        EXPECT_TRUE(info.contains("latency\t48\n")) << info;
        for (const char* name : names)
            EXPECT_TRUE(info.contains(juce::String("\t") + name + "\t")) << name;

        // Only the VST3 build is held to exact parameter fields and to the mono layout answers;
        // LV2 gets the common checks.
        if (juce::String(hosted.format) == "VST3")
        {
            // VST3 keeps the processor's order and its own value texts.
            EXPECT_TRUE(info.contains("param\t0\tLow Level Threshold\t0\t-48.0\t-48.0\t-12.0\t"));
            EXPECT_TRUE(info.contains("param\t5\tLimiter Ceiling\t0.5\t-1.0 dB\t-3.0 dB\t-0.2 dB\t3\t"));
            EXPECT_TRUE(info.contains("param\t8\tLimiter Lookahead\t0\tOn\tOn\tOff\t2\t"));
            EXPECT_TRUE(info.contains("layout\tmono->mono\tyes"));
            EXPECT_TRUE(info.contains("layout\tmono->stereo\tno"));
            EXPECT_TRUE(info.contains("layout\tstereo->mono\tno"));
        }
    }
}

TEST(HostedBinaries, AudioEqualsTheInProcessProcessor)
{
    const double rate = 48000.0;
    const int block = 480;
    // Two seconds at 48000 Hz, 200 blocks of 480, written once and reused for every setting and
    // both formats.
    const auto input = testSignal((int) rate * 2, rate);
    const auto inFile = tempFile("in.f32");
    const auto outFile = tempFile("out.f32");
    const auto stateFile = tempFile("state.bin");
    writePlanar(inFile, input);

    struct Setting
    {
        bool playing;
        bool throughState; // settings reach the plug-in in a state saved by another instance
        std::vector<std::pair<const char*, float>> normalised;
    };
    // Normalised 0..1 values, applied to the reference through setValueNotifyingHost and to the
    // hosted plug-in through --set.
    const std::vector<std::pair<const char*, float>> changed = {
        { "Limiter Mode", 1.0f },         { "Limiter Lookahead", 1.0f },  { "Limiter Input Gain", 0.5f },
        { "Low Level Threshold", 0.5f }, { "Limiter Ceiling", 1.0f },    { "Limiter Release", 0.2f },
        { "Low Level Release", 0.0f },   { "Low Level Gain Range", 1.0f }
    };
    // Defaults playing, defaults stopped, changed values set directly, and changed values carried
    // in a saved state.
    const Setting settings[] = { { true, false, {} }, { false, false, {} }, { true, false, changed },
                                 { true, true, changed } };

    for (const auto& setting : settings)
    {
        // A fresh reference for each setting, so nothing carries over from the previous one; its
        // play head's playing flag matches the --stopped argument.
        VantorAudioProcessor reference;
        Transport head;
        head.playing = setting.playing;
        reference.setPlayHead(&head);
        juce::StringArray sets;
        for (const auto& [name, value] : setting.normalised)
        {
            sets.addArray({ "--set", juce::String(name) + "=" + juce::String(value) });
            for (auto* param : reference.getParameters())
                if (param->getName(100) == name)
                    param->setValueNotifyingHost(value);
        }
        // The parameters are set before prepareToPlay, as the hosted run receives them before it
        // processes.
        reference.prepareToPlay(rate, block);
        auto expected = input;
        // The expected output is worked out once per setting and compared with both formats.
        processInBlocks(reference, expected, block);

        for (const auto& hosted : hostedFormats)
        {
            SCOPED_TRACE(juce::String(hosted.format) + (setting.playing ? " playing" : " stopped")
                         + (setting.throughState ? " via state" : ""));
            juce::StringArray args { "process", hosted.path, "--rate", "48000", "--block", juce::String(block),
                                     "--in", inFile.getFullPathName(), "--out", outFile.getFullPathName() };
            if (! setting.playing)
                args.add("--stopped");
            if (setting.throughState)
            {
                // The state comes from a separate "info" run given the same --set arguments; the
                // processing run itself receives only --state-in.
                juce::StringArray save { "info", hosted.path, "--state-out", stateFile.getFullPathName() };
                save.addArray(sets);
                const auto saved = runHost(save);
                ASSERT_FALSE(saved.startsWith("failed")) << saved;
                args.addArray({ "--state-in", stateFile.getFullPathName() });
            }
            else
            {
                args.addArray(sets);
            }

            const auto output = runHost(args);
            ASSERT_FALSE(output.startsWith("failed")) << output;
            // The changed values set Limiter Lookahead to 1.0, the Off choice, so latency drops
            // from 48 to 0.
            EXPECT_TRUE(output.contains(setting.normalised.empty() ? "latency\t48" : "latency\t0")) << output;
            const auto actual = readPlanar(outFile, 2);
            ASSERT_EQ(actual.getNumSamples(), expected.getNumSamples());
            // Every sample of both channels must agree within 1e-6; ASSERT stops at the first one
            // that does not, naming it.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < actual.getNumSamples(); ++i)
                    ASSERT_NEAR(actual.getSample(ch, i), expected.getSample(ch, i), 1e-6f)
                        << "channel " << ch << " sample " << i;
        }
    }
    inFile.deleteFile();
    outFile.deleteFile();
    stateFile.deleteFile();
}

TEST(HostedBinaries, LatencyFollowsTheLookaheadSwitch)
{
    struct Case
    {
        const char* rate;
        const char* latency;
    };
    for (const auto& hosted : hostedFormats)
        for (const auto& c : { Case { "44100", "44" }, Case { "48000", "48" }, Case { "96000", "96" } })
        {
            SCOPED_TRACE(juce::String(hosted.format) + " at " + c.rate);
            // Each "--then" step changes the value after the first listing and adds a "latency
            // after …" line.
            const auto info = runHost({ "info", hosted.path, "--rate", c.rate, "--then", "Limiter Lookahead=1",
                                        "--then", "Limiter Lookahead=0" });
            ASSERT_FALSE(info.startsWith("failed")) << info;
            EXPECT_TRUE(info.contains(juce::String("latency\t") + c.latency + "\n")) << info;
            // Lookahead value 1 is the Off choice, so latency is 0; switching back to 0 must
            // restore the full figure.
            EXPECT_TRUE(info.contains("latency after Limiter Lookahead=1\t0\n")) << info;
            EXPECT_TRUE(info.contains(juce::String("latency after Limiter Lookahead=0\t") + c.latency + "\n")) << info;
        }
}

TEST(HostedBinaries, StateSavedByOneInstanceRestoresEveryValueInAnother)
{
    // Every parameter away from its default, choices included; all on their
    // parameter's step grid, so that no snapping blurs the comparison.
    const std::pair<const char*, const char*> settings[] = {
        { "Low Level Threshold", "0.8" }, { "Low Level Gain Range", "0.3" }, { "Low Level Attack", "0.4" },
        { "Low Level Release", "0.1" },   { "Limiter Input Gain", "0.45" },  { "Limiter Ceiling", "0" },
        { "Limiter Release", "0.9" },     { "Limiter Mode", "1" },           { "Limiter Lookahead", "1" }
    };
    // One state file serves both formats; each save overwrites it.
    const auto stateFile = tempFile("state.bin");
    for (const auto& hosted : hostedFormats)
    {
        SCOPED_TRACE(hosted.format);
        juce::StringArray save { "info", hosted.path, "--state-out", stateFile.getFullPathName() };
        for (const auto& [name, value] : settings)
            save.addArray({ "--set", juce::String(name) + "=" + value });
        const auto saved = runHost(save);
        // The restore and the defaults listing run in separate processes, so a value can only
        // reach "restored" through the state file.
        const auto restored = runHost({ "info", hosted.path, "--state-in", stateFile.getFullPathName() });
        const auto fresh = runHost({ "info", hosted.path });
        ASSERT_FALSE(saved.startsWith("failed")) << saved;
        ASSERT_FALSE(restored.startsWith("failed")) << restored;

        auto savedValues = parameterValues(saved), restoredValues = parameterValues(restored),
             freshValues = parameterValues(fresh);
        for (const auto& [name, value] : settings)
        {
            // Differing from the defaults proves the --set took effect; operator[] yields an empty
            // text for a name missing from a listing.
            EXPECT_NE(savedValues[name], freshValues[name]) << name << " was not set";
            EXPECT_EQ(restoredValues[name], savedValues[name]) << name;
        }
    }
    stateFile.deleteFile();
}

// The stereo bundle and the mono one.
const char* const lv2Bundles[] = { VANTOR_LV2_PATH, VANTOR_LV2_MONO_PATH };

TEST(HostedBinaries, Lv2MetadataPassesLv2Validate)
{
    for (const auto* path : lv2Bundles)
    {
        const juce::File bundle(path);
        juce::StringArray command { "lv2_validate" };
        // Only the .ttl files at the top of the bundle are collected; subdirectories are not
        // searched.
        for (const auto& ttl : bundle.findChildFiles(juce::File::findFiles, false, "*.ttl"))
            command.add(ttl.getFullPathName());
        // The command name counts as one entry, so more than one means at least one metadata file
        // was found.
        ASSERT_GT(command.size(), 1) << "no metadata in " << bundle.getFullPathName();

        juce::ChildProcess validate;
        ASSERT_TRUE(validate.start(command)) << "lv2_validate is missing: scripts/setup.sh test installs lv2-dev and sordi";
        const auto output = validate.readAllProcessOutput();
        validate.waitForProcessToFinish(60000);
        // Both the exit code and the "Found 0 errors" text are required.
        EXPECT_EQ(validate.getExitCode(), 0u) << path << "\n" << output;
        EXPECT_TRUE(output.contains("Found 0 errors")) << path << "\n" << output;
    }
}

TEST(HostedBinaries, Lv2BundlesPublishStereoAndMonoPorts)
{
    // An LV2 bundle has one fixed port layout: the main bundle is stereo,
    // "Vantor Mono" is the one for mono tracks.
    const std::pair<const char*, int> bundles[] = { { VANTOR_LV2_PATH, 2 }, { VANTOR_LV2_MONO_PATH, 1 } };
    for (const auto& [path, channels] : bundles)
    {
        const auto dsp = juce::File(path).getChildFile("dsp.ttl").loadFileAsString();
        const auto count = [&](const char* ports) {
            int n = 0;
            // Each match starts the next search one character further on, so every occurrence of
            // the exact Turtle text is counted once.
            for (int at = dsp.indexOf(ports); at >= 0; at = dsp.indexOf(at + 1, ports))
                ++n;
            return n;
        };
        // One declaration per channel: 2 input and 2 output audio ports in the stereo bundle, 1 of
        // each in the mono bundle.
        EXPECT_EQ(count("a lv2:InputPort , lv2:AudioPort ;"), channels) << path;
        EXPECT_EQ(count("a lv2:OutputPort , lv2:AudioPort ;"), channels) << path;
    }
}

TEST(HostedBinaries, Lv2ChoicesOfferTheValuesThatSelectThem)
{
    // LV2 hosts send a parameter's plain value, here the choice index; a
    // scale point must carry the index of the choice it names.
    struct Choice
    {
        const char* id;
        const char* label;
        int index;
    };
    // Choice indices as the host sends them; Lookahead "On" is 0, which is why the other tests use
    // Lookahead=1 for Off.
    const Choice choices[] = { { "LIMITER_CEILING", "-3.0 dB", 0 }, { "LIMITER_CEILING", "-1.0 dB", 1 },
                               { "LIMITER_CEILING", "-0.2 dB", 2 }, { "LIMITER_MODE", "True Peak", 0 },
                               { "LIMITER_MODE", "Soft Clip", 1 },  { "LIMITER_LOOKAHEAD", "On", 0 },
                               { "LIMITER_LOOKAHEAD", "Off", 1 } };
    for (const auto* path : lv2Bundles)
    {
        const auto dsp = juce::File(path).getChildFile("dsp.ttl").loadFileAsString();
        for (const auto& choice : choices)
        {
            // The parameter's Turtle block runs from its "plug:ID" line to the first blank line.
            const auto block = dsp.fromFirstOccurrenceOf(juce::String("plug:") + choice.id + "\n", false, false)
                                   .upToFirstOccurrenceOf("\n\n", false, false);
            // The label line must be followed at once by the rdf:value line, indented by two tabs,
            // carrying that choice's index.
            EXPECT_TRUE(block.contains(juce::String("rdfs:label \"") + choice.label + "\" ;\n\t\trdf:value "
                                       + juce::String(choice.index) + " ;"))
                << path << " " << choice.id << " " << choice.label << ":\n" << block;
        }
    }
}

TEST(HostedBinaries, Lv2BundleNamedIsTheOneLoadedEvenWithAnotherInstalled)
{
    // A user's ~/.lv2 holding an older copy under the same URI, renamed so
    // that it can be told apart.
    const auto home = tempFile("home");
    const auto shadow = home.getChildFile(".lv2/Vantor.lv2");
    ASSERT_TRUE(shadow.createDirectory());
    // The shadow copy lives under the temporary home's .lv2 directory with the same URI; only its
    // displayed name is changed to tell it apart.
    ASSERT_TRUE(juce::File(VANTOR_LV2_PATH).copyDirectoryTo(shadow));
    const auto dsp = shadow.getChildFile("dsp.ttl");
    ASSERT_TRUE(dsp.replaceWithText(dsp.loadFileAsString().replace("doap:name \"Vantor\"", "doap:name \"Shadow\"")));

    // HOME points at the temporary directory only for the tool, through the env prefix of runHost.
    const auto info = runHost({ "info", VANTOR_LV2_PATH }, { "HOME=" + home.getFullPathName() });
    // The temporary home is removed before the assertions, so it is cleaned up even when they
    // fail.
    home.deleteRecursively();
    ASSERT_FALSE(info.startsWith("failed")) << info;
    // The listing must name the bundle given on the command line, not the shadow copy.
    EXPECT_TRUE(info.contains("name\tVantor\n")) << info;
}
