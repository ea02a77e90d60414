#pragma once
// The window keeps what it overwrites in the per-user backup store the command line uses: the
// same folder, limits, files and lock, so either front end lists and restores the other's.

#include "BackupStore.h"
#include "ChangeJob.h"

// The store in the user's backup folder, with the limits the settings give.
backups::Store WindowBackupStore();

// Keeps a change's backup in that store, taken now, of `origin`.
class WindowKeeper : public changes::BackupKeeper {
public:
    explicit WindowKeeper(backups::Origin origin);
    changes::KeptBackup Keep(int64_t start, const std::vector<uint8_t> &bytes) override;

private:
    backups::Origin FOrigin;
};
