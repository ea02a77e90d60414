/*
 * Turns a backup's record into the text of its .ini file and back, and derives the date part of
 * backup names from a clock time. TimeTaken supplies both spellings of the moment, SidecarText
 * writes the fields, and ReadSidecar rebuilds them from text, refusing values outside their
 * bounds. No function here opens a file or keeps state.
 */
#include "Sidecar.h"

#include "KeyValueLines.h"
#include "Lexical.h"

#include <cstdio>
#include <filesystem>
#include <map>

namespace backups {

namespace {

std::string InFolder(const std::string &folder, const std::string &file) {
    return (std::filesystem::u8path(folder) / std::filesystem::u8path(file)).u8string();
}

struct CivilDate {
    int64_t year;
    unsigned month, day;
};

// The proleptic Gregorian date of a day counted from 1970-01-01, through 400-year eras of
// 146097 days each, with years counted from March so that the leap day ends a year.
CivilDate DateOfDay(int64_t days) {
    days += 719468;
    // Division truncates toward zero, so negative days are shifted first to round down; dayOfEra
    // then stays within 0 to 146096.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    // Takes out the leap days so that 365 divides evenly. The last term matters on an era's final
    // day: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months from March repeat in groups of five with 153 days. Day 0 (1970-01-01) arrives here as
    // dayOfYear 306: shiftedMonth is 1532 / 153 = 10, day 306 - 306 + 1 = 1, month 1, and the year
    // 369 + 1600 + 1 = 1970.
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    const int64_t year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
    return CivilDate{year, month, day};
}

} // namespace

std::string Backup::BinPath() const {
    return InFolder(folder, name + ".bin");
}

std::string Backup::SidecarPath() const {
    return InFolder(folder, name + ".ini");
}

std::string SidecarText(const Backup &b) {
    return KeyValueText({{"time", b.time},
                         {"command", b.command},
                         {"port", b.port},
                         {"device", b.device},
                         {"address", HexText(static_cast<uint64_t>(b.deviceAddress), 2)},
                         {"start", HexText(static_cast<uint64_t>(b.start), 4)},
                         {"count", std::to_string(b.count)},
                         {"crc32", AsciiLower(HexText(b.crc, 8).substr(2))}});
}

// A missing key reads as empty text through operator[]. Time, command and port may be empty; the
// device may not. The bounds given to the parsers are what lets the casts below keep every value
// whole.
std::optional<Backup> ReadSidecar(const std::string &text) {
    std::map<std::string, std::string> values = LastValueOfEachKey(text);
    uint64_t address = 0, start = 0, count = 0, crc = 0;
    if (!ParseBoundedNumber(values["address"], 0xFF, address) ||
        !ParseBoundedNumber(values["start"], 0xFFFF, start) ||
        !ParseBoundedNumber(values["count"], 0x10000, count) || count == 0 ||
        !ParseDigits(values["crc32"], 16, 0xFFFFFFFFu, crc) || values["device"].empty())
        return std::nullopt;
    Backup backup;
    backup.time = values["time"];
    backup.command = values["command"];
    backup.port = values["port"];
    backup.device = values["device"];
    backup.deviceAddress = static_cast<int32_t>(address);
    backup.start = static_cast<int64_t>(start);
    backup.count = static_cast<int64_t>(count);
    backup.crc = static_cast<uint32_t>(crc);
    return backup;
}

std::optional<uint64_t> NumberOfName(const std::string &stem) {
    uint64_t number = 0;
    // The length is tested first, so the indexes and substr stay inside the stem.
    // "20261217-165734-000042" has 22 characters and yields 42.
    if (stem.size() != 22 || stem[8] != '-' || stem[15] != '-' ||
        !ParseDigits(stem.substr(16), 10, UINT64_MAX, number))
        return std::nullopt;
    return number;
}

TakenAt TimeTaken(std::chrono::system_clock::time_point when) {
    const int64_t seconds =
        std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count();
    // Rounds down for moments before 1970 as well: second -1 gives day -1 and ofDay 86399, which
    // is 1969-12-31T23:59:59Z.
    const int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    const auto ofDay = static_cast<unsigned>(seconds - days * 86400);
    const CivilDate date = DateOfDay(days);
    const unsigned hour = ofDay / 3600, minute = ofDay / 60 % 60, second = ofDay % 60;
    const auto year = static_cast<long long>(date.year);
    char iso[40], name[40];
    std::snprintf(iso, sizeof iso, "%04lld-%02u-%02uT%02u:%02u:%02uZ", year, date.month, date.day,
                  hour, minute, second);
    // Zero padding makes names sort by time and gives the 15 characters that NumberOfName expects
    // before the second dash.
    std::snprintf(name, sizeof name, "%04lld%02u%02u-%02u%02u%02u", year, date.month, date.day,
                  hour, minute, second);
    return TakenAt{iso, name};
}

} // namespace backups
