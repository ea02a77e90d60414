#pragma once
// The image options of programmer tools as transforms of a file's runs: move the addresses, keep
// a window, fill the gaps. Addresses are those of the file before OffsetImage and the chip's after.

#include "FormatTypes.h"

#include <cstdint>
#include <vector>

namespace formats {

// Every address plus `offset` (which may be negative). Throws FileFormatError when a byte would
// land below address 0 or beyond 4 GiB.
std::vector<MemoryRun> OffsetImage(std::vector<MemoryRun> runs, int64_t offset);

// Only the bytes within [start, end); nothing when none lies there.
std::vector<MemoryRun> CropImage(const std::vector<MemoryRun> &runs, int64_t start, int64_t end);

// One run over [start, end): the image's bytes where it has them, `fill` in its gaps and around
// it. Bytes of the image outside [start, end) are dropped.
MemoryRun FillImage(const std::vector<MemoryRun> &runs, uint8_t fill, int64_t start, int64_t end);

// One past the last byte of runs in address order, as the file readers hand them over: the end
// of the span from the image's first byte to its last.
int64_t ImageEnd(const std::vector<MemoryRun> &runs);

} // namespace formats
