/*
 * Keeps a production run's counter as text and formats the CSV record that goes with it. LoadState
 * passes the file through ParseStateText, and StoreState writes what StateText builds, so the two
 * must agree on keys and number bases. DefaultStatePath derives the file's name from the image and
 * the stamp address, and RecordPathBeside turns a state path into the record's. RecordLine must
 * keep its fields in the order of RecordHeader.
 */
#include "BatchState.h"

#include "AppPaths.h"
#include "CliError.h"
#include "FileIo.h"
#include "Lexical.h"

#include <QDateTime>
#include <QFile>
#include <cctype>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Takes bare digits: a sign, a blank or a 0x prefix gives nothing, as does empty text. The largest
// uint64_t has 20 decimal or 16 hex digits; leading zeros count towards that limit.
std::optional<uint64_t> Unsigned(const std::string &text, unsigned base) {
    if (text.empty() || text.size() > (base == 10 ? 20u : 16u))
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        const int digit = HexDigitValue(c);
        // The overflow test comes before the multiplication, which would wrap unnoticed. In base
        // 10, after 1844674407370955161 a final 5 passes, since (UINT64_MAX - 5) / 10 is that same
        // value; a final 6 lowers the limit by one and is refused.
        if (digit < 0 || static_cast<unsigned>(digit) >= base ||
            value > (UINT64_MAX - static_cast<unsigned>(digit)) / base)
            return std::nullopt;
        value = value * base + static_cast<unsigned>(digit);
    }
    return value;
}

// FNV-1a: a stable name, not a secret.
uint64_t NameHash(const std::string &text) {
    // The hash is part of the default file name: other constants would lead to another state file,
    // and an image's counter would start over.
    uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : text)
        h = (h ^ c) * 0x100000001B3ull;
    return h;
}

// Works byte by byte, so "my chip.v2" becomes "my_chip.v2". Different names can end up alike after
// the replacement or the cut to 40 bytes; the hash in DefaultStatePath tells them apart. The cast
// is needed because isalnum is undefined for negative values.
std::string SafeStem(const std::string &name) {
    std::string stem;
    for (char c : name)
        stem += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')
                    ? c
                    : '_';
    return stem.empty() ? "image" : stem.substr(0, 40);
}

} // namespace

std::string StateText(const BatchState &s) {
    // Eight hex digits and the terminating zero.
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", s.imageCrc);
    return "# velmora-cli production run: the counter's next number, never handed out twice\n"
           "next=" +
           std::to_string(s.next) + "\nlist-position=" + std::to_string(s.listPosition) +
           "\nchips=" + std::to_string(s.chips) + "\nimage-crc=" + crc +
           "\nstamp-address=" + s.stampAddress + "\nstamp-format=" + s.stampFormat + "\n";
}

BatchState ParseStateText(const std::string &text, const std::string &path) {
    BatchState s;
    bool hasNext = false;
    size_t from = 0, line = 0;
    const auto damaged = [&path](size_t at, const std::string &why) {
        return CliError(ExitFileOrPort,
                        "the state file " + path + " cannot be read" +
                            (at ? " (line " + std::to_string(at) + ")" : std::string()) + ": " +
                            why +
                            "; it keeps the counter, so nothing was sent: repair it, or "
                            "name another with --state");
    };
    while (from < text.size()) {
        // A last line without a line feed still counts: end becomes the text's size, and from
        // moves past it, which ends the loop.
        size_t end = text.find('\n', from);
        if (end == std::string::npos)
            end = text.size();
        ++line;
        const std::string entry = Trim(text.substr(from, end - from));
        from = end + 1;
        if (entry.empty() || entry[0] == '#')
            continue;
        // The first equals sign splits the line, so a value may hold further ones.
        const size_t equals = entry.find('=');
        if (equals == std::string::npos)
            throw damaged(line, "\"" + entry + "\" is no key=value line");
        const std::string key = Trim(entry.substr(0, equals));
        const std::string value = Trim(entry.substr(equals + 1));
        const auto number = [&](unsigned base) {
            const std::optional<uint64_t> n = Unsigned(value, base);
            if (!n)
                throw damaged(line, key + " holds \"" + value + "\", not a number");
            return *n;
        };
        // Unknown keys are passed over, and of a repeated key the last value stays. Keys other
        // than next may be missing and then keep the defaults of BatchState.
        if (key == "next") {
            s.next = number(10);
            hasNext = true;
        } else if (key == "list-position") {
            s.listPosition = number(10);
        } else if (key == "chips") {
            s.chips = number(10);
        } else if (key == "image-crc") {
            s.imageCrc = static_cast<uint32_t>(number(16));
        } else if (key == "stamp-address") {
            s.stampAddress = value;
        } else if (key == "stamp-format") {
            s.stampFormat = value;
        }
    }
    // A default of 0 would hand out numbers again, so a file without next, even an empty one, is
    // refused.
    if (!hasNext)
        throw damaged(0, "it holds no next=");
    return s;
}

std::optional<BatchState> LoadState(const std::string &path) {
    std::error_code error;
    if (!fs::exists(fs::u8path(path), error))
        return std::nullopt;
    return ParseStateText(ReadInput(path), path);
}

void StoreState(const std::string &path, const BatchState &state) {
    ReplaceDurably(path, StateText(state));
}

std::string DefaultStatePath(const std::string &image, const std::string &imageBytes,
                             std::optional<int64_t> stampAt) {
    std::string identity = imageBytes, stem = "stdin";
    if (image != "-") {
        std::error_code error;
        // Resolving the path makes a relative name, an absolute one and a link to the same image
        // share one counter. Where that fails, the plain absolute path serves as identity.
        fs::path full = fs::weakly_canonical(fs::absolute(fs::u8path(image)), error);
        if (error)
            full = fs::absolute(fs::u8path(image));
        identity = full.u8string();
        stem = fs::u8path(image).stem().u8string();
    }
    // "none" takes the place of the address, so runs of an image without a stamp count apart from
    // its stamped runs.
    const std::string address =
        stampAt ? HexText(static_cast<uint64_t>(*stampAt), 4).substr(2) : "none";
    const fs::path folder = fs::u8path(QFile::encodeName(ProductionDirectory()).toStdString());
    std::error_code error;
    // A folder that exists already is no error here.
    fs::create_directories(folder, error);
    if (error)
        throw CliError(ExitFileOrPort, "cannot make the folder " + folder.u8string() +
                                           " for the production state: " + error.message() +
                                           "; name a state file with --state");
    // The readable stem and address help the user find the file; the low 32 bits of the hash
    // separate images of the same name in different folders.
    const std::string name = SafeStem(stem) + "-" + address + "-" +
                             HexText(NameHash(identity + "@" + address) & 0xFFFFFFFFu, 8).substr(2) +
                             ".state";
    return (folder / fs::u8path(name)).u8string();
}

// "run.state" gives "run.csv", while "run.txt" gives "run.txt.csv". A file named just ".state" has
// no stem to keep and becomes ".state.csv".
std::string RecordPathBeside(const std::string &statePath) {
    const std::string suffix = ".state";
    if (statePath.size() > suffix.size() &&
        statePath.compare(statePath.size() - suffix.size(), suffix.size(), suffix) == 0)
        return statePath.substr(0, statePath.size() - suffix.size()) + ".csv";
    return statePath + ".csv";
}

const char RecordHeader[] = "time,port,chip,stamp_hex,stamp,crc32,result,seconds\r\n";

// Quotes inside a quoted field are doubled: the text 5" reel, A becomes "5"" reel, A".
std::string CsvField(const std::string &text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::string RecordLine(const ChipRecord &r) {
    // Without a CRC the buffer stays empty, and so does the field; the column itself remains,
    // which keeps the later ones in place.
    char crc[9] = "";
    if (r.crc)
        std::snprintf(crc, sizeof crc, "%08x", *r.crc);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
    std::string line;
    bool first = true;
    for (const std::string &field : {r.time, r.port, r.chip, r.stampHex, r.stampText,
                                     std::string(crc), r.result, std::string(seconds)}) {
        line += (first ? "" : ",") + CsvField(field);
        first = false;
    }
    return line + "\r\n";
}

std::string IsoTimeNow() {
    const QDateTime now = QDateTime::currentDateTime();
    // Qt's ISODate text of a plain local time carries no offset. Converting to a fixed offset
    // first keeps the same clock time and adds it, as in +02:00.
    return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate).toStdString();
}
