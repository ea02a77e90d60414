#pragma once
// The backup store as velmora-cli uses it: in the per-user data folder, with the limits of the
// settings store, its errors ended as the command line ends them.

#include "BackupStore.h"
#include "SettingsStore.h"

#include <cstdint>
#include <string>
#include <vector>

// The folder, UTF-8: $XDG_DATA_HOME/velmora/backups, or what fits the platform.
std::string BackupFolder();

// The limits of the settings store. A value there that cannot be used is named on standard
// error, once per process, with the value used instead.
settings::BackupLimits BackupLimitsInUse();

// Makes the folder when missing and checks that it takes new files, before any frame is sent;
// throws CliError (file) when not. Reads the limits too, so a setting that cannot be used is
// named before the command starts.
void CheckBackupFolder();

// Stores `bytes`, read from `start` of the chip, now, pruning to the limits of the settings
// store. Throws CliError (file) when it cannot be stored: the caller has changed nothing yet and
// must not. Safe to call from several threads at once.
backups::Backup TakeBackup(const backups::Origin &origin, int64_t start,
                           const std::vector<uint8_t> &bytes);

// The complete backups, newest first.
std::vector<backups::Backup> ListBackups();

// The bytes of a backup, checked against its sidecar's count and CRC-32; throws CliError (file),
// or CliError (interrupted) on Ctrl+C while it reads.
std::vector<uint8_t> LoadBackup(const backups::Backup &backup);
