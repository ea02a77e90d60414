/*
 * Saves the bytes handed over by a change in the user's backup store and returns the new entry's
 * number and path.
 */
#include "WindowBackups.h"

#include "AppPaths.h"
#include "SettingsStore.h"

#include <chrono>

backups::Store WindowBackupStore() {
    const settings::BackupLimits limits = settings::ReadBackupLimits();
    return backups::Store(BackupDirectory().toStdString(), // UTF-8, as the store takes folders
                          backups::Limits{limits.keep, limits.maxMiB});
}

WindowKeeper::WindowKeeper(backups::Origin origin) : FOrigin(std::move(origin)) {}

changes::KeptBackup WindowKeeper::Keep(int64_t start, const std::vector<uint8_t> &bytes) {
    // Limits are requested again for each backup, not held by the keeper; an exception here
    // reaches the caller.
    const backups::Backup backup =
        WindowBackupStore().Take(FOrigin, start, bytes, std::chrono::system_clock::now());
    return changes::KeptBackup{backup.number, backup.BinPath()};
}
