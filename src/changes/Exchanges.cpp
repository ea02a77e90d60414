/*
 * Wraps the read, write and erase jobs of chipjobs so that each operation shows as one phase of
 * progress and reports failure by throwing. An operation opens a Phase, runs one job per range
 * with callbacks from Steps, and passes the result to CheckOutcome before going on. An operation
 * over several runs shares one Phase and carries the bytes done so far from job to job. The only
 * state between jobs is that count and whatever the caller's callbacks hold.
 */
#include "Exchanges.h"

namespace changes {

using formats::MemoryRun;

namespace {

// Begins a phase and ends it however the job leaves it.
class Phase {
public:
    Phase(const Progress &progress, const char *name, uint64_t total) : FProgress(progress) {
        if (FProgress.begin)
            FProgress.begin(name, total);
    }
    // Runs during unwinding too, so a phase closes when CheckOutcome throws. The `end` callback
    // must not throw, since an exception leaving a destructor ends the program.
    ~Phase() {
        if (FProgress.end)
            FProgress.end();
    }
    Phase(const Phase &) = delete;
    Phase &operator=(const Phase &) = delete;

    // One job's steps, counted on from the `before` bytes of the phase's earlier jobs.
    protocol::Progress Steps(uint64_t before) const {
        protocol::Progress steps;
        // The callback captures this Phase, so it must not be used after the Phase is gone. With
        // runs of 16 and 8 bytes, the second job's step of 8 is reported as 24.
        if (FProgress.step)
            steps.step = [this, before](uint64_t done) { FProgress.step(before + done); };
        // Only a job with nothing before it passes dataBegin on; later runs must not announce the
        // start again.
        if (before == 0)
            steps.begin = FProgress.dataBegin;
        return steps;
    }

private:
    // A reference, not a copy: the Progress must outlive the Phase.
    const Progress &FProgress;
};

chipjobs::JobOptions Options(const ChipAccess &access) {
    chipjobs::JobOptions options = access.job;
    // Replaces any stop question in the caller's job options, even with an empty one, so
    // access.stop is the one that counts.
    options.stopRequested = access.stop;
    return options;
}

std::vector<uint8_t> ReadOne(const ChipAccess &access, const Phase &phase, uint64_t before,
                             int64_t start, int64_t count, Activity activity) {
    std::vector<uint8_t> data;
    const chipjobs::JobResult result = chipjobs::ReadRange(
        access.line, access.chip, start, count, data, phase.Steps(before), Options(access));
    // Checked before returning, so a caller never receives the bytes of a read that failed or was
    // stopped.
    CheckOutcome(access, result, activity, start, static_cast<uint64_t>(count));
    return data;
}

} // namespace

ExchangeFailed::ExchangeFailed(chipjobs::JobResult ended, Activity doing, int64_t from,
                               uint64_t bytes)
    : std::runtime_error("the adapter's job did not end as asked"), result(std::move(ended)),
      activity(doing), start(from), count(bytes) {}

StoppedAfterExchange::StoppedAfterExchange(Activity doing, int64_t from, uint64_t bytes)
    : std::runtime_error("stopped once the exchange under way had ended"), activity(doing),
      start(from), count(bytes) {}

void Differences::Add(uint32_t address, uint8_t expected, uint8_t read) {
    // The list stops at Kept while the count goes on: 300 differing bytes leave 10 entries and a
    // count of 300.
    if (first.size() < Kept)
        first.push_back({address, expected, read});
    ++count;
}

uint64_t TotalBytes(const std::vector<MemoryRun> &runs) {
    uint64_t total = 0;
    for (const MemoryRun &run : runs)
        total += run.bytes.size();
    return total;
}

void CheckOutcome(const ChipAccess &access, const chipjobs::JobResult &result, Activity activity,
                  int64_t start, uint64_t count) {
    // Failure is tested before the stop, so a job that failed is reported as ExchangeFailed even
    // if a stop was also asked for.
    if (result.outcome != protocol::Outcome::Success)
        throw ExchangeFailed(result, activity, start, count);
    // A stop asked for during the last exchange: it has ended, nothing further runs.
    if (access.stop && access.stop())
        throw StoppedAfterExchange(activity, start, count);
}

std::vector<uint8_t> ReadChip(const ChipAccess &access, int64_t start, int64_t count,
                              const char *phase, Activity activity) {
    const Phase shown(access.progress, phase, static_cast<uint64_t>(count));
    return ReadOne(access, shown, 0, start, count, activity);
}

void WriteRuns(const ChipAccess &access, const std::vector<MemoryRun> &runs) {
    const Phase shown(access.progress, "write", TotalBytes(runs));
    uint64_t before = 0;
    // Runs are written in the order given. An exception on one leaves the earlier runs written and
    // the later ones untouched.
    for (const MemoryRun &run : runs) {
        const auto count = static_cast<uint32_t>(run.bytes.size());
        CheckOutcome(access,
                     chipjobs::WriteRange(access.line, access.chip, run.address, run.bytes.data(),
                                          count, shown.Steps(before), Options(access)),
                     Activity::Writing, run.address, count);
        before += count;
    }
}

Differences CompareWithChip(const ChipAccess &access, const std::vector<MemoryRun> &runs,
                            std::vector<MemoryRun> *readBack, const char *phase) {
    Differences differences;
    const Phase shown(access.progress, phase, TotalBytes(runs));
    uint64_t before = 0;
    for (const MemoryRun &run : runs) {
        const std::vector<uint8_t> read =
            ReadOne(access, shown, before, run.address, static_cast<int64_t>(run.bytes.size()),
                    Activity::Verifying);
        // Indexing `read` by the run's size relies on a successful ReadRange having delivered all
        // the bytes asked for.
        for (size_t i = 0; i < run.bytes.size(); ++i)
            if (read[i] != run.bytes[i])
                differences.Add(run.address + static_cast<uint32_t>(i), run.bytes[i], read[i]);
        before += run.bytes.size();
        // Appends without clearing, so a caller wanting run-for-run pairs passes an empty vector.
        // Runs read before a later failure stay in it.
        if (readBack)
            readBack->push_back(MemoryRun{run.address, read});
    }
    return differences;
}

void EraseChip(const ChipAccess &access, int64_t start, int64_t count) {
    const Phase shown(access.progress, "erase", static_cast<uint64_t>(count));
    CheckOutcome(access,
                 chipjobs::EraseRange(access.line, access.chip, start, count, shown.Steps(0),
                                      Options(access)),
                 Activity::Erasing, start, static_cast<uint64_t>(count));
}

} // namespace changes
