// The three exchanges through the real serial layer against the adapter simulator on a
// pseudo-terminal. Wire constants are written out here on purpose.

#include "AdapterHarness.h"
#include "ChipJobs.h"
#include "Protocol.h"
#include "RecordingClock.h"

#include <gtest/gtest.h>

#include <chrono>

using protocol::Outcome;
using Bytes = std::vector<uint8_t>;
using Pause = RecordingClock::Pause;
using std::chrono::milliseconds;

namespace {

// Runs each exchange on a port that is really open to the simulator. A test calls the protocol
// function, then compares its outcome with what the simulator logged as received and sent and with
// the chip image it holds.
class ExchangeTest : public ::testing::Test, protected AdapterHarness {
protected:
    void SetUp() override { Serve(PtyOptions{}); }

    void Serve(PtyOptions faults, uint32_t chipSize = 8192) {
        // The port is closed before its simulator is replaced, then opened again on the new device
        // path. Tests that need another chip size call this a second time.
        port.Close();
        StartSimulator(chipSize, 0xA0, faults);
        ASSERT_TRUE(line.Open(DevicePath()));
    }

    // These fields fill the seven bytes of a frame: the command, the device address, the bank,
    // then start and count with the high byte first. The address is the one the simulator is
    // started with.
    static protocol::FrameArgs Args(int64_t start, int64_t count, int32_t bank = 8) {
        protocol::FrameArgs a;
        a.deviceAddress = 0xA0;
        a.bank = bank;
        a.start = start;
        a.count = count;
        return a;
    }

    static Bytes Cat(Bytes a, const Bytes &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    static Bytes Pattern(size_t n) {
        Bytes b(n);
        // The bytes run 3, 10, 17 and so on. As 7 is odd, no value repeats within 256 bytes, so
        // data shifted by a few places doesn't compare equal.
        for (size_t i = 0; i < n; ++i)
            b[i] = static_cast<uint8_t>(i * 7 + 3);
        return b;
    }

    // Has to stand before the line, which is built on it.
    TComPort port;
    chipjobs::AdapterLine line{port, 200}; // 200 ms per byte keeps the failure cases quick
};

TEST_F(ExchangeTest, stringWriteOfThreeBytesMatchesTheWorkedExample) {
    const Bytes data = {0x41, 0x42, 0x43};
    EXPECT_EQ(protocol::WriteExchange(port, Args(16, 3), data.data(), 3, false), Outcome::Success);
    EXPECT_EQ(Received(), (Bytes{0xF0, 0xA0, 0x08, 0x00, 0x10, 0x00, 0x03, 0x41, 0x42, 0x43}));
    // One reply accepts the frame, the other confirms the three data bytes.
    EXPECT_EQ(sim->Sent(), (Bytes{0xFF, 0xFF}));
    const Bytes image = sim->Image();
    EXPECT_EQ(Bytes(image.begin() + 16, image.begin() + 19), data);
}

TEST_F(ExchangeTest, readOfThreeHundredBytesMatchesTheWorkedExample) {
    Bytes image = sim->Image();
    image[4660] = 0xFF; // data 0xFF is data, never an acknowledge
    image[4661] = 0x00;
    sim->SetImage(image);
    Bytes data;
    EXPECT_EQ(protocol::ReadExchange(port, Args(4660, 300), 300, data), Outcome::Success);
    // 4660 is 0x1234 and 300 is 0x012C, which gives the last four bytes.
    EXPECT_EQ(Received(), (Bytes{0x5C, 0xA0, 0x08, 0x12, 0x34, 0x01, 0x2C}));
    EXPECT_EQ(data, Bytes(image.begin() + 4660, image.begin() + 4960));
}

TEST_F(ExchangeTest, eraseOfThreeHundredBytesTakesThreeReplies) {
    std::vector<uint32_t> steps;
    protocol::Progress progress;
    progress.step = [&](uint32_t done) { steps.push_back(done); };
    EXPECT_EQ(protocol::EraseExchange(port, Args(0, 300), 300, progress), Outcome::Success);
    EXPECT_EQ(Received(), (Bytes{0x10, 0xA0, 0x08, 0x00, 0x00, 0x01, 0x2C}));
    // 300 bytes make blocks of 128, 128 and 44, each with one reply. Unlike a write, an erase has
    // no separate reply to the frame.
    EXPECT_EQ(sim->Sent(), (Bytes{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(steps, (std::vector<uint32_t>{128, 256, 300}));
    const Bytes image = sim->Image();
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 300), Bytes(300, 0xFF));
    // The first byte after the range must keep its old value, which is why the simulated chip may
    // not start out as FF here.
    EXPECT_NE(image[300], 0xFF);
}

TEST_F(ExchangeTest, writesPayOneReplyPerGroupOfThirtyTwoAndTheLastByte) {
    struct Case {
        uint32_t count;
        std::vector<size_t> replyAfter; // data bytes sent when each group reply was read
    };
    // 32 bytes fill one group exactly and get no second reply for an empty rest. 33 start a new
    // group that is confirmed after its only byte.
    const Case cases[] = {{1, {1}}, {32, {32}}, {33, {32, 33}}, {70, {32, 64, 70}}};
    for (const Case &c : cases) {
        sim->ClearLog();
        const Bytes data = Pattern(c.count);
        EXPECT_EQ(protocol::WriteExchange(port, Args(100, c.count), data.data(), c.count, false),
                  Outcome::Success);
        const std::vector<LogEntry> log = sim->Log();
        // Each group reply follows the last byte of its group, before the next byte comes in.
        std::vector<size_t> replyAfter;
        size_t received = 0;
        bool frameReplySeen = false;
        for (const LogEntry &e : log) {
            if (e.received)
                ++received;
            else if (!frameReplySeen)
                frameReplySeen = true;
            else
                replyAfter.push_back(received - 7);
        }
        EXPECT_EQ(replyAfter, c.replyAfter) << c.count << " bytes";
        const Bytes image = sim->Image();
        EXPECT_EQ(Bytes(image.begin() + 100, image.begin() + 100 + c.count), data);
    }
}

TEST_F(ExchangeTest, groupRepliesAndTheLoadedFileWriteWaitTenMillisecondsBeforeTheirBytes) {
    RecordingClock clock(sim.get());
    const Bytes data = Pattern(40);
    // The flag set to true adds the first pause, the one at 7 bytes. The pauses before the group
    // replies are there without it too, as the next test shows.
    EXPECT_EQ(protocol::WriteExchange(port, Args(0, 40), data.data(), 40, true, {}, clock.Clock()),
              Outcome::Success);
    // Between the frame's go-ahead and the first data byte; before the reply after byte 32 and
    // the one after byte 40.
    EXPECT_EQ(clock.pauses,
              (std::vector<Pause>{
                  {milliseconds(10), 7}, {milliseconds(10), 7 + 32}, {milliseconds(10), 7 + 40}}));
    EXPECT_EQ(Received().size(), 7u + 40);
}

TEST_F(ExchangeTest, aLastShortGroupWaitsTenMillisecondsBeforeItsReplyIsTaken) {
    struct Case {
        uint32_t count;
        std::vector<size_t> pausesAfter; // bytes on the line when each pause begins
    };
    // Counts include the frame: one data byte gives 7 + 1 = 8, and 70 bytes give 7 + 32 = 39, 7 +
    // 64 = 71 and 7 + 70 = 77.
    const Case cases[] = {{1, {8}}, {33, {39, 40}}, {70, {39, 71, 77}}};
    for (const Case &c : cases) {
        sim->ClearLog();
        RecordingClock clock(sim.get());
        const Bytes data = Pattern(c.count);
        std::vector<Pause> expected;
        for (size_t after : c.pausesAfter)
            expected.push_back({milliseconds(10), after});
        ASSERT_EQ(protocol::WriteExchange(port, Args(200, c.count), data.data(), c.count, false, {},
                                          clock.Clock()),
                  Outcome::Success);
        EXPECT_EQ(clock.pauses, expected) << c.count << " bytes";
    }
}

TEST_F(ExchangeTest, erasePaysOneReplyPerBlockPlusShortTail) {
    struct Case {
        uint32_t count;
        std::vector<uint32_t> steps;
    };
    // The steps add up the bytes, so 129 gives 128 and then 129. The start of 1000 is no multiple
    // of 128: blocks are counted from the start of the range.
    const Case cases[] = {
        {100, {100}}, {128, {128}}, {129, {128, 129}}, {256, {128, 256}}, {300, {128, 256, 300}}};
    for (const Case &c : cases) {
        sim->ClearLog();
        std::vector<uint32_t> steps;
        protocol::Progress progress;
        progress.step = [&](uint32_t done) { steps.push_back(done); };
        EXPECT_EQ(protocol::EraseExchange(port, Args(1000, c.count), c.count, progress),
                  Outcome::Success);
        EXPECT_EQ(steps, c.steps) << c.count << " bytes";
        EXPECT_EQ(sim->Sent().size(), c.steps.size()) << c.count << " bytes";
    }
}

TEST_F(ExchangeTest, failuresStopTheExchangeAndSendNothingAfterwards) {
    struct Case {
        const char *name;
        PtyOptions faults;
        char op; // 'w' write of 100, 'r' read of 16, 'e' erase of 300
        Outcome expected;
        size_t receivedBytes;  // all the simulator got: frame plus data
        uint32_t lastProgress; // where the progress stands afterwards
    };
    // ErrorAt counts replies. In a write the first answers the frame, so the third answers the
    // second group: 7 + 64 bytes are out and the progress stands at 64. An erase reports a block
    // before its reply is taken, so a silent adapter still leaves 128, and an error on the third
    // reply leaves 300.
    const Case cases[] = {
        {"silent write", Silent(), 'w', Outcome::Timeout, 7, 0},
        {"write frame answered 00", ErrorAt(1), 'w', Outcome::AdapterError, 7, 0},
        {"write frame answered FE", ErrorAt(1, 0xFE), 'w', Outcome::AdapterError, 7, 0},
        {"second group answered FE", ErrorAt(3, 0xFE), 'w', Outcome::AdapterError, 7 + 64, 64},
        {"silent read", Silent(), 'r', Outcome::Timeout, 7, 0},
        {"read stops after 10", StopAfter(10), 'r', Outcome::Timeout, 7, 10},
        {"silent erase", Silent(), 'e', Outcome::Timeout, 7, 128},
        {"first block answered 00", ErrorAt(1), 'e', Outcome::AdapterError, 7, 128},
        {"short tail answered 00", ErrorAt(3), 'e', Outcome::AdapterError, 7, 300},
    };
    for (const Case &c : cases) {
        SetFaults(c.faults);
        sim->ClearLog();
        uint32_t last = 0;
        protocol::Progress progress;
        progress.step = [&](uint32_t done) { last = done; };
        Outcome outcome;
        Bytes data;
        if (c.op == 'w') {
            const Bytes bytes = Pattern(100);
            outcome =
                protocol::WriteExchange(port, Args(0, 100), bytes.data(), 100, false, progress);
        } else if (c.op == 'r') {
            outcome = protocol::ReadExchange(port, Args(0, 16), 16, data, progress);
            // Bytes that came in before the failure are not handed over, even in the case where
            // ten of sixteen arrived and the progress says 10.
            EXPECT_TRUE(data.empty()) << c.name;
        } else {
            outcome = protocol::EraseExchange(port, Args(0, 300), 300, progress);
        }
        EXPECT_EQ(outcome, c.expected) << c.name;
        EXPECT_EQ(Received().size(), c.receivedBytes) << c.name;
        EXPECT_EQ(last, c.lastProgress) << c.name;
    }
    // The port is still open and the next exchange succeeds.
    SetFaults(PtyOptions{});
    // Shows that a failed exchange leaves nothing behind that would spoil the next one.
    const Bytes data = Pattern(5);
    EXPECT_EQ(protocol::WriteExchange(port, Args(0, 5), data.data(), 5, false), Outcome::Success);
}

TEST_F(ExchangeTest, aLateReplyIsDroppedByTheNextPurge) {
    SetFaults(ReplyDelay(400)); // longer than the 200 ms the port waits
    Bytes data;
    EXPECT_EQ(protocol::EraseExchange(port, Args(0, 128), 128), Outcome::Timeout);
    SetFaults(PtyOptions{});
    // The late FF arrives: the frame's 7 bytes in, one byte out.
    ASSERT_TRUE(sim->WaitForLog(7, 1, std::chrono::seconds(10)));
    port.Purge();
    // Makes the true reply an error, so a stale FF and the real answer lead to different outcomes.
    SetFaults(ErrorAt(1));
    // Had the stale FF survived, it would have been taken as this frame's go-ahead.
    const Bytes bytes = Pattern(3);
    EXPECT_EQ(protocol::WriteExchange(port, Args(0, 3), bytes.data(), 3, false),
              Outcome::AdapterError);
}

TEST_F(ExchangeTest, aWholeSixtyFourKilobyteChipReadsWithACountFieldOfZero) {
    // The fixture's usual chip has 8192 bytes, too few for this read.
    Serve(PtyOptions{}, 65536);
    Bytes data;
    EXPECT_EQ(protocol::ReadExchange(port, Args(0, 65536), 65536, data), Outcome::Success);
    // 65536 is 0x10000, and its low 16 bits, all that the count field holds, are zero. The full
    // length reaches ReadExchange as a separate argument, so it still knows how many bytes to wait
    // for.
    EXPECT_EQ(Received(), (Bytes{0x5C, 0xA0, 0x08, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(data, sim->Image());
}

} // namespace
