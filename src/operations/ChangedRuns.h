#pragma once
// Which bytes a write must send when the chip's present bytes are known: only the runs that
// differ, close runs merged where one exchange costs less than two.

#include "FormatTypes.h"

#include <cstdint>
#include <vector>

namespace chipjobs {

// What one more run costs beyond the bytes it carries, at 19200 baud (0.52 ms a byte): its write
// exchange (the clean line's 22 ms of quiet, the 7-byte frame, the go-ahead, the 10 ms pause
// before the data, the last group's 10 ms pause and reply: 46.7 ms) and its verifying read (the
// frame, the 22 ms wait for a stray byte, the 2 ms look before the next frame: 27.7 ms), 74.4 ms
// in all. An unchanged byte carried inside a merged run costs 0.52 ms written, 0.33 ms of its
// group's pause and reply, and 0.52 ms read back: 1.37 ms. Runs apart by fewer than 74.4 / 1.37
// = 54 unchanged bytes are cheaper as one.
constexpr uint32_t MergeGap = 54;

// changed + alreadyRight is the image's size; Written() - changed of the bytes already right are
// sent again inside merged runs.
struct ChangePlan {
    std::vector<formats::MemoryRun> writes; // in address order, each one write exchange
    uint64_t changed = 0;                   // image bytes that differ from the chip's
    uint64_t alreadyRight = 0;              // image bytes the chip holds already
    uint64_t Written() const;               // changed bytes plus the unchanged ones merged in
};

// `present` holds the chip's bytes from `presentStart` on and covers every run of `image`.
// Two runs of changed bytes merge when fewer than `mergeGap` bytes lie between them and all of
// those belong to the image: a gap of the image stays untouched. Throws std::invalid_argument
// when the image reaches outside `present`.
ChangePlan PlanChangedWrites(uint32_t presentStart, const std::vector<uint8_t> &present,
                             const std::vector<formats::MemoryRun> &image,
                             uint32_t mergeGap = MergeGap);

// Whether putting `image` over the chip's `present` bytes (from `presentStart` on) changes any of
// them: a command that changes none needs no backup. Throws std::invalid_argument when the image
// reaches outside `present`.
bool ChangesAnyByte(uint32_t presentStart, const std::vector<uint8_t> &present,
                    const std::vector<formats::MemoryRun> &image);

} // namespace chipjobs
