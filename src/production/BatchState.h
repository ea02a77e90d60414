#pragma once
// What a production run keeps between chips and between runs: the state file, which holds the
// next number so no number is handed out twice, and the record, one CSV line per chip.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace production {

// The state file: "key=value" lines under one comment line, ended by a check value over all the
// lines before it, so that a file changed by hand is noticed rather than trusted.
//   source=counter      what hands out the numbers: "counter" or "list"
//   next=1005           the counter's next number (without a stamp: the next chip's number)
//   highest=1004        the highest number handed out ("none" before the first)
//   chips=5             the chips begun with this state, ok or failed
//   image-crc=1a2b3c4d  CRC-32 of the image's bytes at the last reservation
//   stamp-address=0x00FA, stamp-format=u48be   ("none" without a stamp)
//   issued=112394521950 a list entry handed out, one line each
//   check=89abcdef      CRC-32 of every byte before this line
struct BatchState {
    std::string source = "counter";
    uint64_t next = 0;
    std::optional<uint64_t> highest;
    uint64_t chips = 0;
    uint32_t imageCrc = 0;
    std::string stampAddress = "none";
    std::string stampFormat = "none";
    std::set<uint64_t> issued;
    // Whether no number is left: the highest one a counter can hold has been handed out.
    bool Exhausted() const { return highest && *highest == UINT64_MAX; }
};

std::string StateText(const BatchState &state);

// A state file as read: what could be read of it, and the first thing wrong with it.
struct StateReading {
    BatchState state;
    // Written by velmora-cli before its state had a check value: "next", "list-position",
    // "chips", "image-crc", "stamp-address" and "stamp-format", each once.
    bool legacy = false;
    uint64_t listPosition = 0; // legacy: the list's values handed out, counted from its top
    std::string problem;       // empty when the file is exactly as velmora-cli wrote it
    size_t line = 0;           // the problem's line, 0 for the whole file
    uint64_t largestSeen = 0;  // the largest number on a next, highest or issued line
};
StateReading ReadStateText(const std::string &text);
// Nothing when the file does not exist; platform::FileError when it cannot be read (Stopped
// when `stopRequested` answers true while it reads).
std::optional<StateReading> LoadState(const std::string &path,
                                      const std::function<bool()> &stopRequested = {});
// Synced before it returns, so a number handed out after it is never handed out again.
void StoreState(const std::string &path, const BatchState &state);

// The state file of a number space in `folder`: "<space>.state", where the space is
// "format-<format>" (the stamp's format, "dec:8" as "dec-8"), "pool-<name>" or "unstamped".
std::string SpaceStatePath(const std::string &folder, const std::string &space);
// The record beside a state file: its name with ".csv" in place of ".state".
std::string RecordPathBeside(const std::string &statePath);

// The stamps a record gives (its "stamp" field, as a number or hex bytes), with their lines;
// lines without one, such as a run without a stamp, are left out. Nothing for a missing file;
// StateError (RecordUnreadable) when it cannot be read.
struct RecordedStamp {
    size_t line = 0;
    uint64_t value = 0;
    std::string text;
};
std::vector<RecordedStamp> RecordedStamps(const std::string &path);

// One line of the record, RFC 4180: fields quoted where they hold a comma, a quote or a line
// break, lines ending in CRLF.
struct ChipRecord {
    std::string time; // ISO 8601 with the offset from UTC
    std::string port;
    std::string chip;
    std::string stampHex;  // "00 1A 2B"; empty without a stamp
    std::string stampText; // the number, or the list's entry as written
    std::optional<uint32_t> crc;
    std::string result; // "ok" or "failed: reason"
    double seconds = 0;
    bool verified = false; // "ok" after the bytes were read back equal (not in the CSV line)
};
extern const char RecordHeader[];
std::string RecordLine(const ChipRecord &record);
std::string CsvField(const std::string &text);
// Appends the record's line to the file, the header first when it is new: see
// platform::AppendRecord. Throws platform::FileError.
void AppendRecordLine(const std::string &path, const ChipRecord &record);

} // namespace production
