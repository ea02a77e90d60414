#pragma once
// The files of the command line, through the platform library: its FileError becomes
// CliError (file), with the same text, and Ctrl+C while reading becomes CliError (interrupted).

#include "CliError.h"
#include "Files.h"

#include <optional>
#include <string>

// The message and exit code a failed file operation ends velmora-cli with.
CliError FileFailure(const platform::FileError &error);

// Throws CliError (file) naming the file and the system's reason, or saying that it holds more
// than 16 MiB (reading stops there); CliError (interrupted) when Ctrl+C comes while it reads.
std::string ReadInput(const std::string &path);

// Where read puts its bytes: see platform::OutputFile. A replaced file whose owner or group could
// not be kept is told on standard error. Throws CliError (file).
class OutputFile {
public:
    explicit OutputFile(const std::string &path);
    void Commit(const std::string &bytes);
    bool IsStandardOutput() const { return FFile->IsStandardOutput(); }

private:
    std::optional<platform::OutputFile> FFile;
};

using platform::IsStandardOutputPath;

// See platform::ReplaceContents, synced. Throws CliError (file).
void ReplaceDurably(const std::string &path, const std::string &bytes);

// See platform::AppendRecord. Throws CliError (file).
void AppendRecord(const std::string &path, const std::string &header, const std::string &line);

// See platform::FileLock. Throws CliError (file) saying `inUse` when another process holds it.
class FileLock {
public:
    FileLock(const std::string &path, const std::string &inUse);

private:
    std::optional<platform::FileLock> FLock;
};
