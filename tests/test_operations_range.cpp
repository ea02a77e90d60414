// The operations layer's range checks and splitting, as tables: no line, so they run wherever the
// layer builds.

#include "ChipJobs.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// A range may break two limits at once, and the row starting at 131071 fixes which is reported:
// its end, 131073, lies past both the chip and the frame, and BeyondChip wins.
TEST(OperationsRange, checksRefuseEmptyCountsRangesPastTheChipAndAddressesBeyondTheFrame) {
    using chipjobs::RangeCheck;
    struct Case {
        int64_t start, count, chipSize;
        RangeCheck expected;
    };
    // The end is exclusive: 255 + 1 = 256 still fits a chip of 256, while 10 + 247 = 257 does not.
    // A start within the frame is not enough, as 65000 + 1000 = 66000 passes 65536.
    const Case cases[] = {
        {0, 0, 256, RangeCheck::EmptyCount},
        {0, 256, 256, RangeCheck::Fits},
        {255, 1, 256, RangeCheck::Fits},
        {10, 247, 256, RangeCheck::BeyondChip},
        {0, 65536, 65536, RangeCheck::Fits},
        {0, 65537, 65536, RangeCheck::BeyondChip},
        // A catalogue entry of 128 KiB: the frame's 16 bits reach addresses 0 to 65535 only.
        {65535, 1, 131072, RangeCheck::Fits},
        {65536, 1, 131072, RangeCheck::BeyondFrame},
        {65000, 1000, 131072, RangeCheck::BeyondFrame},
        {0, 65537, 131072, RangeCheck::BeyondFrame},
        {131071, 2, 131072, RangeCheck::BeyondChip},
    };
    for (const Case &c : cases)
        EXPECT_EQ(chipjobs::CheckRange(c.start, c.count, c.chipSize), c.expected)
            << c.start << "+" << c.count << " on " << c.chipSize;
}

// The piece size counts only once a job exceeds the single limit: 65535 bytes under a limit of
// 65535 stay whole although pieces are 32768.
TEST(OperationsRange, jobsSplitOnlyWhereOneFrameCannotCarryThem) {
    struct Case {
        const char *name;
        int64_t start, count;
        uint32_t singleLimit, pieceSize;
        // Starts are chip addresses, not offsets into the job: the second piece of the job at 100
        // begins at 100 + 32768 = 32868.
        std::vector<std::pair<int64_t, uint32_t>> pieces;
    };
    const Case cases[] = {
        {"window read of a whole 24C512", 0, 65536, 65536, 32768, {{0, 65536}}},
        {"window write of a whole 24C512", 0, 65536, 65535, 32768, {{0, 32768}, {32768, 32768}}},
        {"window write of 65535 bytes", 0, 65535, 65535, 32768, {{0, 65535}}},
        {"command line read of a whole 24C512",
         0,
         65536,
         32768,
         32768,
         {{0, 32768}, {32768, 32768}}},
        {"command line read of 32 KiB and one",
         100,
         32769,
         32768,
         32768,
         {{100, 32768}, {32868, 1}}},
        {"one byte", 7, 1, 32768, 32768, {{7, 1}}},
        {"pieces of 100", 10, 250, 100, 100, {{10, 100}, {110, 100}, {210, 50}}},
    };
    for (const Case &c : cases) {
        // Pairs compare by value, so one check covers the number, order and bounds of the pieces.
        std::vector<std::pair<int64_t, uint32_t>> pieces;
        for (const chipjobs::Piece &p :
             chipjobs::SplitJob(c.start, c.count, c.singleLimit, c.pieceSize))
            pieces.emplace_back(p.start, p.count);
        EXPECT_EQ(pieces, c.pieces) << c.name;
    }
}

} // namespace
