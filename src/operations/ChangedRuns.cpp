/*
 * Compares an image with the chip's present bytes in one pass, either planning the writes or only
 * telling whether one is needed. Both ways put an image run through CheckInside before indexing
 * the present bytes with it. The planner grows the last run of its plan or opens a new one, so it
 * looks back no further than that run.
 */
#include "ChangedRuns.h"

#include <algorithm>
#include <stdexcept>

namespace chipjobs {

uint64_t ChangePlan::Written() const {
    uint64_t total = 0;
    for (const formats::MemoryRun &run : writes)
        total += run.bytes.size();
    return total;
}

namespace {

void CheckInside(uint32_t presentStart, const std::vector<uint8_t> &present,
                 const formats::MemoryRun &run) {
    // Both ends are summed in 64 bits: a run ending at the top of the 32-bit range would otherwise
    // wrap to a small end and pass.
    if (run.address < presentStart ||
        uint64_t{run.address} + run.bytes.size() > uint64_t{presentStart} + present.size())
        throw std::invalid_argument("the image reaches outside the bytes read");
}

} // namespace

ChangePlan PlanChangedWrites(uint32_t presentStart, const std::vector<uint8_t> &present,
                             const std::vector<formats::MemoryRun> &image, uint32_t mergeGap) {
    ChangePlan plan;
    for (const formats::MemoryRun &run : image) {
        CheckInside(presentStart, present, run);
        for (size_t i = 0; i < run.bytes.size(); ++i) {
            const uint32_t address = run.address + static_cast<uint32_t>(i);
            const uint8_t now = present[address - presentStart];
            if (now == run.bytes[i]) {
                ++plan.alreadyRight;
                continue;
            }
            ++plan.changed;
            formats::MemoryRun *last = plan.writes.empty() ? nullptr : &plan.writes.back();
            const uint64_t lastEnd = last ? last->address + last->bytes.size() : 0;
            // With the last write ending at 0x12 and a differing byte at 0x15 the gap is 3: if i
            // is at least 3, bytes i - 3 to i of this run are appended, four in all. An address
            // below lastEnd wraps to a huge unsigned gap, so it opens a new run.
            if (last && lastEnd == address) {
                last->bytes.push_back(run.bytes[i]);
            } else if (last && address - lastEnd < mergeGap && i >= address - lastEnd) {
                // The bytes between lie in this image run (a gap of the image never joins), and
                // are already right there.
                last->bytes.insert(last->bytes.end(),
                                   run.bytes.begin() + static_cast<long>(i - (address - lastEnd)),
                                   run.bytes.begin() + static_cast<long>(i + 1));
            } else {
                plan.writes.push_back(formats::MemoryRun{address, {run.bytes[i]}});
            }
        }
    }
    return plan;
}

bool ChangesAnyByte(uint32_t presentStart, const std::vector<uint8_t> &present,
                    const std::vector<formats::MemoryRun> &image) {
    for (const formats::MemoryRun &run : image) {
        CheckInside(presentStart, present, run);
        const auto from = present.begin() + static_cast<long>(run.address - presentStart);
        if (!std::equal(run.bytes.begin(), run.bytes.end(), from))
            return true;
    }
    return false;
}

} // namespace chipjobs
