#pragma once
// Files read whole and written whole; "-" is standard input or output. Every failure throws
// FileError, naming the file and the system's reason.

#include "FileError.h"

#include <cstddef>
#include <functional>
#include <string>

namespace platform {

// The whole file. Reading ends with FileError (TooLarge) once it holds more than `limit` bytes,
// and with FileError (Stopped) when `stopRequested` answers true: it is asked before every read
// and at least every 100 ms while the file (a FIFO, a terminal) has nothing to give.
std::string ReadWholeFile(const std::string &path, size_t limit,
                          const std::function<bool()> &stopRequested = {});

// Whose a replaced file was and whose the new one is, when this user could not keep them.
struct OwnerChange {
    std::string user, group;       // the new file's
    std::string oldUser, oldGroup; // the replaced file's
};

// A file the user named for output, checked before the work that makes its bytes, so a target
// that cannot be written costs nothing. A regular file (or a new one) is replaced at the end by a
// temporary file, synced and renamed over it, so a failed save leaves an earlier file as it was;
// where the folder takes no new file but the file itself may be written, it is overwritten in
// place. Anything else that exists (standard output, /dev/stdout and /dev/fd/N, a character
// device, a FIFO) is written directly: renaming over it would put a regular file in its place. A
// replaced file's owner, group and mode go to the new one where this user may set them; where
// not, `ownerNotKept` hears of it before the first byte is written. On Windows
// (Files_win32.cpp) only "-" is standard output, and the temporary file replaces the old one
// through MoveFileExW, which keeps no owner, attributes or links.
class OutputFile {
public:
    explicit OutputFile(const std::string &path,
                        std::function<void(const OwnerChange &)> ownerNotKept = {});
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    void Commit(const std::string &bytes);
    // Standard output itself, so the summary goes to standard error.
    bool IsStandardOutput() const { return FStandardOutput; }

private:
    std::string FPath;
    std::function<void(const OwnerChange &)> FOwnerNotKept;
    int FDescriptor = -1; // direct writes; -1 for a regular file
    bool FOwnsDescriptor = false;
    bool FStandardOutput = false;
};

// Whether an output path is standard output: "-", /dev/stdout, /dev/fd/1.
bool IsStandardOutputPath(const std::string &path);

// How hard ReplaceContents works for the file to survive a crash of the machine. (Not named
// ReplaceFile: windows.h makes that name a macro, and callers without it would miss the function.)
enum class Durability {
    // The temporary file synced before the rename, and the rename made durable (the folder
    // synced; on Windows written through): after any crash the name holds the old bytes or the
    // new ones. For a file that must never be lost or go back, such as a counter or a backup.
    Synced,
    // No sync at all, for a record rewritten many times a second that need outlive only the
    // process: a reader still finds the old bytes or the new ones whole. Its temporary file has
    // the fixed name PATH.tmp, as the file has one writer at a time: a process killed mid-write
    // leaves that one file, which the next write takes again.
    Unsynced,
};

// Replaces the file's bytes through a temporary file beside it and a rename; a new file gets the
// mode any new file of this user gets. A failure before the rename leaves the old file whole.
void ReplaceContents(const std::string &path, const std::string &bytes, Durability durability);

// Appends `line` to the file in one write, the `header` first when the file is new or empty.
// The bytes are with the system when it returns, so a killed process loses none of them.
void AppendRecord(const std::string &path, const std::string &header, const std::string &line);

// An exclusive lock on `path` (the file made when missing, and left in place), held while the
// object lives; the system lets go of it when the process ends in any way, also by SIGKILL.
// Throws FileError (InUse) with the message `inUse` when another process holds it.
class FileLock {
public:
    FileLock(const std::string &path, const std::string &inUse);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

private:
    void *FHandle = nullptr; // the descriptor (POSIX, plus one) or the HANDLE (Windows)
};

// How a folder made by MakeFolder may be entered.
enum class FolderAccess {
    User,  // the mode any new folder of this user gets
    Owner, // the owner's alone (0700), whatever the user's mask
};

// Makes the folder and every missing one above it, each made with `access`; a folder that exists
// is left as it is. Throws FileError (MakeFolder) with the system's reason, "Not a directory"
// where a file stands in the way.
void MakeFolder(const std::string &path, FolderAccess access);
// Makes an existing folder the owner's alone (0700); false when its mode could not be set.
bool KeepToOwner(const std::string &path);

// The path with every link and "." or ".." resolved, as the system finds the file; empty when
// it cannot be resolved (it does not exist, or a folder on the way may not be entered). One
// device reached by two names, such as a link in /dev/serial/by-id, gives one path.
std::string CanonicalPath(const std::string &path);

} // namespace platform
