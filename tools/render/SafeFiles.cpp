/*
 * Writes every output through a hidden temporary file beside its target and renames it into place
 * only after every write, the fsync and the close have succeeded. OutputFile follows links to the
 * real target, claims a signal-handler slot for the temporary's path, creates the temporary and
 * locks it. CheckedStream buffers writes into it and records the first error in the shared Status,
 * and finish then commit make the file durable and swap it in. OutputSet applies the same order to
 * one job's files: all are finished before any is renamed. The fixed slot table lets the interrupt
 * handler unlink live temporaries without allocating.
 */
#include "SafeFiles.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantor::render
{
namespace
{
// The temporaries a signal handler must remove. A handler may not allocate
// or lock, so each path sits in a fixed slot: 0 free, 1 being filled, 2 live.
struct TemporarySlot
{
    // Moves 0 to 1 only by compare-exchange, so two threads never fill the same slot. It reaches 2
    // only after the path is copied, so the handler never unlinks a half-written path.
    std::atomic<int> state { 0 };
    char path[4096] {};
};
// With 256 slots, a 257th temporary open at once makes claimSlot fail and open reports "too many
// files open at once".
std::array<TemporarySlot, 256> temporaries;

int claimSlot(const std::string& path)
{
    // The path and its terminating NUL must fit in the 4096 bytes.
    if (path.size() >= sizeof(TemporarySlot::path))
        return -1;
    for (int i = 0; i < (int) temporaries.size(); ++i)
    {
        auto& slot = temporaries[(size_t) i];
        int expected = 0;
        if (slot.state.compare_exchange_strong(expected, 1))
        {
            std::memcpy(slot.path, path.c_str(), path.size() + 1);
            slot.state.store(2);
            return i;
        }
    }
    return -1;
}

void releaseSlot(int index)
{
    if (index >= 0)
        temporaries[(size_t) index].state.store(0);
}

// Calls only unlink and _exit, which a signal handler may use. Exit status is 128 plus the signal,
// so SIGINT (2) gives 130.
extern "C" void removeTemporariesAndExit(int signalNumber)
{
    for (auto& slot : temporaries)
        if (slot.state.load() == 2)
            ::unlink(slot.path);
    ::_exit(128 + signalNumber);
}

// Test hooks shared by every OutputFile in the process: -1 means no injected full disk.
std::atomic<std::int64_t> bytesUntilFull { -1 };
std::atomic<bool> syncFails { false };

juce::String systemError(int code)
{
    return juce::String(std::strerror(code));
}

// Every failure to write a file reads the same way: "cannot be written
// (fsync: Input/output error)".
juce::String cannotBeWritten(int code, const char* what = "")
{
    // what is a prefix naming the failed step, such as "fsync: ", placed before the system's
    // message.
    return juce::String("cannot be written (") + what + systemError(code) + ")";
}

// What a mode that is not a regular file's is; empty for a regular file.
juce::String kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return {};
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

// pwrite that writes everything or fails, and honours injected faults.
int writeFully(int fd, const char* data, size_t size, std::int64_t offset)
{
    while (size > 0)
    {
        size_t chunk = size;
        // The fault budget is taken before pwrite, so with 10 bytes left a 64 KiB buffer writes 10
        // bytes and the next pass returns ENOSPC.
        if (const auto left = bytesUntilFull.load(); left >= 0)
        {
            if (left == 0)
                return ENOSPC;
            chunk = std::min(chunk, (size_t) left);
            bytesUntilFull -= (std::int64_t) chunk;
        }
        // pwrite may write fewer bytes than asked. The loop advances data and offset by what was
        // written and retries after EINTR.
        const auto written = ::pwrite(fd, data, chunk, (off_t) offset);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += written;
        size -= (size_t) written;
        offset += written;
    }
    return 0;
}

// A temporary's name is ".NAME.vantor-PID-COUNT-TICK.tmp", NAME cut short:
// a long target name plus the suffix could pass the file system's limit on a
// name.
std::string temporaryPrefix(const juce::File& target)
{
    auto name = target.getFileName().toStdString();
    // Cuts the name at byte 120. If byte 120 is a UTF-8 continuation byte (10xxxxxx), the cut
    // moves back to the lead byte, so no character is split.
    if (name.size() > 120)
    {
        size_t cut = 120;
        while (cut > 0 && (name[cut] & 0xC0) == 0x80) // not inside a UTF-8 character
            --cut;
        name.resize(cut);
    }
    return "." + name + ".vantor-";
}

std::string temporaryName(const juce::File& target)
{
    static std::atomic<unsigned> counter { 0 };
    // Only the low 20 bits of the tick are used. Together with the pid and the per-process counter
    // they make the name unique, and open's O_EXCL refuses any clash.
    const auto tick = (unsigned) std::chrono::steady_clock::now().time_since_epoch().count();
    char suffix[48];
    std::snprintf(suffix, sizeof(suffix), "%x-%x-%x.tmp", (unsigned) ::getpid(), counter++, tick & 0xfffff);
    return temporaryPrefix(target) + suffix;
}

// The process that wrote a temporary of ours, from its name; 0 for a name
// that is not one.
pid_t writerOf(const std::string& name, const std::string& prefix)
{
    if (name.compare(0, prefix.size(), prefix) != 0)
        return 0;
    unsigned pid = 0, count = 0, tick = 0;
    int used = 0;
    const auto rest = name.substr(prefix.size());
    // %n records how many characters were consumed, so a name with anything after ".tmp" is
    // rejected. %n does not count toward the 3 matched fields.
    if (std::sscanf(rest.c_str(), "%x-%x-%x.tmp%n", &pid, &count, &tick, &used) != 3 || used != (int) rest.size())
        return 0;
    return (pid_t) pid;
}

bool isRunning(pid_t pid)
{
    // EPERM means the process exists but belongs to another user, so it still counts as running.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// A temporary left by a process that is gone, unless someone holds it: a
// writer keeps a lock on its temporary, which the system drops when the
// writer dies however it dies, even where the process id names another
// machine's process.
void removeIfAbandoned(int folder, const char* name)
{
    // O_NONBLOCK and O_NOFOLLOW keep a pipe or link that took the name from blocking the open or
    // redirecting it.
    const int fd = ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info {};
    // The exclusive lock succeeds only when no live writer holds its own lock, so a file still
    // being written is never removed.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
        ::unlinkat(folder, name, 0);
    ::close(fd);
}

void removeStaleTemporaries(const juce::File& target)
{
    const auto prefix = temporaryPrefix(target);
    DIR* folder = ::opendir(target.getParentDirectory().getFullPathName().toRawUTF8());
    if (folder == nullptr)
        return;
    while (const auto* entry = ::readdir(folder))
    {
        const std::string name(entry->d_name);
        const auto writer = writerOf(name, prefix);
        // Only names parsed as ours with a pid other than this process's and no running process
        // are examined. removeIfAbandoned's lock check decides the rest.
        if (writer > 0 && writer != ::getpid() && ! isRunning(writer))
            removeIfAbandoned(::dirfd(folder), entry->d_name);
    }
    ::closedir(folder);
}
} // namespace

struct OutputFile::Status
{
    // The temporary's descriptor, -1 once it is closed or before open.
    int fd = -1;
    std::string temporaryPath;
    int firstError = 0; // errno of the first failed write
    bool streamOpen = false;
    bool targetExisted = false;
    // The target's stat taken by open. finish copies its mode and owner onto the temporary.
    struct stat targetInfo {};
};

namespace
{
class CheckedStream : public juce::OutputStream
{
public:
    // Writes collect in a 64 KiB buffer and reach the file only when it fills, on flush, on
    // setPosition or on destruction.
    explicit CheckedStream(OutputFile::Status& s) : status(s) { buffer.reserve(1 << 16); }

    ~CheckedStream() override
    {
        flushBuffer();
        status.streamOpen = false;
    }

    void flush() override { flushBuffer(); }

    // Pending bytes are written at their old offset first. Later writes then start at the new
    // position, which lets format writers go back and patch headers.
    bool setPosition(juce::int64 newPosition) override
    {
        flushBuffer();
        if (newPosition < 0)
            return false;
        bufferStart = newPosition;
        return status.firstError == 0;
    }

    juce::int64 getPosition() override { return bufferStart + (juce::int64) buffer.size(); }

    bool write(const void* data, size_t size) override
    {
        // Once any write has failed, later writes are dropped. The first errno stays in Status for
        // finish to report.
        if (status.firstError != 0)
            return false;
        const auto* bytes = static_cast<const char*>(data);
        while (size > 0)
        {
            const size_t room = buffer.capacity() - buffer.size();
            const size_t n = std::min(room, size);
            buffer.insert(buffer.end(), bytes, bytes + n);
            bytes += n;
            size -= n;
            if (buffer.size() == buffer.capacity())
                flushBuffer();
        }
        return status.firstError == 0;
    }

private:
    OutputFile::Status& status;
    std::vector<char> buffer;
    juce::int64 bufferStart = 0;

    void flushBuffer()
    {
        if (! buffer.empty() && status.firstError == 0)
            status.firstError = writeFully(status.fd, buffer.data(), buffer.size(), bufferStart);
        // bufferStart advances even when the write was skipped or failed, so getPosition keeps
        // counting the bytes given.
        bufferStart += (juce::int64) buffer.size();
        buffer.clear();
    }
};
} // namespace

juce::File followLinks(const juce::File& file, juce::String& error)
{
    namespace fs = std::filesystem;
    fs::path path(file.getFullPathName().toStdString());
    // Follows at most 40 links. A relative link is resolved against the folder holding the link,
    // not the working folder.
    for (int hops = 0; hops < 40; ++hops)
    {
        std::error_code ec;
        // A path that does not exist, or whose status cannot be read, ends the walk and is
        // returned as it stands.
        if (! fs::is_symlink(fs::symlink_status(path, ec)) || ec)
            return juce::File(path.string());
        const auto link = fs::read_symlink(path, ec);
        if (ec)
            break;
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    error = "too many levels of symbolic links";
    return {};
}

juce::String specialFileKind(const juce::File& file)
{
    struct stat info {};
    return ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 ? kindOf(info.st_mode) : juce::String();
}

juce::String unreadableFileProblem(const juce::File& file, const char* kind)
{
    struct stat info {};
    if (::stat(file.getFullPathName().toRawUTF8(), &info) != 0)
        return errno == ENOENT ? juce::String("no such file") : "cannot be read (" + systemError(errno) + ")";
    if (const auto special = kindOf(info.st_mode); special.isNotEmpty())
        return "is " + special + ", not " + kind;
    // Opened without blocking, in case the path became something else.
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // O_NONBLOCK keeps this open from waiting if the path was swapped for a pipe after the stat.
    // The descriptor only proves the file can be opened for reading.
    if (fd < 0)
        return "cannot be read (" + systemError(errno) + ")";
    ::close(fd);
    return {};
}

bool FileIdentity::operator==(const FileIdentity& other) const
{
    // Two existing files compare by device and inode, so hard links and different spellings match.
    // If either file is missing, the normalised paths are compared.
    if (exists && other.exists)
        return device == other.device && inode == other.inode;
    return path == other.path;
}

FileIdentity identityOf(const juce::File& file)
{
    namespace fs = std::filesystem;
    FileIdentity id;
    juce::String error;
    const auto followed = followLinks(file, error);
    std::error_code ec;
    const fs::path path((followed == juce::File() ? file : followed).getFullPathName().toStdString());
    const auto canonical = fs::weakly_canonical(path, ec);
    // weakly_canonical resolves the part of the path that exists. If it fails, the lexically
    // normalised path is used instead.
    id.path = ec ? path.lexically_normal().string() : canonical.string();

    struct stat info {};
    // Device and inode come from stat, which follows links, so a link and its target get the same
    // identity.
    if (::stat(file.getFullPathName().toRawUTF8(), &info) == 0)
    {
        id.exists = true;
        id.device = (std::uint64_t) info.st_dev;
        id.inode = (std::uint64_t) info.st_ino;
    }
    return id;
}

OutputFile::OutputFile(const juce::File& target) : status(std::make_unique<Status>())
{
    // Links are resolved once, here. A loop is kept in linkProblem and reported by open.
    resolved = followLinks(target, linkProblem);
}

OutputFile::~OutputFile()
{
    if (! committed)
        discard();
}

// Safe to call more than once: the descriptor, the path and the slot are each cleared after use.
void OutputFile::discard()
{
    if (status->fd >= 0)
    {
        ::close(status->fd);
        status->fd = -1;
    }
    if (! status->temporaryPath.empty())
        ::unlink(status->temporaryPath.c_str());
    releaseSlot(slot);
    slot = -1;
}

bool OutputFile::open(juce::String& error)
{
    if (linkProblem.isNotEmpty())
    {
        error = linkProblem;
        return false;
    }
    // The stat is kept so that finish can give the new file the replaced file's mode.
    status->targetExisted = ::stat(resolved.getFullPathName().toRawUTF8(), &status->targetInfo) == 0;
    if (const auto special = status->targetExisted ? kindOf(status->targetInfo.st_mode) : juce::String();
        special.isNotEmpty())
    {
        error = "is " + special + ", not a file that can be replaced";
        return false;
    }

    // Leftovers from dead processes are cleared before a new temporary is named beside the same
    // target.
    removeStaleTemporaries(resolved);
    const auto path = resolved.getParentDirectory().getChildFile(temporaryName(resolved)).getFullPathName().toStdString();
    // Registered before it exists, so that no interrupt can leave it behind.
    slot = claimSlot(path);
    if (slot < 0)
    {
        error = "cannot be written (too many files open at once)";
        return false;
    }
    status->temporaryPath = path;
    // O_EXCL makes creation fail rather than reuse an existing file of the same name.
    status->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (status->fd < 0)
    {
        error = cannotBeWritten(errno);
        status->temporaryPath.clear();
        releaseSlot(slot);
        slot = -1;
        return false;
    }
    // Held until the file is closed: the mark of a live writer. A file
    // system without locks only loses that mark.
    (void) ::flock(status->fd, LOCK_EX | LOCK_NB);
    return true;
}

juce::File OutputFile::temporaryFile() const
{
    return juce::File(juce::String(status->temporaryPath));
}

juce::String OutputFile::writeError() const
{
    return status->firstError != 0 ? cannotBeWritten(status->firstError) : juce::String("cannot be written");
}

std::unique_ptr<juce::OutputStream> OutputFile::createStream()
{
    jassert(status->fd >= 0 && ! status->streamOpen);
    status->streamOpen = true;
    return std::make_unique<CheckedStream>(*status);
}

bool OutputFile::finish(juce::String& error)
{
    jassert(! status->streamOpen);
    // A second call after success returns true at once, which lets commit call finish again after
    // finishAll.
    if (finished)
        return true;
    // Every failure removes the temporary, so a failed finish leaves the target untouched.
    auto fail = [&](int code, const char* what = "") {
        error = cannotBeWritten(code, what);
        discard();
        return false;
    };
    if (status->fd < 0)
        return fail(EBADF);
    if (status->firstError != 0)
        return fail(status->firstError);

    if (status->targetExisted)
    {
        // The replaced file's permissions (and, for root, its owner) carry
        // over; set-id bits do not.
        const auto& old = status->targetInfo;
        if (geteuid() == 0)
            (void) ::fchown(status->fd, old.st_uid, old.st_gid);
        // Mask 01777 keeps the permission and sticky bits and drops set-user-id and set-group-id.
        if (::fchmod(status->fd, old.st_mode & 01777) != 0)
            return fail(errno);
    }
    if (syncFails.load())
        return fail(EIO, "fsync: ");
    if (::fsync(status->fd) != 0)
        return fail(errno, "fsync: ");
    const int fd = status->fd;
    // The descriptor is cleared before close, so a failing close that leads to discard does not
    // close it a second time.
    status->fd = -1;
    if (::close(fd) != 0)
        return fail(errno, "close: ");
    finished = true;
    return true;
}

bool OutputFile::commit(juce::String& error)
{
    if (! finish(error))
        return false;
    // The temporary sits in the target's folder, so the rename stays on one file system and
    // replaces the target in one step.
    if (::rename(status->temporaryPath.c_str(), resolved.getFullPathName().toRawUTF8()) != 0)
    {
        error = cannotBeWritten(errno);
        discard();
        return false;
    }
    committed = true;
    // After the rename the temporary's name no longer exists, so the slot is released and the
    // handler will not unlink it.
    releaseSlot(slot);
    slot = -1;
    // The rename itself reaches the disk with the folder.
    const int dir = ::open(resolved.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0)
    {
        (void) ::fsync(dir);
        ::close(dir);
    }
    return true;
}

OutputFile* OutputSet::add(const juce::File& target, FileProblem& problem)
{
    // If open fails, the unique_ptr destroys the OutputFile on return and its destructor removes
    // any temporary.
    auto file = std::make_unique<OutputFile>(target);
    if (! file->open(problem.text))
    {
        problem.file = target;
        return nullptr;
    }
    entries.push_back({ target, std::move(file) });
    return entries.back().file.get();
}

bool OutputSet::finishAll(FileProblem& problem)
{
    for (auto& entry : entries)
        if (! entry.file->finish(problem.text))
        {
            problem.file = entry.target;
            return false;
        }
    return true;
}

bool OutputSet::commitAll(FileProblem& problem)
{
    // Every file is fsynced and closed before any rename. A rename failing partway leaves the
    // targets renamed before it already replaced.
    if (! finishAll(problem))
        return false;
    for (auto& entry : entries)
        if (! entry.file->commit(problem.text))
        {
            problem.file = entry.target;
            return false;
        }
    return true;
}

juce::String displayPath(const juce::File& file)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // A file below the working folder shows as a relative path; anything else shows as absolute.
    return file.isAChildOf(cwd) ? file.getRelativePathFrom(cwd) : file.getFullPathName();
}

void removeTemporariesOnInterrupt()
{
    struct sigaction action {};
    action.sa_handler = removeTemporariesAndExit;
    // The handler blocks no other signals while it runs; each of the three signals uses the same
    // handler.
    sigemptyset(&action.sa_mask);
    for (int signalNumber : { SIGINT, SIGTERM, SIGHUP })
        ::sigaction(signalNumber, &action, nullptr);
}

void injectWriteFaults(const WriteFaults& faults)
{
    // The byte budget is shared by every OutputFile, so it counts bytes written across all files
    // together.
    bytesUntilFull = faults.bytesUntilFull;
    syncFails = faults.failSync;
}
} // namespace vantor::render
