/*
 * Works on runs of bytes in 64-bit arithmetic, so moved addresses and window ends are compared
 * before anything is narrowed to 32 bits. FillImage relies on CropImage to cut the runs to its
 * window first. ImageEnd looks at the last run alone, so it needs address order, which OffsetImage
 * and CropImage preserve.
 */
#include "ImageOptions.h"

#include <algorithm>

namespace formats {

int64_t ImageEnd(const std::vector<MemoryRun> &runs) {
    return runs.empty()
               ? 0
               : int64_t{runs.back().address} + static_cast<int64_t>(runs.back().bytes.size());
}

std::vector<MemoryRun> OffsetImage(std::vector<MemoryRun> runs, int64_t offset) {
    for (MemoryRun &run : runs) {
        const int64_t at = int64_t{run.address} + offset;
        // The end may equal 4 GiB: one byte moved to 0xFFFFFFFF passes, two bytes there do not.
        if (at < 0 || at + static_cast<int64_t>(run.bytes.size()) > (int64_t{1} << 32))
            throw FileFormatError("--offset " + std::to_string(offset) + " moves the byte at " +
                                  std::to_string(run.address) + " outside the address space");
        run.address = static_cast<uint32_t>(at);
    }
    return runs;
}

std::vector<MemoryRun> CropImage(const std::vector<MemoryRun> &runs, int64_t start, int64_t end) {
    std::vector<MemoryRun> kept;
    for (const MemoryRun &run : runs) {
        const int64_t from = std::max<int64_t>(run.address, start);
        const int64_t to =
            std::min<int64_t>(run.address + static_cast<int64_t>(run.bytes.size()), end);
        if (from >= to)
            continue;
        const auto first = run.bytes.begin() + (from - run.address);
        kept.push_back(MemoryRun{static_cast<uint32_t>(from),
                                 std::vector<uint8_t>(first, first + (to - from))});
    }
    return kept;
}

MemoryRun FillImage(const std::vector<MemoryRun> &runs, uint8_t fill, int64_t start, int64_t end) {
    MemoryRun filled{
        static_cast<uint32_t>(start),
        std::vector<uint8_t>(static_cast<size_t>(std::max<int64_t>(end - start, 0)), fill)};
    // Every cropped run lies inside the window, so the copy stays within the buffer: with start
    // 0x10, a run at 0x12 goes to index 2.
    for (const MemoryRun &run : CropImage(runs, start, end))
        std::copy(run.bytes.begin(), run.bytes.end(),
                  filled.bytes.begin() + (int64_t{run.address} - start));
    return filled;
}

} // namespace formats
