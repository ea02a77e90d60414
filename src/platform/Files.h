#pragma once
// The files of the command line: read whole, written whole; "-" is standard input or output.

#include <string>

// Throws CliError (file) naming the file and the system's reason, or saying that it holds more
// than 16 MiB (reading stops there); CliError (interrupted) when Ctrl+C comes while it reads.
std::string ReadInput(const std::string &path);

// Where read puts its bytes, checked before the transfer so a target that cannot be written
// costs no read. A regular file (or a new one) is replaced at the end by a temporary file renamed
// over it, so a failed read or save leaves an earlier file as it was; where the folder takes no
// new file but the file itself may be written, it is overwritten in place. Anything else that
// exists (standard output, /dev/stdout and /dev/fd/N, a character device, a FIFO) is written
// directly: renaming over it would put a regular file in its place. A replaced file's owner,
// group and mode go to the new one where this user may set them; where not, standard error
// says so. On Windows (FileIo_win32.cpp) only "-" is standard output, and the temporary file
// replaces the old one through MoveFileExW, which keeps no owner, attributes or links.
class OutputFile {
public:
    explicit OutputFile(const std::string &path); // throws CliError (file)
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    void Commit(const std::string &bytes); // throws CliError (file)
    // Standard output itself, so the summary goes to standard error.
    bool IsStandardOutput() const { return FStandardOutput; }

private:
    std::string FPath;
    int FDescriptor = -1; // direct writes; -1 for a regular file
    bool FOwnsDescriptor = false;
    bool FStandardOutput = false;
};

// Whether -o PATH is standard output: "-", /dev/stdout, /dev/fd/1.
bool IsStandardOutputPath(const std::string &path);

// A file that must survive a crash whole: a temporary file beside it, synced, renamed over it,
// and the rename made durable (the folder synced; on Windows written through), so after any
// crash the name holds the old bytes or the new ones. Throws CliError (file).
void ReplaceDurably(const std::string &path, const std::string &bytes);

// Appends `line` to the file in one write, the `header` first when the file is new or empty.
// The bytes are with the system when it returns, so a killed process loses none of them.
// Throws CliError (file).
void AppendRecord(const std::string &path, const std::string &header, const std::string &line);

// An exclusive lock on `path` (the file made when missing, and left in place), held while the
// object lives; the system lets go of it when the process ends in any way, also by SIGKILL.
// Throws CliError (file) saying `inUse` when another process holds it.
class FileLock {
public:
    FileLock(const std::string &path, const std::string &inUse);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

private:
    void *FHandle = nullptr; // the descriptor (POSIX, plus one) or the HANDLE (Windows)
};
