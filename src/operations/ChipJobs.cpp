#include "ChipJobs.h"

#include "ChipRules.h"

#include <algorithm>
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
        if (journal.Kept() && command == Command::Read && done % JournalReadStep == 0 &&
            done < pieceCount)
            journal.Update(done, 0);
    };
    // A write's record follows each group handed over, with the groups acknowledged so far: the
    // group then still crosses the line, so the file write costs the transfer nothing, where
    // after a reply it would delay the next group. The last byte says that the adapter wants no
    // more data.
    step.handedOver = [&](uint64_t sent) {
        if (journal.Kept() && command == Command::Write)
            journal.Update(confirmedInPiece, sent);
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
