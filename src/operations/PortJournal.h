#pragma once
// The journal of the exchange under way on a port. The protocol has no command to abort, so a
// process killed in the middle of an exchange leaves the adapter streaming, erasing or waiting
// for data; the next process on that port cannot see it on the line. So before the first byte of
// every frame a small file per device path records the exchange and how far the adapter has
// confirmed it, and it is removed once the adapter is known to be idle. One "key=value" a line,
// so a person can read it too:
//
//   pid=4711
//   started=5e0c4b1a-8d0f-4c1e-9a3e-2f6d7c1b0a99/123456
//   time=2025-03-01 14:02:03 +0100
//   port=/dev/ttyUSB0
//   command=write
//   start=0x1000
//   count=4096
//   confirmed=96
//   sent=96
//
// confirmed: a read's bytes received (kept every 4 KiB), an erase's answered blocks (kept at each
// reply), a write's acknowledged groups; sent: a write's data bytes sent. A write's record is
// kept at the last byte of each group, with the groups acknowledged by then.

#include <cstdint>
#include <optional>
#include <string>

namespace chipjobs {

enum class Command { Read, Write, Erase };
const char *CommandName(Command command); // "read", "write", "erase"

struct JournalRecord {
    int64_t pid = 0;
    std::string started; // the process's start stamp, so a number taken again is told apart
    std::string time;
    std::string port;
    Command command = Command::Read;
    int64_t start = 0;
    uint32_t count = 0;
    uint64_t confirmed = 0;
    uint64_t sent = 0;
    // The file is there but holds no record that can be read: nothing above is known.
    bool unreadable = false;

    // A write that ended before all its data were sent: the adapter waits for the rest and takes
    // whatever comes as data. An unreadable record may be one.
    bool WriteCutInData() const;
};

std::string RecordText(const JournalRecord &record);
// Empty when the text is not a whole record: every key present, the numbers in range.
std::optional<JournalRecord> ParseRecord(const std::string &text);

// The journal's file name for a device path: every byte but letters, digits, '.', '_' and '-'
// percent-escaped, so two paths never share a file; a name too long for a file system keeps its
// beginning and a hash of the whole path. "/dev/ttyUSB0" gives "%2Fdev%2FttyUSB0.journal".
std::string JournalFileName(const std::string &devicePath);

class PortJournal {
public:
    PortJournal() = default; // keeps no journal
    PortJournal(const std::string &folder, const std::string &devicePath);

    bool Kept() const { return !FFile.empty(); }
    const std::string &File() const { return FFile; }
    const std::string &Folder() const { return FFolder; }
    const std::string &DevicePath() const { return FPort; }
    // The system's reason the folder could not be made, or the last record not be stored or
    // removed ("No space left on device"); empty when it could.
    const std::string &Problem() const { return FProblem; }

    // The record on disk, whoever wrote it; empty when there is none.
    std::optional<JournalRecord> Load() const;
    // This process's exchange: recorded before its frame, updated as the adapter confirms.
    // False when the record could not be stored (see Problem()).
    bool Begin(Command command, int64_t start, uint32_t count);
    // A failed update leaves the record before it on disk, which shows less done than was.
    void Update(uint64_t confirmed, uint64_t sent);
    // The exchange under way is on disk, as begun or as last updated.
    bool Recorded() const { return FRecorded; }
    const JournalRecord &Current() const { return FRecord; }
    // Removes the record on disk, this process's or one left by another.
    void Clear();

private:
    std::string FFolder, FFile, FPort;
    std::string FStamp; // this process's
    JournalRecord FRecord;
    bool FRecorded = false;
    std::string FProblem;

    bool Store();
};

} // namespace chipjobs
