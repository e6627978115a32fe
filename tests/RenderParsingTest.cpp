// vantor-render's command line: parameter texts, presets, and the habits of
// a command-line tool (exit statuses, --version, standard input).
#include "RenderTestSupport.h"
#include "Settings.h"

// Each accepted text goes through the whole path: parsed to a ParameterValue, applied to a fresh
// processor, then read back as the raw stored value. Choice parameters read back as their index,
// so "-0.2 dB" is index 2 of the ceiling list and "Soft Clip" is index 1.
TEST(Render, ParameterSettingsByIdOrNameWithUnitsAndChoiceTexts)
{
    struct Case
    {
        const char* setting;
        const char* id;
        float value;
    };
    // Names match by id or display name, in any case, with spaces allowed around '='. Units
    // convert to the parameter's own: "0.2 s" stores 200 for LOW_LEVEL_RELEASE and "500 ms" stores
    // 0.5 for LOW_LEVEL_ATTACK. "-30.04" reads back as -30.0.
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
        // A new processor for each case, so no earlier case's value is left behind in the one
        // being read.
        VantorAudioProcessor p;
        ParameterValue value;
        juce::String error;
        // ASSERT stops the case here, because after a failed parse value.id and the read-back
        // below would mean nothing.
        ASSERT_TRUE(parseParameterSetting(c.setting, value, error)) << c.setting << ": " << error;
        EXPECT_EQ(value.id, c.id) << c.setting;
        // The settings aggregate has an empty first member and a one-element list holding the
        // parsed value.
        applySettings(p, { {}, { value } });
        EXPECT_NEAR(rawParam(p, c.id), c.value, 1e-4f) << c.setting;
    }

    struct Rejected
    {
        const char* setting;
        const char* reason;
    };
    // Each refusal must name its reason: a range in display units, an unknown name, a bad number
    // ("nan" included), a unit of the wrong kind, the full list of choices, or a missing '='.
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
        ParameterValue value;
        juce::String error;
        EXPECT_FALSE(parseParameterSetting(c.setting, value, error)) << c.setting;
        // Only a substring is checked, so the message may carry more context around the reason.
        EXPECT_TRUE(error.contains(c.reason)) << c.setting << " gave: " << error;
    }
}

// A saved preset must be byte for byte the plug-in's own getStateInformation block, whether it was
// copied from a file, typed as --set values, or a preset changed by --set.
TEST(Render, PresetsAreThePluginsOwnStateBlock)
{
    TempFolder tmp;
    VantorAudioProcessor plugin;
    setParam(plugin, "LIMITER_CEILING", 2.0f);
    setParam(plugin, "LIMITER_MODE", 1.0f);
    setParam(plugin, "LOW_LEVEL_THRESHOLD", -36.0f);
    setParam(plugin, "LIMITER_RELEASE", 80.0f);
    // This block is the reference that every saved preset below is compared against.
    const auto pluginBlock = stateOf(plugin);
    ASSERT_TRUE((tmp / "daw.preset").replaceWithData(pluginBlock.getData(), pluginBlock.getSize()));

    // A block from the plug-in goes through the renderer unchanged.
    auto run = runTool({ "--preset", tmp.path("daw.preset"), "--save-preset", tmp.path("copy.preset") });
    // No input file: the run only loads and saves settings, and that still succeeds with status 0.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(sameBytes(tmp / "copy.preset", pluginBlock));

    // Command-line values give the block the plug-in writes for them.
    run = runTool({ "--set", "Limiter Ceiling=-0.2 dB", "--set", "Limiter Mode=Soft Clip", "--set",
                    "Low Level Threshold=-36 dB", "--set", "LIMITER_RELEASE=80 ms", "--save-preset",
                    tmp.path("typed.preset") });
    // The four typed values must land on the same raw values as setParam did, and nothing else in
    // the state may differ.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(sameBytes(tmp / "typed.preset", pluginBlock));

    // --set goes on top of the preset, and a render uses the result.
    writeAudio(tmp / "in.wav", testMusic(2, 4800, 48000.0), 48000.0, 24);
    run = runTool({ tmp.path("in.wav"), "--json", "--preset", tmp.path("daw.preset"), "--set", "Limiter Mode=True Peak",
                    "--save-preset", tmp.path("changed.preset") });
    ASSERT_EQ(run.status, 0) << run.err;
    // The report gives choice parameters as their texts and numeric ones as numbers.
    const auto settings = run.json()["settings"];
    EXPECT_EQ(settings["LIMITER_CEILING"].toString(), "-0.2 dB");
    EXPECT_EQ(settings["LIMITER_MODE"].toString(), "True Peak");
    EXPECT_EQ((double) settings["LOW_LEVEL_THRESHOLD"], -36.0);

    // The plug-in is changed to match the --set override, so it becomes the expected state of
    // changed.preset.
    setParam(plugin, "LIMITER_MODE", 0.0f);
    VantorAudioProcessor restored;
    juce::MemoryBlock changed;
    ASSERT_TRUE((tmp / "changed.preset").loadFileAsData(changed));
    restored.setStateInformation(changed.getData(), (int) changed.getSize());
    // LOW_LEVEL_ATTACK was never set, so this also checks that an untouched default survives the
    // preset round trip.
    for (const char* id : { "LIMITER_CEILING", "LIMITER_MODE", "LOW_LEVEL_THRESHOLD", "LIMITER_RELEASE", "LOW_LEVEL_ATTACK" })
        EXPECT_EQ(rawParam(restored, id), rawParam(plugin, id)) << id;
}

// One exit status per class of error: 2 for a command line that cannot run
// as given, whichever option it is; 1 for a file that fails.
TEST(Render, CommandLineHabitsAndExitStatuses)
{
    TempFolder tmp;
    writeAudio(tmp / "in.wav", testMusic(2, 4800, 48000.0), 48000.0, 16);
    const auto in = tmp.path("in.wav");

    // --version alone prints the tool name and version on stdout and exits 0.
    const auto version = runTool({ "--version" });
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "vantor-render " VANTOR_VERSION "\n");

    struct Case
    {
        juce::StringArray args;
        int status;
        const char* message;
    };
    // "-" is refused as input even next to a real input. Run-wide outputs that collide with an
    // input or with -o give 2. An unwritable folder or a missing input gives 1.
    const Case cases[] = {
        { { "-" }, 2, "-: standard input is not read as audio" },
        { { in, "-", "-o", tmp.path("out/") }, 2, "-: standard input is not read as audio" },
        { { in, "--graph", in }, 2, "--graph would overwrite a file of this run" },
        { { in, "--save-preset", in }, 2, "--save-preset would overwrite a file of this run" },
        { { in, "-o", tmp.path("o.wav"), "--save-preset", tmp.path("o.wav") }, 2, "--save-preset would overwrite" },
        { { in, "--version=1" }, 2, "--version: takes no value" },
        { { in, "-o", tmp.path("missing/deeper/o.wav") }, 1, "cannot be written" },
        { { tmp.path("missing.wav") }, 1, "missing.wav: no such file" },
    };
    for (const auto& c : cases)
    {
        const auto run = runTool(c.args);
        EXPECT_EQ(run.status, c.status) << c.message << ": " << run.err;
        // Every failure, whatever its class, is a single line on stderr.
        EXPECT_EQ(run.errorLines(), 1) << run.err;
        EXPECT_TRUE(juce::String(run.err).contains(c.message)) << "expected: " << c.message << "\ngot: " << run.err;
    }
    // The listing includes hidden names, so this shows that no failed case left an output or a
    // temporary.
    EXPECT_EQ(tmp.listing(), juce::StringArray({ "in.wav" }));

    // After --, a file may be named "-".
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // The working directory changes so that the relative names "-" and "dash.wav" resolve inside
    // the temp folder. The old one is restored after the run.
    ASSERT_TRUE(tmp.dir.setAsCurrentWorkingDirectory());
    ASSERT_TRUE((tmp / "in.wav").copyFileTo(tmp / "-"));
    // "--" ends the options, so the "-" after it is taken as a file name and not as standard
    // input.
    const auto dash = runTool({ "-o", "dash.wav", "--", "-" });
    EXPECT_EQ(dash.status, 0) << dash.err;
    // 4800 samples, the input's length, shows the file named "-" was really rendered.
    EXPECT_EQ(readAudio(tmp / "dash.wav").getNumSamples(), 4800);
    cwd.setAsCurrentWorkingDirectory();
}

// A manifest as editors save it: a byte-order mark before the first line and
// Windows line ends are fine; a NUL byte is no text and is refused, naming
// its line.
TEST(Render, AManifestIsReadAsEditorsWriteIt)
{
    TempFolder tmp;
    writeAudio(tmp / "a.wav", testMusic(2, 4800, 48000.0), 48000.0, 16);
    writeAudio(tmp / "b.wav", testMusic(1, 4800, 44100.0), 44100.0, 16);
    // The bytes are written raw rather than as text, so a BOM, CR line ends and NUL bytes reach
    // the file exactly. The lambda returns the file's full path.
    auto write = [&](const char* name, const std::string& bytes) {
        (tmp / name).replaceWithData(bytes.data(), bytes.size());
        return tmp.path(name);
    };
    const auto a = tmp.path("a.wav").toStdString(), b = tmp.path("b.wav").toStdString();
    const auto bom = write("bom.txt", "\xEF\xBB\xBF" + a + " " + tmp.path("out/a.wav").toStdString() + "\r\n# c\r\n" + b
                                          + " " + tmp.path("out/b.wav").toStdString() + " 'Limiter Mode=Soft Clip'\r\n");
    const auto run = runTool({ "--manifest", bom, "--json" });
    EXPECT_EQ(run.status, 0) << run.err;
    // Two jobs: the comment line gives no job.
    EXPECT_EQ(run.json()["files"].size(), 2);
    EXPECT_TRUE((tmp / "out/a.wav").existsAsFile() && (tmp / "out/b.wav").existsAsFile());

    for (const auto& [bytes, line] : { std::pair { a + " x.wav\n# fine\n" + b + std::string(1, '\0') + " y.wav\n", 3 },
                                       std::pair { std::string(1, '\0'), 1 },
                                       std::pair { a + " x.wav\r\r" + std::string("\0", 1), 3 } })
    {
        const auto manifest = write("nul.txt", bytes);
        const auto refused = runTool({ "--manifest", manifest });
        // A manifest holding a NUL is a command-line error, status 2.
        EXPECT_EQ(refused.status, 2);
        EXPECT_TRUE(juce::String(refused.err).contains("nul.txt:" + juce::String(line) + ": holds a NUL byte"))
            << refused.err;
        // Not even the valid first line is rendered: the whole manifest is refused before any job
        // runs.
        EXPECT_FALSE((tmp / "x.wav").exists() || (tmp / "y.wav").exists());
    }
}
