#pragma once
// The work on a chip as both front ends run it: the range checks, a clean line before every
// frame, and the split of a job into exchanges where one frame cannot carry it. The window and
// velmora-cli differ only in how they show progress and outcome.

#include "PortJournal.h"
#include "Protocol.h"
#include "uCOMPort.h"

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
// How long the adapter may take for each awaited byte.
constexpr int32_t ByteTimeoutMs = 2000;
// The line to the adapter: 19200 baud, no parity, 8 data bits, 1 stop bit.
constexpr const char *LineSettings = "19200,N,8,1";
constexpr int32_t LineBaud = 19200;

// Lets the port wait `ms` for each awaited byte, in whole 2 ms steps rounded up. The one place
// that knows the serial layer's time-out units.
void SetByteTimeout(TComPort &port, int32_t ms);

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

// What Open() found in the port's journal about the exchange before this process.
enum class JournalFinding {
    None,        // no record: the last exchange on this port ended with the adapter idle
    Settled,     // a cut-off read or erase, or a write whose data were all sent: the line was
                 // silent for the settle time, the record is gone
    Restarted,   // a write cut off in its data on an adapter since switched off and on: gone
    CutOffWrite, // a write cut off in its data: the adapter would take any frame as data
    LineBusy,    // the line kept talking longer than the cut-off exchange could: record kept
};

struct JournalCheck {
    JournalFinding finding = JournalFinding::None;
    JournalRecord record; // the record found, for all but None
};

// The line to the adapter between two exchanges. The port's own purge clears only what has
// arrived; an adapter still streaming an interrupted read, or answering late, would have its
// bytes taken as the next command's data or replies. Clean() waits for the line to fall quiet.
class AdapterLine {
public:
    // byteTimeoutMs: how long an exchange waits for each byte. quietMs: how long the line must be
    // silent; tests whose simulated adapter may stall on a busy machine ask for longer. clock:
    // the exchanges' pauses and the limit of a clean line are kept on it.
    explicit AdapterLine(TComPort &port, int32_t byteTimeoutMs = ByteTimeoutMs,
                         int32_t quietMs = QuietMs,
                         const protocol::LineClock &clock = protocol::RealClock());

    TComPort &Port() const { return FPort; }
    const protocol::LineClock &Clock() const { return FClock; }
    // Keep the journal of each port's exchange under way in this folder (made 0700 when
    // missing), from the next Open() on. Without a folder no journal is kept.
    void KeepJournalIn(const std::string &folder) { FJournalFolder = folder; }
    // Opens the device path with the adapter's line settings, purges it and sets the per-byte
    // time-out. False when the device cannot be opened. The front end finds the path of a port
    // name ("COM1"). Call CheckJournal() next.
    bool Open(const std::string &devicePath);
    // Purges and closes the port.
    void Close();

    // What the port's journal tells right after Open(), before any frame: see JournalFinding.
    // The port is held exclusively by then, so a record found is one of an exchange cut off,
    // whatever process its pid names now. adapterRestarted: the user has switched the adapter
    // off and on since, so a cut-off write no longer holds it.
    JournalCheck CheckJournal(bool adapterRestarted = false);
    PortJournal &Journal() { return FJournal; }

    // Purges, then discards whatever arrives until the line has been quiet for quietMs (after an
    // exchange that ended early: for longer than the adapter may be late). False when it does
    // not fall quiet within its bound; the time-out is as before either way. A quiet line ends
    // the journal's record of an exchange that ended early, unless it is a write whose data were
    // not all sent: a quiet adapter may still be waiting for them.
    bool Clean();
    // After the last data byte of a read: true when no byte comes within quietMs. A byte that
    // does come means something besides the chip was talking. A quiet line is proven idle, so
    // the next Clean() need not wait for the quiet again.
    bool StaysQuiet();
    // Waits for the quiet time once, so the first Clean() after connecting need not: for a front
    // end that holds the port between commands. False when the line does not fall quiet.
    bool ProveQuiet();
    // An exchange ended before the adapter finished: a late byte may still come.
    void ExchangeEndedEarly();
    bool Unsettled() const { return FUnsettled; }
    uint64_t Discarded() const { return FDiscarded; } // by the last Clean()

    // 40 byte times at the adapter's 19200 baud (0.52 ms a byte) rounded up to whole 2 ms steps.
    static constexpr int32_t QuietMs = 22;
    // A line that keeps talking longer than this is babbling, or still streaming a long read.
    static constexpr int32_t BusyLimitMs = 3000;
    // After an early end: longer than the 2000 ms an adapter's byte may take, with a margin.
    static constexpr int32_t SettleQuietMs = 2500;
    // The shortest wait the serial layer's time-out units allow: a look for a byte already there.
    static constexpr int32_t GlanceMs = 2;

    // How long a cut-off exchange may still keep the line busy: the bytes left of a read at the
    // line's speed, 2000 ms for each block left of an erase, the last reply of a write whose
    // data were all sent; never less than the plain busy limit. Then the settle on top.
    static int64_t CutOffBoundMs(const JournalRecord &record);

private:
    TComPort &FPort;
    int32_t FByteTimeoutMs;
    int32_t FQuietMs;
    protocol::LineClock FClock;
    bool FUnsettled = false;
    uint64_t FDiscarded = 0;
    std::string FJournalFolder;
    PortJournal FJournal;

    // Discards what arrives until the line has been silent for quietMs; false when it still
    // talks after limitMs.
    bool Quieten(int32_t quietMs, int64_t limitMs);
    bool FQuietProven = false; // by StaysQuiet() or ProveQuiet(), with no exchange since
};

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
