#pragma once
// The pieces the transfer commands of velmora-cli share: the file's bytes, the chip's range, the
// progress bars, the differences found and the lines the user sees.

#include "Arguments.h"
#include "ChipJobs.h"
#include "Exchanges.h"
#include "FileImage.h"
#include "ProgressBar.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// The core's phases of progress drawn as bars, one a phase, only where ProgressShown(); a bar
// ends with its phase. `label` names every bar in place of the phase's own name.
class BarProgress {
public:
    explicit BarProgress(const Arguments &args, const char *label = nullptr);
    BarProgress(const BarProgress &) = delete; // the callbacks hold this
    BarProgress &operator=(const BarProgress &) = delete;
    const changes::Progress &Callbacks() const { return FCallbacks; }

private:
    std::optional<ProgressBar> FBar;
    changes::Progress FCallbacks;
};

// The chip on the adapter's line, its progress on `bar` and stopped by Ctrl+C.
changes::ChipAccess CliAccess(chipjobs::AdapterLine &line, const chipjobs::Chip &chip,
                              const BarProgress &bar);

// The first differences and the count of all, on standard output: they are the result.
int Report(const changes::Differences &differences, const char *oneByte, const char *bytes);

// The spans of the runs, comma-separated.
std::string RunsText(const std::vector<formats::MemoryRun> &runs);

// The file's bytes where they go on the chip; a file that cannot be used ends with its reason.
std::vector<formats::MemoryRun> LoadFile(const Arguments &args, int64_t chipSize);
