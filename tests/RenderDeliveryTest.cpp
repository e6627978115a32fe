// vantor-render's deliveries: loudness targets within a true-peak limit,
// measured by an independent meter on the written files; presets of the
// chosen settings; albums; and what a delivery refuses.
#include "RenderTestSupport.h"
#include "LoudnessSearch.h"

// Every target from -23 to -8 LUFS within -1 dBTP: met as an independent
// meter measures the written file, or refused with the best that can be had
// and nothing written.
TEST(Render, DeliversLoudnessTargetsWithinTheTruePeakLimitOrSaysWhatCanBeHad)
{
    TempFolder tmp;
    juce::StringArray inputs;
    for (const auto* kind : corpusKinds)
    {
        // Spaces in the kind become hyphens in the file name, so "dense rock" is written as
        // dense-rock.wav.
        const auto file = tmp.dir.getChildFile(juce::String(kind).replace(" ", "-") + ".wav");
        writeAudio(file, corpusSong(kind, 48000.0), 48000.0, 24);
        inputs.add(file.getFullPathName());
    }

    // The targets are -23, -20, -17, -14, -11 and -8 LUFS, six runs in all. Each run writes into
    // its own folder, named from the negated target (at23 … at8).
    for (int target = -23; target <= -8; target += 3)
    {
        const auto folder = tmp.dir.getChildFile("at" + juce::String(-target));
        auto args = inputs;
        args.addArray({ "-o", folder.getFullPathName() + "/", "--target-lufs", juce::String(target), "--json" });
        const auto run = runTool(args);
        const auto files = run.json()["files"];
        // The JSON has one entry per input, in input order, and the loop below matches entries to
        // inputs by index.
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
            // A met delivery may take at most 8 search passes; a refused one may take up to 20.
            EXPECT_LE((int) delivery["passes"], (bool) delivery["met"] ? 8 : 20);

            if ((bool) delivery["met"])
            {
                // The written file is measured again by measureFiles, apart from the tool. The
                // tool's reported output loudness must agree with that measurement within 0.01 LU.
                const auto measured = measureFiles({ output });
                ASSERT_EQ(measured.size(), 1u);
                EXPECT_NEAR(measured[0].lufs, target, loudnessTolerance);
                EXPECT_LE(measured[0].truePeakDb, -1.0);
                EXPECT_NEAR((double) entry["output"]["integratedLoudnessLufs"], measured[0].lufs, 0.01);
            }
            else
            {
                anyRefused = true;
                // When a file is refused, the best reachable loudness must fall short of the
                // target by more than the tolerance and stay within -1 dBTP. The stderr line
                // prints it to one decimal, so -9.64 appears as "reaches at most -9.6 LUFS".
                const double best = delivery["reached"]["integratedLoudnessLufs"];
                EXPECT_LT(best, target - loudnessTolerance);
                EXPECT_LE((double) delivery["reached"]["truePeakDbtp"], -1.0);
                EXPECT_TRUE(juce::String(run.err).contains(
                    name + ": reaches at most " + juce::String(best, 1) + " LUFS within -1.0 dBTP"))
                    << run.err;
                EXPECT_FALSE(output.exists());
            }
        }
        // The run exits 1 if any file was refused and 0 otherwise.
        EXPECT_EQ(run.status, anyRefused ? 1 : 0);
        // There must be exactly one stderr line per refused entry, counted from the JSON.
        EXPECT_EQ(run.errorLines(), 0 + (int) std::count_if(files.getArray()->begin(), files.getArray()->end(),
                                                             [](const juce::var& f) { return ! (bool) f["delivery"]["met"]; }));
    }
    // The loud targets are out of reach of the quiet material, and the quiet
    // ones within reach of everything.
}

// The settings a delivery chose, saved with --save-preset and replayed with --preset, must
// reproduce the delivered file exactly.
TEST(Render, AChosenDeliveryIsSavedAsAPresetThatRendersTheSameBytes)
{
    TempFolder tmp;
    writeAudio(tmp / "quiet.wav", corpusSong("quiet acoustic", 44100.0), 44100.0, 16);
    const auto delivered = runTool({ tmp.path("quiet.wav"), "-o", tmp.path("delivered.wav"), "--target-lufs", "-16",
                                     "--save-preset", tmp.path("chosen.preset"), "--json" });
    ASSERT_EQ(delivered.status, 0) << delivered.err;
    // To lift the quiet song to -16 LUFS, the search raises the input gain above 0 dB and leaves
    // the trim at 0.
    const auto chosen = firstFile(delivered)["delivery"]["chosen"];
    EXPECT_GT((double) chosen["inputGainDb"], 0.0);
    EXPECT_EQ((double) chosen["trimDb"], 0.0);

    const auto again = runTool({ tmp.path("quiet.wav"), "-o", tmp.path("again.wav"), "--preset", tmp.path("chosen.preset") });
    ASSERT_EQ(again.status, 0) << again.err;
    juce::MemoryBlock first, second;
    ASSERT_TRUE((tmp / "delivered.wav").loadFileAsData(first));
    ASSERT_TRUE((tmp / "again.wav").loadFileAsData(second));
    // The comparison is on raw file bytes, not decoded samples.
    EXPECT_TRUE(first == second);

    // What the user set is kept: a fixed ceiling, and a gain that leaves only
    // the trim.
    writeAudio(tmp / "rock.wav", corpusSong("dense rock", 44100.0), 44100.0, 16);
    // The ceiling is set by its display name and the gain by its id, and both values are held
    // fixed. Only a negative trim is left to bring dense rock down to -20 LUFS.
    const auto fixed = runTool({ tmp.path("rock.wav"), "-o", tmp.path("fixed.wav"), "--target-lufs", "-20", "--set",
                                 "Limiter Ceiling=-3 dB", "--set", "LIMITER_INPUT_GAIN=2", "--json" });
    ASSERT_EQ(fixed.status, 0) << fixed.err;
    const auto fixedChoice = firstFile(fixed)["delivery"]["chosen"];
    EXPECT_EQ(fixedChoice["ceiling"].toString(), "-3.0 dB");
    EXPECT_EQ((double) fixedChoice["inputGainDb"], 2.0);
    EXPECT_LT((double) fixedChoice["trimDb"], 0.0);
    // Without the --set options and without --json, the text on stdout still reports a negative
    // trim for the same target.
    EXPECT_TRUE(juce::String(runTool({ tmp.path("rock.wav"), "-o", tmp.path("fixed.wav"), "--target-lufs", "-20" }).out)
                    .contains("trim -"));

    // Several songs each get their own settings: one preset cannot hold them.
    EXPECT_EQ(runTool({ tmp.path("quiet.wav"), tmp.path("rock.wav"), "-o", tmp.path("two/"), "--target-lufs", "-16",
                        "--save-preset", tmp.path("two.preset") })
                  .status,
              2);
}

// Two files are rendered as one album with a single setting. Their joint loudness must meet the
// target, and they must keep their level difference.
TEST(Render, AnAlbumKeepsItsSongsLevelsAndMeetsTheTargetTogether)
{
    TempFolder tmp;
    const auto song = corpusSong("dense rock", 48000.0);
    auto quieter = song;
    // The copy is 6 dB quieter, so the two inputs measure about 6 LU apart.
    quieter.applyGain(juce::Decibels::decibelsToGain(-6.0f));
    writeAudio(tmp / "loud.wav", song, 48000.0, 24);
    writeAudio(tmp / "quieter.wav", quieter, 48000.0, 24);
    const auto inputs = measureFiles({ tmp / "loud.wav", tmp / "quieter.wav" });

    const auto run = runTool({ tmp.path("loud.wav"), tmp.path("quieter.wav"), "-o", tmp.path("album/"), "--album",
                               "--target-lufs", "-18", "--json" });
    ASSERT_EQ(run.status, 0) << run.err;
    double joint = 0.0;
    // measureFiles also fills joint with the combined loudness of both outputs. That value must
    // meet -18 LUFS and match the JSON "album" figure.
    const auto outputs = measureFiles({ tmp / "album/loud.wav", tmp / "album/quieter.wav" }, &joint);
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_NEAR(joint, -18.0, loudnessTolerance);
    EXPECT_NEAR((double) run.json()["album"]["integratedLoudnessLufs"], joint, 0.01);
    for (const auto& o : outputs)
        EXPECT_LE(o.truePeakDb, -1.0);
    // One setting for both: the songs stay 6 dB apart (to what the
    // low-level stage and the limiter shape differently).
    EXPECT_NEAR(outputs[0].lufs - outputs[1].lufs, inputs[0].lufs - inputs[1].lufs, 0.5);
    // Both files report the same trim, which shows that one setting was used for the whole album.
    EXPECT_EQ(run.json()["files"][0]["delivery"]["chosen"]["trimDb"], run.json()["files"][1]["delivery"]["chosen"]["trimDb"]);

    // Out of reach: one line for the album, and nothing written.
    const auto refused = runTool({ tmp.path("loud.wav"), tmp.path("quieter.wav"), "-o", tmp.path("loud-album/"),
                                   "--album", "--target-lufs", "-4" });
    // At -4 LUFS the album is out of reach: the run exits 1, prints one stderr line and leaves the
    // album folder empty.
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.errorLines(), 1) << refused.err;
    EXPECT_TRUE(juce::String(refused.err).contains("album: reaches at most")) << refused.err;
    EXPECT_EQ((tmp / "loud-album").getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 0);
}

TEST(Render, DeliveryRefusesWhatItCannotMeasureOrDoAndWritesNothing)
{
    TempFolder tmp;
    // 9600 frames at 48 kHz last 0.2 s, below the 0.4 s the message names. silent.wav holds 2 s of
    // zeros.
    writeAudio(tmp / "short.wav", testMusic(2, 9600, 48000.0), 48000.0, 16);
    writeAudio(tmp / "silent.wav", makeBuffer(2, 96000, [](int, int) { return 0.0f; }), 48000.0, 16);
    writeAudio(tmp / "song.wav", corpusSong("dense rock", 48000.0), 48000.0, 16);
    // broken.wav holds only a bare RIFF text, so an album that includes it is not delivered at
    // all.
    ASSERT_TRUE((tmp / "broken.wav").replaceWithText("RIFF...."));
    struct Case
    {
        juce::StringArray args;
        const char* message;
        int status;
    };
    // Input that cannot be measured or delivered exits 1, while a bad option value exits 2.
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
        // After every case, neither single output exists and the out folder holds no file.
        EXPECT_FALSE((tmp / "out-a.wav").exists() || (tmp / "out-b.wav").exists());
        EXPECT_FALSE((tmp / "out").exists() && (tmp / "out").getNumberOfChildFiles(juce::File::findFiles) > 0);
    }
    // Units are welcome where they are right.
    EXPECT_EQ(runTool({ tmp.path("song.wav"), "-o", tmp.path("ok.wav"), "--target-lufs", "-20 LUFS", "--max-true-peak",
                        "-2 dBTP" })
                  .status,
              0);
}
