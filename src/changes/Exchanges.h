#pragma once
// The chip's bytes read, written and compared in whole jobs, each one phase of progress, and
// every job that does not end as asked turned into a typed error with what was under way.

#include "ChipJobs.h"
#include "FormatTypes.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace changes {

// What was under way when a job ended early. A verify reads; a backup reads before a change.
enum class Activity { Reading, BackupRead, Writing, Erasing, Verifying };

// A job that did not succeed: its result (outcome, bytes confirmed and sent, a line gone, the
// journal's folder and problem) and the range it worked on.
class ExchangeFailed : public std::runtime_error {
public:
    ExchangeFailed(chipjobs::JobResult ended, Activity doing, int64_t from, uint64_t bytes);
    chipjobs::JobResult result;
    Activity activity;
    int64_t start;
    uint64_t count;
};

// A stop was asked for while a job's last exchange ran: the job ended as asked, nothing
// further runs, and the adapter is idle.
class StoppedAfterExchange : public std::runtime_error {
public:
    StoppedAfterExchange(Activity doing, int64_t from, uint64_t bytes);
    Activity activity;
    int64_t start;
    uint64_t count;
};

// Progress in phases ("backup", "read", "write", "verify", "erase"): each begins with its name
// and its total of bytes, steps through the bytes done so far and ends, also when it fails.
struct Progress {
    std::function<void(const std::string &phase, uint64_t total)> begin;
    std::function<void(uint64_t done)> step;
    std::function<void()> end;
    // The phase's first exchange is under way and its data begin: a write's go-ahead came, a
    // read's bytes are due. A job that fails before then never calls it.
    std::function<void()> dataBegin;
};

// The chip on the line, how the jobs show progress, the question asked between exchanges (true
// ends the job; nothing asked when empty), and how each exchange is cut and paced (its own stop
// question aside).
struct ChipAccess {
    chipjobs::AdapterLine &line;
    chipjobs::Chip chip;
    Progress progress;
    std::function<bool()> stop;
    chipjobs::JobOptions job;
};

struct Difference {
    uint32_t address;
    uint8_t expected;
    uint8_t read;
};

// The first differences found and the count of all.
struct Differences {
    static constexpr size_t Kept = 10;
    std::vector<Difference> first; // at most Kept
    uint64_t count = 0;
    void Add(uint32_t address, uint8_t expected, uint8_t read);
};

uint64_t TotalBytes(const std::vector<formats::MemoryRun> &runs);

// The job's result as the caller asked for it, else ExchangeFailed; StoppedAfterExchange when a
// stop was asked for by the time it succeeded.
void CheckOutcome(const ChipAccess &access, const chipjobs::JobResult &result, Activity activity,
                  int64_t start, uint64_t count);

// [start, start + count) in one phase named `phase`.
std::vector<uint8_t> ReadChip(const ChipAccess &access, int64_t start, int64_t count,
                              const char *phase = "read", Activity activity = Activity::Reading);

// Each run its own write job, in one phase "write": a gap between runs stays untouched.
void WriteRuns(const ChipAccess &access, const std::vector<formats::MemoryRun> &runs);

// Each run read back and compared with its bytes, in one phase (by default "verify"). The bytes
// read go to `readBack`, one run each, when it is given.
Differences CompareWithChip(const ChipAccess &access, const std::vector<formats::MemoryRun> &runs,
                            std::vector<formats::MemoryRun> *readBack = nullptr,
                            const char *phase = "verify");

// [start, start + count) erased, in one phase "erase".
void EraseChip(const ChipAccess &access, int64_t start, int64_t count);

} // namespace changes
