// vantor-render against what goes wrong: bad and hostile inputs, pipes and
// devices, a full disk, signals and crashes. One line says what failed, the
// status says so, and no file is damaged or left half-written.
#include "RenderTestSupport.h"

#include <sys/file.h>
#include <sys/mount.h>

namespace
{
// A stereo 32-bit float WAV of 2000 frames whose 1000th left sample is NaN.
juce::MemoryBlock floatWavWithNaN()
{
    // The WAV is built by hand so that it can carry a NaN sample.
    juce::MemoryOutputStream wav;
    const int frames = 2000;
    wav.write("RIFF", 4);
    // The RIFF size is 36 bytes (the "WAVE" tag, the 24-byte fmt chunk and the data chunk header)
    // plus the data. With 2000 frames × 8 bytes that gives 16036.
    wav.writeInt(36 + frames * 8);
    wav.write("WAVEfmt ", 8);
    wav.writeInt(16);
    wav.writeShort(3); // IEEE float
    // There are 2 channels at 44100 Hz.
    wav.writeShort(2);
    wav.writeInt(44100);
    // The byte rate is 44100 frames × 8 bytes = 352800. The next fields are a block align of 8 and
    // 32 bits per sample.
    wav.writeInt(44100 * 8);
    wav.writeShort(8);
    wav.writeShort(32);
    wav.write("data", 4);
    wav.writeInt(frames * 8);
    for (int i = 0; i < frames; ++i)
    {
        // Only the left sample of frame 1000 is NaN, which is the position the expected message
        // reports as "at sample 1000".
        wav.writeFloat(i == 1000 ? std::numeric_limits<float>::quiet_NaN() : 0.1f);
        wav.writeFloat(0.1f);
    }
    return wav.getMemoryBlock();
}
} // namespace

// For every case the run must exit non-zero and print exactly one stderr line starting
// "vantor-render: ", with nothing on stdout. The folder listing must stay the same, and
// existing.wav must keep its text.
TEST(Render, BadInputGivesOneLineAndLeavesNothingBehind)
{
    TempFolder tmp;
    const double rate = 44100.0;
    writeAudio(tmp / "good.wav", testMusic(2, 20000, rate), rate, 16);
    writeAudio(tmp / "good.aiff", testMusic(2, 20000, rate), rate, 16);
    writeAudio(tmp / "good.flac", testMusic(2, 20000, rate), rate, 16);
    writeAudio(tmp / "three.wav", makeBuffer(3, 1000, [](int, int) { return 0.1f; }), rate, 16);
    tmp.dir.getChildFile("folder.wav").createDirectory();
    (tmp / "text.wav").replaceWithText("not audio");
    (tmp / "two\nlines.wav").replaceWithText("not audio");
    (tmp / "garbage.preset").replaceWithText("not a preset");
    (tmp / "existing.wav").replaceWithText("previous output");
    // The link points at good.wav, and -o must treat it as the input itself.
    ASSERT_TRUE((tmp / "good.wav").createSymbolicLink(tmp / "link.wav", true));

    // cut keeps the first keep fraction of a file's bytes. At 0.5, a WAV's header still promises
    // 20000 samples that the data no longer holds.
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
    // XOR with 0x5A over 64 bytes in the middle of the FLAC damages its stream while leaving the
    // header intact.
    for (size_t i = flac.getSize() / 2; i < flac.getSize() / 2 + 64; ++i)
        flac[i] = (char) (flac[i] ^ 0x5A);
    (tmp / "damaged.flac").replaceWithData(flac.getData(), flac.getSize());

    const auto nan = floatWavWithNaN();
    (tmp / "nan.wav").replaceWithData(nan.getData(), nan.getSize());

    // other.preset has a root element other than PARAMS, and broken.preset ends in the middle of
    // an attribute.
    auto block = [&](const char* target, const std::string& xml) {
        const auto bytes = stateBlockOf(xml);
        (tmp / target).replaceWithData(bytes.getData(), bytes.getSize());
    };
    block("other.preset", "<OTHER><PARAM id=\"LIMITER_MODE\" value=\"1\"/></OTHER>");
    block("broken.preset", "<PARAMS><PARAM id=");

    struct Case
    {
        juce::StringArray args;
        juce::String message;
    };
    const auto good = tmp.path("good.wav"), out = tmp.path("existing.wav");
    std::vector<Case> cases = {
        { { tmp.path("missing.wav"), "-o", out }, "missing.wav: no such file" },
        { { tmp.path("folder.wav"), "-o", out }, "folder.wav: is a folder" },
        { { tmp.path("text.wav"), "-o", out }, "text.wav: not a WAV, AIFF, FLAC, MP3, AAC (MP4), Opus or Vorbis file" },
        { { tmp.path("two\nlines.wav"), "-o", out }, "two\\x0alines.wav: not a WAV, AIFF, FLAC, MP3, AAC (MP4), Opus or Vorbis file" },
        { { tmp.path("three.wav"), "-o", out }, "three.wav: has 3 channels" },
        { { tmp.path("short.wav"), "-o", out }, "short.wav: truncated: the header promises 20000 samples" },
        { { tmp.path("short.aiff"), "-o", out }, "short.aiff: truncated" },
        { { tmp.path("short.flac"), "-o", out }, "short.flac: damaged or truncated FLAC stream" },
        { { tmp.path("damaged.flac"), "-o", out }, "damaged.flac: damaged or truncated FLAC stream" },
        { { tmp.path("nan.wav"), "-o", out }, "nan.wav: holds a sample that is not a finite number (NaN or infinity) at sample 1000" },
        { { tmp.path("nan.wav"), "-o", out, "--target-lufs", "-14" }, "nan.wav: holds a sample that is not a finite number" },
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
        { { good, "-o", tmp.path("out.wma") }, "out.wma: not a .wav, .aiff, .aifc, .flac, .mp3, .m4a, .opus or .ogg name" },
        { { good, "-o", good }, "good.wav: is the input file itself" },
        { { good, "-o", tmp.dir.getFullPathName() + "/./good.wav" }, "good.wav: is the input file itself" },
        { { good, "-o", tmp.path("link.wav") }, "link.wav: is the input file itself" },
        { { good, "-o", out, "--graph", good }, "--graph would overwrite a file of this run" },
        { { good, "-o", out, "--graph", tmp.path("nowhere/g.png") }, "nowhere/g.png: cannot be written" },
        { { good, tmp.path("good.aiff"), "-o", tmp.path("out"), "--graph", tmp.path("g.png") }, "--graph: takes exactly one input file" },
        { { good, "-o", out, "--frobnicate" }, "--frobnicate: unknown option" },
        { { good, "-o" }, "-o: needs a value" },
    };
    // This case is added only when not running as root, because root reads a file even when every
    // permission bit is cleared.
    if (geteuid() != 0)
    {
        cut("good.wav", "locked.wav", 1.0);
        (tmp / "locked.wav").setReadOnly(true);
        chmod((tmp / "locked.wav").getFullPathName().toRawUTF8(), 0);
        cases.push_back({ { tmp.path("locked.wav"), "-o", out }, "locked.wav: cannot be read" });
    }

    // The listing is taken once, and every case must leave it unchanged.
    const auto before = tmp.listing();
    for (const auto& c : cases)
    {
        const auto run = runTool(c.args);
        EXPECT_NE(run.status, 0) << c.message;
        EXPECT_EQ(run.errorLines(), 1) << run.err;
        EXPECT_TRUE(juce::String(run.err).startsWith("vantor-render: ")) << run.err;
        EXPECT_TRUE(juce::String(run.err).contains(c.message)) << "expected: " << c.message << "\ngot: " << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_EQ(tmp.listing(), before) << c.message;
        EXPECT_EQ((tmp / "existing.wav").loadFileAsString(), "previous output") << c.message;
    }
}

// Each case runs in a Child process. A named pipe or device could block or never end if opened as
// audio.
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
    // A pipe given as a preset exits 2, while a pipe or device given as input or output exits 1.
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
    // Only the three entries made here remain: no output was written, and the pipe named as output
    // was not replaced.
    EXPECT_EQ(tmp.listing(), juce::StringArray({ "good.wav", "pipe.preset", "pipe.wav" }));
}

TEST(Render, AHostilePresetIsRefusedLikeThePluginRefusesIt)
{
    TempFolder tmp;
    writeAudio(tmp / "good.wav", testMusic(2, 4800, 48000.0), 48000.0, 16);
    // A processing instruction followed by text inside an element: JUCE's
    // reader loops forever on it.
    const auto hostile = stateBlockOf("<PARAMS><?x y?>text</PARAMS>");
    (tmp / "hostile.preset").replaceWithData(hostile.getData(), hostile.getSize());

    VantorAudioProcessor plugin;
    // Loading the block into the plug-in must leave its state unchanged.
    const auto before = stateOf(plugin);
    plugin.setStateInformation(hostile.getData(), (int) hostile.getSize());
    EXPECT_TRUE(stateOf(plugin) == before) << "the plug-in ignores it";

    // The render runs as a Child so that a hang shows up in the wait result instead of stopping
    // the test.
    Child child({ tmp.path("good.wav"), "-o", tmp.path("out.wav"), "--preset", tmp.path("hostile.preset") });
    EXPECT_EQ(child.wait(), 2) << "(-1: it hung)";
    EXPECT_TRUE(child.output().contains("hostile.preset: malformed preset")) << child.output();
    EXPECT_FALSE((tmp / "out.wav").exists());
}

TEST(Render, AFullDiskIsAFailureAndLeavesNothingBehind)
{
    TempFolder tmp;
    writeAudio(tmp / "in.wav", testMusic(2, 48000, 48000.0), 48000.0, 24);
    // Outputs that exist already: a failed run must leave them as they were.
    for (const char* name : { "out.wav", "out.flac", "out.mp3", "g.png", "s.preset" })
        (tmp / name).replaceWithText("previous");
    // A probe render measures the full output size so the faults can land near its end.
    // outputBytes - 10 strikes inside the WAV's last bytes, and outputBytes + 100 lets the WAV
    // finish and strikes while the graph is written.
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
        { { "-o", tmp.path("out.mp3") }, { 5000, false }, "out.mp3: cannot be written (No space left on device)" },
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
        // Faults are injected only around runTool and reset with an empty WriteFaults right after,
        // so the checks below run without them.
        injectWriteFaults(c.faults);
        const auto run = runTool(args);
        injectWriteFaults({});
        EXPECT_EQ(run.status, 1) << c.message;
        EXPECT_EQ(run.errorLines(), 1) << run.err;
        EXPECT_TRUE(juce::String(run.err).contains(c.message)) << "expected: " << c.message << "\ngot: " << run.err;
        // After each failure the listing is unchanged and every existing output still reads
        // "previous".
        EXPECT_EQ(tmp.listing(), before) << c.message;
        for (const char* name : { "out.wav", "out.flac", "out.mp3", "g.png", "s.preset" })
            EXPECT_EQ((tmp / name).loadFileAsString(), "previous") << c.message << ": " << name;
    }
}

// A real full file system is a 64 KiB tmpfs, and the test is skipped where mounting fails.
TEST(Render, AFullFileSystemIsAFailureAndLeavesNothingBehind)
{
    TempFolder tmp;
    // 96000 stereo frames at 24 bits make 576000 bytes of samples, far beyond 64 KiB.
    writeAudio(tmp / "in.wav", testMusic(2, 96000, 48000.0), 48000.0, 24);
    const auto small = tmp.dir.getChildFile("small");
    small.createDirectory();
    if (::mount("tmpfs", small.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << "); the injected full disk covers it";
    // The deleter unmounts the tmpfs on any exit from the test, including a failed expectation.
    const std::unique_ptr<const char, void (*)(const char*)> unmount(small.getFullPathName().toRawUTF8(),
                                                                     [](const char* path) { ::umount(path); });

    for (const char* name : { "out.wav", "out.flac" })
    {
        const auto run = runTool({ tmp.path("in.wav"), "-o", small.getChildFile(name).getFullPathName() });
        EXPECT_EQ(run.status, 1) << name;
        EXPECT_TRUE(juce::String(run.err).contains("No space left on device")) << run.err;
        // No partial file may remain on the small file system after the failure.
        EXPECT_EQ(small.getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 0) << name;
    }
}

namespace
{
// Whether a child's render opened its temporary output within four seconds.
bool outputHasBegun(const TempFolder& tmp, const char* temporaryPattern)
{
    // Polls once a millisecond, up to 4000 times, and returns as soon as any file matches the
    // pattern.
    for (int i = 0; i < 4000; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (tmp.dir.findChildFiles(juce::File::findFiles, false, temporaryPattern).size() > 0)
            return true;
    }
    return false;
}
} // namespace

TEST(Render, AnInterruptRemovesEveryTemporary)
{
    TempFolder tmp;
    // Long enough that the signal lands in the middle of the work.
    writeAudio(tmp / "long.wav", testMusic(2, 48000 * 30, 48000.0), 48000.0, 16);
    // An encoder's output too: interrupted while it encodes.
    for (const auto& [signal, status, name] : { std::tuple { SIGINT, 130, "out.flac" }, std::tuple { SIGTERM, 143, "out.flac" },
                                                std::tuple { SIGINT, 130, "out.m4a" } })
    {
        Child child({ tmp.path("long.wav"), "-o", tmp.path(name) });
        // The pattern "." + name + "*", for example ".out.flac*", matches the hidden temporary.
        // The signal is sent only once that file exists.
        ASSERT_TRUE(outputHasBegun(tmp, ("." + juce::String(name) + "*").toRawUTF8())) << "the render never began";
        ::kill(child.pid, signal);
        EXPECT_EQ(child.wait(), status) << child.output();
        // Only the input remains: the temporary is gone and no output was written.
        EXPECT_EQ(tmp.listing(), juce::StringArray("long.wav"));
    }
}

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
    // The link stays a link. The master it points to receives the new 4800 frames and keeps mode
    // 0600.
    EXPECT_TRUE((tmp / "latest.wav").isSymbolicLink());
    EXPECT_EQ(readAudio(real).getNumSamples(), 4800);
    EXPECT_EQ(modeOf(real), 0600);
    EXPECT_EQ(tmp.listing(), juce::StringArray({ "in.wav", "latest.wav", "masters", "masters/final.wav" }));
}

namespace
{
// The id of a process that has ended.
pid_t endedProcess()
{
    // Spawns /bin/true and reaps it, so the returned id belongs to a process that has already
    // ended. It returns -1 if the spawn fails.
    pid_t pid = -1;
    char* argv[] = { const_cast<char*>("/bin/true"), nullptr };
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) == 0)
        ::waitpid(pid, nullptr, 0);
    return pid;
}

// A process that runs until the test ends.
struct Sleeper
{
    pid_t pid = -1;
    // Spawns "sleep 600". The destructor kills and reaps it.
    Sleeper()
    {
        char* argv[] = { const_cast<char*>("/bin/sleep"), const_cast<char*>("600"), nullptr };
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0)
            pid = -1;
    }
    ~Sleeper()
    {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

// For example, target out.flac with pid 255 gives ".out.flac.vantor-ff-0-1.tmp", which matches the
// glob ".out.flac.vantor-*.tmp" used below.
juce::String temporaryOf(const char* target, pid_t pid)
{
    return "." + juce::String(target) + ".vantor-" + juce::String::toHexString((int) pid) + "-0-1.tmp";
}
} // namespace

// A render killed outright (SIGKILL, as a crashed node is) cannot remove its
// temporary. The next run that writes the same target removes it, and every
// other stale one of that target, but never one whose writer still runs or
// still holds it open, nor another target's.
TEST(Render, ARunRemovesItsTargetsTemporariesLeftByKilledRuns)
{
    TempFolder tmp;
    writeAudio(tmp / "in.wav", testMusic(2, 48000 * 30, 48000.0), 48000.0, 16);
    {
        Child child({ tmp.path("in.wav"), "-o", tmp.path("out.flac") });
        ASSERT_TRUE(outputHasBegun(tmp, ".out.flac*")) << "the render never began";
        ::kill(child.pid, SIGKILL);
        // A death by signal is expected back from wait as 1000 plus the signal number.
        EXPECT_EQ(child.wait(), 1000 + SIGKILL);
    }
    EXPECT_EQ(tmp.dir.findChildFiles(juce::File::findFiles, false, ".out.flac.vantor-*.tmp").size(), 1)
        << "SIGKILL leaves the temporary";

    const auto ended = endedProcess();
    ASSERT_GT(ended, 0);
    const Sleeper sleeper;
    const auto live = sleeper.pid;
    ASSERT_GT(live, 0);
    // Plants four temporaries. The one for out.flac from an ended process must be removed. Those
    // of the live sleeper and of this test process must stay, because their writers still run. The
    // one for other.flac must stay, because it belongs to another target.
    for (const auto& name : { temporaryOf("out.flac", ended), temporaryOf("out.flac", live),
                              temporaryOf("out.flac", getpid()), temporaryOf("other.flac", ended) })
        (tmp / name.toRawUTF8()).replaceWithText("partial");
    // A writer on another machine shares no process ids; its lock shows it
    // is alive.
    const auto elsewhere = endedProcess();
    ASSERT_GT(elsewhere, 0);
    // This temporary is named after an ended id but held open under an exclusive flock, standing
    // for a writer elsewhere. It must survive, and the lock is released only after the run.
    const int held = ::open(tmp.path(temporaryOf("out.flac", elsewhere).toRawUTF8()).toRawUTF8(),
                            O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    const auto run = runTool({ tmp.path("in.wav"), "-o", tmp.path("out.flac") });
    ::close(held);
    ASSERT_EQ(run.status, 0) << run.err;
    // Expected: the killed run's temporary and the ended process's out.flac temporary are gone,
    // and the rest remain. The list is sorted case-sensitively before it is compared.
    juce::StringArray expected { "in.wav", "out.flac", temporaryOf("out.flac", live), temporaryOf("out.flac", getpid()),
                                 temporaryOf("other.flac", ended), temporaryOf("out.flac", elsewhere) };
    expected.sort(false);
    EXPECT_EQ(tmp.listing().joinIntoString("\n"), expected.joinIntoString("\n"));
    // The new output is complete, with all 1440000 frames of the 30 s input.
    EXPECT_EQ(readAudio(tmp / "out.flac").getNumSamples(), 48000 * 30);
}
