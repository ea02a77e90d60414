#include "Files.h"

#include "FileCalls.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

namespace {

// The descriptor a path names by number (/dev/fd/N, /proc/self/fd/N, /dev/stdout, /dev/stderr),
// or -1. Written through the descriptor itself, the output goes on where the shell's redirection
// put it, appending or not, instead of a second opening that starts again at offset 0.
int NamedDescriptor(const std::string &path) {
    if (path == "-" || path == "/dev/stdout")
        return STDOUT_FILENO;
    if (path == "/dev/stderr")
        return STDERR_FILENO;
    for (const char *prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const size_t length = std::strlen(prefix);
        if (path.compare(0, length, prefix) != 0 || path.size() == length ||
            path.size() > length + 6)
            continue;
        int fd = 0;
        for (size_t i = length; i < path.size(); ++i) {
            if (path[i] < '0' || path[i] > '9')
                return -1;
            fd = fd * 10 + (path[i] - '0');
        }
        return fd;
    }
    return -1;
}

std::string Folder(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string UserName(uid_t uid) {
    const passwd *entry = getpwuid(uid);
    return entry ? entry->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid) {
    const group *entry = getgrgid(gid);
    return entry ? entry->gr_name : std::to_string(gid);
}

// The new file that replaces `old` takes its owner, group and mode, as far as this user may give
// them; what stays different is told, so a backup that changed hands does not go unnoticed.
void KeepOwnerAndMode(int fd, const struct stat &old,
                      const std::function<void(const OwnerChange &)> &ownerNotKept) {
    struct stat now {};
    if (fd < 0 || fstat(fd, &now) != 0 || (now.st_dev == old.st_dev && now.st_ino == old.st_ino))
        return; // written in place: nothing changes hands
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        fchown(fd, old.st_uid, old.st_gid) != 0 && now.st_gid != old.st_gid) {
        // Only root gives a file away; a user may still hand it to one of his groups.
        [[maybe_unused]] const int ignored = fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
    fstat(fd, &now);
    const bool kept = now.st_uid == old.st_uid && now.st_gid == old.st_gid;
    // Set-user and set-group bits only go with the owner they were set for.
    fchmod(fd, old.st_mode & (kept ? 07777 : 0777));
    if (!kept && ownerNotKept)
        ownerNotKept({UserName(now.st_uid), GroupName(now.st_gid), UserName(old.st_uid),
                      GroupName(old.st_gid)});
}

// Writes the bytes whole, syncs them to the disk when asked and closes the descriptor; a temporary
// file is removed when that fails. A short write (a full disk, the file size limit) is a failure.
void WriteAll(int fd, const std::string &bytes, const std::string &shown, bool sync,
              const std::string *temporary = nullptr) {
    FileCalls &calls = CurrentFileCalls();
    size_t done = 0;
    int error = 0;
    while (done < bytes.size() && !error) {
        const ssize_t n = calls.Write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n == 0 || errno != EINTR)
            error = n == 0 ? EIO : errno;
    }
    if (!error && sync && calls.Sync(fd) != 0)
        error = errno;
    if (calls.Close(fd) != 0 && !error)
        error = errno;
    if (!error)
        return;
    if (temporary)
        calls.Unlink(*temporary);
    throw FileError(FileStep::Write, shown, std::strerror(error));
}

// mkostemp makes 0600; a new file gets the mode any new file of this user gets.
void UseNewFileMode(int fd) {
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
}

// The one way a file is replaced: the temporary file written whole (and synced, with `sync`),
// then renamed over the target, so a reader finds the old bytes or the new ones. On failure the
// temporary file goes, unless it has the fixed name the next write takes again, and FileError
// names `shown`.
void WriteAndRename(int fd, const std::string &bytes, const std::string &temporary,
                    const std::string &target, const std::string &shown, bool sync,
                    bool removeOnFailure = true) {
    WriteAll(fd, bytes, shown, sync, removeOnFailure ? &temporary : nullptr);
    FileCalls &calls = CurrentFileCalls();
    if (calls.Rename(temporary, target) != 0) {
        const int error = errno;
        if (removeOnFailure)
            calls.Unlink(temporary);
        throw FileError(FileStep::Write, shown, std::strerror(error));
    }
}

// Makes the rename of a file in `path`'s folder durable: the folder's entry is synced, or a crash
// could bring the old file back.
void SyncFolderOf(const std::string &path) {
    FileCalls &calls = CurrentFileCalls();
    const int folder = calls.Open(Folder(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        throw FileError(FileStep::SyncFolder, path, std::strerror(errno));
    const int error = calls.Sync(folder) != 0 ? errno : 0;
    calls.Close(folder);
    if (error)
        throw FileError(FileStep::SyncFolder, path, std::strerror(error));
}

// "16 MiB", or the bytes where the limit is no whole number of MiB.
std::string LimitText(size_t limit) {
    return limit % (size_t{1} << 20) == 0 ? std::to_string(limit >> 20) + " MiB"
                                          : std::to_string(limit) + " bytes";
}

} // namespace

bool IsStandardOutputPath(const std::string &path) {
    return NamedDescriptor(path) == STDOUT_FILENO;
}

std::string ReadWholeFile(const std::string &path, size_t limit,
                          const std::function<bool()> &stopRequested) {
    const bool standardInput = path == "-";
    const std::string shown = standardInput ? "standard input" : path;
    // Without O_NONBLOCK a FIFO's open would wait for its writer where a stop cannot reach it;
    // standard input keeps its flags, which it shares with the shell.
    const int fd =
        standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw FileError(FileStep::Open, shown, std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() {
            if (fd != STDIN_FILENO)
                close(fd);
        }
    } closer{fd};
    struct stat info {};
    if (!standardInput && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode))
        throw FileError(FileStep::Read, shown, "it is a folder");
    std::string content;
    std::vector<char> buffer(65536);
    for (;;) {
        if (stopRequested && stopRequested())
            throw FileError(FileStep::Stopped, shown, "stopped", "stopped while reading " + shown);
        // A stop signal that lands just before poll() would not end it: the time-out looks again.
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0)
            continue;
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            throw FileError(FileStep::Read, shown, std::strerror(errno));
        if (n == 0)
            return content;
        if (content.size() + static_cast<size_t>(n) > limit)
            throw FileError(FileStep::TooLarge, shown, "it holds more than " + LimitText(limit));
        content.append(buffer.data(), static_cast<size_t>(n));
    }
}

OutputFile::OutputFile(const std::string &path,
                       std::function<void(const OwnerChange &)> ownerNotKept)
    : FPath(path), FOwnerNotKept(std::move(ownerNotKept)) {
    const std::string shown = path == "-" ? "standard output" : path;
    FDescriptor = NamedDescriptor(path);
    if (FDescriptor >= 0) {
        if (fcntl(FDescriptor, F_GETFL) < 0)
            throw FileError(FileStep::Write, shown, std::strerror(errno));
        FStandardOutput = FDescriptor == STDOUT_FILENO;
    } else {
        struct stat info {};
        const bool exists = stat(path.c_str(), &info) == 0;
        if (exists && S_ISDIR(info.st_mode))
            throw FileError(FileStep::Create, path, "it is a folder");
        if (exists && !S_ISREG(info.st_mode)) {
            // A FIFO's open waits for its reader, as a shell's redirection does.
            FDescriptor = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (FDescriptor < 0)
                throw FileError(FileStep::Open, path, std::strerror(errno));
            FOwnsDescriptor = true;
        } else if (exists ? access(path.c_str(), W_OK) != 0
                          : access(Folder(path).c_str(), W_OK | X_OK) != 0) {
            throw FileError(exists ? FileStep::Write : FileStep::Create, path,
                            std::strerror(errno));
        }
    }
    // A reader that went away is a failed write (exit 4), not a silent death by SIGPIPE.
    if (FDescriptor >= 0)
        std::signal(SIGPIPE, SIG_IGN);
}

OutputFile::~OutputFile() {
    if (FOwnsDescriptor)
        close(FDescriptor);
}

void OutputFile::Commit(const std::string &bytes) {
    if (FDescriptor >= 0) {
        const std::string shown = FPath == "-" ? "standard output" : FPath;
        std::fflush(stdout);
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(FDescriptor, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw FileError(FileStep::Write, shown,
                                n < 0 ? std::strerror(errno) : "nothing taken");
            done += static_cast<size_t>(n);
        }
        return;
    }
    // Through a symbolic link, the file it points to is replaced and the link stays.
    std::string target = FPath;
    if (char *resolved = realpath(FPath.c_str(), nullptr)) {
        target = resolved;
        std::free(resolved);
    }
    struct stat old {};
    const bool replacing = stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    std::string temporary = target + ".XXXXXX";
    int fd = CurrentFileCalls().MakeTemporary(temporary, O_CLOEXEC);
    if (fd < 0 && replacing && (errno == EACCES || errno == EPERM)) {
        // A file the user may write in a folder that takes no new file is overwritten in place.
        fd = CurrentFileCalls().Open(target, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            throw FileError(FileStep::Write, FPath, std::strerror(errno));
        WriteAll(fd, bytes, FPath, false);
        return;
    }
    if (fd < 0)
        throw FileError(FileStep::Write, FPath, std::strerror(errno));
    // Before the first byte, so the new file never shows the data to more eyes than the old one.
    if (replacing)
        KeepOwnerAndMode(fd, old, FOwnerNotKept);
    else
        UseNewFileMode(fd);
    WriteAndRename(fd, bytes, temporary, target, FPath, true);
}

void ReplaceContents(const std::string &path, const std::string &bytes, Durability durability) {
    FileCalls &calls = CurrentFileCalls();
    const bool synced = durability == Durability::Synced;
    std::string temporary = synced ? path + ".XXXXXX" : path + ".tmp";
    const int fd = synced ? calls.MakeTemporary(temporary, O_CLOEXEC)
                          : calls.Open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY,
                                       0666);
    if (fd < 0)
        throw FileError(FileStep::CreateBeside, path, std::strerror(errno));
    if (synced)
        UseNewFileMode(fd);
    WriteAndRename(fd, bytes, temporary, path, path, synced, synced);
    if (synced)
        SyncFolderOf(path);
}

void AppendRecord(const std::string &path, const std::string &header, const std::string &line) {
    const int fd =
        CurrentFileCalls().Open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        throw FileError(FileStep::Open, path, std::strerror(errno));
    struct stat info {};
    const bool empty = fstat(fd, &info) == 0 && info.st_size == 0;
    WriteAll(fd, empty ? header + line : line, path, false);
}

FileLock::FileLock(const std::string &path, const std::string &inUse) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        throw FileError(FileStep::Open, path, std::strerror(errno));
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        if (error == EWOULDBLOCK)
            throw FileError(FileStep::InUse, path, std::strerror(error), inUse);
        throw FileError(FileStep::Lock, path, std::strerror(error));
    }
    FHandle = reinterpret_cast<void *>(static_cast<intptr_t>(fd) + 1);
}

FileLock::~FileLock() {
    if (FHandle)
        close(static_cast<int>(reinterpret_cast<intptr_t>(FHandle) - 1));
}

} // namespace platform
