// vantor-render's plan of a run: where every output goes, the files a run
// must never overwrite, a batch that goes on past a failed file, and the
// manifest's jobs.
#include "RenderTestSupport.h"

TEST(Render, NoOutputOfARunEverReplacesAFileTheRunReads)
{
    TempFolder tmp;
    writeAudio(tmp / "a.wav", testMusic(2, 4800, 48000.0), 48000.0, 16);
    writeAudio(tmp / "a-vantor.wav", testMusic(1, 4800, 44100.0), 44100.0, 24);
    writeAudio(tmp / "b.wav", testMusic(2, 4800, 48000.0), 48000.0, 24);
    writeAudio(tmp / "c.wav", testMusic(2, 4800, 48000.0), 48000.0, 24);
    ASSERT_EQ(::link(tmp.path("b.wav").toRawUTF8(), tmp.path("c-vantor.wav").toRawUTF8()), 0);
    tmp.dir.getChildFile("out").createDirectory();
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
        // A run-wide output that clashes is a command-line error, whichever it is.
        { { tmp.path("b.wav"), "--save-preset", tmp.path("b-vantor.wav") }, "--save-preset would overwrite a file of this run", 2 },
    };
    for (const auto& c : cases)
    {
        juce::StringArray existing;
        std::map<juce::String, juce::MemoryBlock> before;
        for (const auto& f : tmp.dir.findChildFiles(juce::File::findFiles, true))
            before[f.getFullPathName()] = contentsOf(f);

        const auto run = runTool(c.args);
        EXPECT_EQ(run.status, c.status) << c.message << ": " << run.err;
        EXPECT_TRUE(juce::String(run.err).contains(c.message)) << "expected: " << c.message << "\ngot: " << run.err;
        for (const auto& [path, bytes] : before)
            EXPECT_TRUE(contentsOf(juce::File(path)) == bytes) << c.message << ": " << path << " changed";

        for (const auto& f : tmp.dir.findChildFiles(juce::File::findFiles, true))
            if (before.count(f.getFullPathName()) == 0)
                f.deleteFile(); // this run's real outputs
    }
}

TEST(Render, BatchGoesOnPastAFailedFile)
{
    TempFolder tmp;
    for (const char* name : { "one.wav", "three.flac" })
        writeAudio(tmp / name, testMusic(2, 30000, 48000.0), 48000.0, 24);
    (tmp / "two.wav").replaceWithText("not audio");

    const auto run = runTool({ tmp.path("one.wav"), tmp.path("two.wav"), tmp.path("three.flac"), "-o", tmp.path("out"),
                               "--jobs", "2" });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errorLines(), 1) << run.err;
    EXPECT_TRUE(juce::String(run.err).contains("two.wav: not a WAV, AIFF, FLAC, MP3, AAC (MP4), Opus or Vorbis file")) << run.err;
    EXPECT_TRUE(juce::String(run.out).contains("2 of 3 files rendered")) << run.out;

    const auto outFolder = tmp.dir.getChildFile("out");
    EXPECT_EQ(readAudio(outFolder.getChildFile("one.wav")).getNumSamples(), 30000);
    EXPECT_EQ(readAudio(outFolder.getChildFile("three.flac")).getNumSamples(), 30000);
    EXPECT_EQ(outFolder.getNumberOfChildFiles(juce::File::findFiles, "*"), 2);
    EXPECT_EQ(outFolder.findChildFiles(juce::File::findFiles, false, ".*").size(), 0) << "no temporary files";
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
    if (const auto parallel = manifestThroughParallel("catalogue.txt"); parallel.ran)
    {
        EXPECT_EQ(parallel.exitCode, 0u) << parallel.log;
        for (const char* name : { "a.wav", "song b.wav", "c.flac" })
            EXPECT_TRUE(contentsOf(tmp.dir.getChildFile("par").getChildFile(name))
                        == contentsOf(tmp.dir.getChildFile("one").getChildFile(name)))
                << name << "\n"
                << parallel.log;
    }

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
    EXPECT_EQ(runTool({ "--manifest", "catalogue.txt", "a.wav" }).status, 2);
    EXPECT_EQ(runTool({ "--manifest", "catalogue.txt", "--manifest-lines", "9-3" }).status, 2);
    EXPECT_EQ(runTool({ "--manifest", "missing.txt" }).status, 2);
    cwd.setAsCurrentWorkingDirectory();
}
