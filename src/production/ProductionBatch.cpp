/*
 * Checks where a run's stamp goes, opens the stored state its numbers go on from, and hands the
 * numbers out one chip at a time. The BatchState that OpenState returns seeds a Batch, whose
 * Reserve and Record are shared by the threads of the ports. Two locks guard a number: the Batch's
 * mutex between threads, then the lock file beside the state between runs. The state on disk is
 * read again for each reservation and merged with the run's own, so several runs can draw from one
 * file. With a shared pool the server takes the place of that file.
 */
#include "ProductionBatch.h"

#include "Crc32.h"
#include "Lexical.h"
#include "ProductionErrors.h"

#include <algorithm>
#include <filesystem>
#include <thread>

using formats::MemoryRun;
namespace fs = std::filesystem;

namespace production {

// A named pool wins over the stamp's format: pool "a1" with a stamp gives "pool-a1". OpenState
// looks for the same "pool-" prefix in stamp.space, so the two have to change together.
std::string NumberSpace(const Stamp &stamp, const std::string &pool) {
    if (!pool.empty())
        return "pool-" + pool;
    return stamp.used ? "format-" + formats::StampFormatName(stamp.format) : "unstamped";
}

bool SafePoolName(const std::string &name) {
    // Refusing a leading dot also rules out "." and "..", which the character test below would let
    // through. The size is in bytes.
    if (name.empty() || name.size() > 64 || name[0] == '.')
        return false;
    // The ranges are spelled out so that the locale has no say; path separators, spaces and the
    // bytes of non-ASCII UTF-8 characters are refused.
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-'))
            return false;
    return true;
}

void CheckStamp(const Stamp &stamp, const std::vector<MemoryRun> &runs, int64_t chipSize) {
    if (!stamp.used)
        return;
    // Both misplacements share one message; the code and the filled-in fields are what tells them
    // apart.
    const auto place = [&](StampError::Code code) {
        StampError e(code, "the stamp does not fit its place");
        e.at = stamp.at;
        e.width = stamp.format.width;
        e.format = formats::StampFormatName(stamp.format);
        e.chipSize = chipSize;
        return e;
    };
    switch (formats::CheckStampPlace(runs, stamp.at, stamp.format.width, chipSize)) {
    case formats::StampPlace::OutsideChip:
        throw place(StampError::Code::OutsideChip);
    case formats::StampPlace::PartlyOverFile:
        throw place(StampError::Code::PartlyOverFile);
    case formats::StampPlace::Fits:
        break;
    }
    if (!stamp.fromList)
        return;
    // Reserve relies on this: once no entry is left it names FStamp.list.back(), which needs a
    // list with at least one entry.
    if (stamp.list.empty()) {
        StampError e(StampError::Code::EmptyList, "the list " + stamp.listName + " holds no value");
        e.list = stamp.listName;
        throw e;
    }
    // An empty misfit text means the entry fits. The first misfit ends the check, so one entry is
    // reported at a time.
    for (const formats::ListedStamp &entry : stamp.list) {
        const std::string misfit = formats::StampEntryMisfit(entry, stamp.format);
        if (!misfit.empty()) {
            StampError e(StampError::Code::EntryMisfit, stamp.listName + ": line " +
                                                            std::to_string(entry.line) + ": \"" +
                                                            entry.text + "\" is " + misfit);
            e.list = stamp.listName;
            e.line = entry.line;
            e.entry = entry.text;
            e.reason = misfit;
            throw e;
        }
    }
}

// Entries go out in list order, but what counts as handed out is the value, not the line. With 7,
// 9, 7 in the list and 7 issued, the result is 9, and after that nullptr. The pointer leads into
// stamp.list and holds as long as that list is left as it is.
const formats::ListedStamp *NextListed(const Stamp &stamp, const BatchState &state) {
    for (const formats::ListedStamp &entry : stamp.list)
        if (!state.issued.count(entry.value))
            return &entry;
    return nullptr;
}

void RefuseWhatCannotFinish(const Stamp &stamp, const BatchState &state,
                            const std::optional<int64_t> &count, const std::string &statePath,
                            bool stored) {
    // An open-ended run has to have room for one chip at least. A given count is expected to be 1
    // or more, since the number of steps below is one less, in unsigned arithmetic.
    const uint64_t wanted = count ? static_cast<uint64_t>(*count) : 1;
    if (stamp.used && stamp.fromList) {
        std::vector<const formats::ListedStamp *> left;
        for (const formats::ListedStamp &entry : stamp.list)
            if (!state.issued.count(entry.value))
                left.push_back(&entry);
        // The entries are collected rather than counted so that the message can name the first and
        // last line still free.
        if (left.size() < wanted)
            throw StampError(
                StampError::Code::ListShort,
                "the list " + stamp.listName + " has " +
                    (left.empty() ? "no value left: all " + std::to_string(stamp.list.size()) +
                                        " have been handed out (see " + statePath + ")"
                                  : "only " + std::to_string(left.size()) + " values left (lines " +
                                        std::to_string(left.front()->line) + " to " +
                                        std::to_string(left.back()->line) + ") for " +
                                        std::to_string(wanted) + " chips"));
    } else if (stamp.used) {
        const uint64_t largest = formats::LargestStamp(stamp.format);
        const uint64_t steps = wanted - 1;
        // Dividing avoids the overflow that next + steps * step could run into. With a largest
        // value of 255, next 250 and step 2, three chips take 2 steps: 5 / 2 = 2, which fits (250,
        // 252, 254). Four chips take 3 steps: 5 / 3 = 1, less than 2, so they are refused. The
        // tests before it keep the subtraction from wrapping and the division from a zero divisor.
        const bool fits = !state.Exhausted() && state.next <= largest &&
                          (steps == 0 || (largest - state.next) / steps >= stamp.counter.step);
        if (!fits)
            throw StampError(
                StampError::Code::CounterDoesNotFit,
                "the stamp does not fit: " + formats::StampFormatName(stamp.format) +
                    " holds at most " + std::to_string(largest) + ", and " +
                    std::to_string(wanted) + (wanted == 1 ? " chip" : " chips") + " from " +
                    std::to_string(state.next) + " in steps of " +
                    std::to_string(stamp.counter.step) + " pass it" +
                    (stored ? " (the counter continues from " + statePath + ")" : std::string()));
    }
}

StateLock::StateLock(const std::string &statePath, const std::string &inUse,
                     std::chrono::milliseconds wait) {
    const std::string path = statePath + ".lock";
    // A steady clock, so that setting the system time neither shortens nor lengthens the wait.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        try {
            // The lock is taken by constructing it in place, which is why the member is optional:
            // a failed try leaves it empty for the next one.
            FLock.emplace(path, inUse);
            return;
        } catch (const platform::FileError &e) {
            // A lock held elsewhere is tried again until the deadline; another file error goes to
            // the caller at once. The deadline is looked at after a try has failed, so a wait of
            // zero still makes one attempt.
            if (e.Step() != platform::FileStep::InUse ||
                std::chrono::steady_clock::now() >= deadline)
                throw;
        }
        // Waiters poll, so they do not queue: whoever tries first after the release gets the lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

namespace {

// Said when the lock stays taken past StateLock's wait: a run holds it for milliseconds, so
// something is wrong with the one that holds it.
std::string LockedText(const std::string &statePath) {
    // The seconds come from DefaultWait (10000 ms gives "10 s"), so this text suits a StateLock
    // built with the default wait, as both callers here do.
    return "the state file " + statePath + " stayed locked for " +
           std::to_string(StateLock::DefaultWait.count() / 1000) +
           " s by another run drawing from it, which holds it only while it hands out a number";
}

std::string Joined(const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

// The state files an earlier velmora-cli kept in the per-user folder for this stamp format, one
// per image and stamp address.
std::vector<std::pair<std::string, StateReading>>
LegacyStates(const std::string &statePath, const std::string &format,
             const std::function<bool()> &stopRequested) {
    std::vector<std::pair<std::string, StateReading>> found;
    std::error_code error;
    const fs::path folder = fs::u8path(statePath).parent_path();
    // The error code keeps a missing or unreadable folder from throwing: the walk ends there, and
    // what was found up to then is returned.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path path = it->path();
        // The run's own state file is left out because OpenState has already looked for it by
        // name.
        if (path.extension() != ".state" || path == fs::u8path(statePath))
            continue;
        try {
            const std::optional<StateReading> r = LoadState(path.u8string(), stopRequested);
            // Files in the current form, damaged ones and those of another stamp format are passed
            // over without a word.
            if (r && r->legacy && r->problem.empty() && r->state.stampFormat == format)
                found.emplace_back(path.u8string(), *r);
        } catch (const platform::FileError &) {
            // Not ours to judge: only this format's earlier states are carried over.
        }
    }
    // Directory order is unspecified; sorting by path keeps the notes and refusals built from this
    // list the same from run to run.
    std::sort(found.begin(), found.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    return found;
}

// What the records name as handed out, file by file, and the highest number of them all (to
// say where a counter may go on).
struct Recorded {
    std::vector<std::pair<std::string, std::vector<RecordedStamp>>> files;
    // Stays 0 when no record names a number, the same as when the highest one named is 0.
    uint64_t highest = 0;
};

Recorded ReadRecords(const std::vector<std::string> &records) {
    Recorded recorded;
    for (const std::string &path : records) {
        // The stamps stay grouped by file so that a refusal can name the record and the line.
        recorded.files.emplace_back(path, RecordedStamps(path));
        for (const RecordedStamp &r : recorded.files.back().second)
            recorded.highest = std::max(recorded.highest, r.value);
    }
    return recorded;
}

// A record that names a number the state would hand out again: the state is older than it.
void RefuseRecordAhead(const Recorded &recorded, const BatchState &state, bool counter,
                       const std::string &statePath, WayOn way) {
    for (const auto &[path, stamps] : recorded.files)
        for (const RecordedStamp &r : stamps) {
            // With next at 100, a recorded 99 passes and a recorded 100 is refused. An exhausted
            // counter has nothing left to hand out, so no record can be ahead of it. For a list,
            // each recorded value has to be among the issued ones.
            const bool again = counter ? r.value >= state.next && !state.Exhausted()
                                       : !state.issued.count(r.value);
            if (!again)
                continue;
            StateError e(StateError::Code::RecordAhead,
                         "the record " + path + " (line " + std::to_string(r.line) + ") names \"" +
                             r.text + "\" as handed out, but the state file " + statePath +
                             " would hand it out again");
            e.file = statePath;
            e.way = way;
            e.record = path;
            e.line = r.line;
            e.entry = r.text;
            // The higher of what records and state know, so that a start chosen above it clears
            // both.
            e.highest = std::max(recorded.highest, state.highest.value_or(0));
            throw e;
        }
}

} // namespace

OpenedState OpenState(const Stamp &stamp, const std::string &statePath, bool defaultState,
                      const std::vector<std::string> &records,
                      const std::function<bool()> &stopRequested) {
    OpenedState o;
    // A batch without a stamp counts too: its chips are numbered from 1 under the source
    // "counter", so it differs from a stamped counter in its format "none" and its fixed start.
    const bool counter = !stamp.used || !stamp.fromList;
    const std::string source = counter ? "counter" : "list";
    const std::string format = stamp.used ? formats::StampFormatName(stamp.format) : "none";
    const uint64_t start = stamp.used && counter ? stamp.counter.start : 1;

    const Recorded recorded = ReadRecords(records);
    const uint64_t recordHighest = recorded.highest;
    // The records only grow, and every number in them was stored in the state first: they need
    // not be read under the lock, which another run waits for.
    const StateLock lock(statePath, LockedText(statePath));
    // The way out that a refusal offers: a stamped counter can start above the numbers in use,
    // while an unstamped batch and a list, which have no start to raise, need a new state.
    const WayOn way = counter && stamp.used ? WayOn::CounterAbove
                      : counter             ? WayOn::NewState
                                            : WayOn::NewStateList;
    const auto refusal = [&](StateError::Code code, const std::string &message) {
        StateError e(code, message);
        e.file = statePath;
        e.way = way;
        return e;
    };

    // Four cases follow: a usable file of the earlier form, an unusable file, a usable one in the
    // current form, and none at all. An earlier-form file with a problem falls under the second.
    const std::optional<StateReading> reading = LoadState(statePath, stopRequested);
    bool replaced = false;
    if (reading && reading->legacy && reading->problem.empty()) {
        // A bare position says how many entries were taken, not their values, so after an edit of
        // the list it could not be matched to the entries. A position of 0 means none was taken,
        // and the state can go on.
        if (!counter && reading->listPosition > 0) {
            StateError e = refusal(StateError::Code::LegacyListPosition,
                                   "the state file " + statePath +
                                       " is of an earlier velmora-cli: it counts values handed "
                                       "out from the top of a list, not which");
            e.count = reading->listPosition;
            throw e;
        }
        // The file itself is left in its earlier form here; the first reservation stores it in the
        // current one. Until then Batch::Stored accepts the earlier form.
        o.state = reading->state;
        o.stored = true;
        o.notes.push_back({StateNote::Kind::CarriedOver, statePath, {}, 0, {}});
    } else if (reading && !reading->problem.empty()) {
        const uint64_t highest = std::max(reading->largestSeen, recordHighest);
        // An unusable state may be dropped if the start is above each number seen in it or in the
        // records. With 120 in the file and 130 in a record, a start of 130 is refused and 131
        // accepted. Lists and unstamped batches have no such start and are refused.
        if (!(counter && stamp.used && start > highest)) {
            StateError e =
                refusal(StateError::Code::Unusable,
                        "the state file " + statePath + " cannot be used: " + reading->problem);
            e.line = reading->line;
            e.reason = reading->problem;
            e.highest = highest;
            throw e;
        }
        o.notes.push_back({StateNote::Kind::Replaced, statePath, reading->problem, start, {}});
        replaced = true;
    } else if (reading) {
        o.state = reading->state;
        o.stored = true;
        // A counter and a list keep track of used numbers in different ways, next against issued,
        // so neither can tell from the other's state what is free.
        if (o.state.source != source) {
            StateError e =
                refusal(StateError::Code::OtherSource,
                        "the state file " + statePath + " belongs to numbers handed out by a " +
                            o.state.source + ", so a " + source + " could repeat them");
            e.source = o.state.source;
            e.wanted = source;
            throw e;
        }
    } else if (defaultState && stamp.space.rfind("pool-", 0) != 0) {
        // The first run since states were kept per image: carry the counters of this format over.
        std::vector<std::string> carried, lists;
        for (const auto &[path, legacy] : LegacyStates(statePath, format, stopRequested)) {
            if (counter) {
                carried.push_back(path);
                // Several earlier files may hold counters for one format; the furthest wins. Next
                // values of 40 and 75 go on from 75, which leaves a gap rather than a repeat.
                o.state.next = std::max(o.state.next, legacy.state.next);
            } else if (legacy.listPosition > 0) {
                lists.push_back(path);
            }
        }
        if (!lists.empty()) {
            StateError e =
                refusal(StateError::Code::LegacyLists,
                        "earlier runs of velmora-cli handed out values of " + format +
                            " lists, counted from the top of each list rather than by value, "
                            "in " +
                            Joined(lists) +
                            "; nothing was sent. Take the entries their records (beside "
                            "them, .csv) name out of the list, then move those state files "
                            "out of the folder");
            e.files = lists;
            e.format = format;
            throw e;
        }
        if (!carried.empty()) {
            o.stored = true;
            o.notes.push_back(
                {StateNote::Kind::CountersCarried, format, {}, o.state.next, carried});
        }
    }
    // Set here for the paths that did not compare it: a new state, a replaced one and one carried
    // over.
    o.state.source = source;
    if (!o.stored)
        o.state.next = start;
    // With a stored next of 500, a start of 200 changes nothing and a start of 600 skips to 600.
    if (counter && start > o.state.next)
        o.state.next = start; // ahead of the state: never behind it
    // Comes after the start has been applied, so a start above the recorded numbers clears a state
    // that is older than its records: next 50, a recorded 80 and a start of 81 pass. It also comes
    // before the store below, so a refusal leaves the file as it was.
    RefuseRecordAhead(recorded, o.state, counter, statePath, way);
    // Replaced now, under the lock: from here on every reservation finds a state as a run wrote
    // it, and refuses any other.
    if (replaced)
        StoreState(statePath, o.state);
    return o;
}

// The state on disk merged with this run's own, without changing either. Reserve calls it under
// the state's lock and stores the result; Peek calls it without that lock and just shows it.
BatchState Batch::Stored() const {
    const auto changed = [this](size_t line, const std::string &reason) {
        StateError e(StateError::Code::Changed,
                     "the state file " + FStatePath + " changed while the run went on: " + reason);
        e.file = FStatePath;
        e.line = line;
        e.reason = reason;
        return e;
    };
    // Once a number has been handed out from it, the file is one a run wrote (read or stored):
    // gone or of the earlier form, someone else put it so.
    const bool handedOut = FState.highest.has_value();
    const std::optional<StateReading> reading = LoadState(FStatePath);
    if (!reading) {
        if (handedOut)
            throw changed(0, "it is gone, and another run may have handed out numbers above "
                             "those of this one");
        return FState; // not stored yet: this run's state is all there is
    }
    if (!reading->problem.empty())
        throw changed(reading->line, reading->problem);
    BatchState s = reading->state;
    if (reading->legacy) {
        // The earlier form is accepted while no number has been handed out, which is the case of a
        // state just carried over. A list with a position is refused for the same reason as in
        // OpenState.
        if (handedOut || (FState.source == "list" && reading->listPosition > 0))
            throw changed(0, "it is in the form of an earlier velmora-cli");
        s.source = FState.source;
    } else if (s.source != FState.source) {
        throw changed(0, "it now belongs to numbers handed out by a " + s.source);
    }
    // Above all this run and the others have handed out; what the run is, this run's own.
    s.next = std::max(s.next, FState.next);
    if (FState.highest)
        s.highest = std::max(s.highest.value_or(0), *FState.highest);
    s.issued.insert(FState.issued.begin(), FState.issued.end());
    s.imageCrc = FState.imageCrc;
    s.stampAddress = FState.stampAddress;
    s.stampFormat = FState.stampFormat;
    return s;
}

std::string Batch::Peek() const {
    std::lock_guard<std::mutex> hold(FLock);
    if (FPool) {
        try {
            return FPool->Peek(FStamp);
        } catch (const PoolError &) {
            return std::string(); // Reserve() says what is wrong with it
        }
    }
    // The run's own state is the fallback: if the file cannot be read, the answer comes from what
    // this run last knew.
    BatchState state = FState;
    try {
        state = Stored(); // read without the lock: a replaced file is read whole, old or new
    } catch (const std::exception &) {
        // Reserve() says what is wrong with it.
    }
    if (FStamp.used && FStamp.fromList) {
        const formats::ListedStamp *entry = NextListed(FStamp, state);
        return entry ? entry->text : std::string();
    }
    return std::to_string(state.next);
}

// Called by Reserve with FLock held; the mutex is not recursive, so it must not be taken again
// here.
std::optional<Reservation> Batch::ReserveFromPool(const std::string &port) {
    try {
        std::string note;
        // Without a stamp no format limits the number, so the bound is the largest 64-bit value.
        const uint64_t largest = FStamp.used ? formats::LargestStamp(FStamp.format) : UINT64_MAX;
        const std::optional<PoolDraw> draw = FPool->Reserve(FStamp, largest, port, note);
        if (!draw) {
            End(note);
            return std::nullopt;
        }
        Reservation r;
        r.value = draw->value;
        r.text = draw->text;
        r.poolId = draw->id;
        if (FStamp.used)
            r.bytes = formats::StampBytes(r.value, FStamp.format);
        // With a pool, FState is this run's own tally; no state file is read or written for it.
        FState.highest = std::max(FState.highest.value_or(0), r.value);
        ++FState.chips;
        r.chip = ++FTaken;
        FHandedOut.push_back(r.text);
        return r;
    } catch (const PoolError &e) {
        FPoolFailure = e;
        End(e.what());
    }
    return std::nullopt;
}

std::optional<Reservation> Batch::Reserve(const std::string &port) {
    // Held to the end, file access included, so the ports of this run reserve one after another.
    // The state's lock is taken inside it, and that order has to stay.
    std::lock_guard<std::mutex> hold(FLock);
    // Reaching the count returns without End, so the end note stays empty: a run that did all its
    // chips has nothing to explain.
    if (FEnded || (FCount && FTaken >= *FCount))
        return std::nullopt;
    if (FPool)
        return ReserveFromPool(port);
    try {
        const StateLock lock(FStatePath, LockedText(FStatePath));
        // All changes go into this copy. FState takes it over after the store has succeeded, so a
        // failed write leaves the run's state as it was and hands nothing out.
        BatchState next = Stored();
        Reservation r;
        if (FStamp.used && FStamp.fromList) {
            const formats::ListedStamp *entry = NextListed(FStamp, next);
            if (!entry) {
                const formats::ListedStamp &last = FStamp.list.back();
                End("the list " + FStamp.listName + " has no more values: its last, \"" +
                    last.text + "\" on line " + std::to_string(last.line) +
                    ", has been handed out");
                return std::nullopt;
            }
            r.value = entry->value;
            r.text = entry->text;
            next.issued.insert(r.value);
            // A list moves next along as well, to one above the highest value handed out. The
            // largest 64-bit value is kept as it is, because adding 1 would wrap to 0.
            next.next = std::max(next.next, r.value == UINT64_MAX ? r.value : r.value + 1);
        } else {
            r.value = next.next;
            r.text = std::to_string(r.value);
            const uint64_t step = FStamp.used ? FStamp.counter.step : 1;
            if (next.Exhausted()) {
                End("the counter has handed out " + r.text + ", the largest number it holds");
                return std::nullopt;
            }
            // Tested for each chip, since a run without a count was checked for one chip and other
            // runs may have moved the counter on.
            if (FStamp.used && r.value > formats::LargestStamp(FStamp.format)) {
                End("the counter has reached " + r.text + ", more than " +
                    formats::StampFormatName(FStamp.format) + " holds");
                return std::nullopt;
            }
            // Stops at the largest value instead of wrapping: three below it with a step of 5
            // would otherwise come out as 1, a number possibly handed out long before.
            next.next = r.value > UINT64_MAX - step ? UINT64_MAX : r.value + step;
        }
        next.highest = std::max(next.highest.value_or(0), r.value);
        if (FStamp.used)
            r.bytes = formats::StampBytes(r.value, FStamp.format);
        ++next.chips;
        // Stored before the number is returned: a run that dies after this line loses a number,
        // where the other order could put the same one on two chips.
        StoreState(FStatePath, next);
        FState = next;
        r.chip = ++FTaken;
        FHandedOut.push_back(r.text);
        return r;
    } catch (const platform::FileError &e) {
        FFatal = e;
        // The empty note leaves the end note for others to fill; Fatal() carries what went wrong.
        End("");
    } catch (const StateError &e) {
        FRefused = e;
        End(e.what());
    }
    return std::nullopt;
}

// Does not ask whether the run has ended: when one port ends it, the chips under way on the others
// still get their lines.
void Batch::Record(const ChipRecord &record, const Reservation &reservation) {
    std::lock_guard<std::mutex> hold(FLock);
    try {
        if (!FLogPath.empty())
            AppendRecordLine(FLogPath, record);
    } catch (const platform::FileError &e) {
        // The first failure is kept, as it is the one that ended the run. A record file that fails
        // does not keep the outcome from the pool below.
        if (!FFatal)
            FFatal = e;
        End("");
    }
    if (!FPool || !reservation.poolId)
        return;
    try {
        FPool->Outcome({reservation.poolId, reservation.value, reservation.text}, record);
    } catch (const PoolError &e) {
        // The number stays reserved with its outcome unknown; the chip is shown instead.
        if (!FPoolFailure)
            FPoolFailure = e;
        FUnrecorded.push_back(record);
        End(e.what());
    }
}

// Each run's sum seeds the next, so the result depends on the bytes and the order of the runs, but
// not on their addresses or the gaps between them.
uint32_t ImageCrc(const std::vector<MemoryRun> &runs) {
    uint32_t crc = 0;
    for (const MemoryRun &m : runs)
        crc = formats::Crc32(m.bytes.data(), m.bytes.size(), crc);
    return crc;
}

// Overwrites these three fields and leaves the counter alone; Batch::Stored puts the same three
// back after reading a file another run may have described. The format name is the text
// LegacyStates compares, and "none" is what OpenState uses for a batch without a stamp.
void DescribeRun(BatchState &state, const Stamp &stamp, const std::vector<MemoryRun> &image) {
    state.imageCrc = ImageCrc(image);
    state.stampAddress = stamp.used ? HexText(stamp.at, 4) : "none";
    state.stampFormat = stamp.used ? formats::StampFormatName(stamp.format) : "none";
}

} // namespace production
