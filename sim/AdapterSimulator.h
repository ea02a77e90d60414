#pragma once
// The programmer adapter as a byte-level state machine: takes the 7-byte command frames and the
// write data, answers as the adapter does, and holds the chip image. No I/O, no time.
// The bytes it takes and answers follow docs/PROTOCOL.md.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct AdapterOptions {
    uint32_t size = 256;    // chip size in bytes
    uint8_t address = 0xA0; // device address the pins are strapped to
    bool silent = false;    // never answers anything
    uint32_t errorAt = 0;   // 1-based reply of each command answered with errorValue; 0 = off
    uint8_t errorValue = 0x00;
    int64_t stopAfter = -1; // a read sends only this many data bytes; -1 = all
    // A read sends this many stray bytes (StrayByte) before its data, as noise on the line would
    // put them there: the client's count ends this many bytes early, the rest follows.
    uint32_t strayBeforeRead = 0;
    // A written byte at this address lands inverted, as a worn cell would hold it; -1 = off.
    int64_t corruptAt = -1;
};

class AdapterSimulator {
public:
    explicit AdapterSimulator(AdapterOptions options = {});

    // Takes one received byte and appends whatever the adapter sends in answer to `out`.
    void Feed(uint8_t byte, std::vector<uint8_t> &out);
    void Feed(const uint8_t *data, size_t count, std::vector<uint8_t> &out);

    const AdapterOptions &Options() const { return FOptions; }
    void SetOptions(const AdapterOptions &options); // keeps the image unless the size changes
    void Restart(); // waits for a frame again, dropping a command under way; the image stays

    std::vector<uint8_t> &Image() { return FImage; }
    const std::vector<uint8_t> &Image() const { return FImage; }

    // Frames the adapter could not take (unknown opcode, range beyond the chip), one text each.
    const std::vector<std::string> &Faults() const { return FFaults; }
    bool Idle() const; // waiting for the first byte of a frame

    // A fresh chip holds this pattern, never all 0xFF, so an erase shows.
    static uint8_t FreshByte(uint32_t address);
    static constexpr uint8_t StrayByte = 0xEE;

private:
    static void FillFresh(std::vector<uint8_t> &image, uint32_t size);

    AdapterOptions FOptions;
    std::vector<uint8_t> FImage;
    std::vector<std::string> FFaults;
    // frame intake and command state
    uint8_t FFrame[7] = {};
    size_t FFrameLength = 0;
    enum class State { Frame, WriteData } FState = State::Frame;
    uint32_t FStart = 0;
    uint32_t FCount = 0;
    uint32_t FDone = 0;
    uint32_t FReplies = 0;
    uint8_t FGroup[32] = {}; // write data waiting for its group's reply
    void TakeFrame(std::vector<uint8_t> &out);
    void TakeWriteData(uint8_t byte, std::vector<uint8_t> &out);
    bool Reply(std::vector<uint8_t> &out); // false when the reply ended the command
    void Refuse(const std::string &fault, bool answers, std::vector<uint8_t> &out);
};
