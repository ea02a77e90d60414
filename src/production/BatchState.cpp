/*
 * Turns a run's state into checked text and back, and writes and rereads the CSV record of its
 * chips. A BatchState leaves through StateText and StoreState and returns through LoadState and
 * ReadStateText, which reports the first problem in the text instead of throwing. On the record's
 * side, RecordHeader, RecordLine and RecordedStamps must agree on the order of the columns. The
 * functions share no mutable state, so the caller decides when to load, store and append.
 */
#include "BatchState.h"

#include "Crc32.h"
#include "Files.h"
#include "KeyValueLines.h"
#include "Lexical.h"
#include "ProductionErrors.h"
#include "SerialStamp.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace production {

namespace {

// As large as any file read for a chip may be: a state past it was not written by velmora-cli.
constexpr size_t kStateLimit = size_t{16} << 20;

// Strict reading: no sign, space or prefix, and nothing for empty text. The length limits are the
// digits of the largest 64-bit value, 20 in decimal and 16 in hex.
std::optional<uint64_t> Unsigned(const std::string &text, unsigned base) {
    if (text.empty() || text.size() > (base == 10 ? 20u : 16u))
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        const int digit = HexDigitValue(c);
        // Tests for overflow before multiplying: after 1844674407370955161 a decimal 5 still fits
        // and gives UINT64_MAX, while a 6 lowers the quotient by one and is refused.
        if (digit < 0 || static_cast<unsigned>(digit) >= base ||
            value > (UINT64_MAX - static_cast<unsigned>(digit)) / base)
            return std::nullopt;
        value = value * base + static_cast<unsigned>(digit);
    }
    return value;
}

} // namespace

std::string StateText(const BatchState &s) {
    // Eight hex digits and the terminator; the buffer serves the image's CRC first and the check
    // value later.
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", s.imageCrc);
    std::vector<KeyValue> pairs = {
        {"source", s.source},
        {"next", std::to_string(s.next)},
        {"highest", s.highest ? std::to_string(*s.highest) : "none"},
        {"chips", std::to_string(s.chips)},
        {"image-crc", crc},
        {"stamp-address", s.stampAddress},
        {"stamp-format", s.stampFormat},
    };
    // The set yields its values in ascending order, so equal states give equal text whatever order
    // the entries were issued in.
    for (uint64_t value : s.issued)
        pairs.push_back({"issued", std::to_string(value)});
    const std::string text = KeyValueText(pairs, "velmora-cli production state: checked when "
                                                 "read, so never edit it; move the counter with "
                                                 "--serial START");
    // Sums the finished text, comment line included, before check= is appended; ReadStateText sums
    // the same bytes again, up to the offset of that line.
    const uint32_t check =
        formats::Crc32(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    std::snprintf(crc, sizeof crc, "%08x", check);
    return text + KeyValueText({{"check", crc}});
}

// Reads on after a problem, so the caller gets as much of the state as could be read; the result
// is sound only when problem is empty. Numbers that cannot be read become 0, or no value for
// highest.
StateReading ReadStateText(const std::string &text) {
    StateReading r;
    BatchState &s = r.state;
    std::map<std::string, size_t> seen; // key, its line
    size_t checkAt = 0, checkLine = 0, listPositionLine = 0;
    std::string checkValue;
    // Keeps the first problem only, so the order of the tests below decides which one is reported.
    const auto fail = [&r](size_t line, const std::string &why) {
        if (r.problem.empty()) {
            r.problem = why;
            r.line = line;
        }
    };
    // velmora-cli writes no carriage return: one is a byte of the line, as any other.
    for (const KeyValueLine &entry : ReadKeyValueLines(text, CarriageReturn::Kept)) {
        const size_t line = entry.number;
        // Comes before blank and comment lines are skipped, since the check value covers nothing
        // that follows it: even those count as a problem there.
        if (checkLine)
            fail(line, "a line follows check=, the last line velmora-cli writes");
        if (entry.kind == LineKind::Blank || entry.kind == LineKind::Comment)
            continue;
        if (entry.kind != LineKind::Pair) {
            fail(line, "\"" + entry.text + "\" is no key=value line");
            continue;
        }
        const std::string &key = entry.key;
        const std::string &value = entry.value;
        // Only issued= may stand on several lines; a number repeated among them is caught by the
        // set further down.
        if (key != "issued") {
            const auto [earlier, fresh] = seen.emplace(key, line);
            if (!fresh)
                fail(line, key + "= is given twice, on lines " + std::to_string(earlier->second) +
                               " and " + std::to_string(line));
        }
        const auto number = [&](unsigned base) -> std::optional<uint64_t> {
            const std::optional<uint64_t> n = Unsigned(value, base);
            if (!n)
                fail(line, key + " holds \"" + value + "\", not a number");
            else if (base == 10)
                r.largestSeen = std::max(r.largestSeen, *n);
            return n;
        };
        if (key == "next") {
            s.next = number(10).value_or(0);
        } else if (key == "highest") {
            if (value != "none")
                s.highest = number(10);
        } else if (key == "chips") {
            s.chips = number(10).value_or(0);
        } else if (key == "image-crc") {
            s.imageCrc = static_cast<uint32_t>(number(16).value_or(0));
        } else if (key == "stamp-address") {
            s.stampAddress = value;
        } else if (key == "stamp-format") {
            s.stampFormat = value;
        } else if (key == "source") {
            if (value != "counter" && value != "list")
                fail(line, "source holds \"" + value + "\", not counter or list");
            s.source = value;
        } else if (key == "issued") {
            if (const std::optional<uint64_t> n = number(10))
                if (!s.issued.insert(*n).second)
                    fail(line, "issued=" + value + " is given twice");
        } else if (key == "list-position") {
            r.listPosition = number(10).value_or(0);
            listPositionLine = line;
        } else if (key == "check") {
            checkAt = entry.offset;
            checkLine = line;
            checkValue = value;
        } else {
            fail(line, "\"" + key + "\" is no key of a state file");
        }
    }
    // The older form is known by its list-position= and by the absence of everything newer. One
    // newer key is enough to make the file count as the current form, where list-position= is a
    // problem.
    r.legacy = listPositionLine && !checkLine && !seen.count("source") && !seen.count("highest") &&
               s.issued.empty();
    if (!seen.count("next"))
        fail(0, "it holds no next=");
    // Returns before the check value is asked for, which this form does not have; problems found
    // in its lines still stand.
    if (r.legacy)
        return r;
    if (listPositionLine)
        fail(listPositionLine, "\"list-position\" is no key of a state file");
    if (!checkLine) {
        fail(0, "it has no check= line, so velmora-cli did not write it as it is");
    } else {
        const uint32_t sum =
            formats::Crc32(reinterpret_cast<const uint8_t *>(text.data()), checkAt);
        // A check value that is no hex number reads as nothing, which differs from every sum and
        // so gives the same message.
        if (Unsigned(checkValue, 16) != std::optional<uint64_t>(sum))
            fail(checkLine, "check=" + checkValue +
                                " does not match the lines above it: they were changed after "
                                "velmora-cli wrote them");
    }
    // The next number must lie above the highest handed out, or a number could be given twice:
    // next=1004 with highest=1004 is refused. After UINT64_MAX no higher number exists, so an
    // exhausted state is exempt.
    if (s.highest && s.next <= *s.highest && !s.Exhausted())
        fail(seen.count("next") ? seen["next"] : 0,
             "next=" + std::to_string(s.next) + " is not above the highest number handed out, " +
                 std::to_string(*s.highest));
    return r;
}

std::optional<StateReading> LoadState(const std::string &path,
                                      const std::function<bool()> &stopRequested) {
    std::error_code error;
    if (!fs::exists(fs::u8path(path), error))
        return std::nullopt;
    return ReadStateText(platform::ReadWholeFile(path, kStateLimit, stopRequested));
}

// Replaces the whole file on each call. Call it before using a number it reserves, as the promise
// that no number repeats rests on the state being synced first.
void StoreState(const std::string &path, const BatchState &state) {
    platform::ReplaceContents(path, StateText(state), platform::Durability::Synced);
}

// The space "format-dec:8" gives "format-dec-8.state". Paths go through u8path because the strings
// hold UTF-8, which Windows would not assume of a narrow string.
std::string SpaceStatePath(const std::string &folder, const std::string &space) {
    std::string name = space;
    std::replace(name.begin(), name.end(), ':', '-'); // no colon in a Windows file name
    return (fs::u8path(folder) / fs::u8path(name + ".state")).u8string();
}

// "line.state" gives "line.csv"; any other name keeps its ending, so "line.txt" gives
// "line.txt.csv".
std::string RecordPathBeside(const std::string &statePath) {
    const std::string suffix = ".state";
    if (statePath.size() > suffix.size() &&
        statePath.compare(statePath.size() - suffix.size(), suffix.size(), suffix) == 0)
        return statePath.substr(0, statePath.size() - suffix.size()) + ".csv";
    return statePath + ".csv";
}

namespace {

// Builds the error without throwing it; the path and the reason are also stored apart from the
// message, for callers that word their own.
StateError RecordUnreadable(const std::string &path, const std::string &reason) {
    StateError e(StateError::Code::RecordUnreadable,
                 "cannot read the record " + path + ": " + reason + "; nothing was sent");
    e.record = path;
    e.reason = reason;
    return e;
}

} // namespace

// Parses the CSV one character at a time, with just the current record's fields in memory. Values
// come in file order, and repeated ones are kept.
std::vector<RecordedStamp> RecordedStamps(const std::string &path) {
    std::vector<RecordedStamp> stamps;
    std::error_code error;
    if (path == "-" || !fs::exists(fs::u8path(path), error))
        return stamps;
    // Read as it streams by: a record grows with every chip, past any size worth holding whole.
    std::ifstream in(fs::u8path(path), std::ios::binary);
    if (!in)
        throw RecordUnreadable(path, std::strerror(errno));
    std::vector<std::string> fields(1);
    bool quoted = false, closed = false; // closed: a quote has just ended a quoted part
    size_t line = 1, recordLine = 1;
    // Ends a record, not merely a line. The stamp is the fifth column, index 4; shorter records,
    // the header's own "stamp" and text that does not parse as a stamp are passed over.
    const auto endOfLine = [&] {
        const std::string stamp = fields.size() > 4 ? Trim(fields[4]) : std::string();
        if (!stamp.empty() && stamp != "stamp")
            if (const std::optional<uint64_t> value = formats::ParseStampValue(stamp))
                stamps.push_back({recordLine, *value, stamp});
        fields.assign(1, std::string());
        quoted = false;
        recordLine = ++line;
    };
    for (int next = in.get(); next != std::char_traits<char>::eof(); next = in.get()) {
        const char c = static_cast<char>(next);
        // Remembers the closing quote for exactly one character, so only a quote directly after it
        // counts as a doubled one.
        const bool afterClose = closed;
        closed = false;
        if (quoted) {
            if (c == '"') {
                quoted = false;
                closed = true;
            } else {
                fields.back() += c;
                // A line break inside quotes belongs to the field: it counts as a line but does
                // not end the record.
                line += c == '\n';
            }
        } else if (c == '"') {
            if (afterClose)
                fields.back() += c; // "" inside quotes stands for one quote
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c == '\n') {
            // The carriage return of a CRLF is dropped by the branch below, so records ending in a
            // bare LF read the same.
            endOfLine();
        } else if (c != '\r') {
            fields.back() += c;
        }
    }
    // The loop ends alike at the end of the file and on a read error; without this test a record
    // cut short would pass for a complete one.
    if (in.bad())
        throw RecordUnreadable(path, std::strerror(errno));
    // Takes in a last record without a line break; after a final break it sees one empty field and
    // adds nothing.
    endOfLine();
    return stamps;
}

// A const would be local to this file by default; the extern declaration in the header is what
// lets other files link to it.
const char RecordHeader[] = "time,port,chip,stamp_hex,stamp,crc32,result,seconds\r\n";

// Text without special characters passes unchanged; otherwise it is quoted and its quotes doubled,
// so a"b becomes "a""b", which RecordedStamps turns back.
std::string CsvField(const std::string &text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::string RecordLine(const ChipRecord &r) {
    // Stays empty when the chip has no CRC, which leaves the column blank but in its place.
    char crc[9] = "";
    if (r.crc)
        std::snprintf(crc, sizeof crc, "%08x", *r.crc);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
    std::string line;
    bool first = true;
    // The order must match RecordHeader, and the stamp must stay fifth for RecordedStamps to find
    // it.
    for (const std::string &field : {r.time, r.port, r.chip, r.stampHex, r.stampText,
                                     std::string(crc), r.result, std::string(seconds)}) {
        line += (first ? "" : ",") + CsvField(field);
        first = false;
    }
    return line + "\r\n";
}

void AppendRecordLine(const std::string &path, const ChipRecord &record) {
    platform::AppendRecord(path, RecordHeader, RecordLine(record));
}

} // namespace production
