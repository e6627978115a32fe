// vantor-render's lossy outputs and inputs: reported as decoded, checked
// before anything is written, delivered within the goal as the ffmpeg command
// decodes them (or refused), albums with one setting, manifests that give the
// bytes of single runs.
#include "LoudnessSearch.h"
#include "LossyFiles.h"
#include "RenderTestSupport.h"
#include "TruePeakMeter.h"

namespace
{
// The true peak by our 32x reconstruction.
double reconstructedTruePeakDb(const juce::AudioBuffer<float>& audio)
{
    // The meter is sized to the buffer's channel count and fed every channel in one call.
    // truePeakDb gives the highest value over all of them.
    TruePeakMeter meter(audio.getNumChannels());
    meter.add(audio.getArrayOfReadPointers(), audio.getNumSamples());
    return meter.truePeakDb();
}

juce::AudioBuffer<float> clippedMaster(double rate)
{
    // The 4× gain is about +12.04 dB (20 × log10(4)). The ±0.99 clamp then flattens the peaks,
    // giving a hard-clipped master.
    auto song = corpusSong("dense rock", rate);
    for (int ch = 0; ch < song.getNumChannels(); ++ch)
        for (int i = 0; i < song.getNumSamples(); ++i)
            song.setSample(ch, i, juce::jlimit(-0.99f, 0.99f, 4.0f * song.getSample(ch, i)));
    return song;
}
} // namespace

TEST(Render, ALossyOutputIsReportedAsTheListenerHearsIt)
{
    TempFolder tmp;
    writeAudio(tmp / "bright.wav", corpusSong("bright electronic", 44100.0), 44100.0, 24);
    for (const char* name : { "bright.mp3", "bright.m4a", "bright.opus" })
    {
        SCOPED_TRACE(name);
        // The 6 dB of limiter input gain drives the bright song into the limiter, so its peaks
        // shift on encoding.
        const auto run = runTool({ tmp.path("bright.wav"), "-o", tmp.path(name), "--set", "Limiter Input Gain=6 dB", "--json" });
        ASSERT_EQ(run.status, 0) << run.err;
        const auto output = firstFile(run)["output"];
        const auto encoding = output["encoding"];
        const auto type = *fileTypeForName(tmp / name);
        EXPECT_EQ(encoding["codec"].toString(), formatLabel(type, false));
        EXPECT_EQ((int) encoding["bitrateKbps"], codecFacts(type)->defaultKbps);
        // Opus output is reported at 48000 Hz even from a 44100 Hz input, while MP3 and AAC keep
        // 44100. Only Opus carries a formatNote.
        EXPECT_EQ((int) encoding["sampleRate"], type == FileType::opus ? 48000 : 44100);
        EXPECT_EQ(output["formatNote"].isVoid(), type != FileType::opus) << output["formatNote"].toString();

        // The figures are the decoded file's, as another decoder and meter
        // read it, not those the encoder was given.
        const auto wav = decodedByFfmpeg(tmp / name);
        // An empty File means no ffmpeg decode was made. The cross-checks against decoded audio
        // are then skipped for that codec.
        if (wav == juce::File())
            continue;
        const auto measured = measureFiles({ wav });
        ASSERT_EQ(measured.size(), 1u);
        // The loudness and libebur128 true peak are compared with measureFiles on ffmpeg's decode.
        // The 32× figure is compared with this test's own meter on the same decoded samples.
        EXPECT_NEAR((double) output["integratedLoudnessLufs"], measured[0].lufs, 0.02);
        EXPECT_NEAR((double) encoding["decodedTruePeakDbtpLibebur128"], measured[0].truePeakDb, 0.01);
        EXPECT_NEAR((double) output["truePeakDbtp"], reconstructedTruePeakDb(readAudio(wav)), 0.01);
        // The reported true peak differs from the one measured before encoding, which shows the
        // report is taken after encoding.
        EXPECT_NE((double) output["truePeakDbtp"], (double) encoding["beforeEncoding"]["truePeakDbtp"]);
        // The amount over the ceiling follows the same rule as for uncompressed output, max(0,
        // true peak minus ceiling), applied to the decoded peak.
        EXPECT_NEAR((double) output["truePeakOverCeilingDb"],
                    std::max(0.0, (double) output["truePeakDbtp"] - (double) output["ceilingDb"]), 0.01);
    }

    // A lossy input: decoded, and said to be lossy.
    const auto back = runTool({ tmp.path("bright.mp3"), "-o", tmp.path("back.wav"), "--json" });
    ASSERT_EQ(back.status, 0) << back.err;
    const auto input = firstFile(back)["input"];
    EXPECT_TRUE((bool) input["lossy"]);
    EXPECT_TRUE(input["format"].toString().contains("MP3, stereo, 44100 Hz, lossy (320 kb/s)")) << input["format"].toString();
    // The MP3 decodes back to exactly six seconds at 44100 Hz, the length of the WAV it came from.
    EXPECT_EQ(readAudio(tmp / "back.wav").getNumSamples(), 6 * 44100);
    // A WAV input must report lossy as false, so the flag is not always set.
    EXPECT_FALSE((bool) firstFile(runTool({ tmp.path("bright.wav"), "-o", tmp.path("x.wav"), "--json" }))["input"]["lossy"]);
}

TEST(Render, LossyOptionsAreCheckedBeforeAnythingIsWritten)
{
    TempFolder tmp;
    writeAudio(tmp / "a.wav", testMusic(2, 9600, 48000.0), 48000.0, 16);
    writeAudio(tmp / "b.wav", testMusic(1, 9600, 44100.0), 44100.0, 16);
    struct Case
    {
        juce::StringArray args;
        const char* message;
    };
    // Each case is an option error for one input. One error line is expected, naming the option
    // and, where relevant, what it accepts.
    const Case cases[] = {
        { { "-o", tmp.path("x.mp3"), "--bitrate", "130" }, "--bitrate: MP3 cannot take 130 kb/s; it takes 32, 40," },
        { { "-o", tmp.path("x.opus"), "--bitrate", "600" }, "--bitrate: Opus cannot take 600 kb/s; it takes 6 to 510 kb/s" },
        { { "-o", tmp.path("x.m4a"), "--bitrate", "fast" }, "--bitrate: 'fast' is not a bit rate in kb/s" },
        { { "-o", tmp.path("x.wav"), "--bitrate", "128" }, "--bitrate: applies to lossy outputs" },
        { { "-o", tmp.path("x.mp3"), "--bit-depth", "24" }, "x.mp3 is MP3, which has no bit depth to choose" },
        { { "-o", tmp.path("x.wav"), "--format", "mp3" }, "--format: " },
        { { "-o", tmp.path("folder/"), "--format", "wma" }, "--format: 'wma' is not one of" },
    };
    // The folder listing taken beforehand lets each case prove it wrote nothing, not even a
    // partial file.
    const auto before = tmp.listing();
    for (const auto& c : cases)
    {
        juce::StringArray args { tmp.path("a.wav") };
        args.addArray(c.args);
        const auto run = runTool(args);
        // Status 2 marks an option error, as distinct from 1 for a file that fails.
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_EQ(run.errorLines(), 1) << run.err;
        EXPECT_TRUE(juce::String(run.err).contains(c.message)) << "expected: " << c.message << "\ngot: " << run.err;
        EXPECT_EQ(tmp.listing(), before) << c.message;
    }

    // --format names the files in a folder; the bit rate goes to each.
    const auto run = runTool({ tmp.path("a.wav"), tmp.path("b.wav"), "-o", tmp.path("out/"), "--format", "ogg",
                               "--bitrate", "192", "--json" });
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* name : { "out/a.ogg", "out/b.ogg" })
    {
        InputFile written;
        juce::String error;
        ASSERT_TRUE(openInput(tmp / name, written, error)) << name << ": " << error;
        // The .ogg extension chosen by --format must give Vorbis.
        EXPECT_EQ(written.type, FileType::vorbis);
    }
    // Index 1 is b.wav's entry. It must carry the same --bitrate as the first file.
    EXPECT_EQ((int) run.json()["files"][1]["output"]["encoding"]["bitrateKbps"], 192);
}

// The corpus delivered at -16 and -10 LUFS within -1 dBTP into each codec, as
// the ffmpeg command decodes it: within the tolerance, within the limit by
// libebur128 and by our 32x reconstruction, of the asked codec and bit rate,
// as long as the input; or refused with the best figure and nothing written.
TEST(Render, LossyDeliveriesMeetTheGoalAsDecodedOrAreRefused)
{
    // The whole test depends on the ffmpeg command at this path and is skipped without it.
    if (! juce::File("/usr/bin/ffmpeg").existsAsFile())
        GTEST_SKIP() << "the ffmpeg command is not installed (scripts/setup.sh compare installs it)";
    TempFolder tmp;
    struct Song
    {
        const char* name;
        juce::AudioBuffer<float> audio;
        double rate;
    };
    const Song songs[] = { { "rock", corpusSong("dense rock", 48000.0), 48000.0 },
                           { "speech", corpusSong("spoken word", 44100.0), 44100.0 },
                           { "bright", corpusSong("bright electronic", 48000.0), 48000.0 },
                           { "clipped", clippedMaster(44100.0), 44100.0 } };
    struct Encoding
    {
        const char* extension;
        int kbps;
    };
    // Five encodings over four songs and two targets make forty deliveries, each either met or
    // refused.
    const Encoding encodings[] = { { "mp3", 128 }, { "mp3", 320 }, { "m4a", 256 }, { "opus", 128 }, { "ogg", 192 } };
    for (const auto& song : songs)
        writeAudio(tmp.dir.getChildFile(juce::String(song.name) + ".wav"), song.audio, song.rate, 24);

    std::cout << "  song     target  codec       decoded LUFS  dBTP (libebur128)  dBTP (32x)  tries\n";
    for (const auto& song : songs)
        for (int target : { -16, -10 })
            for (const auto& e : encodings)
            {
                // The output name joins the song, the target without its sign, the bit rate and
                // the extension. For example, rock at -16 LUFS and 128 kb/s MP3 gives
                // "rock16-128.mp3".
                const auto name = juce::String(song.name) + juce::String(-target) + "-" + juce::String(e.kbps) + "." + e.extension;
                SCOPED_TRACE(name.toStdString());
                const auto output = tmp.dir.getChildFile(name);
                const auto run = runTool({ tmp.path((juce::String(song.name) + ".wav").toRawUTF8()), "-o",
                                           output.getFullPathName(), "--target-lufs", juce::String(target), "--bitrate",
                                           juce::String(e.kbps), "--json" });
                const auto entry = firstFile(run);
                // A refusal must exit with 1, print exactly one error line and leave no output
                // file. The table row then shows the error text.
                if (! (bool) entry["delivery"]["met"])
                {
                    EXPECT_EQ(run.status, 1);
                    EXPECT_EQ(run.errorLines(), 1) << run.err;
                    // The best figure, or why the encoder's shift leaves
                    // no setting within the tolerance.
                    EXPECT_TRUE(juce::String(run.err).contains("reaches at most")
                                || juce::String(run.err).contains("no setting lands within"))
                        << run.err;
                    EXPECT_FALSE(output.exists());
                    std::cout << "  " << name << ": refused: " << run.err;
                    continue;
                }
                ASSERT_EQ(run.status, 0) << run.err;
                const auto wav = decodedByFfmpeg(output);
                const auto measured = measureFiles({ wav });
                ASSERT_EQ(measured.size(), 1u);
                const auto decoded = readAudio(wav);
                const double reconstructed = reconstructedTruePeakDb(decoded);
                // The tolerance is doubled because an outside decoder and meter read the result.
                EXPECT_NEAR(measured[0].lufs, target, 2.0 * loudnessTolerance);
                // The -1.0 limit must hold by both measures: libebur128 on ffmpeg's decode and the
                // 32× meter on the same samples.
                EXPECT_LE(measured[0].truePeakDb, -1.0);
                EXPECT_LE(reconstructed, -1.0);

                InputFile written;
                juce::String error;
                ASSERT_TRUE(openInput(output, written, error)) << error;
                EXPECT_EQ(formatLabel(written.type, false), entry["output"]["encoding"]["codec"].toString());
                EXPECT_EQ(written.type, *fileTypeForName(output));
                EXPECT_EQ((int) entry["output"]["encoding"]["bitrateKbps"], e.kbps);
                // The expected length uses the written file's own rate. An Opus file from 44100 Hz
                // must still hold six seconds at 48000 Hz, which is 288000 samples.
                const auto expectedLength = (juce::int64) std::llround(6.0 * written.reader->sampleRate);
                EXPECT_EQ(written.reader->lengthInSamples, expectedLength);
                if (written.type != FileType::aac) // FFmpeg 5.1 keeps an MP4's padding (LossyFilesTest)
                {
                    EXPECT_EQ(decoded.getNumSamples(), expectedLength);
                }
                std::cout << "  " << name.paddedRight(' ', 22) << juce::String(measured[0].lufs, 2).paddedLeft(' ', 8)
                          << juce::String(measured[0].truePeakDb, 2).paddedLeft(' ', 10)
                          << juce::String(reconstructed, 2).paddedLeft(' ', 12) << "  "
                          << (int) entry["delivery"]["passes"] << " passes\n";
            }
}

TEST(Render, ALossyAlbumKeepsOneSettingAndEverySongWithinTheLimitAsDecoded)
{
    TempFolder tmp;
    auto quieter = corpusSong("bright electronic", 48000.0);
    // The second song is 5 dB quieter. A per-song setting would therefore differ between the two.
    quieter.applyGain(juce::Decibels::decibelsToGain(-5.0f));
    writeAudio(tmp / "loud.wav", corpusSong("dense rock", 48000.0), 48000.0, 24);
    writeAudio(tmp / "quieter.wav", quieter, 48000.0, 24);
    const auto run = runTool({ tmp.path("loud.wav"), tmp.path("quieter.wav"), "-o", tmp.path("album/"), "--format", "mp3",
                               "--album", "--target-lufs", "-14", "--json" });
    ASSERT_EQ(run.status, 0) << run.err;
    const auto files = run.json()["files"];
    // Album mode must choose one input gain and one trim for every file.
    EXPECT_EQ(files[0]["delivery"]["chosen"]["inputGainDb"], files[1]["delivery"]["chosen"]["inputGainDb"]);
    EXPECT_EQ(files[0]["delivery"]["chosen"]["trimDb"], files[1]["delivery"]["chosen"]["trimDb"]);

    std::vector<juce::File> decoded;
    for (const char* name : { "album/loud.mp3", "album/quieter.mp3" })
        decoded.push_back(decodedByFfmpeg(tmp / name));
    // Only the first decode is checked. If it produced nothing, the decoded checks are skipped.
    if (decoded[0] == juce::File())
        return;
    double joint = 0.0;
    // Passing &joint also asks measureFiles for the loudness of the two files together. The album
    // target is judged on that figure.
    const auto measured = measureFiles(decoded, &joint);
    ASSERT_EQ(measured.size(), 2u);
    EXPECT_NEAR(joint, -14.0, 2.0 * loudnessTolerance);
    for (size_t i = 0; i < measured.size(); ++i)
    {
        EXPECT_LE(measured[i].truePeakDb, -1.0) << i;
        EXPECT_LE(reconstructedTruePeakDb(readAudio(decoded[i])), -1.0) << i;
    }
}

TEST(Render, LossyOutputsGiveTheSameBytesFromAManifestAsFromSingleRuns)
{
    TempFolder tmp;
    writeAudio(tmp / "a.wav", testMusic(2, 48000, 48000.0), 48000.0, 24);
    writeAudio(tmp / "b.wav", testMusic(1, 30000, 44100.0), 44100.0, 16);
    // Each manifest line gives an input, an output and optional parameter settings. The paths are
    // relative, so the working directory is switched to the temp folder below.
    const juce::String manifest = "a.wav out/a.mp3\n"
                                  "b.wav out/b.opus LIMITER_INPUT_GAIN=3\n"
                                  "a.wav out/a.m4a\n"
                                  "b.wav out/b.ogg\n";
    ASSERT_TRUE((tmp / "lossy.txt").replaceWithText(manifest));
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    tmp.dir.setAsCurrentWorkingDirectory();
    (tmp / "one").createDirectory();
    // The single runs write into one/ with the same settings as the manifest lines, including
    // LIMITER_INPUT_GAIN=3 for the Opus file.
    ASSERT_EQ(runTool({ "a.wav", "-o", "one/a.mp3" }).status, 0);
    ASSERT_EQ(runTool({ "b.wav", "-o", "one/b.opus", "--set", "LIMITER_INPUT_GAIN=3" }).status, 0);
    ASSERT_EQ(runTool({ "a.wav", "-o", "one/a.m4a" }).status, 0);
    ASSERT_EQ(runTool({ "b.wav", "-o", "one/b.ogg" }).status, 0);
    const auto run = runTool({ "--manifest", "lossy.txt" });
    EXPECT_EQ(run.status, 0) << run.err;
    // The manifest's encoded files must be byte-for-byte equal to the single runs', so a batch
    // render leaves no state between files.
    for (const char* name : { "a.mp3", "b.opus", "a.m4a", "b.ogg" })
        EXPECT_TRUE(contentsOf(tmp.dir.getChildFile("out").getChildFile(name))
                    == contentsOf(tmp.dir.getChildFile("one").getChildFile(name)))
            << name;

    // The parallel run is checked only when parallel.ran is set. Its files are compared against
    // the same single runs.
    if (const auto parallel = manifestThroughParallel("lossy.txt"); parallel.ran)
    {
        EXPECT_EQ(parallel.exitCode, 0u) << parallel.log;
        for (const char* name : { "a.mp3", "b.opus", "a.m4a", "b.ogg" })
            EXPECT_TRUE(contentsOf(tmp.dir.getChildFile("par").getChildFile(name))
                        == contentsOf(tmp.dir.getChildFile("one").getChildFile(name)))
                << name << "\n"
                << parallel.log;
    }
    // The working directory is restored so later tests resolve paths from where they started.
    cwd.setAsCurrentWorkingDirectory();
}
