#pragma once
// What every command that changes a chip shares: the change job of the core with the backup
// store as its keeper, and what the user sees of it.

#include "Arguments.h"
#include "ChangeJob.h"
#include "Session.h"

#include <cstdint>
#include <string>
#include <vector>

// The backup store as the change job's keeper: a backup taken by `command` on `port` of the
// chip named `device` at `deviceAddress`. Throws CliError (file) when the store takes none.
class StoreKeeper : public changes::BackupKeeper {
public:
    StoreKeeper(std::string command, std::string port, std::string device, int32_t deviceAddress);
    changes::KeptBackup Keep(int64_t start, const std::vector<uint8_t> &bytes) override;

private:
    std::string FCommand, FPort, FDevice;
    int32_t FDeviceAddress;
};

// The keeper of the command the arguments name, on their port, for `device`.
StoreKeeper CommandKeeper(const Arguments &args, const DeviceChoice &device);

// With --no-backup, the first line says that none will be taken; otherwise the backup folder is
// checked, so a folder that takes no file stops the command before the port is opened.
void NoBackupNote(const Arguments &args);

// The backup taken or not, and what was written, as the commands tell them.
changes::ChangeEvents PrintedEvents(const Arguments &args);

// Backs the image's span up unless --no-backup, writes only the runs that differ when the chip's
// bytes are known and --full-write was not given (else every byte), then verifies what it wrote,
// or with --verify-all the whole span, unless --no-verify. `holds` names the image in the summary
// ("the file's bytes"). Returns the exit code.
int WriteImage(const Arguments &args, chipjobs::AdapterLine &port, const DeviceChoice &device,
               const std::vector<formats::MemoryRun> &image, const char *holds);
