#pragma once
// The backups of what a command overwrote: one per command, in the per-user data folder, as the
// raw bytes of the range (<name>.bin) and a sidecar of key=value lines (<name>.ini) written after
// them, so any tool can put the bytes back. A .bin without its sidecar is a backup cut off while
// it was being stored and is ignored. Names sort by time and carry a sequence number, the number
// the user names a backup by.

#include "SettingsStore.h"

#include <cstdint>
#include <string>
#include <vector>

struct Backup {
    uint64_t number = 0;
    std::string name; // the files' name without .bin and .ini
    std::string time; // ISO 8601, UTC
    std::string command;
    std::string port;
    std::string device; // the catalogue name, e.g. 24C512
    int32_t deviceAddress = 0xA0;
    int64_t start = 0;
    int64_t count = 0;
    uint32_t crc = 0;
    std::string BinPath() const;
    std::string SidecarPath() const;
};

// The folder, UTF-8: $XDG_DATA_HOME/velmora/backups, or what fits the platform.
std::string BackupFolder();

// The limits of the settings store. A value there that cannot be used is named on standard
// error, once per process, with the value used instead.
settings::BackupLimits BackupLimitsInUse();

// Makes the folder when missing and checks that it takes new files, before any frame is sent;
// throws CliError (file) when not. Reads the limits too, so a setting that cannot be used is
// named before the command starts.
void CheckBackupFolder();

// Stores `bytes`, read from `start` of the chip, then prunes the folder to the limits of the
// settings store, never removing this backup. Every file is written to a temporary file, synced
// and renamed. Throws CliError (file) when it cannot be stored: the caller has changed nothing
// yet and must not. Safe to call from several threads at once.
Backup TakeBackup(const std::string &command, const std::string &port, const std::string &device,
                  int32_t deviceAddress, int64_t start, const std::vector<uint8_t> &bytes);

// The complete backups, newest first.
std::vector<Backup> ListBackups();

// Removes the oldest backups until at most limits.keep remain and their bytes total at most
// limits.maxMiB, keeping backup `current` whatever the limits say.
void PruneBackups(const settings::BackupLimits &limits, uint64_t current);

// The bytes of a backup, checked against its sidecar's count and CRC-32; throws CliError (file).
std::vector<uint8_t> LoadBackup(const Backup &backup);
