#pragma once
// What a production run keeps between chips and between runs: the state file, which holds the
// next number so no number is handed out twice, and the record, one CSV line per chip.

#include <cstdint>
#include <optional>
#include <string>

// The state file: a few "key=value" lines, "#" lines are comments.
//   next=1005           the counter's next number (without a stamp: the next chip's number)
//   list-position=3     the values of the list already handed out
//   chips=5             the chips begun with this state, ok or failed
//   image-crc=1a2b3c4d  CRC-32 of the image's bytes at the last reservation
//   stamp-address=0x00FA, stamp-format=u48be   ("none" without a stamp)
struct BatchState {
    uint64_t next = 0;
    uint64_t listPosition = 0;
    uint64_t chips = 0;
    uint32_t imageCrc = 0;
    std::string stampAddress = "none";
    std::string stampFormat = "none";
};

std::string StateText(const BatchState &state);
// Throws CliError (file) naming the file and the line for anything it cannot read: the counter
// is never guessed.
BatchState ParseStateText(const std::string &text, const std::string &path);
// Nothing when the file does not exist.
std::optional<BatchState> LoadState(const std::string &path);
// Durably: see ReplaceDurably.
void StoreState(const std::string &path, const BatchState &state);

// The state file of an image and stamp address in the per-user folder (made when missing):
// "<image name>-<address>-<hash>.state", the hash over the image's full path (its bytes when it
// comes from standard input) and the address, so each image and address keeps its own counter,
// also after the image's bytes change.
std::string DefaultStatePath(const std::string &image, const std::string &imageBytes,
                             std::optional<int64_t> stampAt);
// The record beside a state file: its name with ".csv" in place of ".state".
std::string RecordPathBeside(const std::string &statePath);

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
};
extern const char RecordHeader[];
std::string RecordLine(const ChipRecord &record);
std::string CsvField(const std::string &text);
std::string IsoTimeNow();
