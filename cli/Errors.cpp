#include "Errors.h"

#include "Lexical.h"
#include "Transfers.h"

namespace {

std::string Doing(changes::Activity activity, const std::string &backupRead) {
    switch (activity) {
    case changes::Activity::BackupRead:
        return backupRead;
    case changes::Activity::Writing:
        return "writing";
    case changes::Activity::Erasing:
        return "erasing";
    case changes::Activity::Reading:
    case changes::Activity::Verifying:
        break;
    }
    return "reading";
}

} // namespace

CliError AsCliError(const changes::ExchangeFailed &e, const std::string &backupRead) {
    const chipjobs::JobResult &result = e.result;
    const std::string where = Doing(e.activity, backupRead) + " " + Span(e.start, e.count);
    const std::string of = ByteCount(result.done) + " of " + std::to_string(e.count);
    switch (result.outcome) {
    case protocol::Outcome::Success:
        break;
    case protocol::Outcome::LineBusy:
        return CliError(ExitAdapter, "the adapter kept sending for seconds before " + where +
                                         ", so nothing was sent: wait until it has finished, or "
                                         "switch it off and on, then try again");
    case protocol::Outcome::NotRecorded:
        return CliError(ExitFileOrPort,
                        "cannot keep the port's journal in " + result.journalFolder + " (" +
                            result.journalProblem + "), so " +
                            (result.done == 0
                                 ? "nothing was sent for " + where
                                 : where + " stopped after " + ByteCount(result.done)) +
                            ": were it cut off, the next command could not know");
    case protocol::Outcome::Stopped:
        return CliError(ExitInterrupted,
                        "stopped while " + where + " after " + of + "; the adapter is idle");
    case protocol::Outcome::ExtraBytes:
        return CliError(ExitAdapter, "more bytes arrived than were asked for while " + where +
                                         ": the line went on talking after the last byte asked "
                                         "for, so the data may be shifted and none of it was "
                                         "used; check that nothing else sends on this port, "
                                         "then try again");
    case protocol::Outcome::AdapterError:
        return CliError(ExitAdapter, "the adapter reported an error while " + where +
                                         " (it had confirmed " + of + ")");
    case protocol::Outcome::Timeout:
        if (result.lineGone)
            return CliError(ExitAdapter, "the port went away (the adapter was unplugged, or its "
                                         "line hung up) while " +
                                             where + " (the adapter had confirmed " + of + ")");
        break;
    }
    return CliError(ExitAdapter, "the adapter did not answer in time while " + where +
                                     " (it had confirmed " + of + ")");
}

CliError AsCliError(const changes::StoppedAfterExchange &e) {
    return CliError(ExitInterrupted, "stopped once " + Doing(e.activity, "reading") + " " +
                                         Span(e.start, e.count) +
                                         " had ended; nothing further was done and the adapter "
                                         "is idle");
}

CliError AsCliError(const formats::ImageShapeError &e, const std::string &name) {
    switch (e.code()) {
    case formats::ImageShapeError::Code::Unreadable:
        break;
    case formats::ImageShapeError::Code::NothingInRange:
        return CliError(ExitFileOrPort,
                        name + ": no byte of it lies in --range " +
                            Span(e.rangeStart, static_cast<uint64_t>(e.rangeEnd - e.rangeStart)));
    case formats::ImageShapeError::Code::BeyondChip:
        return CliError(ExitFileOrPort,
                        name + ": its bytes reach " +
                            HexText(static_cast<uint64_t>(e.lastAddress), 4) +
                            ", beyond the end of the " + std::to_string(e.chipSize) +
                            "-byte chip (--offset and --range choose the part that fits)");
    }
    return CliError(ExitFileOrPort, name + " (" + formats::FormatName(e.format) + "): " + e.what());
}

CliError AsCliError(const formats::FileFormatError &e, const std::string &name) {
    return CliError(ExitFileOrPort, name + ": " + e.what());
}

CliError AsCliError(const backups::StoreError &e) {
    return CliError(ExitFileOrPort, "the backup could not be stored in " + e.Folder() + ": " +
                                        e.Reason() +
                                        "; nothing was sent to the chip (--no-backup runs the "
                                        "command without one)");
}

CliError AsCliError(const backups::Damaged &e) {
    return CliError(ExitFileOrPort, e.File() + ": its bytes do not match the count and CRC-32 its "
                                               "sidecar records; nothing was sent to the chip");
}

void ThrowForCli(const backups::NotFound &e) {
    if (!e.Number())
        throw CliError(ExitFileOrPort, "no backups in " + e.Folder());
    throw UsageError("there is no backup " + std::to_string(*e.Number()) +
                     "; velmora-cli backups lists them");
}

UsageError AsUsageError(const backups::Mismatch &e) {
    const backups::Backup &backup = e.backup;
    const std::string taken = "backup " + std::to_string(backup.number) + " holds " +
                              Span(backup.start, static_cast<uint64_t>(backup.count)) + " of a " +
                              backup.device + " at device address " +
                              HexText(static_cast<uint64_t>(backup.deviceAddress), 2);
    switch (e.code) {
    case backups::Mismatch::Code::Device:
        return UsageError(taken + ", not of a " + e.target.device +
                          "; nothing was sent (--device names the chip)");
    case backups::Mismatch::Code::DeviceAddress:
        return UsageError(taken + ", not at " +
                          HexText(static_cast<uint64_t>(e.target.deviceAddress), 2) +
                          "; nothing was sent (--pins sets the address)");
    case backups::Mismatch::Code::Range:
        break;
    }
    return UsageError(taken + ", not the range given; nothing was sent");
}
