/*
 * Turns the stamp options into a checked Stamp and keeps the state from which its values are
 * handed out. ReadStamp settles format, place, source and number space; OpenState loads or starts
 * the state for that space and holds it against the records; RefuseWhatCannotFinish tests whether
 * the wanted chips still fit. Batch::Reserve then draws one value per chip and stores the advanced
 * state before it returns the value, so a run cut short loses a number rather than repeating it.
 * Batch::Record adds the outcome to the log afterwards. Both work under one lock, since the
 * threads of several ports share the batch.
 */
#include "ProductionBatch.h"

#include "FileIo.h"
#include "Lexical.h"
#include "Transfers.h"

#include <algorithm>
#include <filesystem>

using formats::MemoryRun;
namespace fs = std::filesystem;

namespace {

// A pool's name becomes part of a file name: letters, digits, '.', '_' and '-', not first a dot.
bool SafePoolName(const std::string &name) {
    if (name.empty() || name.size() > 64 || name[0] == '.')
        return false;
    // Plain character ranges, so the answer does not depend on the locale; a path separator is not
    // among them, and the name cannot lead out of the folder.
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-'))
            return false;
    return true;
}

// The number space decides which runs share a counter. For a stamp without --pool it is built from
// the format, so used and format must be set before the call. OpenState looks for the "pool-"
// prefix made here.
std::string SpaceOf(const Arguments &args, const Stamp &stamp) {
    if (args.pool) {
        if (!SafePoolName(*args.pool))
            throw UsageError("--pool takes a name of letters, digits, '.', '_' and '-' (not "
                             "first a '.', at most 64), since it names a file; not \"" +
                             *args.pool + "\"");
        return "pool-" + *args.pool;
    }
    return stamp.used ? "format-" + formats::StampFormatName(stamp.format) : "unstamped";
}

} // namespace

Stamp ReadStamp(const Arguments &args, const std::vector<MemoryRun> &runs, int64_t chipSize) {
    Stamp s;
    // These refusals go from options that contradict each other to values that are missing or
    // malformed, and the list is read only after them.
    if (args.pool && !args.serialAt && !args.serial && !args.serialList)
        throw UsageError("--pool names the number space of a stamp: give the stamp too");
    if (args.pool && args.state)
        throw UsageError("--pool and --state both name where the counter lives; give one");
    // No stamp at all: used stays false and the space is "unstamped", as --pool without a stamp
    // has just been refused. A lone --serial-format does not pass here and is told below which
    // values it lacks.
    if (!args.serialAt && !args.serial && !args.serialList && !args.serialFormat) {
        s.space = SpaceOf(args, s);
        return s;
    }
    if (args.serial && args.serialList)
        throw UsageError("give --serial or --serial-list, not both");
    if (!args.serial && !args.serialList)
        throw UsageError("the stamp needs its values: --serial START[:STEP] or --serial-list FILE");
    if (!args.serialAt)
        throw UsageError("the stamp needs its place on the chip: --serial-at ADDR");
    // The default u32le is a format the parser takes, so a failure means that --serial-format was
    // given and the message can quote it.
    const std::optional<formats::StampFormat> format =
        formats::ParseStampFormat(args.serialFormat.value_or("u32le"));
    if (!format)
        throw UsageError("--serial-format takes u8, u16le .. u64le, u16be .. u64be (whole bytes), "
                         "dec:N (N 1 to 20) or hex:N (N 1 to 16), not \"" +
                         *args.serialFormat + "\"");
    // Set before SpaceOf, which reads both fields.
    s.used = true;
    s.format = *format;
    s.space = SpaceOf(args, s);
    s.at = static_cast<uint32_t>(*args.serialAt);
    const std::string where = Span(s.at, s.format.width) + " (" +
                              formats::StampFormatName(s.format) + ", " +
                              ByteCount(s.format.width) + ")";
    // With a file over bytes 0 to 255 of a 512-byte chip, a 4-byte stamp at 252 replaces file
    // bytes and one at 256 lies outside them; both fit. At 254 it would cover 254 to 257, half in
    // the file and half not, and is refused.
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
        // With a counter the stamp is complete: fromList stays false and the list empty.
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
    // Reserve names the last entry when a list runs out, so it relies on the list not being empty.
    if (s.list.empty())
        throw UsageError("the list " + s.listName + " holds no value");
    // Each entry is checked against the format now, so that a misfit far down the list cannot stop
    // the run after chips have been programmed.
    for (const formats::ListedStamp &entry : s.list) {
        const std::string misfit = formats::StampEntryMisfit(entry, s.format);
        if (!misfit.empty())
            throw CliError(ExitFileOrPort, s.listName + ": line " + std::to_string(entry.line) +
                                               ": \"" + entry.text + "\" is " + misfit);
    }
    return s;
}

// Goes through the list from the top and returns the first entry whose value has not been issued:
// for 5, 7, 9 with 5 issued, that is 7. Going by value and not by position lets the list be
// reordered or extended between runs. The pointer leads into stamp.list and is valid only as long
// as that is; null means that nothing is left.
const formats::ListedStamp *NextListed(const Stamp &stamp, const BatchState &state) {
    for (const formats::ListedStamp &entry : stamp.list)
        if (!state.issued.count(entry.value))
            return &entry;
    return nullptr;
}

void RefuseWhatCannotFinish(const Stamp &stamp, const BatchState &state,
                            const std::optional<int64_t> &count, const std::string &statePath,
                            bool stored) {
    // Without --count the run has no fixed length, but at least one chip must be possible.
    const uint64_t wanted = count ? static_cast<uint64_t>(*count) : 1;
    if (stamp.used && stamp.fromList) {
        std::vector<const formats::ListedStamp *> left;
        for (const formats::ListedStamp &entry : stamp.list)
            if (!state.issued.count(entry.value))
                left.push_back(&entry);
        // The empty case has its own wording, so front and back are read only when there is an
        // entry.
        if (left.size() < wanted)
            throw UsageError("the list " + stamp.listName + " has " +
                             (left.empty()
                                  ? "no value left: all " + std::to_string(stamp.list.size()) +
                                        " have been handed out (see " + statePath + ")"
                                  : "only " + std::to_string(left.size()) + " values left (lines " +
                                        std::to_string(left.front()->line) + " to " +
                                        std::to_string(left.back()->line) + ") for " +
                                        std::to_string(wanted) + " chips"));
    } else if (stamp.used) {
        // The last number needed is next plus steps times the step; dividing instead of
        // multiplying keeps this from overflowing. For u8 from 250 in steps of 2, three chips give
        // (255 - 250) / 2 = 2, which is enough: 250, 252, 254. Four give 5 / 3 = 1, too little, as
        // the last would be 256. Testing next against largest first keeps the subtraction from
        // wrapping.
        const uint64_t largest = formats::LargestStamp(stamp.format);
        const uint64_t steps = wanted - 1;
        const bool fits = !state.Exhausted() && state.next <= largest &&
                          (steps == 0 || (largest - state.next) / steps >= stamp.counter.step);
        if (!fits)
            throw UsageError(
                "the stamp does not fit: " + formats::StampFormatName(stamp.format) +
                " holds at most " + std::to_string(largest) + ", and " + std::to_string(wanted) +
                (wanted == 1 ? " chip" : " chips") + " from " + std::to_string(state.next) +
                " in steps of " + std::to_string(stamp.counter.step) + " pass it" +
                (stored ? " (the counter continues from " + statePath + ")" : std::string()));
    }
}

namespace {

std::string Joined(const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

// The state files an earlier velmora-cli kept in the per-user folder for this stamp format, one
// per image and stamp address.
std::vector<std::pair<std::string, StateReading>> LegacyStates(const std::string &statePath,
                                                               const std::string &format) {
    std::vector<std::pair<std::string, StateReading>> found;
    // A folder that cannot be opened sets the error and yields no earlier states instead of an
    // exception.
    std::error_code error;
    const fs::path folder = fs::u8path(statePath).parent_path();
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path path = it->path();
        if (path.extension() != ".state" || path == fs::u8path(statePath))
            continue;
        try {
            const std::optional<StateReading> r = LoadState(path.u8string());
            // Takes only states in the earlier form that read without a problem and belong to this
            // stamp format; others would bring in foreign numbers.
            if (r && r->legacy && r->problem.empty() && r->state.stampFormat == format)
                found.emplace_back(path.u8string(), *r);
        } catch (const CliError &) {
            // Not ours to judge: only this format's earlier states are carried over.
        }
    }
    // A directory is walked in no particular order; sorting keeps the file names in the messages
    // in the same order from run to run.
    std::sort(found.begin(), found.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    return found;
}

} // namespace

OpenedState OpenState(const Stamp &stamp, const std::string &statePath, bool defaultState,
                      const std::vector<std::string> &records) {
    OpenedState o;
    // Chips without a stamp are counted too: they use the counter source with the format "none"
    // and start at 1.
    const bool counter = !stamp.used || !stamp.fromList;
    const std::string source = counter ? "counter" : "list";
    const std::string format = stamp.used ? formats::StampFormatName(stamp.format) : "none";
    const uint64_t start = stamp.used && counter ? stamp.counter.start : 1;

    // The highest number any record names, to say where a counter may go on.
    std::vector<std::pair<std::string, std::vector<RecordedStamp>>> recorded;
    // The records are read before the state because a state that cannot be used is judged by the
    // highest number they name.
    uint64_t recordHighest = 0;
    for (const std::string &path : records) {
        recorded.emplace_back(path, RecordedStamps(path));
        for (const RecordedStamp &r : recorded.back().second)
            recordHighest = std::max(recordHighest, r.value);
    }
    // Ends a refusal with what the user can do, which differs for a stamped counter, for unstamped
    // chips and for a list.
    const auto wayOn = [&](uint64_t highest) {
        if (counter && stamp.used)
            return "; to go on, give --serial START above " + std::to_string(highest) +
                   ", the highest number the state and its record name (the counter then "
                   "starts there), or restore the file velmora-cli wrote";
        if (counter)
            return std::string("; restore the file velmora-cli wrote, or name a new one with "
                               "--state");
        return std::string("; restore the file velmora-cli wrote, or give --state a new file and a "
                           "list without the entries the record names as handed out");
    };

    const std::optional<StateReading> reading = LoadState(statePath);
    // The four branches cover a state in the earlier form, one that cannot be used, a usable one,
    // and none at the default path. If none applies, the state stays fresh and starts at the given
    // number.
    if (reading && reading->legacy && reading->problem.empty()) {
        // An earlier list state holds only how many values were used, not which, so it cannot fill
        // the issued set that NextListed goes by.
        if (!counter && reading->listPosition > 0)
            throw CliError(ExitFileOrPort,
                           "the state file " + statePath + " is of an earlier velmora-cli: it " +
                               "counts " + std::to_string(reading->listPosition) +
                               " values handed out from the top of a list, not which; nothing "
                               "was sent. Take the entries its record names out of the list and "
                               "give --state a new file");
        o.state = reading->state;
        o.stored = true;
        o.notes.push_back("the state file " + statePath +
                          " is of an earlier velmora-cli: its counter is carried over and the "
                          "file rewritten in the checked form");
    } else if (reading && !reading->problem.empty()) {
        // The highest number that could still be read from the state or from a record. If the
        // state shows 120 and the record 123, --serial 123 is refused and 124 accepted. Since
        // stored stays false here, the counter is set to that start further down.
        const uint64_t highest = std::max(reading->largestSeen, recordHighest);
        if (!(counter && stamp.used && start > highest))
            throw CliError(ExitFileOrPort,
                           "the state file " + statePath + " cannot be used" +
                               (reading->line ? " (line " + std::to_string(reading->line) + ")"
                                              : std::string()) +
                               ": " + reading->problem +
                               "; it keeps the counter, so nothing was sent" + wayOn(highest));
        o.notes.push_back("the state file " + statePath + " cannot be used (" + reading->problem +
                          "); --serial " + std::to_string(start) +
                          " is above every number it and its record name, so the counter starts "
                          "there and the file is replaced");
    } else if (reading) {
        o.state = reading->state;
        o.stored = true;
        // Counter and list track what they have used in different ways, so neither can tell from
        // the other's state which values are gone.
        if (o.state.source != source)
            throw CliError(ExitFileOrPort,
                           "the state file " + statePath + " belongs to numbers handed out by a " +
                               o.state.source + ", so a " + source +
                               " could repeat them; nothing was sent. Give the " + source +
                               " a number space of its own with --pool NAME");
    } else if (defaultState && stamp.space.rfind("pool-", 0) != 0) {
        // The first run since states were kept per image: carry the counters of this format over.
        std::vector<std::string> carried, lists;
        for (const auto &[path, legacy] : LegacyStates(statePath, format)) {
            if (counter) {
                carried.push_back(path);
                // Several earlier files may have counted in the same format; the furthest one
                // wins, so files at 40 and 75 go on from 75.
                o.state.next = std::max(o.state.next, legacy.state.next);
            } else if (legacy.listPosition > 0) {
                lists.push_back(path);
            }
        }
        if (!lists.empty())
            throw CliError(ExitFileOrPort,
                           "earlier runs of velmora-cli handed out values of " + format +
                               " lists, counted from the top of each list rather than by value, "
                               "in " +
                               Joined(lists) +
                               "; nothing was sent. Take the entries their records (beside "
                               "them, .csv) name out of the list, then move those state files "
                               "out of the folder");
        if (!carried.empty()) {
            // Marks the carried counter as stored; otherwise the next step would set it back to
            // the start value.
            o.stored = true;
            o.notes.push_back(
                "the counter of " + format + " goes on from " + std::to_string(o.state.next) +
                ", carried over from the state files of earlier runs: " + Joined(carried));
        }
    }
    o.state.source = source;
    if (!o.stored)
        o.state.next = start;
    // A higher --serial moves the counter forward, a lower one is ignored: with 250 stored, 300
    // starts at 300 and 100 stays at 250. This comes before the check of the records, so a start
    // above their numbers passes it.
    if (counter && start > o.state.next)
        o.state.next = start; // ahead of the state: never behind it
    // A record that names a number the state would hand out again: the state is older than it.
    for (const auto &[path, stamps] : recorded)
        for (const RecordedStamp &r : stamps) {
            // A counter would repeat a recorded number at or above its next one: with next at 250
            // a record of 249 is fine and one of 250 is not. An exhausted counter hands out
            // nothing more and cannot clash. A list would repeat a recorded value missing from its
            // issued set.
            const bool again = counter ? r.value >= o.state.next && !o.state.Exhausted()
                                       : !o.state.issued.count(r.value);
            if (again)
                throw CliError(ExitFileOrPort,
                               "the record " + path + " (line " + std::to_string(r.line) +
                                   ") names \"" + r.text + "\" as handed out, but the state file " +
                                   statePath + " would hand it out again: the state is older " +
                                   "than the record, or the record belongs to another number "
                                   "space (then give --log a file of its own); nothing was sent" +
                                   wayOn(std::max(recordHighest, o.state.highest.value_or(0))));
        }
    return o;
}

std::optional<Reservation> Batch::Reserve() {
    std::lock_guard<std::mutex> hold(FLock);
    // FTaken counts reservations and not successes, so a chip that fails still uses up one of
    // --count. An empty FCount sets no limit.
    if (FEnded || (FCount && FTaken >= *FCount))
        return std::nullopt;
    Reservation r;
    // All changes go into a copy, so an early return or a failed store leaves FState as it was.
    BatchState next = FState;
    if (FStamp.used && FStamp.fromList) {
        const formats::ListedStamp *entry = NextListed(FStamp, next);
        if (!entry) {
            const formats::ListedStamp &last = FStamp.list.back();
            // End is called here with FLock held, so it must not take that lock itself; a
            // std::mutex cannot be locked twice by one thread.
            End("the list " + FStamp.listName + " has no more values: its last, \"" + last.text +
                "\" on line " + std::to_string(last.line) + ", has been handed out");
            return std::nullopt;
        }
        r.value = entry->value;
        r.text = entry->text;
        next.issued.insert(r.value);
        // Keeps next above each listed value handed out so far; the largest 64-bit value stays as
        // it is, since adding 1 would wrap to 0.
        next.next = std::max(next.next, r.value == UINT64_MAX ? r.value : r.value + 1);
    } else {
        r.value = next.next;
        r.text = std::to_string(r.value);
        const uint64_t step = FStamp.used ? FStamp.counter.step : 1;
        if (next.Exhausted()) {
            End("the counter has handed out " + r.text + ", the largest number it holds");
            return std::nullopt;
        }
        // A format narrower than 64 bits ends the batch sooner: with u8 the value 256 is not
        // handed out.
        if (FStamp.used && r.value > formats::LargestStamp(FStamp.format)) {
            End("the counter has reached " + r.text + ", more than " +
                formats::StampFormatName(FStamp.format) + " holds");
            return std::nullopt;
        }
        // Compares before adding, so the sum cannot wrap: with step 10, a value 3 below the 64-bit
        // maximum leads to the maximum and not to 6.
        next.next = r.value > UINT64_MAX - step ? UINT64_MAX : r.value + step;
    }
    // List values come in file order, so the newest need not be the highest.
    next.highest = std::max(next.highest.value_or(0), r.value);
    if (FStamp.used)
        r.bytes = formats::StampBytes(r.value, FStamp.format);
    ++next.chips;
    try {
        // Written before the value leaves this function: if the run breaks off later, the number
        // is already marked as used. If the write fails, no value is given out and the batch ends,
        // with the error kept for the command to report.
        StoreState(FStatePath, next);
    } catch (const CliError &e) {
        FFatal = std::make_unique<CliError>(e);
        End("");
        return std::nullopt;
    }
    FState = next;
    // Counted only after the state is stored, so chip numbers run from 1 without gaps.
    r.chip = ++FTaken;
    FHandedOut.push_back(r.text);
    return r;
}

// Called from the port threads once a chip's outcome is known. A failure is kept and not thrown,
// because an exception leaving a thread would end the whole program.
void Batch::Record(const ChipRecord &record) {
    std::lock_guard<std::mutex> hold(FLock);
    try {
        AppendRecord(FLogPath, RecordHeader, RecordLine(record));
    } catch (const CliError &e) {
        // The first error is the one reported; chips finishing on other ports may fail in the same
        // way after it.
        if (!FFatal)
            FFatal = std::make_unique<CliError>(e);
        // Without a working record no more chips are started; the empty note leaves the message to
        // the stored error.
        End("");
    }
}
