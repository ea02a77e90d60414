/*
 * Ties the backup store to the folder and limits velmora-cli uses. A store is built anew for each
 * operation, so a changed setting takes effect at the next backup. CheckBackupFolder belongs
 * before a command's first change, TakeBackup just before bytes are overwritten. Checking, taking
 * and loading turn the store's errors into the command line's own.
 */
#include "Backups.h"

#include "AppPaths.h"
#include "Errors.h"
#include "FileIo.h"
#include "StopSignals.h"

#include <chrono>
#include <cstdio>
#include <mutex>

namespace {

backups::Store StoreInUse() {
    const settings::BackupLimits limits = BackupLimitsInUse();
    return backups::Store(BackupFolder(), backups::Limits{limits.keep, limits.maxMiB});
}

// Listing and loading prune nothing, so they read no limits (and name no unusable one).
backups::Store StoreToRead() {
    return backups::Store(BackupFolder(), backups::Limits{});
}

} // namespace

std::string BackupFolder() {
    return BackupDirectory().toStdString();
}

settings::BackupLimits BackupLimitsInUse() {
    const settings::BackupLimits limits = settings::ReadBackupLimits();
    // The flag is shared by the whole process: TakeBackup may run on several threads, and
    // call_once lets one print while the others wait.
    static std::once_flag told;
    std::call_once(told, [&limits] {
        for (const std::string &note : limits.ignored)
            std::fprintf(stderr, "velmora-cli: %s\n", note.c_str());
    });
    return limits;
}

void CheckBackupFolder() {
    try {
        StoreInUse().CheckFolder();
    } catch (const backups::StoreError &e) {
        throw AsCliError(e);
    }
}

backups::Backup TakeBackup(const backups::Origin &origin, int64_t start,
                           const std::vector<uint8_t> &bytes) {
    try {
        return StoreInUse().Take(origin, start, bytes, std::chrono::system_clock::now());
    } catch (const backups::StoreError &e) {
        throw AsCliError(e);
    }
}

std::vector<backups::Backup> ListBackups() {
    return StoreToRead().List();
}

std::vector<uint8_t> LoadBackup(const backups::Backup &backup) {
    try {
        // StopRequested goes in as a function, so that the load can ask again while it reads.
        return StoreToRead().Load(backup, StopRequested);
    } catch (const backups::Damaged &e) {
        throw AsCliError(e);
    } catch (const platform::FileError &e) {
        throw FileFailure(e);
    }
}
