#pragma once
// The work on a chip as both front ends run it: the range checks, and the split of a job into
// exchanges where one frame cannot carry it, each on a clean line (AdapterLine.h). The window and
// velmora-cli differ only in how they show progress and outcome.

#include "AdapterLine.h" // and the journal's record and policy, which the jobs keep
#include "Protocol.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace chipjobs {

// The frame's 16-bit address reaches 65536 bytes; its count field of 0x0000 stands for 65536 in
// a read or an erase, never in a write.
constexpr int64_t FrameReach = 65536;
constexpr uint32_t MaxWriteCount = 65535;
// 32 KiB: a whole 24C512 goes in two exchanges of each kind.
constexpr uint32_t DefaultPieceSize = 32768;

struct Chip {
    int32_t deviceAddress = 0xA0; // Epromadresse
    int32_t bank = 0;             // Banksize; its low byte travels
    int64_t size = 0;             // Speichergroesse
};

enum class RangeCheck { Fits, EmptyCount, BeyondChip, BeyondFrame };
// The operations' entry checks, in the order the window reports them: a count of 0, a range past
// the chip's end (a range may end on its last byte), then a start or end address the frame cannot
// carry (possible only with a catalogue entry above 64 KiB).
RangeCheck CheckRange(int64_t start, int64_t count, int64_t chipSize);
// Only the frame's reach: the jobs' own guard against a range no caller should have let through.
bool WithinFrameReach(int64_t start, int64_t count);

struct Piece {
    int64_t start = 0;
    uint32_t count = 0;
};
// [start, start + count) as one piece when count <= singleLimit, else in pieces of pieceSize
// bytes, in address order.
std::vector<Piece> SplitJob(int64_t start, int64_t count, uint32_t singleLimit,
                            uint32_t pieceSize = DefaultPieceSize);

struct JobResult {
    protocol::Outcome outcome = protocol::Outcome::Success;
    // Bytes of the job the adapter confirmed when it ended: read, or acknowledged (a write: whole
    // groups; an erase: answered blocks). A piece followed by extra bytes confirms none of its own.
    uint64_t done = 0;
    // Bytes sent (a write) when it ended, acknowledged or not.
    uint64_t sent = 0;
    // A Timeout where the line went away (hung up, unplugged) rather than fell silent.
    bool lineGone = false;
    // NotRecorded: the journal's folder and the system's reason the record was not stored.
    std::string journalFolder, journalProblem;
};

struct JobOptions {
    uint32_t singleLimit = DefaultPieceSize; // a job up to this size goes in one exchange
    uint32_t pieceSize = DefaultPieceSize;   // larger ones in pieces of this size
    bool pauseBeforeData = true;             // the loaded-file write's 10 ms before its data
    // Asked before each piece: true ends the job there (Stopped). An exchange under way always
    // runs to its end, so the adapter is never left streaming or waiting for data.
    std::function<bool()> stopRequested;
};

// Each piece starts on a clean line and runs one exchange; the first failure ends the job. A
// write or an erase whose record the port's journal cannot store is not sent (NotRecorded): cut
// off, it would leave the next command unaware; a read goes on, as a cut-off read only costs the
// next command its wait.
// The range must lie within the frame's reach; anything else throws std::invalid_argument, as the
// caller should have refused it with CheckRange. Progress counts across the pieces: begin once,
// when the first data phase starts.
JobResult ReadRange(AdapterLine &line, const Chip &chip, int64_t start, int64_t count,
                    std::vector<uint8_t> &data, const protocol::Progress &progress = {},
                    const JobOptions &options = {});
JobResult WriteRange(AdapterLine &line, const Chip &chip, int64_t start, const uint8_t *data,
                     uint32_t count, const protocol::Progress &progress = {},
                     const JobOptions &options = {});
JobResult EraseRange(AdapterLine &line, const Chip &chip, int64_t start, int64_t count,
                     const protocol::Progress &progress = {}, const JobOptions &options = {});

} // namespace chipjobs
