// The jobs velmora-cli runs, split into exchanges of at most a piece each, through the real
// serial layer against the adapter simulator. Wire constants are written out on purpose.

#include "operations/ChipJobs.h"
#include "sim/PtyDriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using Bytes = std::vector<uint8_t>;

namespace {

Bytes Pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

Bytes Slice(const Bytes &b, size_t from, size_t count) {
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + count));
}

class ChipJobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        PtyOptions o;
        o.adapter.size = 2048;
        sim = std::make_unique<PtyDriver>(o);
        sim->Start();
        const std::string path = sim->SlavePath();
        SetPortResolver([path](const std::string &) { return path; });
        ASSERT_TRUE(chipjobs::OpenAdapterPort(port, "COM1"));
        chip.bank = 16;
        chip.size = 2048;
    }

    // Every byte the port wrote, once the simulator has taken them all in.
    Bytes Received() {
        EXPECT_TRUE(sim->WaitUntilReceivedAll(std::chrono::seconds(10)));
        return sim->Received();
    }

    std::unique_ptr<PtyDriver> sim;
    TComPort port;
    chipjobs::Chip chip;
};

TEST_F(ChipJobsTest, aJobSplitsIntoPiecesEachWithItsOwnFrame) {
    const Bytes fresh = sim->Image();
    std::vector<uint64_t> steps;
    Bytes data;
    const chipjobs::JobResult read = chipjobs::ReadRange(
        port, chip, 10, 250, data, [&](uint64_t done) { steps.push_back(done); }, 100);
    EXPECT_EQ(read.outcome, protocol::Outcome::Success);
    EXPECT_EQ(read.done, 250u);
    EXPECT_EQ(data, Slice(fresh, 10, 250));
    EXPECT_EQ(Received(), (Bytes{0x5C, 0xA0, 0x10, 0x00, 0x0A, 0x00, 0x64, //
                                 0x5C, 0xA0, 0x10, 0x00, 0x6E, 0x00, 0x64, //
                                 0x5C, 0xA0, 0x10, 0x00, 0xD2, 0x00, 0x32}));
    ASSERT_EQ(steps.size(), 250u);
    EXPECT_EQ(steps[99], 100u);
    EXPECT_EQ(steps[100], 101u);
    EXPECT_EQ(steps.back(), 250u);

    sim->ClearLog();
    const Bytes pattern = Pattern(250);
    EXPECT_EQ(chipjobs::WriteRange(port, chip, 10, pattern.data(), 250, {}, 100).outcome,
              protocol::Outcome::Success);
    const Bytes wrote = Received();
    ASSERT_EQ(wrote.size(), 3 * 7 + 250u);
    EXPECT_EQ(Slice(wrote, 107, 7), (Bytes{0xF0, 0xA0, 0x10, 0x00, 0x6E, 0x00, 0x64}));
    EXPECT_EQ(Slice(wrote, 214, 7), (Bytes{0xF0, 0xA0, 0x10, 0x00, 0xD2, 0x00, 0x32}));
    EXPECT_EQ(Slice(sim->Image(), 10, 250), pattern);

    sim->ClearLog();
    EXPECT_EQ(chipjobs::EraseRange(port, chip, 10, 250, {}, 100).outcome,
              protocol::Outcome::Success);
    EXPECT_EQ(Received(), (Bytes{0x10, 0xA0, 0x10, 0x00, 0x0A, 0x00, 0x64, //
                                 0x10, 0xA0, 0x10, 0x00, 0x6E, 0x00, 0x64, //
                                 0x10, 0xA0, 0x10, 0x00, 0xD2, 0x00, 0x32}));
    EXPECT_EQ(Slice(sim->Image(), 10, 250), Bytes(250, 0xFF));
}

TEST_F(ChipJobsTest, aFailedPieceEndsTheJobAndSaysHowFarItGot) {
    PtyOptions o = sim->Options();
    o.adapter.errorAt = 3; // the second group's reply of every write
    sim->SetOptions(o);
    const Bytes pattern = Pattern(250);
    const chipjobs::JobResult r = chipjobs::WriteRange(port, chip, 0, pattern.data(), 250, {}, 100);
    EXPECT_EQ(r.outcome, protocol::Outcome::AdapterError);
    EXPECT_EQ(r.done, 64u);
    EXPECT_EQ(Received().size(), 7u + 64) << "no second piece after the failure";
}

TEST(ChipJobsRange, countZeroAndRangesPastTheChipAreRefused) {
    using chipjobs::RangeCheck;
    EXPECT_EQ(chipjobs::CheckRange(0, 0, 256), RangeCheck::EmptyCount);
    EXPECT_EQ(chipjobs::CheckRange(0, 256, 256), RangeCheck::Fits);
    EXPECT_EQ(chipjobs::CheckRange(128, 128, 256), RangeCheck::Fits);
    EXPECT_EQ(chipjobs::CheckRange(10, 247, 256), RangeCheck::BeyondChip);
    EXPECT_EQ(chipjobs::CheckRange(0, 65537, 65536), RangeCheck::BeyondChip);
}

} // namespace
