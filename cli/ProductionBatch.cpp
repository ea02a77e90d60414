#include "ProductionBatch.h"

#include "FileIo.h"
#include "Lexical.h"
#include "Transfers.h"

#include <algorithm>

using formats::MemoryRun;

Stamp ReadStamp(const Arguments &args, const std::vector<MemoryRun> &runs, int64_t chipSize) {
    Stamp s;
    if (!args.serialAt && !args.serial && !args.serialList && !args.serialFormat)
        return s;
    if (args.serial && args.serialList)
        throw UsageError("give --serial or --serial-list, not both");
    if (!args.serial && !args.serialList)
        throw UsageError("the stamp needs its values: --serial START[:STEP] or --serial-list FILE");
    if (!args.serialAt)
        throw UsageError("the stamp needs its place on the chip: --serial-at ADDR");
    const std::optional<formats::StampFormat> format =
        formats::ParseStampFormat(args.serialFormat.value_or("u32le"));
    if (!format)
        throw UsageError("--serial-format takes u8, u16le .. u64le, u16be .. u64be (whole bytes), "
                         "dec:N (N 1 to 20) or hex:N (N 1 to 16), not \"" +
                         *args.serialFormat + "\"");
    s.used = true;
    s.format = *format;
    s.at = static_cast<uint32_t>(*args.serialAt);
    const std::string where = Span(s.at, s.format.width) + " (" +
                              formats::StampFormatName(s.format) + ", " +
                              ByteCount(s.format.width) + ")";
    switch (formats::CheckStampPlace(runs, s.at, s.format.width, chipSize)) {
    case formats::StampPlace::OutsideChip:
        throw UsageError("the stamp at " + where + " passes the end of the " +
                         std::to_string(chipSize) + "-byte chip");
    case formats::StampPlace::PartlyOverFile:
        throw UsageError("the stamp at " + where + " covers only part of the file's bytes (" +
                         RunsText(runs) +
                         "): put it wholly inside them, where it replaces them, or wholly "
                         "outside");
    case formats::StampPlace::Fits:
        break;
    }
    if (args.serial) {
        const std::optional<formats::StampCounter> counter =
            formats::ParseStampCounter(*args.serial);
        if (!counter)
            throw UsageError("--serial takes START or START:STEP, decimal or 0x hexadecimal, "
                             "STEP at least 1; not \"" +
                             *args.serial + "\"");
        s.counter = *counter;
        return s;
    }
    s.fromList = true;
    s.listName = *args.serialList;
    try {
        s.list = formats::ParseStampList(ReadInput(s.listName));
    } catch (const formats::FileFormatError &e) {
        throw CliError(ExitFileOrPort, s.listName + ": " + e.what());
    }
    if (s.list.empty())
        throw UsageError("the list " + s.listName + " holds no value");
    return s;
}

void RefuseWhatCannotFinish(const Stamp &stamp, const BatchState &state,
                            const std::optional<int64_t> &count, const std::string &statePath,
                            bool stored) {
    const uint64_t wanted = count ? static_cast<uint64_t>(*count) : 1;
    if (stamp.used && stamp.fromList) {
        const uint64_t left =
            stamp.list.size() - std::min<uint64_t>(state.listPosition, stamp.list.size());
        if (left < wanted)
            throw UsageError("the list " + stamp.listName + " has " +
                             (left == 0
                                  ? "no value left: all " + std::to_string(stamp.list.size()) +
                                        " have been handed out (see " + statePath + ")"
                                  : "only " + std::to_string(left) + " values left (lines " +
                                        std::to_string(stamp.list[stamp.list.size() - left].line) +
                                        " to " + std::to_string(stamp.list.back().line) + ") for " +
                                        std::to_string(wanted) + " chips"));
        for (size_t i = static_cast<size_t>(state.listPosition); i < stamp.list.size(); ++i)
            if (stamp.list[i].value > formats::LargestStamp(stamp.format))
                throw UsageError("the list " + stamp.listName + " gives \"" + stamp.list[i].text +
                                 "\" on line " + std::to_string(stamp.list[i].line) +
                                 ", more than " + formats::StampFormatName(stamp.format) +
                                 " holds");
    } else if (stamp.used) {
        const uint64_t largest = formats::LargestStamp(stamp.format);
        const uint64_t steps = wanted - 1;
        const bool fits = state.next <= largest &&
                          (steps == 0 || (largest - state.next) / steps >= stamp.counter.step) &&
                          state.next < UINT64_MAX;
        if (!fits)
            throw UsageError(
                "the stamp does not fit: " + formats::StampFormatName(stamp.format) +
                " holds at most " + std::to_string(largest) + ", and " + std::to_string(wanted) +
                (wanted == 1 ? " chip" : " chips") + " from " + std::to_string(state.next) +
                " in steps of " + std::to_string(stamp.counter.step) + " pass it" +
                (stored ? " (the counter continues from " + statePath + ")" : std::string()));
    }
}

std::optional<Reservation> Batch::Reserve() {
    std::lock_guard<std::mutex> hold(FLock);
    if (FEnded || (FCount && FTaken >= *FCount))
        return std::nullopt;
    Reservation r;
    BatchState next = FState;
    if (FStamp.used && FStamp.fromList) {
        if (next.listPosition >= FStamp.list.size()) {
            const formats::ListedStamp &last = FStamp.list.back();
            End("the list " + FStamp.listName + " has no more values: its last, \"" + last.text +
                "\" on line " + std::to_string(last.line) + ", has been handed out");
            return std::nullopt;
        }
        const formats::ListedStamp &entry = FStamp.list[next.listPosition++];
        r.value = entry.value;
        r.text = entry.text;
        ++next.next;
    } else {
        r.value = next.next;
        r.text = std::to_string(r.value);
        const uint64_t step = FStamp.used ? FStamp.counter.step : 1;
        if ((FStamp.used && r.value > formats::LargestStamp(FStamp.format)) ||
            r.value == UINT64_MAX) {
            End("the counter has reached " + r.text + ", more than " +
                formats::StampFormatName(FStamp.format) + " holds");
            return std::nullopt;
        }
        next.next = r.value > UINT64_MAX - step ? UINT64_MAX : r.value + step;
    }
    if (FStamp.used)
        r.bytes = formats::StampBytes(r.value, FStamp.format);
    ++next.chips;
    try {
        StoreState(FStatePath, next);
    } catch (const CliError &e) {
        FFatal = std::make_unique<CliError>(e);
        End("");
        return std::nullopt;
    }
    FState = next;
    r.chip = ++FTaken;
    FHandedOut.push_back(r.text);
    return r;
}

void Batch::Record(const ChipRecord &record) {
    std::lock_guard<std::mutex> hold(FLock);
    try {
        AppendRecord(FLogPath, RecordHeader, RecordLine(record));
    } catch (const CliError &e) {
        if (!FFatal)
            FFatal = std::make_unique<CliError>(e);
        End("");
    }
}
