#include "ChipJobs.h"

#include "ChipRules.h"
#include "Files.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace chipjobs {

namespace {

void CheckReach(int64_t start, int64_t count) {
    if (start < 0 || count < 0 || !WithinFrameReach(start, count))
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

// Of `shown` bytes, those the adapter confirmed when the exchange failed. A read's bytes are
// confirmed as they arrive (unit 0); a write or erase shows a group's or block's end before its
// reply is judged, so the failing unit is not confirmed.
uint64_t Confirmed(uint64_t shown, uint32_t unit) {
    if (unit == 0)
        return shown;
    return shown == 0 ? 0 : (shown - 1) / unit * unit;
}

// A read's journal follows its bytes in steps of this size: a file write per byte would cost
// more than the byte, and a cut-off read's bound only grows by the bytes not yet recorded.
constexpr uint64_t JournalReadStep = 4096;

// Runs one exchange per piece, each on a clean line, and counts the job's progress across them.
// Each exchange is in the port's journal from before its frame until the adapter is idle.
template <typename Exchange>
JobResult RunPieces(AdapterLine &line, Command command, const std::vector<Piece> &pieces,
                    const protocol::Progress &progress, const JobOptions &options,
                    uint32_t confirmUnit, Exchange exchange) {
    JobResult result;
    PortJournal &journal = line.Journal();
    uint64_t before = 0, inPiece = 0, confirmedInPiece = 0;
    uint32_t pieceCount = 0;
    bool begun = false;
    protocol::Progress step;
    step.begin = [&] {
        if (!begun && progress.begin)
            progress.begin();
        begun = true;
    };
    step.step = [&](uint64_t done) {
        inPiece = done;
        result.sent = before + done;
        if (progress.step)
            progress.step(before + done);
        if (!journal.Kept())
            return;
        if (command == Command::Read && done % JournalReadStep == 0 && done < pieceCount)
            journal.Update(done, 0);
        // A write's record follows each group's last byte, with the groups acknowledged so far:
        // the group then still crosses the line, so the file write costs the transfer nothing,
        // where after a reply it would delay the next group. The last byte says that the
        // adapter wants no more data.
        else if (command == Command::Write &&
                 (done % protocol::WriteGroupSize == 0 || done == pieceCount))
            journal.Update(confirmedInPiece, done);
    };
    step.confirmed = [&](uint64_t confirmed) {
        confirmedInPiece = confirmed;
        if (progress.confirmed)
            progress.confirmed(before + confirmed);
        // The adapter erases the next block meanwhile. The last reply ends the exchange, and the
        // record goes right after.
        if (journal.Kept() && command == Command::Erase && confirmed < pieceCount)
            journal.Update(confirmed, 0);
    };
    for (const Piece &piece : pieces) {
        if (options.stopRequested && options.stopRequested()) {
            result.outcome = protocol::Outcome::Stopped;
            return result;
        }
        if (!line.Clean()) {
            result.outcome = protocol::Outcome::LineBusy;
            return result;
        }
        inPiece = confirmedInPiece = 0;
        pieceCount = piece.count;
        if (!journal.Begin(command, piece.start, piece.count) && journal.Kept() &&
            command != Command::Read) {
            result.outcome = protocol::Outcome::NotRecorded;
            result.journalFolder = journal.Folder();
            result.journalProblem = journal.Problem();
            return result;
        }
        // An update that fails from here on cannot stop the exchange: the adapter would be left
        // waiting for data. The record on disk then shows less done than was, which a cut-off
        // exchange's successor takes the safe way (a longer wait, a wider range to write again).
        result.outcome = exchange(piece, before, step);
        // An error reply ends the command in the adapter, as the last reply does.
        if (result.outcome == protocol::Outcome::Success ||
            result.outcome == protocol::Outcome::AdapterError)
            journal.Clear();
        if (result.outcome != protocol::Outcome::Success) {
            // Bytes followed by more than were asked for are no confirmed data.
            result.done = before + (result.outcome == protocol::Outcome::ExtraBytes
                                        ? 0
                                        : Confirmed(inPiece, confirmUnit));
            if (result.outcome == protocol::Outcome::Timeout) {
                line.ExchangeEndedEarly();
                result.lineGone = line.Port().LineGone();
            }
            return result;
        }
        before += piece.count;
        result.done = result.sent = before;
    }
    return result;
}

} // namespace

RangeCheck CheckRange(int64_t start, int64_t count, int64_t chipSize) {
    if (count == 0)
        return RangeCheck::EmptyCount;
    if (start < 0 || count < 0 || !FitsChip(start, count, chipSize))
        return RangeCheck::BeyondChip;
    if (!WithinFrameReach(start, count))
        return RangeCheck::BeyondFrame;
    return RangeCheck::Fits;
}

bool WithinFrameReach(int64_t start, int64_t count) {
    return start >= 0 && count >= 0 && start < FrameReach && count <= FrameReach - start;
}

std::vector<Piece> SplitJob(int64_t start, int64_t count, uint32_t singleLimit,
                            uint32_t pieceSize) {
    std::vector<Piece> pieces;
    const int64_t size =
        count <= singleLimit ? std::max<int64_t>(count, 1) : std::max<int64_t>(pieceSize, 1);
    for (int64_t done = 0; done < count; done += size)
        pieces.push_back(Piece{start + done, static_cast<uint32_t>(std::min(size, count - done))});
    return pieces;
}

void SetByteTimeout(TComPort &port, int32_t ms) {
    // The serial layer gives each byte its multiplier plus its constant, both set to the value.
    port.SetReadTimeouts((ms + 1) / 2);
}

AdapterLine::AdapterLine(TComPort &port, int32_t byteTimeoutMs, int32_t quietMs,
                         const protocol::LineClock &clock)
    : FPort(port), FByteTimeoutMs(byteTimeoutMs), FQuietMs(quietMs), FClock(clock) {}

bool AdapterLine::Open(const std::string &devicePath) {
    FQuietProven = false;
    if (!FPort.OpenDevice(devicePath, LineSettings))
        return false;
    FPort.Purge();
    SetByteTimeout(FPort, FByteTimeoutMs);
    FJournal = PortJournal();
    if (!FJournalFolder.empty()) {
        // One device reached by two paths (a link in /dev/serial/by-id, say) has one journal.
        const std::string device = platform::CanonicalPath(devicePath);
        FJournal = PortJournal(FJournalFolder, device.empty() ? devicePath : device);
    }
    return true;
}

void AdapterLine::Close() {
    FQuietProven = false;
    FPort.Purge();
    FPort.Close();
}

bool AdapterLine::Quieten(int32_t quietMs, int64_t limitMs) {
    FDiscarded = 0;
    FQuietProven = false;
    FPort.Purge();
    const auto deadline = FClock.now() + std::chrono::milliseconds(limitMs);
    SetByteTimeout(FPort, quietMs);
    bool quiet = false;
    for (;;) {
        if (FPort.ReadByte() < 0) {
            quiet = true;
            break;
        }
        ++FDiscarded;
        if (FClock.now() >= deadline)
            break;
    }
    SetByteTimeout(FPort, FByteTimeoutMs);
    return quiet;
}

bool AdapterLine::Clean() {
    // The line was silent for the quiet time after this line's last exchange (or when it was
    // proved at connect), and this process has held the port since, so any byte that came later
    // is still waiting: none waiting means the line has been quiet all along, as long as any wait
    // here could show. A byte in flight at this moment would pass a full wait's end just as well.
    uint64_t glanced = 0;
    if (FQuietProven && !FUnsettled) {
        FQuietProven = false;
        FDiscarded = 0;
        SetByteTimeout(FPort, GlanceMs);
        const bool waiting = FPort.ReadByte() >= 0;
        SetByteTimeout(FPort, FByteTimeoutMs);
        if (!waiting) {
            FPort.Purge();
            return true;
        }
        glanced = 1;
    }
    const bool quiet = Quieten(FUnsettled ? SettleQuietMs : FQuietMs,
                               BusyLimitMs + (FUnsettled ? SettleQuietMs : 0));
    FDiscarded += glanced;
    FUnsettled = !quiet;
    if (quiet && FJournal.Recorded() && !FJournal.Current().WriteCutInData())
        FJournal.Clear();
    return quiet;
}

int64_t AdapterLine::CutOffBoundMs(const JournalRecord &record) {
    const uint64_t left = record.count > record.confirmed ? record.count - record.confirmed : 0;
    int64_t busyMs = 0;
    switch (record.command) {
    case Command::Read: // 10 bit times a byte
        busyMs = static_cast<int64_t>((left * 10 * 1000 + LineBaud - 1) / LineBaud);
        break;
    case Command::Erase:
        busyMs =
            static_cast<int64_t>((left + protocol::EraseBlockSize - 1) / protocol::EraseBlockSize) *
            ByteTimeoutMs;
        break;
    case Command::Write:
        busyMs = ByteTimeoutMs;
        break;
    }
    return std::max<int64_t>(busyMs, BusyLimitMs) + SettleQuietMs;
}

JournalCheck AdapterLine::CheckJournal(bool adapterRestarted) {
    JournalCheck check;
    const std::optional<JournalRecord> record = FJournal.Load();
    if (!record)
        return check;
    check.record = *record;
    if (record->WriteCutInData()) {
        check.finding = adapterRestarted ? JournalFinding::Restarted : JournalFinding::CutOffWrite;
        if (adapterRestarted)
            FJournal.Clear();
        return check;
    }
    // The adapter finishes what it was doing, with gaps of at most 2000 ms between its bytes.
    if (!Quieten(SettleQuietMs, CutOffBoundMs(*record))) {
        check.finding = JournalFinding::LineBusy;
        return check;
    }
    FJournal.Clear();
    check.finding = JournalFinding::Settled;
    return check;
}

bool AdapterLine::StaysQuiet() {
    SetByteTimeout(FPort, FQuietMs);
    const bool quiet = FPort.ReadByte() < 0;
    SetByteTimeout(FPort, FByteTimeoutMs);
    FQuietProven = quiet && !FPort.LineGone();
    return quiet;
}

bool AdapterLine::ProveQuiet() {
    FQuietProven = Quieten(FQuietMs, BusyLimitMs) && !FPort.LineGone();
    return FQuietProven;
}

void AdapterLine::ExchangeEndedEarly() {
    FUnsettled = true;
}

JobResult ReadRange(AdapterLine &line, const Chip &chip, int64_t start, int64_t count,
                    std::vector<uint8_t> &data, const protocol::Progress &progress,
                    const JobOptions &options) {
    CheckReach(start, count);
    data.clear();
    data.reserve(static_cast<size_t>(count));
    const auto reach = static_cast<uint32_t>(FrameReach);
    std::vector<uint8_t> piece;
    const JobResult result = RunPieces(
        line, Command::Read,
        SplitJob(start, count, std::min(options.singleLimit, reach),
                 std::min(options.pieceSize, reach)),
        progress, options, 0, [&](const Piece &p, uint64_t, const protocol::Progress &step) {
            protocol::Outcome outcome =
                protocol::ReadExchange(line.Port(), Frame(chip, p), p.count, piece, step);
            // Checked for every piece: the next piece's clean line would discard a shifted tail
            // without a word.
            if (outcome == protocol::Outcome::Success && !line.StaysQuiet())
                outcome = protocol::Outcome::ExtraBytes;
            data.insert(data.end(), piece.begin(), piece.end());
            return outcome;
        });
    if (result.outcome != protocol::Outcome::Success)
        data.clear();
    return result;
}

JobResult WriteRange(AdapterLine &line, const Chip &chip, int64_t start, const uint8_t *data,
                     uint32_t count, const protocol::Progress &progress,
                     const JobOptions &options) {
    CheckReach(start, count);
    // The write frame's count has no 0x0000-means-65536 reading the adapter could rely on.
    return RunPieces(line, Command::Write,
                     SplitJob(start, count, std::min(options.singleLimit, MaxWriteCount),
                              std::min(options.pieceSize, MaxWriteCount)),
                     progress, options, protocol::WriteGroupSize,
                     [&](const Piece &p, uint64_t before, const protocol::Progress &step) {
                         return protocol::WriteExchange(line.Port(), Frame(chip, p), data + before,
                                                        p.count, options.pauseBeforeData, step,
                                                        line.Clock());
                     });
}

JobResult EraseRange(AdapterLine &line, const Chip &chip, int64_t start, int64_t count,
                     const protocol::Progress &progress, const JobOptions &options) {
    CheckReach(start, count);
    const auto reach = static_cast<uint32_t>(FrameReach);
    return RunPieces(line, Command::Erase,
                     SplitJob(start, count, std::min(options.singleLimit, reach),
                              std::min(options.pieceSize, reach)),
                     progress, options, protocol::EraseBlockSize,
                     [&](const Piece &p, uint64_t, const protocol::Progress &step) {
                         return protocol::EraseExchange(line.Port(), Frame(chip, p), p.count, step);
                     });
}

} // namespace chipjobs
