/*
 * Runs a change to a chip in a fixed order: read the present bytes, keep a backup, write, then
 * verify. The bytes from that first read pass from ReadBefore to the planning of the writes and on
 * to the expected bytes of the verify, so the chip is not read again for them. Erase shares the
 * backup step, while PlanChange stops after planning. Failures leave as exceptions, so a step that
 * throws prevents the ones after it.
 */
#include "ChangeJob.h"

#include "ImageOptions.h"

#include <algorithm>
#include <optional>

namespace changes {

using formats::MemoryRun;

namespace {

// The chip's bytes before the change, from `start` on.
struct Present {
    int64_t start = 0;
    std::vector<uint8_t> bytes;
};

// Reads [start, start + count) when it is to be kept or `plan`ned from, and keeps it unless
// `after` (what the job leaves in the range) changes none of its bytes: a backup of bytes nobody
// changes would only push an older, useful one out.
std::optional<Present> ReadBefore(const ChipAccess &access, BackupKeeper *keeper, bool plan,
                                  int64_t start, int64_t count, const std::vector<MemoryRun> &after,
                                  const ChangeEvents &events) {
    if (!keeper && !plan)
        return std::nullopt;
    // One read serves both backup and plan; a keeper only changes the phase name and the activity
    // reported if it fails.
    Present present{start, keeper ? ReadChip(access, start, count, "backup", Activity::BackupRead)
                                  : ReadChip(access, start, count)};
    if (!keeper)
        return present;
    if (!chipjobs::ChangesAnyByte(static_cast<uint32_t>(start), present.bytes, after)) {
        if (events.nothingChanges)
            events.nothingChanges(start, static_cast<uint64_t>(count));
        return present;
    }
    // Keep runs before this function returns, so its exception leaves Change or Erase before the
    // chip is touched.
    const KeptBackup kept = keeper->Keep(start, present.bytes);
    if (events.backupKept)
        events.backupKept(kept, start, static_cast<uint64_t>(count));
    return present;
}

// The runs a verify reads: what was written, or the image's whole span with the bytes between
// its runs as read for the backup.
std::vector<MemoryRun> Checked(const ChangeRequest &request, const std::vector<MemoryRun> &writes,
                               const std::optional<Present> &present) {
    if (request.verify == Verify::Written)
        return writes;
    // Without an earlier read the bytes between the runs are unknown, so each run is checked by
    // itself.
    if (!present)
        return request.image;
    // Lays the image over the old bytes, so the verify also notices a changed byte between runs.
    // Old bytes 01 02 03 04 from 0x10 with runs AA at 0x10 and BB at 0x13 become AA 02 03 BB. The
    // offsets hold because `present` starts at the image's first address.
    MemoryRun whole{static_cast<uint32_t>(present->start), present->bytes};
    for (const MemoryRun &run : request.image)
        std::copy(run.bytes.begin(), run.bytes.end(),
                  whole.bytes.begin() + (run.address - whole.address));
    return {whole};
}

// Takes the first run as the lowest, which relies on the image being in address order.
int64_t SpanStart(const std::vector<MemoryRun> &image) {
    return image.empty() ? 0 : int64_t{image.front().address};
}

} // namespace

ChangeResult Change(chipjobs::AdapterLine &line, const ChangeRequest &request,
                    const Progress &progress, const ChangeEvents &events) {
    const ChipAccess access{line, request.chip, progress, request.stop, request.job};
    const int64_t start = SpanStart(request.image);
    const std::optional<Present> present =
        ReadBefore(access, request.keeper, request.changedOnly, start,
                   formats::ImageEnd(request.image) - start, request.image, events);
    ChangeResult result;
    // A keeper alone also fills `present`, but with changedOnly off the whole image is still
    // written.
    result.changedOnly = present && request.changedOnly;
    if (result.changedOnly)
        result.plan = chipjobs::PlanChangedWrites(static_cast<uint32_t>(present->start),
                                                  present->bytes, request.image);
    else
        result.plan.writes = request.image;
    // An empty plan starts no write job, yet the "write" phase still begins and ends and `written`
    // is still called.
    WriteRuns(access, result.plan.writes);
    if (events.written)
        events.written(result);
    if (request.verify == Verify::None ||
        (request.verify == Verify::WholeRangeIfWritten && result.plan.writes.empty()))
        return result;
    result.checked = Checked(request, result.plan.writes, present);
    // Empty when only written bytes are to be verified and none were written; no "verify" phase is
    // shown then.
    if (!result.checked.empty())
        result.differences = CompareWithChip(access, result.checked, &result.readBack);
    return result;
}

// Ignores the request's keeper, changedOnly and verify: it always reads and always compares.
chipjobs::ChangePlan PlanChange(chipjobs::AdapterLine &line, const ChangeRequest &request,
                                const Progress &progress) {
    const ChipAccess access{line, request.chip, progress, request.stop, request.job};
    const int64_t start = SpanStart(request.image);
    const std::vector<uint8_t> present =
        ReadChip(access, start, formats::ImageEnd(request.image) - start);
    return chipjobs::PlanChangedWrites(static_cast<uint32_t>(start), present, request.image);
}

void Erase(chipjobs::AdapterLine &line, const EraseRequest &request, const Progress &progress,
           const ChangeEvents &events) {
    const ChipAccess access{line, request.chip, progress, request.stop, request.job};
    // An erased range reads as 0xFF, so comparing against this run tells whether the erase would
    // change anything.
    const std::vector<MemoryRun> blank = {
        MemoryRun{static_cast<uint32_t>(request.start),
                  std::vector<uint8_t>(static_cast<size_t>(request.count), uint8_t{0xFF})}};
    // Called for the backup alone, so the bytes returned are dropped and without a keeper nothing
    // is read. A range already blank gets no backup but is still erased.
    ReadBefore(access, request.keeper, false, request.start, request.count, blank, events);
    EraseChip(access, request.start, request.count);
}

} // namespace changes
