#pragma once
// The folder of backups: one per command that changes a chip, each stored durably before the
// chip is touched, the oldest pruned to the limits. A .bin without its sidecar is a backup cut
// off while it was being stored and is ignored. The folder, its limits and the time a backup is
// taken come from the caller.

#include "Sidecar.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace backups {

// A backup could not be stored, so the caller must change nothing.
class StoreError : public std::runtime_error {
public:
    enum class Code {
        Folder, // the folder could not be made, or takes no new file
        Lock,   // another store held the folder's lock for seconds
        Write,  // a file of the backup could not be written
        Remove, // a backup's sidecar could not be removed
    };
    StoreError(Code code, std::string folder, std::string reason);
    Code code() const { return FCode; }
    const std::string &Folder() const { return FFolder; }
    // The file's own failure, such as "cannot create PATH: Permission denied".
    const std::string &Reason() const { return FReason; }

private:
    Code FCode;
    std::string FFolder;
    std::string FReason;
};

// A backup's bytes do not match the count and CRC-32 its sidecar records.
class Damaged : public std::runtime_error {
public:
    explicit Damaged(std::string file);
    const std::string &File() const { return FFile; }

private:
    std::string FFile;
};

// No backup to choose: the folder has none, or none of the number asked for.
class NotFound : public std::runtime_error {
public:
    NotFound(std::string folder, std::optional<uint64_t> number);
    const std::string &Folder() const { return FFolder; }
    const std::optional<uint64_t> &Number() const { return FNumber; } // none: the folder is empty

private:
    std::string FFolder;
    std::optional<uint64_t> FNumber;
};

// Where a backup is to go back to: the chip named, its device address, and the range when one
// was given.
struct RestoreTarget {
    std::string device;
    int32_t deviceAddress = 0xA0;
    std::optional<int64_t> start;
    std::optional<int64_t> count;
};

// A backup that would go back onto another chip or range than it came from.
class Mismatch : public std::runtime_error {
public:
    enum class Code { Device, DeviceAddress, Range }; // the first that differs, in this order
    Mismatch(Code code, Backup backup, RestoreTarget target);
    Code code;
    Backup backup;
    RestoreTarget target;
};

// A backup goes back only onto the chip and range it came from: the same type (in any case)
// and device address, and the range it holds. Throws Mismatch.
void CheckRestore(const Backup &backup, const RestoreTarget &target);

// The newest backup when `number` is none, else the one of that number. Throws NotFound.
const Backup &ChooseBackup(const std::vector<Backup> &newestFirst, const std::string &folder,
                           std::optional<uint64_t> number);

struct Limits {
    int32_t keep = 100;
    int32_t maxMiB = 256;
};

// What a backup is of.
struct Origin {
    std::string command;
    std::string port;
    std::string device; // the catalogue name
    int32_t deviceAddress = 0xA0;
};

class Store {
public:
    Store(std::string folder, Limits limits);
    const std::string &Folder() const { return FFolder; }

    // Makes the folder when missing, the owner's alone, and checks that it takes new files,
    // creating none. Throws StoreError.
    void CheckFolder() const;

    // Stores `bytes`, read from `start` of the chip, numbered after the highest number in the
    // folder and named by `now`, then prunes the folder to the limits, never removing this
    // backup. Every file is written to a temporary file, synced and renamed, under a lock on the
    // folder that another process's store holds for milliseconds at most. Throws StoreError:
    // then nothing of this backup is left. Safe to call from several threads at once.
    Backup Take(const Origin &origin, int64_t start, const std::vector<uint8_t> &bytes,
                std::chrono::system_clock::time_point now) const;

    // The complete backups, newest first.
    std::vector<Backup> List() const;

    // Removes a backup: its sidecar first, so what is left of it is no longer a backup. Throws
    // StoreError when the sidecar stays.
    void Remove(const Backup &backup) const;

    // Removes the oldest backups until at most `keep` remain and their bytes total at most
    // `maxMiB`, keeping backup `current` whatever the limits say.
    void Prune(uint64_t current) const;

    // The bytes of a backup, checked against its sidecar's count and CRC-32: throws Damaged when
    // they do not match, platform::FileError when the file cannot be read (Stopped when `stop`
    // answers true while it reads).
    std::vector<uint8_t> Load(const Backup &backup, const std::function<bool()> &stop = {}) const;

private:
    std::string FFolder;
    Limits FLimits;
};

} // namespace backups
