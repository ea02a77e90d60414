// The backup before a change, and the write of what changed, as the commands show them.

#include "Changes.h"

#include "Backups.h"
#include "CliError.h"
#include "StopSignals.h"
#include "Transfers.h"

using formats::MemoryRun;

StoreKeeper::StoreKeeper(std::string command, std::string port, std::string device,
                         int32_t deviceAddress)
    : FCommand(std::move(command)), FPort(std::move(port)), FDevice(std::move(device)),
      FDeviceAddress(deviceAddress) {}

// Called by the change job with the bytes about to be overwritten. An error from TakeBackup passes
// through, so the job gets no KeptBackup to go on with. The number and path returned are what the
// backupKept event prints.
changes::KeptBackup StoreKeeper::Keep(int64_t start, const std::vector<uint8_t> &bytes) {
    const backups::Backup backup =
        TakeBackup(backups::Origin{FCommand, FPort, FDevice, FDeviceAddress}, start, bytes);
    return changes::KeptBackup{backup.number, backup.BinPath()};
}

StoreKeeper CommandKeeper(const Arguments &args, const DeviceChoice &device) {
    return StoreKeeper(args.command, args.port.value_or("COM1"), device.device.name,
                       device.chip.deviceAddress);
}

void NoBackupNote(const Arguments &args) {
    if (!args.noBackup)
        CheckBackupFolder();
    else
        Announce(args, "no backup: --no-backup was given, so the bytes " + args.command +
                           " changes are not kept");
}

changes::ChangeEvents PrintedEvents(const Arguments &args) {
    // The callbacks hold args by reference, so args must outlive the events.
    changes::ChangeEvents events;
    events.nothingChanges = [&args](int64_t start, uint64_t count) {
        Announce(args, "no backup: the command changes no byte of " + Span(start, count));
    };
    events.backupKept = [&args](const changes::KeptBackup &backup, int64_t start, uint64_t count) {
        Announce(args, "backup " + std::to_string(backup.number) + ": " + Span(start, count) +
                           " in " + backup.file);
    };
    events.written = [&args](const changes::ChangeResult &result) {
        const chipjobs::ChangePlan &plan = result.plan;
        // A full write compared nothing beforehand, so there is no count of bytes already right to
        // tell; the line gives the total and the runs.
        if (!result.changedOnly) {
            Summary(args, "wrote " + ByteCount(changes::TotalBytes(plan.writes)) + ", " +
                              RunsText(plan.writes));
            return;
        }
        // The two counts add up to the image; unchanged bytes carried inside a run are told apart.
        const uint64_t carried = plan.Written() - plan.changed;
        // For a 16-byte image with 2 changed bytes sent in one run of 3, Written() is 3 and
        // carried is 1. The line then tells of 2 bytes written, 1 sent between them and 14 already
        // right; the carried byte is among the 14. With no runs at all, the part about them is
        // left out.
        Summary(args,
                "wrote " + ByteCount(plan.changed) +
                    (plan.writes.empty() ? "" : " in " + RunsText(plan.writes)) +
                    (carried ? " (sent with the " + ByteCount(carried) + " between them)" : "") +
                    "; " + ByteCount(plan.alreadyRight) + " already right");
    };
    return events;
}

int WriteImage(const Arguments &args, chipjobs::AdapterLine &port, const DeviceChoice &device,
               const std::vector<MemoryRun> &image, const char *holds) {
    // The request keeps a bare pointer to this keeper, so it must live until Change returns. A
    // null pointer asks for no backup.
    StoreKeeper keeper = CommandKeeper(args, device);
    changes::ChangeRequest request;
    request.chip = device.chip;
    request.image = image;
    request.keeper = args.noBackup ? nullptr : &keeper;
    request.changedOnly = !args.fullWrite && !args.noBackup; // --no-backup reads nothing first
    // --no-verify is tested first and wins over --verify-all; with neither, what was written is
    // checked.
    request.verify = args.noVerify    ? changes::Verify::None
                     : args.verifyAll ? changes::Verify::WholeRange
                                      : changes::Verify::Written;
    request.stop = StopRequested;
    const BarProgress bars(args);
    const changes::ChangeResult result =
        changes::Change(port, request, bars.Callbacks(), PrintedEvents(args));
    if (args.noVerify)
        return ExitSuccess;
    // With no range checked there is none to list, so this summary leaves the ranges out, even
    // under --verify-all.
    if (result.checked.empty()) {
        Summary(args, std::string("verified: the chip holds ") + holds);
        return ExitSuccess;
    }
    // Differences found after the write decide the exit code through Report; the success line
    // below is then not printed.
    if (result.differences.count)
        return Report(result.differences, "byte differs after the write",
                      "bytes differ after the write");
    Summary(args, std::string("verified: the chip holds ") + holds +
                      (args.verifyAll ? ", read back whole: " + RunsText(result.checked) : ""));
    return ExitSuccess;
}
