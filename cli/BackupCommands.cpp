// backups and restore: the backups the changing commands took, listed and put back.

#include "Backups.h"
#include "ChangeJob.h"
#include "Changes.h"
#include "CliError.h"
#include "Commands.h"
#include "Errors.h"
#include "Lexical.h"
#include "StopSignals.h"
#include "Transfers.h"

#include <cstdio>

int RunBackups(const Arguments &) {
    BackupLimitsInUse();
    const std::vector<backups::Backup> backups = ListBackups();
    // Having no backups is a normal answer, not a failure, so the exit code is still success.
    if (backups.empty()) {
        std::printf("no backups in %s\n", BackupFolder().c_str());
        return ExitSuccess;
    }
    std::printf("backups in %s, newest first:\n", BackupFolder().c_str());
    // The widths here repeat those of the row format below; change both together or the columns
    // drift apart.
    std::printf("%6s  %-20s  %-8s  %-13s  %-8s  %s\n", "number", "time (UTC)", "chip", "range",
                "CRC-32", "size");
    // Rows keep the order ListBackups gives, which the "newest first" heading relies on. substr(2)
    // drops the first two characters of the hexadecimal text to fit the CRC into its column.
    for (const backups::Backup &b : backups)
        std::printf("%6llu  %-20s  %-8s  %-13s  %-8s  %s\n",
                    static_cast<unsigned long long>(b.number), b.time.c_str(), b.device.c_str(),
                    Span(b.start, static_cast<uint64_t>(b.count)).c_str(),
                    AsciiLower(HexText(b.crc, 8).substr(2)).c_str(),
                    ByteCount(static_cast<uint64_t>(b.count)).c_str());
    return ExitSuccess;
}

namespace {

backups::Backup ChosenBackup(const Arguments &args) {
    try {
        return backups::ChooseBackup(ListBackups(), BackupFolder(), args.backupNumber);
    } catch (const backups::NotFound &e) {
        // No return follows, so ThrowForCli has to leave by throwing.
        ThrowForCli(e);
    }
}

// A --range has already become args.start and args.count in CheckOptionsTogether, so comparing
// these two covers all three options.
void RefuseMismatch(const Arguments &args, const backups::Backup &backup,
                    const DeviceChoice &device) {
    try {
        backups::CheckRestore(backup,
                              backups::RestoreTarget{device.device.name, device.chip.deviceAddress,
                                                     args.start, args.count});
    } catch (const backups::Mismatch &e) {
        throw AsUsageError(e);
    }
}

} // namespace

// The backup is chosen, compared with the chip and loaded before the port is opened, so a wrong
// number or a mismatch ends the command without touching the adapter.
int RunRestore(const Arguments &args) {
    const backups::Backup backup = ChosenBackup(args);
    const DeviceChoice device = ChooseDevice(args.device, args.pins);
    RefuseMismatch(args, backup, device);
    const std::vector<uint8_t> bytes = LoadBackup(backup);
    // The whole backup is one run placed at the address it was read from.
    const std::vector<formats::MemoryRun> image = {
        formats::MemoryRun{static_cast<uint32_t>(backup.start), bytes}};
    AdapterConnection adapter;
    if (!args.dryRun)
        NoBackupNote(args);
    // OpenPort runs while the arguments are being built, so the port is opened here whatever
    // Announce does with the text. Both the dry run and the real write need the open line.
    Announce(args, DescribeTarget(device, OpenPort(adapter, args.port)));
    Announce(args, "restoring backup " + std::to_string(backup.number) + " of " + backup.time +
                       ", " + Span(backup.start, static_cast<uint64_t>(backup.count)));
    if (args.dryRun) {
        changes::ChangeRequest request;
        request.chip = device.chip;
        request.image = image;
        request.stop = StopRequested;
        chipjobs::ChangePlan plan;
        {
            // The inner scope ends the progress bar before the result is printed; plan is declared
            // outside it to survive.
            const BarProgress bar(args);
            plan = changes::PlanChange(adapter.line, request, bar.Callbacks());
        }
        std::printf("dry run: %s would change", ByteCount(plan.changed).c_str());
        // With nothing to write the list of runs is left out, and the line goes straight on to the
        // bytes already right.
        if (!plan.writes.empty())
            std::printf(", written as %s", RunsText(plan.writes).c_str());
        std::printf("; %s already right; nothing was written\n",
                    ByteCount(plan.alreadyRight).c_str());
        return ExitSuccess;
    }
    return WriteImage(args, adapter.line, device, image, "the backup's bytes");
}
