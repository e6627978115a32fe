// The one way vantor-render writes files: a failed write, flush or fsync
// never replaces the target and leaves no temporary; links are followed and
// permissions kept; files are told apart by identity, not by spelling; what
// is not a regular file is named without being opened.
#include "SafeFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace vantor::render;

namespace
{
// Each Folder gets a fresh, not yet existing directory under the system temp folder and deletes it
// with everything inside when it goes out of scope, so each loop iteration below starts empty.
struct Folder
{
    juce::File dir = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("vantor-safefiles", "");
    Folder() { dir.createDirectory(); }
    ~Folder() { dir.deleteRecursively(); }
    juce::File operator/(const char* name) const { return dir.getChildFile(name); }

    // Names of the folder's direct children in case-sensitive sorted order, so a leftover
    // temporary shows up as an extra entry, and two-name comparisons must list names in that
    // order.
    juce::StringArray listing() const
    {
        juce::StringArray names;
        for (const auto& f : dir.findChildFiles(juce::File::findFilesAndDirectories, false))
            names.add(f.getFileName());
        names.sort(false);
        return names;
    }
};

struct ScopedFaults
{
    explicit ScopedFaults(const WriteFaults& faults) { injectWriteFaults(faults); }
    // Resetting with a default WriteFaults on scope exit lets the fault-free writes that follow,
    // in this test and later ones, succeed.
    ~ScopedFaults() { injectWriteFaults({}); }
};

// Opens, writes, rewrites the start and commits the way an encoder would, returning false at the
// first step that fails with its message in error.
bool writeThrough(const juce::File& target, size_t bytes, juce::String& error)
{
    OutputFile output(target);
    if (! output.open(error))
        return false;
    {
        auto stream = output.createStream();
        std::vector<char> data(bytes, 'x');
        stream->write(data.data(), data.size());
        // Seeking back does not grow the file: 200000 bytes written and then "HEAD" over the first
        // four leaves a 200000-byte file starting "HEADxxx".
        stream->setPosition(0); // as a header rewrite does
        stream->write("HEAD", 4);
    }
    return output.commit(error);
}

int modeOf(const juce::File& file)
{
    // Zero-initialised because the stat result is not checked: a missing file reads as mode 0.
    struct stat info {};
    ::stat(file.getFullPathName().toRawUTF8(), &info);
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    return (int) (info.st_mode & 07777);
}
} // namespace

TEST(SafeFiles, AFailedWriteOrSyncNeverReplacesTheTargetAndLeavesNothing)
{
    struct Case
    {
        const char* name;
        WriteFaults faults;
        size_t bytes;
        const char* message;
    };
    // The first field is a byte budget for writes. With room 200000 and 200000 bytes, the data
    // fits exactly and only the four-byte header rewrite runs past it, so the failure comes after
    // the file looks complete. A budget of -1 with the second field set lets every write through
    // and fails only the fsync.
    const Case cases[] = {
        { "full at once", { 0, false }, 10, "No space left on device" },
        { "full in the first buffer", { 100, false }, 1000, "No space left on device" },
        { "full after many buffers", { 300000, false }, 1 << 20, "No space left on device" },
        { "full at the header rewrite", { 200000, false }, 200000, "No space left on device" },
        { "fsync fails", { -1, true }, 1000, "fsync" },
    };
    for (const auto& c : cases)
    {
        Folder tmp;
        (tmp / "out.wav").replaceWithText("previous");
        juce::String error;
        {
            ScopedFaults faults(c.faults);
            EXPECT_FALSE(writeThrough(tmp / "out.wav", c.bytes, error)) << c.name;
        }
        // The error carries the system's reason, or the name of the call that failed.
        EXPECT_TRUE(error.contains(c.message)) << c.name << ": " << error;
        EXPECT_EQ((tmp / "out.wav").loadFileAsString(), "previous") << c.name;
        // A single entry proves no temporary was left beside the target.
        EXPECT_EQ(tmp.listing(), juce::StringArray("out.wav")) << c.name;
    }

    // Without faults the same writes land whole, the header rewritten.
    Folder tmp;
    juce::String error;
    ASSERT_TRUE(writeThrough(tmp / "out.wav", 200000, error)) << error;
    EXPECT_EQ((tmp / "out.wav").getSize(), 200000);
    EXPECT_TRUE((tmp / "out.wav").loadFileAsString().startsWith("HEADxxx"));
    EXPECT_EQ(tmp.listing(), juce::StringArray("out.wav"));
}

TEST(SafeFiles, ReplacingFollowsLinksAndKeepsPermissions)
{
    Folder tmp;
    // The target lives in a subfolder so the no-temporary count below looks where the real file
    // is, not where the link is.
    const auto real = tmp.dir.getChildFile("masters").getChildFile("song.wav");
    real.getParentDirectory().createDirectory();
    real.replaceWithText("old");
    ::chmod(real.getFullPathName().toRawUTF8(), 0600);
    // createSymbolicLink makes link.wav point at real.
    ASSERT_TRUE(real.createSymbolicLink(tmp / "link.wav", true));

    juce::String error;
    ASSERT_TRUE(writeThrough(tmp / "link.wav", 100, error)) << error;
    EXPECT_TRUE((tmp / "link.wav").isSymbolicLink()) << "the link stays";
    EXPECT_EQ(real.getSize(), 100) << "the file it names is replaced";
    EXPECT_EQ(modeOf(real), 0600);
    // Exactly one file in the real file's folder means no temporary is left there.
    EXPECT_EQ(real.getParentDirectory().getNumberOfChildFiles(juce::File::findFiles, "*"), 1) << "no temporary";

    // A new file gets the usual permissions.
    ASSERT_TRUE(writeThrough(tmp / "new.wav", 10, error)) << error;
    // umask can only be read by setting it, so it is set to 0 and at once restored; with a mask of
    // 022 a new file is expected at 0644.
    const auto mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(modeOf(tmp / "new.wav"), 0666 & ~(int) mask);

    // A loop of links is an error, not a hang.
    ASSERT_TRUE((tmp / "a").createSymbolicLink(tmp / "b", true));
    // a and b point at each other, so following links never reaches a file.
    ASSERT_TRUE((tmp / "b").createSymbolicLink(tmp / "a", true));
    EXPECT_FALSE(writeThrough(tmp / "a", 10, error));
    EXPECT_TRUE(error.contains("symbolic links")) << error;
}

TEST(SafeFiles, FilesAreToldApartByIdentity)
{
    Folder tmp;
    (tmp / "a.wav").replaceWithText("a");
    (tmp / "b.wav").replaceWithText("b");
    ASSERT_TRUE((tmp / "a.wav").createSymbolicLink(tmp / "link.wav", true));
    // A hard link shares the inode with a.wav and differs from it only by name.
    ASSERT_EQ(::link((tmp / "a.wav").getFullPathName().toRawUTF8(), (tmp / "hard.wav").getFullPathName().toRawUTF8()), 0);
    tmp.dir.getChildFile("sub").createDirectory();

    const auto a = identityOf(tmp / "a.wav");
    EXPECT_TRUE(identityOf(tmp / "link.wav") == a);
    EXPECT_TRUE(identityOf(tmp / "hard.wav") == a);
    // ".." through sub must resolve to the same file as the direct path.
    EXPECT_TRUE(identityOf(juce::File(tmp.dir.getFullPathName() + "/sub/../a.wav")) == a);
    EXPECT_FALSE(identityOf(tmp / "b.wav") == a);
    // Not there yet: the same path, however spelt, through links too.
    ASSERT_TRUE(tmp.dir.getChildFile("sub").createSymbolicLink(tmp / "sublink", true));
    // Neither file exists, yet both spellings name the same place once the sublink directory is
    // resolved.
    EXPECT_TRUE(identityOf(tmp.dir.getChildFile("sub/new.wav")) == identityOf(tmp.dir.getChildFile("sublink/new.wav")));
    // Same file name in a different directory is a different identity.
    EXPECT_FALSE(identityOf(tmp.dir.getChildFile("sub/new.wav")) == identityOf(tmp.dir.getChildFile("new.wav")));
}

TEST(SafeFiles, WhatIsNotARegularFileIsNamedWithoutBlocking)
{
    Folder tmp;
    // A reader opening a FIFO blocks until a writer appears, so the problem must be found without
    // opening it.
    ASSERT_EQ(::mkfifo((tmp / "pipe.wav").getFullPathName().toRawUTF8(), 0600), 0);
    struct Case
    {
        juce::File file;
        const char* problem;
    };
    const Case cases[] = {
        { tmp / "pipe.wav", "is a named pipe, not an audio file" },
        { juce::File("/dev/null"), "is a device, not an audio file" },
        { tmp.dir, "is a folder, not an audio file" },
        { tmp / "missing.wav", "no such file" },
    };
    // The kind passed in is used in the message for every case except a missing file.
    for (const auto& c : cases)
        EXPECT_EQ(unreadableFileProblem(c.file, "an audio file"), juce::String(c.problem)) << c.problem;

    // Nor is one replaced by an output.
    for (const auto& target : { tmp / "pipe.wav", juce::File("/dev/null") })
    {
        OutputFile output(target);
        juce::String error;
        EXPECT_FALSE(output.open(error)) << target.getFullPathName();
        EXPECT_TRUE(error.contains("not a file that can be replaced")) << error;
    }
    // /dev/null must survive: a replace by rename would have removed the device node.
    EXPECT_TRUE(juce::File("/dev/null").exists());
}

// The outputs of one job replace their targets together or not at all: a
// file that fails is named as data, and the others keep their old contents.
TEST(SafeFiles, AJobsOutputsAreAllFinishedBeforeAnyReplacesItsTarget)
{
    // -1 leaves writes unlimited; 150 lets the first file's 100 bytes through but not the
    // second's, since the budget spans both files.
    for (const std::int64_t room : { (std::int64_t) -1, (std::int64_t) 150 })
    {
        Folder tmp;
        for (const char* name : { "song.wav", "song.png" })
            (tmp / name).replaceWithText("previous");
        ScopedFaults faults({ room, false });
        FileProblem problem;
        {
            // The set is destroyed before the checks, so the listing sees only what is left after
            // it is gone.
            OutputSet outputs;
            for (const char* name : { "song.wav", "song.png" })
            {
                auto* file = outputs.add(tmp / name, problem);
                // add returns null when it cannot open an output, with the reason in problem.
                ASSERT_NE(file, nullptr) << problem.line();
                file->createStream()->write(std::string(100, 'x').data(), 100);
            }
            // Only the unlimited run may commit.
            EXPECT_EQ(outputs.commitAll(problem), room < 0);
        }
        if (room < 0)
        {
            EXPECT_EQ((tmp / "song.wav").getSize(), 100);
            EXPECT_EQ((tmp / "song.png").getSize(), 100);
        }
        else
        {
            EXPECT_EQ(problem.file, tmp / "song.png");
            EXPECT_EQ(problem.text, "cannot be written (No space left on device)");
            // song.wav was written in full, yet its old contents stay because song.png failed
            // before either replaced its target.
            EXPECT_EQ((tmp / "song.wav").loadFileAsString(), "previous") << "not replaced before the other was finished";
        }
        // Both runs leave just the two targets and no temporaries.
        EXPECT_EQ(tmp.listing(), juce::StringArray({ "song.png", "song.wav" }));
    }
}
