#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantor::render
{
// Every file vantor-render writes (audio, graph, preset, demo) goes through
// here. The bytes go to a hidden temporary beside the real target; every
// write, the final flush, fsync and close are checked, and only a complete
// file on disk is renamed over the target, which is never touched otherwise.
// A symbolic link at the target path is followed, so the file it names is
// replaced in its own folder, and a replaced file keeps its permission bits.
// A process killed outright (SIGKILL, a crashed node) cannot remove its
// temporary: opening a target removes the target's temporaries whose process
// is gone and that nobody holds open.
class OutputFile
{
public:
    explicit OutputFile(const juce::File& target);
    ~OutputFile(); // removes the temporary unless commit succeeded

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary. On failure returns false with a one-line
    // reason ("cannot be written (Permission denied)").
    bool open(juce::String& error);

    // A stream into the temporary, which format writers may own; it does not
    // own the file. Its failures are kept here and reported by commit. One
    // stream at a time.
    std::unique_ptr<juce::OutputStream> createStream();

    // Call after every stream is gone. Fails with the first write error if
    // any write failed; otherwise the temporary is on disk, complete.
    bool finish(juce::String& error);

    // finish, then the rename over the target. Several outputs of one job
    // are all finished before any is renamed.
    bool commit(juce::String& error);

    // Where the bytes go until commit, for a check of what was written.
    juce::File temporaryFile() const;

    // Why a write failed: "cannot be written (No space left on device)".
    juce::String writeError() const;

    // The file that commit replaces: the target with links followed.
    const juce::File& realTarget() const { return resolved; }

    struct Status;

private:
    juce::File resolved;
    juce::String linkProblem;
    std::unique_ptr<Status> status;
    int slot = -1;
    bool finished = false, committed = false;

    void discard();
};

// The file a path names once symbolic links are followed (it need not
// exist); an empty string with a reason in error for a loop of links.
juce::File followLinks(const juce::File& file, juce::String& error);

// What a path that exists but is not a regular file is: "a folder", "a
// named pipe", "a device", "a socket"; empty for a regular file or nothing.
// Never opens the path, so a pipe cannot block.
juce::String specialFileKind(const juce::File& file);

// Why a file given to read cannot be read ("no such file", "is a named pipe,
// not an audio file", ...), or an empty string. kind names what the file
// should be: "an audio file", "a preset file".
juce::String unreadableFileProblem(const juce::File& file, const char* kind);

// How paths appear in messages and reports: relative below the working
// folder, absolute elsewhere.
juce::String displayPath(const juce::File& file);

// A failure and the file it concerns, kept apart until it is shown as one
// line: "path: problem".
struct FileProblem
{
    juce::File file;
    juce::String text;

    juce::String line() const { return displayPath(file) + ": " + text; }
};

// The outputs of one job (audio, graph, timeline): each is opened before the
// work starts, so an unwritable path fails first, and every one is complete
// on disk before any of them replaces its target.
class OutputSet
{
public:
    // Opens the target's temporary; null with the problem when it cannot be.
    OutputFile* add(const juce::File& target, FileProblem& problem);

    // Finishes every file, in the order they were added.
    bool finishAll(FileProblem& problem);

    // Finishes every file, then renames each over its target.
    bool commitAll(FileProblem& problem);

private:
    struct Entry
    {
        juce::File target; // as given, for messages
        std::unique_ptr<OutputFile> file;
    };
    std::vector<Entry> entries;
};

// Which file a path names, by device and inode (links and other spellings
// of the path included); for a path that does not exist yet, by the path
// with links followed.
struct FileIdentity
{
    bool exists = false;
    std::uint64_t device = 0, inode = 0;
    std::string path;

    bool operator==(const FileIdentity& other) const;
};
FileIdentity identityOf(const juce::File& file);

// SIGINT, SIGTERM and SIGHUP remove every temporary that is open and end the
// process with status 128 + the signal's number (130, 143, 129).
void removeTemporariesOnInterrupt();

// For tests: the writes of every OutputFile fail like a full disk once this
// many bytes have been written in all (negative: never), or fsync fails.
struct WriteFaults
{
    std::int64_t bytesUntilFull = -1;
    bool failSync = false;
};
void injectWriteFaults(const WriteFaults& faults);
} // namespace vantor::render
