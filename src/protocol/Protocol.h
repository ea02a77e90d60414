#pragma once
// The adapter's command frame and the write, read and erase exchanges over the serial port.
// An exchange starts with the frame; the caller purges the port beforehand, at the moment its
// operation requires. Nothing here knows widgets: progress goes to the caller's hooks.
// The bytes sent and awaited follow docs/PROTOCOL.md.

#include "uCOMPort.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace protocol {

constexpr uint8_t OpWrite = 0xF0;
constexpr uint8_t OpRead = 0x5C;
constexpr uint8_t OpErase = 0x10;
constexpr int32_t Acknowledge = 0xFF;
constexpr uint32_t WriteGroupSize = 32;
constexpr uint32_t EraseBlockSize = 128;
constexpr int PauseMs = 10;

struct FrameArgs {
    int32_t deviceAddress = 0xA0;
    int32_t bank = 0;  // only its low byte travels
    int64_t start = 0; // 16 bits travel, big-endian
    int64_t count = 0; // 16 bits travel, big-endian
};

using Frame = std::array<uint8_t, 7>;
Frame MakeFrame(uint8_t opcode, const FrameArgs &args);

// LineBusy: the line did not fall quiet before the frame, so none was sent. Stopped: the user
// asked a job to stop; it ended after the exchange under way, leaving the adapter idle.
// ExtraBytes: a read's count arrived, but the line went on talking: the stream was not the chip's
// alone, and its data may be shifted. NotRecorded: the port's journal could not store the record of
// a write or an erase, so its frame was not sent.
enum class Outcome { Success, AdapterError, Timeout, LineBusy, Stopped, ExtraBytes, NotRecorded };

// The one progress report of every transfer, in the window and on the command line.
struct Progress {
    std::function<void()> begin; // the data phase starts: progress is 0
    // Bytes after each data byte, or each erase reply. A write reports a group's bytes once the
    // pause after it has passed: the pause must start as soon as the group is handed over.
    std::function<void(uint64_t done)> step;
    // A write's data bytes handed to the port, right after each group goes out and before its
    // pause: what the journal must count as sent.
    std::function<void(uint64_t sent)> handedOver;
    // An acknowledge came: the bytes of the write groups or erase blocks the adapter has finished.
    std::function<void(uint64_t confirmed)> confirmed;
};

// The time the line is kept on: the pauses the exchanges make, and the clock a clean line
// measures its limits on. Real by default; a test gives one that records what was asked of it,
// so the rules about time are checked without waiting for it.
struct LineClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};
const LineClock &RealClock();

// Frame, go-ahead reply, then the data with one reply after every 32nd byte and the last, each
// reply taken 10 ms after the byte before it. pauseBeforeData adds the 10 ms pause the
// loaded-file write makes before its first byte. Each group goes to the port in one hand-over and
// its pause starts at once, so the pause passes while the group crosses the line; work for the
// group's progress waits until the pause is over.
Outcome WriteExchange(TComPort &port, const FrameArgs &args, const uint8_t *data, uint32_t count,
                      bool pauseBeforeData, const Progress &progress = {},
                      const LineClock &clock = RealClock());

// Frame, then exactly count data bytes. On failure `data` holds nothing.
Outcome ReadExchange(TComPort &port, const FrameArgs &args, uint32_t count,
                     std::vector<uint8_t> &data, const Progress &progress = {});

// Frame, then one reply per full 128-byte block and one for a shorter tail. Progress is shown
// before a reply is judged, so a failing block already counts as done.
Outcome EraseExchange(TComPort &port, const FrameArgs &args, uint32_t count,
                      const Progress &progress = {});

} // namespace protocol
