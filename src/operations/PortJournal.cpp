#include "PortJournal.h"

#include "Files.h"
#include "Hash.h"
#include "KeyValueLines.h"
#include "Lexical.h"
#include "Process.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>
#include <vector>

namespace chipjobs {

namespace fs = std::filesystem;

namespace {

// Longest file name we make; most file systems allow 255 bytes.
constexpr size_t MaxNameLength = 200;
constexpr size_t MaxRecordLength = 4096;

// Missing folders are made for the owner alone: the journal names devices and processes. The
// system's reason when they cannot be, else empty.
std::string MakeFolder(const std::string &folder) {
    try {
        platform::MakeFolder(folder, platform::FolderAccess::Owner);
        return {};
    } catch (const platform::FileError &e) {
        return e.Reason();
    }
}

// A line break in a device path would start a key of its own.
std::string OneLine(std::string text) {
    for (char &c : text)
        if (c == '\n' || c == '\r')
            c = '?';
    return text;
}

bool Number(const std::map<std::string, std::string> &keys, const char *key, uint64_t high,
            uint64_t &value) {
    const auto found = keys.find(key);
    return found != keys.end() && ParseBoundedNumber(found->second, high, value);
}

} // namespace

const char *CommandName(Command command) {
    switch (command) {
    case Command::Read:
        return "read";
    case Command::Write:
        return "write";
    case Command::Erase:
        return "erase";
    }
    return "?";
}

bool JournalRecord::WriteCutInData() const {
    return unreadable || (command == Command::Write && sent < count);
}

std::string RecordText(const JournalRecord &r) {
    std::vector<KeyValue> pairs = {{"pid", std::to_string(r.pid)}};
    if (!r.started.empty())
        pairs.push_back({"started", OneLine(r.started)});
    pairs.insert(pairs.end(), {{"time", OneLine(r.time)},
                               {"port", OneLine(r.port)},
                               {"command", CommandName(r.command)},
                               {"start", HexText(static_cast<uint64_t>(r.start), 4)},
                               {"count", std::to_string(r.count)},
                               {"confirmed", std::to_string(r.confirmed)}});
    if (r.command == Command::Write)
        pairs.push_back({"sent", std::to_string(r.sent)});
    return KeyValueText(pairs);
}

std::optional<JournalRecord> ParseRecord(const std::string &text) {
    std::map<std::string, std::string> keys = LastValueOfEachKey(text);
    JournalRecord r;
    const auto command = keys.find("command");
    if (command == keys.end())
        return std::nullopt;
    if (command->second == "read")
        r.command = Command::Read;
    else if (command->second == "write")
        r.command = Command::Write;
    else if (command->second == "erase")
        r.command = Command::Erase;
    else
        return std::nullopt;
    uint64_t pid = 0, start = 0, count = 0, confirmed = 0, sent = 0;
    // One frame reaches 65536 bytes from address 0 to 0xFFFF.
    if (!Number(keys, "pid", uint64_t{1} << 40, pid) || pid == 0 ||
        !Number(keys, "start", 0xFFFF, start) || !Number(keys, "count", 65536, count) ||
        count == 0 || start + count > 65536 || !Number(keys, "confirmed", count, confirmed))
        return std::nullopt;
    if (r.command == Command::Write && !Number(keys, "sent", count, sent))
        return std::nullopt;
    r.pid = static_cast<int64_t>(pid);
    r.start = static_cast<int64_t>(start);
    r.count = static_cast<uint32_t>(count);
    r.confirmed = confirmed;
    r.sent = sent;
    r.started = keys["started"];
    r.time = keys["time"];
    r.port = keys["port"];
    return r;
}

namespace {

// CON, PRN, AUX, NUL, COM0 to COM9 and LPT0 to LPT9, in any case.
bool IsDeviceName(const std::string &stem) {
    const std::string lower = AsciiLower(stem);
    if (lower == "con" || lower == "prn" || lower == "aux" || lower == "nul")
        return true;
    return lower.size() == 4 &&
           (lower.compare(0, 3, "com") == 0 || lower.compare(0, 3, "lpt") == 0) &&
           lower[3] >= '0' && lower[3] <= '9';
}

} // namespace

std::string JournalFileName(const std::string &devicePath) {
    std::string name;
    for (unsigned char c : devicePath) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (plain) {
            name += static_cast<char>(c);
        } else {
            name += '%';
            name += UpperHexDigits[c >> 4];
            name += UpperHexDigits[c & 0x0F];
        }
    }
    if (name.size() > MaxNameLength)
        name =
            name.substr(0, MaxNameLength - 17) + "~" + HexText(Fnv1a64(devicePath), 16).substr(2);
    // Windows opens the device itself for a file named after one, whatever its folder and
    // extension: "COM1.journal" would be the port. Escaping the first letter keeps names unique.
    if (IsDeviceName(name.substr(0, name.find('.')))) {
        const auto first = static_cast<unsigned char>(name[0]);
        name = std::string("%") + UpperHexDigits[first >> 4] + UpperHexDigits[first & 0x0F] +
               name.substr(1);
    }
    return name + ".journal";
}

PortJournal::PortJournal(const std::string &folder, const std::string &devicePath)
    : FFolder(folder), FFile((fs::path(folder) / JournalFileName(devicePath)).string()),
      FPort(devicePath), FStamp(platform::ProcessStamp(platform::CurrentProcessId())) {
    FProblem = MakeFolder(FFolder);
}

std::optional<JournalRecord> PortJournal::Load() const {
    if (!Kept())
        return std::nullopt;
    // A folder this user may not look into holds no record this user could have written.
    std::error_code error;
    if (!fs::exists(FFile, error))
        return std::nullopt;
    std::ifstream in(FFile, std::ios::binary);
    std::string text(MaxRecordLength, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    std::optional<JournalRecord> record = ParseRecord(text);
    if (!record) {
        JournalRecord unknown;
        unknown.unreadable = true;
        unknown.port = FPort;
        record = unknown;
    }
    return record;
}

bool PortJournal::Begin(Command command, int64_t start, uint32_t count) {
    if (!Kept())
        return false;
    FRecorded = false;
    FRecord = JournalRecord();
    FRecord.pid = platform::CurrentProcessId();
    FRecord.started = FStamp;
    FRecord.port = FPort;
    FRecord.command = command;
    FRecord.start = start;
    FRecord.count = count;
    return Store();
}

void PortJournal::Update(uint64_t confirmed, uint64_t sent) {
    if (!Kept())
        return;
    FRecord.confirmed = confirmed;
    FRecord.sent = sent;
    Store();
}

void PortJournal::Clear() {
    if (!Kept())
        return;
    std::error_code error;
    fs::remove(FFile, error);
    if (error)
        FProblem = error.message();
    FRecorded = false;
}

bool PortJournal::Store() {
    FRecord.time = platform::LocalTimeText();
    // Written beside the record and renamed over it, so a reader finds the old record or the new
    // one, never a part. No fsync: the journal outlives the process, not the machine, and a
    // write's record changes many times a second.
    FProblem = MakeFolder(FFolder);
    if (!FProblem.empty())
        return false;
    try {
        platform::ReplaceContents(FFile, RecordText(FRecord), platform::Durability::Unsynced);
    } catch (const platform::FileError &e) {
        FProblem = e.Reason();
        return false;
    }
    FRecorded = true;
    return true;
}

} // namespace chipjobs
