#include "AdapterSimulator.h"

#include "Lexical.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint8_t OpWrite = 0xF0;
constexpr uint8_t OpRead = 0x5C;
constexpr uint8_t OpErase = 0x10;
constexpr uint8_t Acknowledge = 0xFF;
constexpr uint8_t Refusal = 0x00;
constexpr uint32_t WriteGroup = 32;
constexpr uint32_t EraseBlock = 128;

std::string Hex(uint32_t value, int digits) {
    return HexText(value, digits);
}

} // namespace

AdapterSimulator::AdapterSimulator(AdapterOptions options) : FOptions(options) {
    FillFresh(FImage, FOptions.size);
}

void AdapterSimulator::FillFresh(std::vector<uint8_t> &image, uint32_t size) {
    // One period built byte by byte, the rest copied: a fresh 64 KiB chip is set up often (every
    // test, every simulator start), so it should cost a few block copies.
    uint8_t period[251];
    for (uint32_t a = 0; a < sizeof period; ++a)
        period[a] = FreshByte(a);
    image.resize(size);
    for (uint32_t a = 0; a < size; a += sizeof period)
        std::memcpy(image.data() + a, period, std::min<size_t>(sizeof period, size - a));
}

uint8_t AdapterSimulator::FreshByte(uint32_t address) {
    // A prime period never lines up with pages or 256-byte rows, so a read from a wrong address
    // shows; the values stay below 0xFF, so an erase shows.
    return static_cast<uint8_t>(address % 251);
}

void AdapterSimulator::SetOptions(const AdapterOptions &options) {
    const bool resized = options.size != FOptions.size;
    FOptions = options;
    if (!resized)
        return;
    FillFresh(FImage, FOptions.size);
    // A command under way may point past the new chip; start over at a frame.
    FState = State::Frame;
    FFrameLength = 0;
}

void AdapterSimulator::Restart() {
    FState = State::Frame;
    FFrameLength = 0;
}

bool AdapterSimulator::Idle() const {
    return FState == State::Frame && FFrameLength == 0;
}

void AdapterSimulator::Feed(const uint8_t *data, size_t count, std::vector<uint8_t> &out) {
    for (size_t i = 0; i < count; ++i)
        Feed(data[i], out);
}

void AdapterSimulator::Feed(uint8_t byte, std::vector<uint8_t> &out) {
    if (FState == State::WriteData) {
        TakeWriteData(byte, out);
        return;
    }
    if (FFrameLength == 0 && byte != OpWrite && byte != OpRead && byte != OpErase) {
        // Resynchronise by dropping only this byte: the next one may be the opcode of a good
        // frame, e.g. after stray bytes a client left behind.
        FFaults.push_back("unknown opcode " + Hex(byte, 2) + " dropped");
        return;
    }
    FFrame[FFrameLength++] = byte;
    if (FFrameLength == sizeof FFrame) {
        FFrameLength = 0;
        TakeFrame(out);
    }
}

void AdapterSimulator::TakeFrame(std::vector<uint8_t> &out) {
    const uint8_t opcode = FFrame[0];
    const bool answers = opcode != OpRead; // a read has no reply byte, so it refuses by silence
    FStart = (uint32_t{FFrame[3]} << 8) | FFrame[4];
    FCount = (uint32_t{FFrame[5]} << 8) | FFrame[6];
    if (FCount == 0)
        FCount = 0x10000; // the only way a frame can ask for a whole 64 KiB chip
    FDone = 0;
    FReplies = 0;

    // No chip answers at another address: the adapter reports the missing acknowledge. The
    // bank value is not needed to address a chip of at most 64 KiB and is ignored.
    if (FFrame[1] != FOptions.address) {
        if (answers && !FOptions.silent)
            out.push_back(Refusal);
        return;
    }
    if (uint64_t{FStart} + FCount > FImage.size()) {
        Refuse("frame " + Hex(opcode, 2) + " asks for " + std::to_string(FCount) + " bytes from " +
                   Hex(FStart, 4) + " on a chip of " + std::to_string(FImage.size()) + " bytes",
               answers, out);
        return;
    }
    if (FOptions.silent)
        return;

    if (opcode == OpWrite) {
        if (Reply(out))
            FState = State::WriteData;
    } else if (opcode == OpRead) {
        uint32_t sent = FCount;
        if (FOptions.stopAfter >= 0)
            sent = static_cast<uint32_t>(std::min<int64_t>(FOptions.stopAfter, FCount));
        out.insert(out.end(), FOptions.strayBeforeRead, StrayByte);
        const auto from = FImage.begin() + FStart;
        out.insert(out.end(), from, from + sent);
    } else {
        // Block by block: a block whose reply is an error stays as it was, the ones before it
        // are erased, as on a chip.
        for (uint32_t done = 0; done < FCount; done += EraseBlock) {
            const uint32_t length = std::min(EraseBlock, FCount - done);
            if (!Reply(out))
                return;
            const auto from = FImage.begin() + FStart + done;
            std::fill(from, from + length, uint8_t{0xFF});
        }
    }
}

void AdapterSimulator::TakeWriteData(uint8_t byte, std::vector<uint8_t> &out) {
    FGroup[FDone % WriteGroup] = byte;
    ++FDone;
    if (FDone % WriteGroup != 0 && FDone != FCount)
        return;
    if (FDone == FCount)
        FState = State::Frame;
    const uint32_t length = (FDone - 1) % WriteGroup + 1;
    if (!Reply(out)) {
        FState = State::Frame;
        return;
    }
    // A group lands on the chip only when acknowledged, as a page write that failed would not.
    const uint32_t first = FStart + (FDone - length);
    std::copy(FGroup, FGroup + length, FImage.begin() + first);
    if (FOptions.corruptAt >= first && FOptions.corruptAt < int64_t{first} + length)
        FImage[static_cast<size_t>(FOptions.corruptAt)] ^= 0xFF;
}

bool AdapterSimulator::Reply(std::vector<uint8_t> &out) {
    ++FReplies;
    if (FOptions.errorAt == 0 || FReplies != FOptions.errorAt) {
        out.push_back(Acknowledge);
        return true;
    }
    out.push_back(FOptions.errorValue);
    // An "error" of 0xFF reads as an acknowledge, so the client goes on and so must we.
    return FOptions.errorValue == Acknowledge;
}

void AdapterSimulator::Refuse(const std::string &fault, bool answers, std::vector<uint8_t> &out) {
    FFaults.push_back(fault);
    if (answers && !FOptions.silent)
        out.push_back(Refusal);
}
