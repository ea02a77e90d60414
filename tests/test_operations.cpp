// The operations layer both front ends stand on: the clean line before every frame through the
// real serial layer against the adapter simulator (its range checks and splitting are in
// test_operations_range.cpp). Wire constants are written out on purpose.

#include "AdapterHarness.h"
#include "ChipJobs.h"
#include "RecordingClock.h"

#include <gtest/gtest.h>

#include <chrono>

using Bytes = std::vector<uint8_t>;

namespace {

Bytes Slice(const Bytes &b, size_t from, size_t count) {
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + count));
}

class CleanLineTest : public ::testing::Test, protected AdapterHarness {
protected:
    void Serve(uint32_t size, const PtyOptions &faults = {}) {
        StartSimulator(size, 0xA0, faults);
        ASSERT_TRUE(line.Open(DevicePath()));
        chip.size = size;
    }

    // A read the user walks away from after `taken` bytes: the adapter streams on.
    void AbandonRead(const Bytes &frame, int taken) {
        for (uint8_t b : frame)
            port.WriteByte(b);
        for (int i = 0; i < taken; ++i)
            ASSERT_GE(port.ReadByte(), 0) << "byte " << i << " of the abandoned read";
    }

    TComPort port;
    // The simulator's paced line can stall for some milliseconds on a busy machine, which a real
    // adapter in the middle of a stream does not: a longer quiet keeps that from looking like
    // the end of the stream.
    chipjobs::AdapterLine line{port, chipjobs::ByteTimeoutMs, 200};
    chipjobs::Chip chip;
};

TEST_F(CleanLineTest, aStreamLeftByAnAbandonedReadIsNeverTakenAsDataOrReplies) {
    Serve(4096, Paced(19200));
    Bytes image = sim->Image();
    std::fill(image.begin(), image.begin() + 1024, 0xFF); // erased: stale bytes look like replies
    sim->SetImage(image);
    const Bytes first = {0x5C, 0xA0, 0x00, 0x00, 0x00, 0x04, 0x00};

    AbandonRead(first, 16);
    Bytes data;
    const chipjobs::JobResult read = chipjobs::ReadRange(line, chip, 2000, 64, data);
    EXPECT_EQ(read.outcome, protocol::Outcome::Success);
    EXPECT_EQ(data, Slice(image, 2000, 64));
    EXPECT_GT(line.Discarded(), 0u) << "the test needs the adapter still streaming";
    Bytes expected = first;
    for (uint8_t b : {0x5C, 0xA0, 0x00, 0x07, 0xD0, 0x00, 0x40})
        expected.push_back(b);
    EXPECT_EQ(sim->Received(), expected);

    // The stream comes from another program's read, behind a line this one opened afresh: the
    // read above left this line proven quiet, which holds only while it alone uses the port.
    line.Close();
    ASSERT_TRUE(line.Open(DevicePath()));
    sim->ClearLog();
    AbandonRead(first, 16);
    const Bytes pattern = {0x11, 0x22, 0x33, 0x44, 0x55};
    chipjobs::JobOptions stringWrite;
    stringWrite.pauseBeforeData = false;
    const chipjobs::JobResult write =
        chipjobs::WriteRange(line, chip, 3000, pattern.data(), 5, {}, stringWrite);
    EXPECT_EQ(write.outcome, protocol::Outcome::Success);
    EXPECT_GT(line.Discarded(), 0u);
    EXPECT_EQ(Slice(sim->Image(), 3000, 5), pattern);
    expected = first;
    for (uint8_t b : {0xF0, 0xA0, 0x00, 0x0B, 0xB8, 0x00, 0x05, 0x11, 0x22, 0x33, 0x44, 0x55})
        expected.push_back(b);
    EXPECT_EQ(sim->Received(), expected);
}

TEST_F(CleanLineTest, aByteThatComesAfterTheTimeOutIsDiscardedBeforeTheNextFrame) {
    Serve(256);
    const Bytes image = sim->Image();
    SetFaults(ReplyDelay(2100)); // later than the 2000 ms the program waits
    Bytes data;
    EXPECT_EQ(chipjobs::ReadRange(line, chip, 0, 4, data).outcome, protocol::Outcome::Timeout);
    EXPECT_TRUE(line.Unsettled());

    SetFaults(PtyOptions{});
    const chipjobs::JobResult read = chipjobs::ReadRange(line, chip, 100, 8, data);
    EXPECT_EQ(read.outcome, protocol::Outcome::Success);
    EXPECT_EQ(data, Slice(image, 100, 8));
    EXPECT_GT(line.Discarded(), 0u) << "the late bytes of the first read were on their way";
    EXPECT_FALSE(line.Unsettled());
}

TEST_F(CleanLineTest, aLineThatDoesNotFallQuietSendsNothingAndSaysSo) {
    Serve(65536, Paced(19200));
    AbandonRead(Bytes{0x5C, 0xA0, 0x00, 0x00, 0x00, 0x20, 0x00}, 1); // 8 KiB: 4.3 s at 19200
    Bytes data;
    const chipjobs::JobResult read = chipjobs::ReadRange(line, chip, 0, 16, data);
    EXPECT_EQ(read.outcome, protocol::Outcome::LineBusy);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(sim->Received(), (Bytes{0x5C, 0xA0, 0x00, 0x00, 0x00, 0x20, 0x00}))
        << "no frame goes out on a line that keeps talking";

    // Once the stream has ended, the next job waits for the quiet and goes through.
    sim->ClearLog();
    EXPECT_EQ(chipjobs::ReadRange(line, chip, 100, 16, data).outcome, protocol::Outcome::Success);
    EXPECT_EQ(data, Slice(sim->Image(), 100, 16));
    EXPECT_EQ(sim->Received(), (Bytes{0x5C, 0xA0, 0x00, 0x00, 0x64, 0x00, 0x10}));
}

TEST_F(CleanLineTest, aLineTalkingPastTheBusyLimitIsNotCleanAndAfterAnEarlyEndItMayTalkLonger) {
    // On a clock that moves on 100 ms each time it is read: once when the clean starts, once
    // after each byte discarded. The limit is 3000 ms of talk; 5500 ms once an exchange ended
    // before its end, since the adapter may still be finishing it.
    Serve(4096, Paced(19200));
    RecordingClock clock;
    clock.step = std::chrono::milliseconds(100);
    chipjobs::AdapterLine timed{port, chipjobs::ByteTimeoutMs, 200, clock.Clock()};
    const Bytes frame = {0x5C, 0xA0, 0x00, 0x00, 0x00, 0x10, 0x00}; // 4 KiB: 2.1 s at 19200
    AbandonRead(frame, 1);
    EXPECT_FALSE(timed.Clean());
    EXPECT_EQ(timed.Discarded(), 30u);
    EXPECT_TRUE(timed.Unsettled());
    EXPECT_FALSE(timed.Clean());
    EXPECT_EQ(timed.Discarded(), 55u);
    EXPECT_EQ(sim->Received(), frame) << "no frame goes out on a line that keeps talking";
}

TEST_F(CleanLineTest, onTheRealClockACleanLineWaitsOutItsQuietTime) {
    Serve(256);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(line.Clean());
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200)) << "the fixture's quiet time";
    EXPECT_EQ(line.Discarded(), 0u);
}

// A read that ended on a quiet line lets the next clean line skip its wait, but only while no byte
// has come since: one that has makes it wait out the quiet time again.
TEST_F(CleanLineTest, aByteArrivedSinceAQuietReadMakesTheNextCleanWaitOutItsQuietTime) {
    Serve(256);
    Bytes data;
    ASSERT_EQ(chipjobs::ReadRange(line, chip, 0, 8, data).outcome, protocol::Outcome::Success);
    sim->Inject({0x42});
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(line.Clean());
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200)) << "the fixture's quiet time";
    EXPECT_EQ(line.Discarded(), 1u);
}

TEST_F(CleanLineTest, afterAHangUpAndReopenTheNextJobIsExact) {
    Serve(2048, Paced(19200));
    SetFaults(HangUpAfterSent(100));
    Bytes data;
    EXPECT_EQ(chipjobs::ReadRange(line, chip, 0, 1024, data).outcome, protocol::Outcome::Timeout);
    EXPECT_TRUE(data.empty());
    port.Close();

    // The adapter comes back, here on a new device.
    Serve(2048, Paced(19200));
    const chipjobs::JobResult read = chipjobs::ReadRange(line, chip, 500, 32, data);
    EXPECT_EQ(read.outcome, protocol::Outcome::Success);
    EXPECT_EQ(data, Slice(sim->Image(), 500, 32));
    EXPECT_EQ(sim->Received(), (Bytes{0x5C, 0xA0, 0x00, 0x01, 0xF4, 0x00, 0x20}));
}

TEST_F(CleanLineTest, aWholeSixtyFourKilobyteReadAsTheWindowRunsItIsOneFrameWithCountZero) {
    Serve(65536);
    chipjobs::JobOptions window;
    window.singleLimit = 65536;
    Bytes data;
    EXPECT_EQ(chipjobs::ReadRange(line, chip, 0, 65536, data, {}, window).outcome,
              protocol::Outcome::Success);
    EXPECT_EQ(data, sim->Image());
    EXPECT_EQ(sim->Received(), (Bytes{0x5C, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

} // namespace
