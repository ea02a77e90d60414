#pragma once
// How a file operation of the platform failed: what was being done, to which file, the system's
// reason, and the message as the user reads it ("cannot write /tmp/x: No space left on device").

#include <stdexcept>
#include <string>

namespace platform {

enum class FileStep {
    Open,         // "cannot open PATH: REASON"
    Read,         // "cannot read PATH: REASON"
    Create,       // "cannot create PATH: REASON"
    CreateBeside, // the temporary file beside PATH could not be made
    Write,        // writing, syncing or renaming failed: the old file stands
    SyncFolder,   // the new file is in place, but its folder could not be synced
    Lock,         // the lock could not be taken for a reason other than another holder
    InUse,        // another process holds the lock; the message is the caller's own text
    MakeFolder,   // "cannot make the folder PATH: REASON"
    TooLarge,     // a read went past the caller's limit; the reason says how far
    Stopped,      // the caller's stop request came while reading
};

class FileError : public std::runtime_error {
public:
    FileError(FileStep step, const std::string &path, const std::string &reason,
              const std::string &message)
        : std::runtime_error(message), FStep(step), FPath(path), FReason(reason) {}
    // "cannot <verb> PATH: REASON", the verb the step's own ("create a file beside", ...).
    FileError(FileStep step, const std::string &path, const std::string &reason);

    FileStep Step() const { return FStep; }
    // As the message shows it: "standard input" and "standard output" for "-".
    const std::string &Path() const { return FPath; }
    const std::string &Reason() const { return FReason; }

private:
    FileStep FStep;
    std::string FPath;
    std::string FReason;
};

} // namespace platform
