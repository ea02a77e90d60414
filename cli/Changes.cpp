// The backup before a change, and the write of what changed.

#include "Changes.h"

#include "Backups.h"
#include "ChangedRuns.h"
#include "CliError.h"

#include <algorithm>

using formats::MemoryRun;

void NoBackupNote(const Arguments &args) {
    if (!args.noBackup)
        CheckBackupFolder();
    else
        Announce(args, "no backup: --no-backup was given, so the bytes " + args.command +
                           " changes are not kept");
}

std::optional<Present> BackUp(const Arguments &args, chipjobs::AdapterLine &port,
                              const DeviceChoice &device, int64_t start, int64_t count,
                              const std::vector<MemoryRun> &after) {
    if (args.noBackup)
        return std::nullopt;
    Present present{start, {}};
    {
        ProgressBar bar(ProgressShown(args), "backup", static_cast<uint64_t>(count));
        present.bytes = ReadChip(port, device.chip, start, count, bar, 0);
    }
    // A backup of bytes nobody changes would only push an older, useful one out.
    if (!chipjobs::ChangesAnyByte(static_cast<uint32_t>(start), present.bytes, after)) {
        Announce(args, "no backup: the command changes no byte of " +
                           Span(start, static_cast<uint64_t>(count)));
        return present;
    }
    const Backup backup = TakeBackup(args.command, args.port.value_or("COM1"), device.device.name,
                                     device.chip.deviceAddress, start, present.bytes);
    Announce(args, "backup " + std::to_string(backup.number) + ": " +
                       Span(start, static_cast<uint64_t>(count)) + " in " + backup.BinPath());
    return present;
}

namespace {

void WriteRuns(const Arguments &args, chipjobs::AdapterLine &port, const chipjobs::Chip &chip,
               const std::vector<MemoryRun> &runs) {
    ProgressBar bar(ProgressShown(args), "write", TotalBytes(runs));
    uint64_t before = 0;
    // Each run its own exchanges: a gap in the file stays untouched on the chip.
    for (const MemoryRun &run : runs) {
        const auto count = static_cast<uint32_t>(run.bytes.size());
        Check(chipjobs::WriteRange(port, chip, run.address, run.bytes.data(), count,
                                   BarSteps(bar, before), CliJob()),
              "writing", run.address, count);
        before += count;
    }
}

} // namespace

int WriteImage(const Arguments &args, chipjobs::AdapterLine &port, const chipjobs::Chip &chip,
               const std::vector<MemoryRun> &image, const std::optional<Present> &present,
               const char *holds) {
    const bool changedOnly = present && !args.fullWrite;
    std::vector<MemoryRun> writes = image;
    if (changedOnly) {
        const chipjobs::ChangePlan plan = chipjobs::PlanChangedWrites(
            static_cast<uint32_t>(present->start), present->bytes, image);
        writes = plan.writes;
        WriteRuns(args, port, chip, writes);
        // The two counts add up to the image; unchanged bytes carried inside a run are told apart.
        const uint64_t carried = plan.Written() - plan.changed;
        Summary(args,
                "wrote " + ByteCount(plan.changed) +
                    (writes.empty() ? "" : " in " + RunsText(writes)) +
                    (carried ? " (sent with the " + ByteCount(carried) + " between them)" : "") +
                    "; " + ByteCount(plan.alreadyRight) + " already right");
    } else {
        WriteRuns(args, port, chip, writes);
        Summary(args, "wrote " + ByteCount(TotalBytes(writes)) + ", " + RunsText(writes));
    }
    if (args.noVerify)
        return ExitSuccess;
    std::vector<MemoryRun> expected = args.verifyAll ? image : writes;
    if (args.verifyAll && present) {
        // The whole range read for the backup; the bytes between the image's runs stay as read.
        MemoryRun whole{static_cast<uint32_t>(present->start), present->bytes};
        for (const MemoryRun &run : image)
            std::copy(run.bytes.begin(), run.bytes.end(),
                      whole.bytes.begin() + (run.address - whole.address));
        expected = {whole};
    }
    if (expected.empty()) {
        Summary(args, std::string("verified: the chip holds ") + holds);
        return ExitSuccess;
    }
    const Differences differences = CompareWithChip(args, port, chip, expected);
    if (differences.count)
        return Report(differences, "byte differs after the write", "bytes differ after the write");
    Summary(args, std::string("verified: the chip holds ") + holds +
                      (args.verifyAll ? ", read back whole: " + RunsText(expected) : ""));
    return ExitSuccess;
}
