#include "operations/ChipJobs.h"

#include "operations/DeviceState.h"

#include <algorithm>
#include <stdexcept>

namespace chipjobs {

namespace {

// A frame addresses 16 bits; one count of 65536 is the most it can ask for.
constexpr int64_t kFrameReach = 65536;

void CheckReach(int64_t start, int64_t count) {
    if (start < 0 || count < 0 || start + count > kFrameReach)
        throw std::invalid_argument("range " + std::to_string(start) + "+" + std::to_string(count) +
                                    " lies beyond the frame's reach");
}

protocol::FrameArgs Frame(const Chip &chip, const Piece &piece) {
    protocol::FrameArgs args;
    args.deviceAddress = chip.deviceAddress;
    args.bank = chip.bank;
    args.start = piece.start;
    args.count = piece.count;
    return args;
}

// Runs one exchange per piece, each after a purge, and counts the job's progress across them.
template <typename Exchange>
JobResult RunPieces(const std::vector<Piece> &pieces, TComPort &port, const JobProgress &progress,
                    Exchange exchange) {
    JobResult result;
    uint64_t before = 0;
    protocol::Progress step;
    step.step = [&](uint32_t done) {
        result.done = before + done;
        if (progress)
            progress(result.done);
    };
    for (const Piece &piece : pieces) {
        port.Purge();
        result.outcome = exchange(piece, before, step);
        if (result.outcome != protocol::Outcome::Success)
            return result;
        before += piece.count;
        result.done = before;
    }
    return result;
}

} // namespace

RangeCheck CheckRange(int64_t start, int64_t count, int64_t chipSize) {
    if (count == 0)
        return RangeCheck::EmptyCount;
    if (start < 0 || count < 0 || !FitsChip(start, count, chipSize))
        return RangeCheck::BeyondChip;
    return RangeCheck::Fits;
}

std::vector<Piece> SplitJob(int64_t start, int64_t count, uint32_t pieceSize) {
    std::vector<Piece> pieces;
    const int64_t size = std::max<int64_t>(pieceSize, 1);
    for (int64_t done = 0; done < count; done += size)
        pieces.push_back(Piece{start + done, static_cast<uint32_t>(std::min(size, count - done))});
    return pieces;
}

bool OpenAdapterPort(TComPort &port, const std::string &portName) {
    if (!port.Open(ModeString(portName)))
        return false;
    port.Purge();
    port.SetReadTimeouts(1000);
    return true;
}

JobResult ReadRange(TComPort &port, const Chip &chip, int64_t start, int64_t count,
                    std::vector<uint8_t> &data, const JobProgress &progress, uint32_t pieceSize) {
    CheckReach(start, count);
    data.clear();
    data.reserve(static_cast<size_t>(count));
    const uint32_t size = std::min(pieceSize, protocol::MaxTransfer);
    std::vector<uint8_t> piece;
    const JobResult result =
        RunPieces(SplitJob(start, count, size), port, progress,
                  [&](const Piece &p, uint64_t, const protocol::Progress &step) {
                      const protocol::Outcome outcome =
                          protocol::ReadExchange(port, Frame(chip, p), p.count, piece, step);
                      data.insert(data.end(), piece.begin(), piece.end());
                      return outcome;
                  });
    if (result.outcome != protocol::Outcome::Success)
        data.clear();
    return result;
}

JobResult WriteRange(TComPort &port, const Chip &chip, int64_t start, const uint8_t *data,
                     uint32_t count, const JobProgress &progress, uint32_t pieceSize) {
    CheckReach(start, count);
    // The write frame's count has no 0x0000-means-65536 reading the adapter could rely on.
    const uint32_t size = std::min(pieceSize, protocol::MaxTransfer - 1);
    return RunPieces(SplitJob(start, count, size), port, progress,
                     [&](const Piece &p, uint64_t before, const protocol::Progress &step) {
                         return protocol::WriteExchange(port, Frame(chip, p), data + before,
                                                        p.count, true, step);
                     });
}

JobResult EraseRange(TComPort &port, const Chip &chip, int64_t start, int64_t count,
                     const JobProgress &progress, uint32_t pieceSize) {
    CheckReach(start, count);
    const uint32_t size = std::min(pieceSize, protocol::MaxTransfer);
    return RunPieces(SplitJob(start, count, size), port, progress,
                     [&](const Piece &p, uint64_t, const protocol::Progress &step) {
                         return protocol::EraseExchange(port, Frame(chip, p), p.count, step);
                     });
}

} // namespace chipjobs
