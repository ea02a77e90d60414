/*
 * Turns the typed errors of exchanges, image files, backups and production runs into the exit code
 * and the sentence velmora-cli ends with. AsCliError and AsUsageError only build the error and
 * leave the throw to the caller; the ThrowForCli pair throws by itself, because there one core
 * error can end as either a CliError or a UsageError. The functions read only their arguments,
 * share no state and need no order of calls. Their switches have no default, so a compiler that
 * checks enum switches can point out a code added later; codes that leave a switch by break get
 * the general text after it.
 */
#include "Errors.h"

#include "Lexical.h"
#include "Transfers.h"

namespace {

// Gives the verb that Span's text follows. Verifying shares "reading", since it too reads the
// chip; only a backup's read takes the caller's words, so a production run can tell it from a
// plain read.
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
    // Both fragments are built once, before the switch, so that the outcomes word the range alike:
    // start 0 and count 256 while writing give "writing 0000-00FF".
    const std::string where = Doing(e.activity, backupRead) + " " + Span(e.start, e.count);
    const std::string of = ByteCount(result.done) + " of " + std::to_string(e.count);
    switch (result.outcome) {
    case protocol::Outcome::Success:
        break;
    case protocol::Outcome::LineBusy:
        return CliError(ExitAdapter, "the adapter kept sending for seconds before " + where +
                                         ", so nothing was sent: wait until it has finished, or "
                                         "switch it off and on, then try again");
    // The journal can fail before the first byte or midway, and the text must not hide bytes
    // already sent. With done 0 it reads "so nothing was sent for writing 0000-00FF", with done 64
    // "so writing 0000-00FF stopped after" and that count. The parentheses around the choice are
    // needed, as + binds tighter than ?:.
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
    // This text leaves out the confirmed count the neighbouring outcomes give: when the data may
    // be shifted, a number of good bytes would mislead.
    case protocol::Outcome::ExtraBytes:
        return CliError(ExitAdapter, "more bytes arrived than were asked for while " + where +
                                         ": the line went on talking after the last byte asked "
                                         "for, so the data may be shifted and none of it was "
                                         "used; check that nothing else sends on this port, "
                                         "then try again");
    case protocol::Outcome::AdapterError:
        return CliError(ExitAdapter, "the adapter reported an error while " + where +
                                         " (it had confirmed " + of + ")");
    // A line that vanished and an adapter that stayed silent both arrive as Timeout; lineGone
    // tells them apart. With the line still there, the case goes on to the closing text.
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

// Here the exchange had run to its end, so no partial count is given. The overload takes no
// wording for a backup's read, which therefore appears as plain "reading".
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
    // rangeEnd is the first address past the range, so the difference is the byte count: 0x100 to
    // 0x200 gives 0x100 bytes, the last one at 0x1FF.
    case formats::ImageShapeError::Code::NothingInRange:
        return CliError(ExitFileOrPort,
                        name + ": no byte of it lies in --range " +
                            Span(e.rangeStart, static_cast<uint64_t>(e.rangeEnd - e.rangeStart)));
    // The text sets an address beside a size, which differ by one at the limit: on a 32768-byte
    // chip the last address that fits is 0x7FFF, so a lastAddress of 0x8000 is already beyond it.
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

// The sentence promises that nothing was sent, which holds only while a backup is stored before
// the first write. A caller that stores one later needs another wording.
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

// An empty folder is a matter of files, a number that is not there one of usage, hence the two
// exception types. The test asks whether a number was given, not whether it is zero, and the
// dereference further down relies on it.
void ThrowForCli(const backups::NotFound &e) {
    if (!e.Number())
        throw CliError(ExitFileOrPort, "no backups in " + e.Folder());
    throw UsageError("there is no backup " + std::to_string(*e.Number()) +
                     "; velmora-cli backups lists them");
}

UsageError AsUsageError(const backups::Mismatch &e) {
    const backups::Backup &backup = e.backup;
    // The common opening states what the backup is, and each case adds only what disagrees:
    // "backup 12 holds 0000-00FF of a 24C02 at device address ...", then ", not of a 24C64".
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

namespace {

// Each result starts with "; " because it is appended to a finished statement and never stands
// alone. `highest` matters only for CounterAbove: with 41 the user is told to start above 41, so
// 42 is the first number accepted by that advice.
std::string WayOnText(production::WayOn way, uint64_t highest) {
    switch (way) {
    case production::WayOn::CounterAbove:
        return "; to go on, give --serial START above " + std::to_string(highest) +
               ", the highest number the state and its record name (the counter then starts "
               "there), or restore the file velmora-cli wrote";
    case production::WayOn::NewState:
        return "; restore the file velmora-cli wrote, or name a new one with --state";
    case production::WayOn::NewStateList:
        break;
    }
    return "; restore the file velmora-cli wrote, or give --state a new file and a list without "
           "the entries the record names as handed out";
}

} // namespace

CliError AsCliError(const production::StateError &e) {
    using Code = production::StateError::Code;
    switch (e.code()) {
    // A line of 0 means that no single line is to blame, and the bracket is then left out; Changed
    // follows the same rule.
    case Code::Unusable:
        return CliError(ExitFileOrPort,
                        "the state file " + e.file + " cannot be used" +
                            (e.line ? " (line " + std::to_string(e.line) + ")" : std::string()) +
                            ": " + e.reason + "; it keeps the counter, so nothing was sent" +
                            WayOnText(e.way, e.highest));
    // A position does not say which values went out once the list has been edited. With A, B, C
    // and a count of 2, A and B are gone; put X on top and the same count covers X and A, so B
    // would be handed out twice. Hence the advice to remove the entries by name, in place of a
    // WayOnText ending.
    case Code::LegacyListPosition:
        return CliError(ExitFileOrPort,
                        "the state file " + e.file + " is of an earlier velmora-cli: it counts " +
                            std::to_string(e.count) +
                            " values handed out from the top of a list, not which; nothing was "
                            "sent. Take the entries its record names out of the list and give "
                            "--state a new file");
    case Code::OtherSource:
        return CliError(ExitFileOrPort,
                        "the state file " + e.file + " belongs to numbers handed out by a " +
                            e.source + ", so a " + e.wanted +
                            " could repeat them; nothing was sent. Give the " + e.wanted +
                            " a number space of its own with --pool NAME");
    // Here `line` counts in the record, not in the state file, and is printed without a test for
    // 0.
    case Code::RecordAhead:
        return CliError(ExitFileOrPort,
                        "the record " + e.record + " (line " + std::to_string(e.line) +
                            ") names \"" + e.entry + "\" as handed out, but the state file " +
                            e.file +
                            " would hand it out again: the state is older than the record, or "
                            "the record belongs to another number space (then give --log a file "
                            "of its own); nothing was sent" +
                            WayOnText(e.way, e.highest));
    // Chips may already have been written by now, so unlike its neighbours this text does not
    // claim that nothing was sent. It names no way on either, but leaves that to the next run's
    // check.
    case Code::Changed:
        return CliError(ExitFileOrPort,
                        "the state file " + e.file + " changed while the run went on" +
                            (e.line ? " (line " + std::to_string(e.line) + ")" : std::string()) +
                            ": " + e.reason +
                            "; the run stopped before its next chip. Another run checks the "
                            "file before its first chip and says how to go on");
    case Code::LegacyLists:
    case Code::RecordUnreadable:
        break;
    }
    return CliError(ExitFileOrPort, e.what());
}

// `image` serves one case only: PartlyOverFile lists the file's runs so the user can see where the
// stamp may go.
void ThrowForCli(const production::StampError &e, const std::vector<formats::MemoryRun> &image) {
    using Code = production::StampError::Code;
    const std::string where =
        Span(e.at, e.width) + " (" + e.format + ", " + ByteCount(e.width) + ")";
    switch (e.code()) {
    case Code::OutsideChip:
        throw UsageError("the stamp at " + where + " passes the end of the " +
                         std::to_string(e.chipSize) + "-byte chip");
    // For example, with file bytes at 0000-00FF, a 4-byte stamp at 00FE covers two of them and two
    // addresses beyond. At 00FC it would lie wholly inside, at 0100 wholly outside.
    case Code::PartlyOverFile:
        throw UsageError("the stamp at " + where + " covers only part of the file's bytes (" +
                         RunsText(image) +
                         "): put it wholly inside them, where it replaces them, or wholly "
                         "outside");
    // The fault lies in the content of a list, not in the command line, so this case alone ends
    // with the file exit code.
    case Code::EntryMisfit:
        throw CliError(ExitFileOrPort, e.what());
    case Code::EmptyList:
    case Code::ListShort:
    case Code::CounterDoesNotFit:
        break;
    }
    throw UsageError(e.what());
}

// The error's code picks only the exit code; the text is the error's own in both cases.
CliError AsCliError(const production::PoolError &e) {
    return CliError(e.code() == production::PoolError::Code::NoSupport ? ExitUsage
                                                                       : ExitFileOrPort,
                    e.what());
}
