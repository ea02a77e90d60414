/*
 * Runs the write, read and erase exchanges with the adapter over a TComPort that the caller has
 * opened and purged. Each exchange sends a seven-byte frame and then follows its own pattern: a
 * write waits for a go-ahead and then one reply per group, a read takes raw data bytes, an erase
 * collects one reply per block. The first missing or wrong reply ends the exchange, and its
 * Outcome goes back to the caller. Progress hooks are called in step with the line, and an unset
 * hook is skipped.
 */
#include "Protocol.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace protocol {

namespace {

Outcome Judge(int32_t reply) {
    // ReadByte gives -1 when no byte came and 0 to 255 otherwise, so the acknowledge 0xFF arrives
    // as 255 and cannot be mistaken for a time-out.
    if (reply < 0)
        return Outcome::Timeout;
    return reply == Acknowledge ? Outcome::Success : Outcome::AdapterError;
}

void SendFrame(TComPort &port, uint8_t opcode, const FrameArgs &args) {
    const Frame frame = MakeFrame(opcode, args);
    port.WriteBytes(frame.data(), static_cast<uint32_t>(frame.size()));
}

void Begin(const Progress &progress) {
    if (progress.begin)
        progress.begin();
}

void Step(const Progress &progress, uint32_t done) {
    if (progress.step)
        progress.step(done);
}

void HandedOver(const Progress &progress, uint32_t sent) {
    if (progress.handedOver)
        progress.handedOver(sent);
}

void Confirm(const Progress &progress, uint32_t confirmed) {
    if (progress.confirmed)
        progress.confirmed(confirmed);
}

} // namespace

const LineClock &RealClock() {
    // Built once on first use and kept until the program ends, so the reference used as a default
    // argument stays valid. The steady clock does not jump when the system time is set.
    static const LineClock clock{
        [] { return std::chrono::steady_clock::now(); },
        [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
    return clock;
}

Frame MakeFrame(uint8_t opcode, const FrameArgs &args) {
    // The high byte goes first: a start of 0x1234 travels as 0x12, 0x34.
    return Frame{opcode,
                 static_cast<uint8_t>(args.deviceAddress & 0xFF),
                 static_cast<uint8_t>(args.bank & 0xFF),
                 static_cast<uint8_t>((args.start >> 8) & 0xFF),
                 static_cast<uint8_t>(args.start & 0xFF),
                 static_cast<uint8_t>((args.count >> 8) & 0xFF),
                 static_cast<uint8_t>(args.count & 0xFF)};
}

Outcome WriteExchange(TComPort &port, const FrameArgs &args, const uint8_t *data, uint32_t count,
                      bool pauseBeforeData, const Progress &progress, const LineClock &clock) {
    const std::chrono::milliseconds pause(PauseMs);
    SendFrame(port, OpWrite, args);
    // The go-ahead must arrive before any data is sent; a refusal returns before the begin hook
    // runs.
    Outcome outcome = Judge(port.ReadByte());
    if (outcome != Outcome::Success)
        return outcome;
    Begin(progress);
    if (pauseBeforeData)
        clock.sleep(pause);
    // A count of 70 goes out as groups of 32, 32 and 6, each waiting for its own reply. A count of
    // 0 sends no data and succeeds on the go-ahead alone.
    for (uint32_t done = 0; done < count;) {
        // The system may pass written bytes on to the line only once this thread waits (a
        // pseudo-terminal does), so a system call a byte, or progress between the bytes, would
        // hold the group back and delay its reply.
        const uint32_t group = std::min(WriteGroupSize, count - done);
        port.WriteBytes(data + done, group);
        HandedOver(progress, done + group);
        clock.sleep(pause);
        for (uint32_t i = 1; i <= group; ++i)
            Step(progress, done + i);
        // Advanced before the reply is judged, so Confirm reports a total that includes this
        // group.
        done += group;
        outcome = Judge(port.ReadByte());
        if (outcome != Outcome::Success)
            return outcome;
        Confirm(progress, done);
    }
    return Outcome::Success;
}

Outcome ReadExchange(TComPort &port, const FrameArgs &args, uint32_t count,
                     std::vector<uint8_t> &data, const Progress &progress) {
    data.clear();
    data.reserve(count);
    SendFrame(port, OpRead, args);
    Begin(progress);
    for (uint32_t k = 0; k < count; ++k) {
        const int32_t value = port.ReadByte();
        // Only a negative value is a failure here: data bytes carry no acknowledge, and 0xFF is
        // ordinary data.
        if (value < 0) {
            data.clear();
            return Outcome::Timeout;
        }
        data.push_back(static_cast<uint8_t>(value));
        Step(progress, k + 1);
    }
    return Outcome::Success;
}

Outcome EraseExchange(TComPort &port, const FrameArgs &args, uint32_t count,
                      const Progress &progress) {
    SendFrame(port, OpErase, args);
    Begin(progress);
    // A count of 300 makes two full blocks and a tail of 44, so three replies are awaited and
    // progress reads 128, 256, 300.
    const uint32_t blocks = count / EraseBlockSize;
    for (uint32_t b = 0; b < blocks; ++b) {
        const int32_t reply = port.ReadByte();
        Step(progress, (b + 1) * EraseBlockSize);
        const Outcome outcome = Judge(reply);
        if (outcome != Outcome::Success)
            return outcome;
        Confirm(progress, (b + 1) * EraseBlockSize);
    }
    // An exact multiple has no tail, so waiting for another reply would end in a time-out.
    if (count % EraseBlockSize == 0)
        return Outcome::Success;
    const int32_t reply = port.ReadByte();
    Step(progress, count);
    const Outcome outcome = Judge(reply);
    if (outcome == Outcome::Success)
        Confirm(progress, count);
    return outcome;
}

} // namespace protocol
