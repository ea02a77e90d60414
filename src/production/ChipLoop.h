#pragma once
// The chips of one port: each reserved from the batch, stamped, written and checked through the
// change job, and recorded, one after the other until the batch ends, the port fails or a stop is
// asked for. Several ports run one such loop each, on threads of the front end's.

#include "ChangeJob.h"
#include "ProductionBatch.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace production {

// The chip under way as the front end shows it.
struct ChipUnderWay {
    uint64_t chip = 0;     // this run's chips, from 1
    std::string stampText; // the stamp's number or list entry; empty without a stamp
};

// What one port has done so far.
struct PortTally {
    uint64_t ok = 0, failed = 0;
    double seconds = 0;           // the chips' time on this port
    std::exception_ptr stoppedBy; // what ended the port's loop: the adapter or the port failed
};

struct PortRequest {
    std::string port; // as the record names it
    chipjobs::AdapterLine *line = nullptr;
    chipjobs::Chip chip;
    std::string chipName; // the chip type as the record names it (UTF-8)
    const std::vector<formats::MemoryRun> *image = nullptr;
    bool verify = true;
    // Keeps the chip's bytes of the image's span before they are changed; none when empty.
    changes::BackupKeeper *keeper = nullptr;
    // Asked before every chip; true ends the loop. The chip under way is always finished.
    std::function<bool()> stop;
    // The text the record and the front end give a failure that ends the port's loop (an
    // exchange that failed, a backup that could not be kept), from the exception under way.
    std::function<std::string(std::exception_ptr)> failureText;
    // The write and the verify as one percentage; the backup's read is not counted.
    std::function<void(const ChipUnderWay &chip, const std::string &phase, unsigned percent)>
        progress;
    // A chip done: "ok" or "failed: reason", and its seconds; `tally` counts it.
    std::function<void(const ChipUnderWay &chip, const std::string &result, double seconds,
                       const PortTally &tally)>
        finished;
};

// Up to `chips` chips on the port, while the batch hands out stamps, no failure has stopped the
// port (tally.stoppedBy) and no stop is asked for.
void RunPort(Batch &batch, const Stamp &stamp, const PortRequest &request, PortTally &tally,
             uint64_t chips);

} // namespace production
