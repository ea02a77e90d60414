// The jobs velmora-cli runs, split into exchanges of at most a piece each, through the real
// serial layer against the adapter simulator. Wire constants are written out on purpose.

#include "AdapterHarness.h"
#include "ChipJobs.h"
#include "RecordingClock.h"

#include <gtest/gtest.h>

#include <chrono>

using Bytes = std::vector<uint8_t>;

namespace {

// The values wrap at 256: index 36 gives 255 and index 37 gives 6. As 7 is odd, no value repeats
// within 256 bytes, so data shifted by a piece or a group cannot pass for the right data.
Bytes Pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

// The caller must keep from + count within b.size(), as nothing is checked here. The casts turn
// the unsigned offsets into signed ones for the iterators.
Bytes Slice(const Bytes &b, size_t from, size_t count) {
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + count));
}

class ChipJobsTest : public ::testing::Test, protected AdapterHarness {
protected:
    // The simulator has to run first, since it supplies the device to open. If the open fails, the
    // fatal assertion keeps the test body from running.
    void SetUp() override {
        StartSimulator(2048);
        ASSERT_TRUE(line.Open(DevicePath()));
        chip.bank = 16;
        chip.size = 2048;
    }

    // A job split into pieces of 100 bytes.
    static chipjobs::JobOptions Pieces() {
        chipjobs::JobOptions o;
        // Both limits are set, so the 250-byte jobs below go as pieces of 100, 100 and 50 bytes.
        // The expected frames and byte counts rest on that split.
        o.singleLimit = o.pieceSize = 100;
        return o;
    }

    // Must stay declared before `line`, which is built from it: members are initialised in the
    // order of their declaration.
    TComPort port;
    chipjobs::AdapterLine line{port};
    chipjobs::Chip chip;
};

// The last four bytes of each frame are address and count, high byte first. Starting at 10, the
// pieces lie at 0x000A, 0x006E and 0x00D2 with counts 0x64, 0x64 and 0x32. Read, write and erase
// must split alike and differ in the first byte.
TEST_F(ChipJobsTest, aJobSplitsIntoPiecesEachWithItsOwnFrame) {
    const Bytes fresh = sim->Image();
    std::vector<uint64_t> steps;
    Bytes data;
    protocol::Progress progress;
    progress.step = [&](uint64_t done) { steps.push_back(done); };
    const chipjobs::JobResult read =
        chipjobs::ReadRange(line, chip, 10, 250, data, progress, Pieces());
    EXPECT_EQ(read.outcome, protocol::Outcome::Success);
    EXPECT_EQ(read.done, 250u);
    EXPECT_EQ(data, Slice(fresh, 10, 250));
    EXPECT_EQ(Received(), (Bytes{0x5C, 0xA0, 0x10, 0x00, 0x0A, 0x00, 0x64, //
                                 0x5C, 0xA0, 0x10, 0x00, 0x6E, 0x00, 0x64, //
                                 0x5C, 0xA0, 0x10, 0x00, 0xD2, 0x00, 0x32}));
    // One step per byte, counted over the whole job: the step after 100 is 101, so progress does
    // not start again with the second piece.
    ASSERT_EQ(steps.size(), 250u);
    EXPECT_EQ(steps[99], 100u);
    EXPECT_EQ(steps[100], 101u);
    EXPECT_EQ(steps.back(), 250u);

    sim->ClearLog();
    const Bytes pattern = Pattern(250);
    EXPECT_EQ(chipjobs::WriteRange(line, chip, 10, pattern.data(), 250, {}, Pieces()).outcome,
              protocol::Outcome::Success);
    const Bytes wrote = Received();
    // Each piece is its 7-byte frame followed by its data, so the second frame starts at 107 and
    // the third at 214.
    ASSERT_EQ(wrote.size(), 3 * 7 + 250u);
    EXPECT_EQ(Slice(wrote, 107, 7), (Bytes{0xF0, 0xA0, 0x10, 0x00, 0x6E, 0x00, 0x64}));
    EXPECT_EQ(Slice(wrote, 214, 7), (Bytes{0xF0, 0xA0, 0x10, 0x00, 0xD2, 0x00, 0x32}));
    EXPECT_EQ(Slice(sim->Image(), 10, 250), pattern);

    sim->ClearLog();
    EXPECT_EQ(chipjobs::EraseRange(line, chip, 10, 250, {}, Pieces()).outcome,
              protocol::Outcome::Success);
    EXPECT_EQ(Received(), (Bytes{0x10, 0xA0, 0x10, 0x00, 0x0A, 0x00, 0x64, //
                                 0x10, 0xA0, 0x10, 0x00, 0x6E, 0x00, 0x64, //
                                 0x10, 0xA0, 0x10, 0x00, 0xD2, 0x00, 0x32}));
    EXPECT_EQ(Slice(sim->Image(), 10, 250), Bytes(250, 0xFF));
}

TEST_F(ChipJobsTest, aFailedPieceEndsTheJobAndSaysHowFarItGot) {
    SetFaults(ErrorAt(3)); // the second group's reply of every write
    const Bytes pattern = Pattern(250);
    const chipjobs::JobResult r =
        chipjobs::WriteRange(line, chip, 0, pattern.data(), 250, {}, Pieces());
    EXPECT_EQ(r.outcome, protocol::Outcome::AdapterError);
    // The data goes out in groups of 32. Two groups were sent, but the second was answered with an
    // error, so `sent` is 64 while `done` stays at 32, and the piece's other 36 bytes are held
    // back.
    EXPECT_EQ(r.sent, 64u);
    EXPECT_EQ(r.done, 32u) << "only the first group was acknowledged";
    EXPECT_EQ(Received().size(), 7u + 64) << "no second piece after the failure";
}

// Each stray value is put on the line after the first piece is finished. The read must not store
// 0x42 as its 101st byte, and the write must not take 0xFF as the answer to its next group.
TEST_F(ChipJobsTest, aStrayByteBetweenPiecesIsNeverTakenAsDataOrAsAReply) {
    struct Case {
        const char *name;
        uint8_t stray;
    };
    for (const Case &c : {Case{"read", 0x42}, Case{"write", 0xFF}}) {
        sim->ClearLog();
        chipjobs::JobOptions options = Pieces();
        int asked = 0;
        // Asked once before each piece: the second time is the moment between two exchanges.
        options.stopRequested = [&] {
            if (++asked == 2)
                sim->Inject({c.stray});
            return false;
        };
        const Bytes pattern = Pattern(250);
        Bytes data;
        const chipjobs::JobResult r =
            std::string(c.name) == "read"
                ? chipjobs::ReadRange(line, chip, 300, 250, data, {}, options)
                : chipjobs::WriteRange(line, chip, 300, pattern.data(), 250, {}, options);
        // Three questions for three pieces show that the second one, which injects the byte,
        // really fell between two exchanges.
        ASSERT_EQ(asked, 3) << c.name;
        EXPECT_EQ(r.outcome, protocol::Outcome::Success) << c.name;
        if (std::string(c.name) == "read")
            EXPECT_EQ(data, Slice(sim->Image(), 300, 250));
        else
            EXPECT_EQ(Slice(sim->Image(), 300, 250), pattern);
        // 21 is three frames of 7 bytes, so the stray byte caused neither a repeated nor a missing
        // frame.
        EXPECT_EQ(sim->Received().size(), std::string(c.name) == "read" ? 21u : 21u + 250)
            << c.name;
    }
}

TEST_F(ChipJobsTest, aReadWhosePieceFailsKeepsNoBytesOfTheEarlierPieces) {
    SetFaults(HangUpAfterSent(150)); // in the middle of the second piece
    // Filled beforehand, so that the empty result shows the job cleared the caller's buffer and
    // did not merely leave it alone.
    Bytes data = {1, 2, 3};
    const chipjobs::JobResult r = chipjobs::ReadRange(line, chip, 0, 250, data, {}, Pieces());
    EXPECT_EQ(r.outcome, protocol::Outcome::Timeout);
    EXPECT_TRUE(data.empty());
    // 100 bytes of the first piece and 50 of the second.
    EXPECT_EQ(r.done, 150u) << "the bytes that did arrive are counted, not kept";
}

// Each piece is checked on its own: the clean line before the next piece would otherwise discard
// a shifted piece's tail without a word.
TEST_F(ChipJobsTest, aPieceFollowedByMoreBytesThanAskedForEndsTheReadThere) {
    SetFaults(StrayBeforeRead(2));
    Bytes data = {1, 2, 3};
    const chipjobs::JobResult r = chipjobs::ReadRange(line, chip, 0, 250, data, {}, Pieces());
    EXPECT_EQ(r.outcome, protocol::Outcome::ExtraBytes);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(r.done, 0u) << "shifted bytes are not confirmed data";
    // Only the first frame was sent: the job stops at the piece that went wrong and does not ask
    // for the next.
    EXPECT_EQ(Received(), (Bytes{0x5C, 0xA0, 0x10, 0x00, 0x00, 0x00, 0x64}));

    // Default options switch the fault off. The following read uses the same open line, so the
    // failed job must not leave it unusable or pass old bytes on to the next.
    SetFaults(PtyOptions{});
    sim->ClearLog();
    EXPECT_EQ(chipjobs::ReadRange(line, chip, 0, 250, data, {}, Pieces()).outcome,
              protocol::Outcome::Success);
    EXPECT_EQ(data, Slice(sim->Image(), 0, 250));
    EXPECT_EQ(Received().size(), 21u);
}

TEST_F(ChipJobsTest, aJobPausesOnItsLinesClock) {
    RecordingClock clock(sim.get());
    chipjobs::AdapterLine timed{port, chipjobs::ByteTimeoutMs, chipjobs::AdapterLine::QuietMs,
                                clock.Clock()};
    // 40 bytes make one group of 32 and one of 8. The expected pauses therefore come at 7 bytes
    // (the frame), 7 + 32 = 39 and 7 + 40 = 47.
    const Bytes pattern = Pattern(40);
    EXPECT_EQ(chipjobs::WriteRange(timed, chip, 0, pattern.data(), 40).outcome,
              protocol::Outcome::Success);
    using std::chrono::milliseconds;
    // The loaded-file write's pause before its data, then one before each group's reply.
    EXPECT_EQ(clock.pauses,
              (std::vector<RecordingClock::Pause>{
                  {milliseconds(10), 7}, {milliseconds(10), 39}, {milliseconds(10), 47}}));
}

// Covers both sides of the limit: 128 + 128 = 256 still fits, while 10 + 247 = 257 is one too
// many. An empty count has a result of its own. 65537 would become 1 if cut to 16 bits and then
// seem to fit.
TEST(ChipJobsRange, countZeroAndRangesPastTheChipAreRefused) {
    using chipjobs::RangeCheck;
    EXPECT_EQ(chipjobs::CheckRange(0, 0, 256), RangeCheck::EmptyCount);
    EXPECT_EQ(chipjobs::CheckRange(0, 256, 256), RangeCheck::Fits);
    EXPECT_EQ(chipjobs::CheckRange(128, 128, 256), RangeCheck::Fits);
    EXPECT_EQ(chipjobs::CheckRange(10, 247, 256), RangeCheck::BeyondChip);
    EXPECT_EQ(chipjobs::CheckRange(0, 65537, 65536), RangeCheck::BeyondChip);
}

} // namespace
