#pragma once
// The core's typed errors as velmora-cli ends with them: the exit code and the reason shown.
// Every such wording lives here.

#include "BackupStore.h"
#include "CliError.h"
#include "Exchanges.h"
#include "FormatTypes.h"
#include "ImageShaping.h"
#include "ProductionErrors.h"
#include "SharedPool.h"

#include <string>
#include <vector>

// "reading 0000-00FF": what was under way. A backup's read is `backupRead` ("reading", or the
// production run's "reading the backup of").
CliError AsCliError(const changes::ExchangeFailed &e, const std::string &backupRead = "reading");
CliError AsCliError(const changes::StoppedAfterExchange &e);
// `name` is the file's ("standard input" for -).
CliError AsCliError(const formats::ImageShapeError &e, const std::string &name);
// The format of the file cannot be told or is not known.
CliError AsCliError(const formats::FileFormatError &e, const std::string &name);
// The backup store's: a backup not stored, a backup's file damaged.
CliError AsCliError(const backups::StoreError &e);
CliError AsCliError(const backups::Damaged &e);
// No backup in the folder (CliError, file), or none of the number asked for (UsageError).
[[noreturn]] void ThrowForCli(const backups::NotFound &e);
// A backup that belongs to another chip or range than the restore names.
UsageError AsUsageError(const backups::Mismatch &e);

// A production state or record refused before the first chip.
CliError AsCliError(const production::StateError &e);
// A shared pool that failed: exit 4, or a usage error for a build without a server's client.
CliError AsCliError(const production::PoolError &e);
// A stamp that does not fit its place, its list or the run: a usage error, or CliError (file)
// for a list entry that does not fit the format. `image` is the file's bytes.
[[noreturn]] void ThrowForCli(const production::StampError &e,
                              const std::vector<formats::MemoryRun> &image);
