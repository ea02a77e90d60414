#pragma once
// The pieces the transfer commands of velmora-cli share: the file's bytes, the chip's range, the
// exchanges with their outcome turned into an exit code and reason, the differences found and
// the lines the user sees.

#include "Arguments.h"
#include "ChipJobs.h"
#include "FileImage.h"
#include "ProgressBar.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kShownDifferences = 10;

struct Difference {
    uint32_t address;
    uint8_t expected;
    uint8_t read;
};

struct Differences {
    std::vector<Difference> first; // at most kShownDifferences
    uint64_t count = 0;
    void Add(uint32_t address, uint8_t expected, uint8_t read) {
        if (first.size() < kShownDifferences)
            first.push_back({address, expected, read});
        ++count;
    }
};

struct Range {
    int64_t start = 0;
    int64_t count = 0;
};

// A progress bar only on a terminal, and not with --quiet.
bool ProgressShown(const Arguments &args);

// "1 byte", "2 bytes".
std::string ByteCount(uint64_t count);

// "0010-001F": the first and last address.
std::string Span(int64_t start, uint64_t count);

// What the transfer works on, before it starts; standard error keeps it out of the result.
void Announce(const Arguments &args, const std::string &target);

// Summaries go where the result goes; after `read -o -` that is standard error.
void Summary(const Arguments &args, const std::string &text);

// The entry checks of the window's read and erase: count 0 and a range past the chip refused.
Range ResolveRange(const Arguments &args, int64_t chipSize);

// Progress of one job drawn on a bar that may span several jobs.
protocol::Progress BarSteps(ProgressBar &bar, uint64_t before);

// The command line's jobs stop between exchanges when Ctrl+C asks them to.
chipjobs::JobOptions CliJob();

// Returns on success; otherwise throws CliError with the exit code and a reason naming what was
// under way ("reading 0000-00FF") and how far the adapter got.
void Check(const chipjobs::JobResult &result, const std::string &doing, int64_t start,
           uint64_t count);

// One read job, its progress drawn on `bar` after `before` bytes; checked as above.
std::vector<uint8_t> ReadChip(chipjobs::AdapterLine &port, const chipjobs::Chip &chip,
                              int64_t start, int64_t count, ProgressBar &bar, uint64_t before);

uint64_t TotalBytes(const std::vector<formats::MemoryRun> &runs);

// Reads each run back from the chip and compares.
Differences CompareWithChip(const Arguments &args, chipjobs::AdapterLine &port,
                            const chipjobs::Chip &chip,
                            const std::vector<formats::MemoryRun> &runs);

// The first differences and the count of all, on standard output: they are the result.
int Report(const Differences &differences, const char *oneByte, const char *bytes);

// The spans of the runs, comma-separated.
std::string RunsText(const std::vector<formats::MemoryRun> &runs);

// The file's bytes where they go on the chip; a file that cannot be used ends with its reason.
std::vector<formats::MemoryRun> LoadFile(const Arguments &args, int64_t chipSize);
