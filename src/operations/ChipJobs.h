#pragma once
// Jobs on a range of the chip for front ends without a window: the same checks and exchanges the
// window's buttons run, split into several exchanges where one frame cannot carry the range
// (a write takes at most 65535 bytes, a read or erase 65536).

#include "protocol/Protocol.h"
#include "uCOMPort.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace chipjobs {

// 32 KiB: a whole 24C512 goes in two exchanges of each kind.
constexpr uint32_t DefaultPieceSize = 32768;

struct Chip {
    int32_t deviceAddress = 0xA0; // Epromadresse
    int32_t bank = 0;             // Banksize; its low byte travels
    int64_t size = 0;             // Speichergroesse
};

enum class RangeCheck { Fits, EmptyCount, BeyondChip };
// The operations' entry checks: a count of 0 is refused, and so is a range past the chip's end
// (a range may end on its last byte).
RangeCheck CheckRange(int64_t start, int64_t count, int64_t chipSize);

struct Piece {
    int64_t start = 0;
    uint32_t count = 0;
};
// [start, start + count) in pieces of at most pieceSize bytes, in address order.
std::vector<Piece> SplitJob(int64_t start, int64_t count, uint32_t pieceSize);

// Bytes of the whole job done so far (for an erase: as the replies arrive).
using JobProgress = std::function<void(uint64_t done)>;

struct JobResult {
    protocol::Outcome outcome = protocol::Outcome::Success;
    // Bytes of the job sent or received (an erase: answered blocks) when it ended.
    uint64_t done = 0;
};

// Opens "COMn" (through the installed port resolver), purges it and sets the read time-outs
// of 2000 ms per byte, as the window's connect does. False when the port cannot be opened.
bool OpenAdapterPort(TComPort &port, const std::string &portName);

// Each piece purges the port and runs one exchange; the first failure ends the job. The range
// must lie within 0 to 65536, the reach of the frame's 16-bit address; anything else throws
// std::invalid_argument, as the caller should have refused it with CheckRange.
JobResult ReadRange(TComPort &port, const Chip &chip, int64_t start, int64_t count,
                    std::vector<uint8_t> &data, const JobProgress &progress = {},
                    uint32_t pieceSize = DefaultPieceSize);
// Sends the data as the loaded-file write does, with its 10 ms pause before the first byte.
JobResult WriteRange(TComPort &port, const Chip &chip, int64_t start, const uint8_t *data,
                     uint32_t count, const JobProgress &progress = {},
                     uint32_t pieceSize = DefaultPieceSize);
JobResult EraseRange(TComPort &port, const Chip &chip, int64_t start, int64_t count,
                     const JobProgress &progress = {}, uint32_t pieceSize = DefaultPieceSize);

} // namespace chipjobs
