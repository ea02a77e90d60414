#pragma once
// The stamp of a production run and the counter every port draws from: the values checked
// before the first chip, each handed out once and stored before its chip is begun.

#include "BatchState.h"
#include "FileError.h"
#include "FileImage.h"
#include "Files.h"
#include "ProductionErrors.h"
#include "SerialStamp.h"
#include "SharedPool.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace production {

// Where the stamp goes, in which format, and where its values come from.
struct Stamp {
    bool used = false; // a plain batch has none
    uint32_t at = 0;
    formats::StampFormat format;
    formats::StampCounter counter;
    bool fromList = false;
    std::vector<formats::ListedStamp> list;
    std::string listName;
    std::string space; // the number space: "format-u32le", "pool-NAME", "unstamped"
};

// A chip's stamp, handed out once.
struct Reservation {
    uint64_t chip = 0;  // this run's chips, from 1
    uint64_t value = 0; // the stamp's value; without a stamp the chip's number in the state
    std::string text;   // the number, or the list's entry as written
    std::vector<uint8_t> bytes;
    int64_t poolId = 0; // the reservation's row in a shared pool; 0 for a state file
};

// A pool's name becomes part of a file name: letters, digits, '.', '_' and '-', not first a dot,
// at most 64.
bool SafePoolName(const std::string &name);

// The number space a stamp's values are drawn from: "pool-NAME" when a pool is named, else
// "format-<format>" for a stamp, "unstamped" without one.
std::string NumberSpace(const Stamp &stamp, const std::string &pool);

// The stamp checked against the image's bytes and the chip: its place (StampError OutsideChip,
// PartlyOverFile), and a list's entries (EmptyList, EntryMisfit: one that does not fit the
// format).
void CheckStamp(const Stamp &stamp, const std::vector<formats::MemoryRun> &runs, int64_t chipSize);

// The state a run goes on from. Refused (StateError) before any chip: a state file that is not
// exactly as velmora-cli wrote it, one of another source (a counter's for a list), and one that
// would hand out again a number its records (the files in `records`) hold. A counter's start
// raises the counter, also past a refused state whose numbers and records' are all below it. An
// earlier velmora-cli's state is carried over once: the named file, or for the default state
// those in its folder of the same stamp format. `notes` gets what the run should say about it.
// Read under the state's lock (StateLock); a refused state that the start replaces is stored
// there and then, so that every reservation after it finds a state as a run wrote it.
struct StateNote {
    enum class Kind {
        CarriedOver,     // `file`, of an earlier velmora-cli, is rewritten in the checked form
        Replaced,        // `file` could not be used (`reason`); the counter starts at `number`
        CountersCarried, // the counters of format `file` go on from `number`, out of `files`
    };
    Kind kind;
    std::string file, reason;
    uint64_t number = 0;
    std::vector<std::string> files;
};
struct OpenedState {
    BatchState state;
    bool stored = false; // the counter goes on from an earlier run
    std::vector<StateNote> notes;
};
OpenedState OpenState(const Stamp &stamp, const std::string &statePath, bool defaultState,
                      const std::vector<std::string> &records,
                      const std::function<bool()> &stopRequested = {});

// The CRC-32 of the image's bytes, run after run.
uint32_t ImageCrc(const std::vector<formats::MemoryRun> &runs);

// What the state says of the run it is opened for: the image's CRC-32, the stamp's place and
// format.
void DescribeRun(BatchState &state, const Stamp &stamp,
                 const std::vector<formats::MemoryRun> &image);

// The list's first entry not handed out yet; nullptr when all have been.
const formats::ListedStamp *NextListed(const Stamp &stamp, const BatchState &state);

// Refuses (StampError ListShort, CounterDoesNotFit) a run that could not finish: a counter whose
// last value for `count` chips (one without it) does not fit the format, or a list with fewer
// values left.
void RefuseWhatCannotFinish(const Stamp &stamp, const BatchState &state,
                            const std::optional<int64_t> &count, const std::string &statePath,
                            bool stored);

// The lock beside a state file (PATH.lock), held while a number is handed out and stored, and
// while a run opens the state, so runs drawing from one counter take their numbers in turn.
// Another run holds it for milliseconds: it is waited for, up to `wait`, then FileError (InUse,
// with `inUse`). Within one process a second holder waits as another process would.
class StateLock {
public:
    static constexpr std::chrono::milliseconds DefaultWait{10000};
    StateLock(const std::string &statePath, const std::string &inUse,
              std::chrono::milliseconds wait = DefaultWait);

private:
    std::optional<platform::FileLock> FLock;
};

// What every port shares: the state (a file, or a shared pool on a server), the record and the
// chips still wanted.
class Batch {
public:
    Batch(const Stamp &stamp, BatchState state, std::string statePath, std::string logPath,
          std::optional<uint64_t> count)
        : FStamp(stamp), FState(std::move(state)), FStatePath(std::move(statePath)),
          FLogPath(std::move(logPath)), FCount(count) {}
    // Drawing from a pool opened by the front end (SharedPool::Open gave `state`); `logPath`
    // may be empty: the pool keeps the record.
    Batch(const Stamp &stamp, std::shared_ptr<SharedPool> pool, BatchState state,
          std::string logPath, std::optional<uint64_t> count)
        : FStamp(stamp), FState(std::move(state)), FLogPath(std::move(logPath)), FCount(count),
          FPool(std::move(pool)) {}

    // The next chip's stamp. Under the state's lock: the state file read as it is now (another
    // run may have moved it on), checked, the next value above all it and this run have handed
    // out, stored and synced, then handed out. Nothing when the run has ended: the count
    // reached, the list or counter at its end, a state file that cannot be read, locked or
    // written (Fatal), or one that is no longer as a run wrote it (Refused). From a pool: the
    // reservation committed on the server for a chip on `port`, or nothing when the server
    // failed (PoolFailure).
    std::optional<Reservation> Reserve(const std::string &port = {});

    // What Reserve() would hand out next, for the question before a chip; another run may take
    // it first.
    std::string Peek() const;

    // Appends the chip's line to the record, and gives a pool the chip's outcome; a record that
    // cannot be written, or a pool that cannot be reached, ends the run (the chip then in
    // Unrecorded()). Safe from every port's thread.
    void Record(const ChipRecord &record, const Reservation &reservation);

    bool Ended() const {
        std::lock_guard<std::mutex> hold(FLock);
        return FEnded || (FCount && FTaken >= *FCount);
    }
    // Once the threads have ended.
    const std::string &EndNote() const { return FEndNote; }
    // The state could not be read, locked or written, or the record written: the run ended
    // there.
    const platform::FileError *Fatal() const { return FFatal ? &*FFatal : nullptr; }
    // The state file was changed by hand, removed or taken over between two chips: the run
    // ended there (StateError Changed), its message also the end note.
    const StateError *Refused() const { return FRefused ? &*FRefused : nullptr; }
    // The pool's server failed: the run ended there, the number in flight stays reserved.
    const PoolError *PoolFailure() const { return FPoolFailure ? &*FPoolFailure : nullptr; }
    // Chips whose outcome the pool did not take; the front end shows them.
    const std::vector<ChipRecord> &Unrecorded() const { return FUnrecorded; }
    const std::vector<std::string> &HandedOut() const { return FHandedOut; }
    const BatchState &State() const { return FState; }

private:
    BatchState Stored() const;
    std::optional<Reservation> ReserveFromPool(const std::string &port);
    void End(const std::string &note) {
        FEnded = true;
        if (FEndNote.empty())
            FEndNote = note;
    }

    const Stamp &FStamp;
    BatchState FState;
    const std::string FStatePath, FLogPath;
    const std::optional<uint64_t> FCount;
    uint64_t FTaken = 0;
    bool FEnded = false;
    std::string FEndNote;
    std::optional<platform::FileError> FFatal;
    std::optional<StateError> FRefused;
    std::vector<std::string> FHandedOut;
    const std::shared_ptr<SharedPool> FPool;
    std::optional<PoolError> FPoolFailure;
    std::vector<ChipRecord> FUnrecorded;
    mutable std::mutex FLock;
};

} // namespace production
