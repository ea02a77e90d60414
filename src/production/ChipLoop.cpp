#include "ChipLoop.h"

#include "Crc32.h"
#include "Lexical.h"
#include "Process.h"

#include <chrono>
#include <memory>

using formats::MemoryRun;
using Clock = std::chrono::steady_clock;

namespace production {

namespace {

std::string Spaced(const std::vector<uint8_t> &bytes) {
    std::string text;
    for (uint8_t b : bytes)
        text += (text.empty() ? "" : " ") + HexText(b, 2).substr(2);
    return text;
}

// The write and the verify as one count; the backup's read is not shown.
changes::Progress ChipSteps(const PortRequest &request, const ChipUnderWay &chip, uint64_t total) {
    struct Count {
        std::string what;
        uint64_t before = 0, phase = 0;
    };
    auto count = std::make_shared<Count>();
    changes::Progress progress;
    progress.begin = [count](const std::string &phase, uint64_t bytes) {
        count->what = phase;
        count->phase = bytes;
    };
    progress.step = [&request, chip, total, count](uint64_t done) {
        if (count->what != "backup" && request.progress)
            request.progress(chip, count->what,
                             static_cast<unsigned>((count->before + done) * 100 / total));
    };
    progress.end = [count] {
        if (count->what != "backup")
            count->before += count->phase;
    };
    return progress;
}

// Writes every byte of the image and reads it back unless told not to verify; with a keeper the
// chip's bytes of the image's span are kept first, so a backup that cannot be stored fails the
// chip before a byte of it is changed. The CRC-32 of what the chip holds, read back or written.
uint32_t WriteChip(const PortRequest &request, const std::vector<MemoryRun> &runs,
                   const changes::Progress &progress, changes::Differences &differences) {
    changes::ChangeRequest change;
    change.chip = request.chip;
    change.image = runs;
    change.keeper = request.keeper;
    change.changedOnly = false;
    change.verify = request.verify ? changes::Verify::Written : changes::Verify::None;
    // No stop between exchanges: the chip under way is finished before the run stops.
    const changes::ChangeResult result = changes::Change(*request.line, change, progress);
    differences = result.differences;
    uint32_t sum = 0;
    for (const MemoryRun &m : request.verify ? result.readBack : runs)
        sum = formats::Crc32(m.bytes.data(), m.bytes.size(), sum);
    return sum;
}

void ProgramChip(Batch &batch, const Stamp &stamp, const PortRequest &request, PortTally &tally,
                 const Reservation &r) {
    const auto began = Clock::now();
    const std::vector<MemoryRun> runs =
        stamp.used ? formats::WithStamp(*request.image, stamp.at, r.bytes) : *request.image;
    const ChipUnderWay chip{r.chip, stamp.used ? r.text : std::string()};
    const uint64_t total = changes::TotalBytes(runs) * (request.verify ? 2 : 1);
    std::string result = "ok";
    std::optional<uint32_t> crc;
    try {
        changes::Differences differences;
        crc = WriteChip(request, runs, ChipSteps(request, chip, total), differences);
        if (differences.count) {
            const changes::Difference &d = differences.first.front();
            result = "failed: " + std::to_string(differences.count) +
                     (differences.count == 1 ? " byte differs" : " bytes differ") +
                     " after the write, the first at " + HexText(d.address, 4) + " (wrote " +
                     HexText(d.expected, 2) + ", read " + HexText(d.read, 2) + ")";
        }
    } catch (const std::exception &) {
        tally.stoppedBy = std::current_exception();
        result = "failed: " + request.failureText(tally.stoppedBy);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    tally.seconds += seconds;
    (result == "ok" ? tally.ok : tally.failed)++;
    ChipRecord record;
    record.time = platform::IsoLocalTimeText();
    record.port = request.port;
    record.chip = request.chipName;
    record.stampHex = Spaced(r.bytes);
    record.stampText = chip.stampText;
    record.crc = crc;
    record.result = result;
    record.verified = result == "ok" && request.verify;
    record.seconds = seconds;
    batch.Record(record, r);
    if (request.finished)
        request.finished(chip, result, seconds, tally);
}

} // namespace

void RunPort(Batch &batch, const Stamp &stamp, const PortRequest &request, PortTally &tally,
             uint64_t chips) {
    for (uint64_t done = 0; done < chips; ++done) {
        if (tally.stoppedBy || (request.stop && request.stop()))
            return;
        const std::optional<Reservation> r = batch.Reserve(request.port);
        if (!r)
            return;
        ProgramChip(batch, stamp, request, tally, *r);
    }
}

} // namespace production
