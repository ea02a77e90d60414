#pragma once
// A backup of what a command overwrote: the raw bytes of the range (<name>.bin) and a sidecar of
// key=value lines (<name>.ini) written after them, so any tool can put the bytes back. Names sort
// by time and carry a sequence number, the number the user names a backup by:
// "20261217-165734-000042".

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace backups {

struct Backup {
    uint64_t number = 0;
    std::string folder; // UTF-8
    std::string name;   // the files' name without .bin and .ini
    std::string time;   // ISO 8601, UTC: "2026-12-18T01:02:03Z"
    std::string command;
    std::string port;
    std::string device; // the catalogue name, e.g. 24C512
    int32_t deviceAddress = 0xA0;
    int64_t start = 0;
    int64_t count = 0;
    uint32_t crc = 0;
    std::string BinPath() const;
    std::string SidecarPath() const;
};

// The sidecar's text of a backup.
std::string SidecarText(const Backup &backup);

// The sidecar's fields (time, command, port, device, address, start, count, CRC-32) from any
// bytes; none when a number is missing or out of range (address above 0xFF, start above 0xFFFF,
// count 0 or above 0x10000, CRC-32 not 1 to 8 hex digits) or the device is not named. Number,
// folder and name are the file's, not the sidecar's: left as they are.
std::optional<Backup> ReadSidecar(const std::string &text);

// The sequence number a backup's file name carries; none for any other name.
std::optional<uint64_t> NumberOfName(const std::string &stem);

// A moment as a backup records it, in UTC to the second.
struct TakenAt {
    std::string iso;  // "2026-12-18T01:02:03Z"
    std::string name; // "20261218-010203", the start of the backup's name
};
TakenAt TimeTaken(std::chrono::system_clock::time_point when);

} // namespace backups
