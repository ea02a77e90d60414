#pragma once
// What every command that changes a chip shares: the backup of the range first, then a write of
// only the bytes that differ, verified.

#include "Arguments.h"
#include "Session.h"
#include "Transfers.h"

#include <optional>
#include <string>
#include <vector>

// The chip's bytes before the change, as read for the backup.
struct Present {
    int64_t start = 0;
    std::vector<uint8_t> bytes;
};

// With --no-backup, the first line says that none will be taken; otherwise the backup folder is
// checked, so a folder that takes no file stops the command before the port is opened.
void NoBackupNote(const Arguments &args);

// Reads [start, start + count) before anything is changed and stores it as a backup, unless
// `after` (what the command will leave in the range) changes none of its bytes: then nothing is
// stored and no backup is pruned. Nothing is read with --no-backup. Throws CliError (file) when the
// backup cannot be stored.
std::optional<Present> BackUp(const Arguments &args, chipjobs::AdapterLine &port,
                              const DeviceChoice &device, int64_t start, int64_t count,
                              const std::vector<formats::MemoryRun> &after);

// Writes the image: only the runs that differ from `present` when it is known and --full-write
// was not given, else every byte. Then verifies what it wrote, or with --verify-all the whole
// range, unless --no-verify. `holds` names the image in the summary ("the file's bytes").
// Returns the exit code.
int WriteImage(const Arguments &args, chipjobs::AdapterLine &port, const chipjobs::Chip &chip,
               const std::vector<formats::MemoryRun> &image, const std::optional<Present> &present,
               const char *holds);
