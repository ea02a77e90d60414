#include "FileIo.h"

#include "StopSignals.h"

#include <cstdio>

namespace {

// No file for a chip of at most 64 KiB comes near this: a whole 24C512 takes about 290 KB as the
// dump and under 1.2 MB as records of one byte each. Reading ends here, so /dev/zero or a disk
// image given by mistake is refused at once instead of filling the memory.
constexpr size_t kInputLimit = size_t{16} << 20;

void SayOwnerNotKept(const std::string &path, const platform::OwnerChange &change) {
    std::fprintf(stderr,
                 "velmora-cli: the new %s belongs to user %s and group %s, not to user %s "
                 "and group %s as the file it replaced: only root may give a file to another "
                 "user, or to a group its user is not in\n",
                 path.c_str(), change.user.c_str(), change.group.c_str(), change.oldUser.c_str(),
                 change.oldGroup.c_str());
}

} // namespace

CliError FileFailure(const platform::FileError &error) {
    switch (error.Step()) {
    case platform::FileStep::Stopped:
        return CliError(ExitInterrupted, "stopped while reading " + error.Path() +
                                             "; nothing was sent to the adapter");
    case platform::FileStep::TooLarge:
        return CliError(ExitFileOrPort,
                        std::string(error.what()) +
                            ", far more than any file for a chip of at most 64 KiB; nothing was "
                            "sent to the adapter");
    default:
        return CliError(ExitFileOrPort, error.what());
    }
}

std::string ReadInput(const std::string &path) {
    try {
        return platform::ReadWholeFile(path, kInputLimit, StopRequested);
    } catch (const platform::FileError &e) {
        throw FileFailure(e);
    }
}

OutputFile::OutputFile(const std::string &path) {
    try {
        FFile.emplace(path, [path](const platform::OwnerChange &change) {
            SayOwnerNotKept(path, change);
        });
    } catch (const platform::FileError &e) {
        throw FileFailure(e);
    }
}

void OutputFile::Commit(const std::string &bytes) {
    try {
        FFile->Commit(bytes);
    } catch (const platform::FileError &e) {
        throw FileFailure(e);
    }
}

void ReplaceDurably(const std::string &path, const std::string &bytes) {
    try {
        platform::ReplaceContents(path, bytes, platform::Durability::Synced);
    } catch (const platform::FileError &e) {
        throw FileFailure(e);
    }
}

void AppendRecord(const std::string &path, const std::string &header, const std::string &line) {
    try {
        platform::AppendRecord(path, header, line);
    } catch (const platform::FileError &e) {
        throw FileFailure(e);
    }
}

FileLock::FileLock(const std::string &path, const std::string &inUse) {
    try {
        FLock.emplace(path, inUse);
    } catch (const platform::FileError &e) {
        throw FileFailure(e);
    }
}
