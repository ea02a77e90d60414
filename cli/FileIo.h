#pragma once
// The files of the command line: read whole, written whole; "-" is standard input or output.

#include <QSaveFile>
#include <memory>
#include <string>

// Throws CliError (file) naming the file and the system's reason.
std::string ReadInput(const std::string &path);

// Opened before the transfer, so a target that cannot be created costs no read; written and
// renamed over the target at the end, so a failed save leaves an earlier file as it was.
class OutputFile {
public:
    explicit OutputFile(const std::string &path); // throws CliError (file)
    void Commit(const std::string &bytes);        // throws CliError (file)
    bool IsStandardOutput() const { return !FFile; }

private:
    std::string FPath;
    std::unique_ptr<QSaveFile> FFile;
};
