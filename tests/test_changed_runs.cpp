// The plan of a write that sends only what differs from the chip's bytes just read.

#include "ChangedRuns.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using formats::MemoryRun;
using Bytes = std::vector<uint8_t>;

// Holds a count where a MemoryRun holds bytes: the test takes the expected bytes from the image
// itself, so a case states only where a run lies and how long it is.
struct PlannedRun {
    uint32_t address;
    uint32_t count;
};

TEST(ChangedRunsTest, onlyDifferingBytesAreWrittenAndRunsCloserThanTheGapMerge) {
    // The chip holds 0x00 from 0x100 to 0x2FF; each case changes some bytes of a 512-byte image.
    struct Case {
        const char *name;
        std::vector<uint32_t> changedAt;  // addresses whose byte the image changes
        std::vector<PlannedRun> expected; // runs written
        uint64_t written;
    };
    // The two gap cases pin the merging limit from both sides. Changes at 0x180 and 0x1B6 leave 53
    // equal bytes between them and give one run of 54 + 1 = 55 bytes; one address further, 54
    // equal bytes split them into two runs of one byte.
    const Case cases[] = {
        {"no change", {}, {}, 0},
        {"one byte", {0x180}, {{0x180, 1}}, 1},
        {"a run of three", {0x180, 0x181, 0x182}, {{0x180, 3}}, 3},
        {"53 unchanged bytes between: merged", {0x180, 0x180 + 54}, {{0x180, 55}}, 55},
        {"54 unchanged bytes between: apart",
         {0x180, 0x180 + 55},
         {{0x180, 1}, {0x180 + 55, 1}},
         2},
        {"the first and last byte", {0x100, 0x2FF}, {{0x100, 1}, {0x2FF, 1}}, 2},
    };
    for (const Case &c : cases) {
        const Bytes present(512, 0x00);
        MemoryRun image{0x100, Bytes(512, 0x00)};
        // Index 0 of both buffers stands for address 0x100, so 0x2FF lands on index 511, the last
        // one. 0x5A differs from the 0x00 the chip holds, so each listed address counts as one
        // change.
        for (uint32_t at : c.changedAt)
            image.bytes[at - 0x100] = 0x5A;
        const chipjobs::ChangePlan plan = chipjobs::PlanChangedWrites(0x100, present, {image});
        // Ends the test on a mismatch, since the loop below indexes plan.writes up to the expected
        // size.
        ASSERT_EQ(plan.writes.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const MemoryRun &run = plan.writes[i];
            EXPECT_EQ(run.address, c.expected[i].address) << c.name;
            ASSERT_EQ(run.bytes.size(), c.expected[i].count) << c.name;
            EXPECT_EQ(run.bytes,
                      Bytes(image.bytes.begin() + (run.address - 0x100),
                            image.bytes.begin() + (run.address - 0x100) + c.expected[i].count))
                << c.name << ": the image's bytes, the merged unchanged ones included";
        }
        // Written() counts bytes sent and changed counts bytes that differ, so they part where
        // runs merge: the case with 53 bytes between sends 55 bytes for 2 changes, while
        // alreadyRight is still 510.
        EXPECT_EQ(plan.Written(), c.written) << c.name;
        EXPECT_EQ(plan.changed, c.changedAt.size()) << c.name;
        EXPECT_EQ(plan.alreadyRight, 512 - c.changedAt.size()) << c.name;
    }
}

TEST(ChangedRunsTest, everyByteChangedIsOneRunAndAGapOfTheImageNeverJoinsTwoRuns) {
    const Bytes present(64, 0xFF);
    const chipjobs::ChangePlan all =
        chipjobs::PlanChangedWrites(0, present, {MemoryRun{0, Bytes(64, 0x11)}});
    ASSERT_EQ(all.writes.size(), 1u);
    EXPECT_EQ(all.writes[0].bytes, Bytes(64, 0x11));
    EXPECT_EQ(all.alreadyRight, 0u);

    // Two image runs 4 bytes apart: the 4 bytes between are no part of the image, so they are
    // never written, however short the way around them.
    const chipjobs::ChangePlan split = chipjobs::PlanChangedWrites(
        0, present, {MemoryRun{0, Bytes(8, 0x22)}, MemoryRun{12, Bytes(8, 0x33)}});
    // The gap, addresses 8 to 11, is far under the merging limit, so only its absence from the
    // image keeps the two runs apart.
    ASSERT_EQ(split.writes.size(), 2u);
    EXPECT_EQ(split.writes[0].address, 0u);
    EXPECT_EQ(split.writes[0].bytes, Bytes(8, 0x22));
    EXPECT_EQ(split.writes[1].address, 12u);
    EXPECT_EQ(split.writes[1].bytes, Bytes(8, 0x33));

    // The run covers 60 to 67 but the bytes read end at 63, so its last four bytes have nothing to
    // be compared with and the plan is refused.
    EXPECT_THROW(chipjobs::PlanChangedWrites(0, present, {MemoryRun{60, Bytes(8, 0)}}),
                 std::invalid_argument)
        << "an image beyond the bytes read";
}

TEST(ChangedRunsTest, aChangeIsAnyImageByteThatDiffersAndNeverOneInAGapOfTheImage) {
    Bytes present(64, 0xFF);
    present[20] = 0x00; // in the gap between the two runs below
    const struct {
        const char *name;
        std::vector<MemoryRun> image;
        bool changes;
    } cases[] = {
        {"the bytes the chip holds",
         {MemoryRun{0, Bytes(16, 0xFF)}, MemoryRun{32, Bytes(32, 0xFF)}},
         false},
        {"one byte of the second run",
         {MemoryRun{0, Bytes(16, 0xFF)}, MemoryRun{63, Bytes{0xFE}}},
         true},
        {"the first byte", {MemoryRun{0, Bytes{0x7F}}}, true},
        {"nothing at all", {}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(chipjobs::ChangesAnyByte(0, present, c.image), c.changes) << c.name;
    // The first argument is the address of present[0], here 8: the bytes read span 8 to 71, and
    // the run at 4 to 7 lies before them.
    EXPECT_THROW(chipjobs::ChangesAnyByte(8, present, {MemoryRun{4, Bytes(4, 0xFF)}}),
                 std::invalid_argument)
        << "an image before the bytes read";
    EXPECT_THROW(chipjobs::ChangesAnyByte(0, present, {MemoryRun{62, Bytes(4, 0xFF)}}),
                 std::invalid_argument)
        << "an image beyond the bytes read";
}

} // namespace
