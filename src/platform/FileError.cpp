/*
 * Builds the message of a file error from the failed step, the path and the reason.
 */
#include "FileError.h"

namespace platform {

namespace {

const char *Verb(FileStep step) {
    switch (step) {
    case FileStep::Open:
        return "open";
    case FileStep::Read:
    // These steps share one verb, so only the reason tells them apart in the message.
    case FileStep::TooLarge:
    case FileStep::Stopped:
        return "read";
    case FileStep::Create:
        return "create";
    case FileStep::CreateBeside:
        return "create a file beside";
    case FileStep::Write:
        return "write";
    case FileStep::SyncFolder:
        return "sync the folder of";
    case FileStep::Lock:
    case FileStep::InUse:
        return "lock";
    case FileStep::MakeFolder:
        return "make the folder";
    }
    return "use";
}

} // namespace

// FileStep::CreateBeside with "a.bin" and "disk full" gives "cannot create a file beside a.bin:
// disk full".
FileError::FileError(FileStep step, const std::string &path, const std::string &reason)
    : FileError(step, path, reason, std::string("cannot ") + Verb(step) + " " + path + ": " + reason) {
}

} // namespace platform
