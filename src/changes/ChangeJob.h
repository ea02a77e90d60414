#pragma once
// What every job that changes a chip shares: the chip's bytes read and kept as a backup first,
// then a write of only the bytes that differ (or of all), then the check that the chip holds
// them. An erase is such a change too: its backup first, then the erase.

#include "ChangedRuns.h"
#include "Exchanges.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace changes {

// A backup as the store took it.
struct KeptBackup {
    uint64_t number = 0;
    std::string file;
};

// Where the bytes a change overwrites are kept. Keep() stores `bytes`, the chip's from `start`
// on, and names the backup; it throws when they cannot be stored, and then nothing is changed.
class BackupKeeper {
public:
    virtual ~BackupKeeper() = default;
    virtual KeptBackup Keep(int64_t start, const std::vector<uint8_t> &bytes) = 0;

protected:
    BackupKeeper() = default;
    BackupKeeper(const BackupKeeper &) = default;
    BackupKeeper &operator=(const BackupKeeper &) = default;
};

enum class Verify {
    None,
    Written,    // read back what was written
    WholeRange, // read back the image's whole span (the backup's bytes between its runs)
    // The whole span once anything was written: a chip that already held the image was found
    // to hold it by the read before, so a changed-only rewrite costs that one read.
    WholeRangeIfWritten,
};

struct ChangeRequest {
    chipjobs::Chip chip;
    std::vector<formats::MemoryRun> image; // in address order
    // Reads the image's span before the write and keeps it here, unless the image changes none
    // of its bytes.
    BackupKeeper *keeper = nullptr;
    // Write only the runs that differ from the chip's bytes, read first (one read serves the
    // backup too). Off: every byte of the image goes, and without a keeper nothing is read first.
    bool changedOnly = true;
    Verify verify = Verify::Written;
    std::function<bool()> stop; // asked between exchanges; true ends the job
    chipjobs::JobOptions job;   // how each exchange is cut and paced
};

struct ChangeResult {
    bool changedOnly = false; // the plan's counts are known: the chip was read first
    // What was written. With changedOnly its counts tell changed and already right bytes apart;
    // else plan.writes is the image.
    chipjobs::ChangePlan plan;
    std::vector<formats::MemoryRun> checked;  // what the verify compared (none: nothing read)
    std::vector<formats::MemoryRun> readBack; // the bytes the verify read, run for run
    Differences differences;                  // between checked and readBack
};

// The moments a front end tells the user of, in the order they happen. Each may be empty.
struct ChangeEvents {
    std::function<void(const KeptBackup &backup, int64_t start, uint64_t count)> backupKept;
    // The range was read for a backup but the change leaves all of it as it is: none is kept.
    std::function<void(int64_t start, uint64_t count)> nothingChanges;
    // Written, before any verify; `result` holds the plan.
    std::function<void(const ChangeResult &result)> written;
};

// The change as the request asks. Throws ExchangeFailed or StoppedAfterExchange; whatever the
// keeper throws ends the job before a byte is written. Differences after the write are no
// error: the result holds them.
ChangeResult Change(chipjobs::AdapterLine &line, const ChangeRequest &request,
                    const Progress &progress = {}, const ChangeEvents &events = {});

// What Change() would write, from the chip's bytes of the image's span read in a phase "read";
// nothing is written and no backup kept.
chipjobs::ChangePlan PlanChange(chipjobs::AdapterLine &line, const ChangeRequest &request,
                                const Progress &progress = {});

struct EraseRequest {
    chipjobs::Chip chip;
    int64_t start = 0;
    int64_t count = 0;
    BackupKeeper *keeper = nullptr; // as for a change: the range kept unless it is blank
    std::function<bool()> stop;
    chipjobs::JobOptions job;
};

// The backup, then the erase. Throws as Change().
void Erase(chipjobs::AdapterLine &line, const EraseRequest &request, const Progress &progress = {},
           const ChangeEvents &events = {});

} // namespace changes
