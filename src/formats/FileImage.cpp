/*
 * Recognises the format of a chip image file, loads it as runs of bytes placed inside the chip,
 * and writes such files. InputFormat lets a telling extension decide and otherwise hands the
 * content to DetectFormat, which looks at the shape of the lines. LoadImage passes the content to
 * the reader for the format, then PlaceRecords or Place applies the requested start and refuses
 * whatever leaves the chip. SaveImage goes the other way with one run of bytes. Refusals are
 * thrown as FileFormatError.
 */
#include "FileImage.h"

#include "DumpImage.h"
#include "IntelHex.h"
#include "SRecord.h"

#include "Lexical.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace formats {

namespace {

std::string Lower(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool IsHexDigit(char c) {
    return HexDigitValue(c) >= 0;
}
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

constexpr char EndOfFileMark = '\x1A';

// Where the text ends before trailing blanks and DOS end-of-file marks.
size_t TextEnd(const std::string &content) {
    size_t end = content.size();
    while (end > 0 && (IsBlank(content[end - 1]) || content[end - 1] == EndOfFileMark))
        --end;
    return end;
}

bool IsUtf8(const std::string &content) {
    for (size_t i = 0; i < content.size();) {
        const auto b = static_cast<unsigned char>(content[i]);
        // The lead byte's top bits give the length of the sequence: 0xC3 starts two bytes, 0xE2
        // three. A continuation byte met here, such as 0x80, gives 0 and is refused.
        const size_t length = b < 0x80             ? 1
                              : (b & 0xE0) == 0xC0 ? 2
                              : (b & 0xF0) == 0xE0 ? 3
                              : (b & 0xF8) == 0xF0 ? 4
                                                   : 0;
        // 0xC0 and 0xC1 could only spell an ASCII character in two bytes, which UTF-8 forbids. The
        // length test also keeps the loop below inside the content.
        if (length == 0 || (length == 2 && b < 0xC2) || i + length > content.size())
            return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(content[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

// Text: no control bytes but the line and page breaks and tab (end-of-file marks only at the end),
// and bytes above 0x7F only as UTF-8 or as the odd letter of a Windows-1252 text. An erased chip
// (all 0xFF) is no text.
bool IsText(const std::string &content) {
    const size_t end = TextEnd(content);
    size_t high = 0;
    for (size_t i = 0; i < end; ++i) {
        const auto b = static_cast<unsigned char>(content[i]);
        // 0x09 to 0x0D are tab, line feed, vertical tab, form feed and carriage return.
        if ((b < 0x20 && (b < 0x09 || b > 0x0D)) || b == 0x7F)
            return false;
        high += b >= 0x80;
    }
    // Up to one high byte in eight passes as single letters: 2 in 16 bytes are accepted, while 3
    // in 16 need the whole content to be UTF-8.
    return high == 0 || high * 8 <= end || IsUtf8(content);
}

bool AllHexDigits(const std::string &line, size_t from) {
    // True for an empty range too, so callers check the length first; `from` must not exceed the
    // line's size.
    return std::all_of(line.begin() + static_cast<long>(from), line.end(), IsHexDigit);
}

bool IsIntelHexShaped(const std::string &line) {
    // The shortest record has 11 characters: the colon, then two digits of count, four of address,
    // two of type and two of checksum, as in ":00000001FF". Only the shape is tested, not the
    // checksum.
    return line.size() >= 11 && line[0] == ':' && AllHexDigits(line, 1);
}

bool IsSRecordShaped(const std::string &line) {
    // The shortest record has 10 characters: "S" and its type digit, two digits of count, four of
    // address and two of checksum, as in "S9030000FC".
    return line.size() >= 10 && line[0] == 'S' && line[1] >= '0' && line[1] <= '9' &&
           AllHexDigits(line, 2);
}

// A line of the dump's body: an optional row address ("0010:"), then byte tokens, each "h" and
// two digits, alone or back to back, between blanks.
bool IsDumpRow(const std::string &line) {
    size_t i = 0;
    while (i < line.size() && IsHexDigit(line[i]))
        ++i;
    // Leading digits count as an address only with a colon after them. "0010: h0A" goes on at
    // index 5; without the colon the scan restarts at 0, where a bare digit is then refused.
    i = i > 0 && i < line.size() && line[i] == ':' ? i + 1 : 0;
    bool token = false;
    while (i < line.size()) {
        if (IsBlank(line[i])) {
            ++i;
        } else if (i + 2 < line.size() && line[i] == 'h' && IsHexDigit(line[i + 1]) &&
                   IsHexDigit(line[i + 2])) {
            token = true;
            i += 3;
        } else {
            return false;
        }
    }
    // A line with only an address or blanks is no row.
    return token;
}

// A Hex= field with its four digits, as the dump's third header line carries it.
bool HasStartField(const std::string &content) {
    // A field without four digits does not end the search, since a later one may have them.
    for (size_t at = content.find("Hex="); at != std::string::npos;
         at = content.find("Hex=", at + 1))
        if (at + 8 <= content.size() && AllHexDigits(content.substr(at + 4, 4), 0))
            return true;
    return false;
}

// What a line holds, for a refusal: printable, and short.
std::string Shown(const std::string &line) {
    std::string shown;
    // Control bytes become "?" so that they cannot break up the message; bytes above 0x7F pass
    // unchanged.
    for (char c : line.substr(0, 40))
        shown += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    return line.size() > 40 ? shown + "..." : shown;
}

// The part of the file name after its last dot, in lower case; empty without one.
std::string Extension(const std::string &path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of("/\\");
    // A dot before the last slash belongs to a folder: "data.v2/chip" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return Lower(path.substr(dot + 1));
}

// The format an extension names beyond doubt; nothing for .hex, whose content tells dump from
// Intel HEX, and for extensions that name no format.
std::optional<FileFormat> FormatOfExtension(const std::string &extension) {
    if (extension == "bin")
        return FileFormat::Binary;
    if (extension == "ihx" || extension == "ihex")
        return FileFormat::IntelHex;
    if (extension == "s19" || extension == "s28" || extension == "s37" || extension == "srec" ||
        extension == "mot")
        return FileFormat::SRecord;
    return std::nullopt;
}

std::string Hex(uint64_t value) {
    // Pads to at least four digits, so 16 gives "0x0010". The longest result, 18 characters and
    // the closing zero, fits the buffer.
    char text[24];
    std::snprintf(text, sizeof text, "0x%04llX", static_cast<unsigned long long>(value));
    return text;
}

// `count` must be at least 1, because the last address shown is first + count - 1.
FileFormatError DoesNotFit(uint64_t first, uint64_t count, int64_t chipSize, size_t line = 0) {
    return FileFormatError("bytes " + Hex(first) + " to " + Hex(first + count - 1) +
                               " lie beyond the end of the " + std::to_string(chipSize) +
                               "-byte chip",
                           line);
}

MemoryRun Place(std::vector<uint8_t> bytes, int64_t start, int64_t chipSize) {
    // A run may end exactly at the chip's end: on 65536 bytes, two bytes from 65534 fit and three
    // do not.
    if (start < 0 || start + static_cast<int64_t>(bytes.size()) > chipSize)
        throw DoesNotFit(static_cast<uint64_t>(start), bytes.size(), chipSize);
    return MemoryRun{static_cast<uint32_t>(start), std::move(bytes)};
}

// Sorts the records by address, moves them together if a start is given, checks them all against
// the chip and joins neighbours into runs. Nothing is returned unless every record fits.
std::vector<MemoryRun> PlaceRecords(std::vector<HexDataRecord> records, int64_t chipSize,
                                    std::optional<int64_t> start) {
    // A record without bytes must go first, or its address could count as the lowest and falsify
    // the shift.
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [](const HexDataRecord &r) { return r.bytes.empty(); }),
                  records.end());
    // Being stable, the sort leaves records with equal addresses in file order.
    std::stable_sort(
        records.begin(), records.end(),
        [](const HexDataRecord &a, const HexDataRecord &b) { return a.address < b.address; });
    // The lowest address lands on the requested start and the gaps between records stay. With the
    // lowest at 0x100 and a start of 0x20, each record moves down by 0xE0.
    const int64_t shift = start ? *start - static_cast<int64_t>(records.front().address) : 0;
    // The first record in file order that lies outside is the one the user looks for.
    const HexDataRecord *outside = nullptr;
    for (const HexDataRecord &r : records) {
        const int64_t at = static_cast<int64_t>(r.address) + shift;
        if ((at < 0 || at + static_cast<int64_t>(r.bytes.size()) > chipSize) &&
            (!outside || r.line < outside->line))
            outside = &r;
    }
    // The shift is added as an unsigned number that wraps, so a negative one still lowers the
    // address shown.
    if (outside)
        throw DoesNotFit(outside->address + static_cast<uint64_t>(shift), outside->bytes.size(),
                         chipSize, outside->line);

    std::vector<MemoryRun> runs;
    for (HexDataRecord &r : records) {
        const auto at = static_cast<uint32_t>(static_cast<int64_t>(r.address) + shift);
        // 16 bytes at 0x0000 followed by a record at 0x0010 grow into one run. A gap or an overlap
        // starts a new run.
        if (!runs.empty() && runs.back().address + runs.back().bytes.size() == at)
            runs.back().bytes.insert(runs.back().bytes.end(), r.bytes.begin(), r.bytes.end());
        else
            runs.push_back(MemoryRun{at, std::move(r.bytes)});
    }
    return runs;
}

} // namespace

std::optional<FileFormat> FormatFromName(const std::string &name) {
    if (name == "bin")
        return FileFormat::Binary;
    if (name == "ihex")
        return FileFormat::IntelHex;
    if (name == "srec")
        return FileFormat::SRecord;
    if (name == "dump")
        return FileFormat::Dump;
    return std::nullopt;
}

// Gives the names that FormatFromName reads, so the two must change together.
const char *FormatName(FileFormat format) {
    switch (format) {
    case FileFormat::IntelHex:
        return "ihex";
    case FileFormat::SRecord:
        return "srec";
    case FileFormat::Dump:
        return "dump";
    case FileFormat::Binary:
        break;
    }
    return "bin";
}

FileFormat FormatFromFileName(const std::string &path) {
    const std::string extension = Extension(path);
    // With only a name to go by, .hex means the dump; InputFormat can look into the content and
    // may find Intel HEX instead.
    if (extension == "hex")
        return FileFormat::Dump;
    return FormatOfExtension(extension).value_or(FileFormat::Binary);
}

FileFormat InputFormat(const std::string &path, const std::string &content) {
    const std::string extension = Extension(path);
    // A telling extension outranks the content: a .bin file full of Intel HEX lines is still taken
    // as raw bytes.
    if (const std::optional<FileFormat> named = FormatOfExtension(extension))
        return *named;
    if (extension == "hex" && !content.empty() && !IsText(content))
        throw FileFormatError("a .hex file is text (the Velmora dump or Intel HEX), but this one "
                              "holds bytes that are no text; --format bin takes its bytes as "
                              "they are");
    if (extension == "hex" && content.empty())
        return FileFormat::Dump; // refused by the dump's reader, which says what is missing
    return DetectFormat(content);
}

// One line shaped like a record settles the format wherever it stands, so other text may come
// before it. The dump is considered only after all lines have been seen without such a match.
FileFormat DetectFormat(const std::string &content) {
    if (content.empty() || !IsText(content))
        return FileFormat::Binary;
    RecordLines lines(content);
    std::string line, first;
    size_t number = 0, firstNumber = 0;
    bool allRows = true;
    while (lines.Next(line, number)) {
        if (IsIntelHexShaped(line))
            return FileFormat::IntelHex;
        if (IsSRecordShaped(line))
            return FileFormat::SRecord;
        if (first.empty()) {
            first = line;
            firstNumber = number;
        }
        // A single line that is no row clears this for good; a dump with header lines is then
        // known by its Hex= field or its title.
        allRows = allRows && IsDumpRow(line);
    }
    if (first.empty())
        throw FileFormatError("the file holds only blanks");
    // rfind with position 0 tests only the beginning of the line.
    if (allRows || HasStartField(content) || first.rfind("Velmora: Hexdatei", 0) == 0)
        return FileFormat::Dump;
    throw FileFormatError("text in none of the formats read here (Intel HEX, S-records, the "
                          "Velmora dump): \"" +
                              Shown(first) + "\"; --format bin takes its bytes as they are",
                          firstNumber);
}

// Record formats can give several runs, a dump or raw bytes exactly one. A given `start` moves the
// lowest record there, replaces the dump's own address, or places the raw bytes, which otherwise
// begin at 0.
std::vector<MemoryRun> LoadImage(const std::string &content, FileFormat format, int64_t chipSize,
                                 std::optional<int64_t> start) {
    switch (format) {
    case FileFormat::IntelHex:
        return PlaceRecords(ParseIntelHex(content), chipSize, start);
    case FileFormat::SRecord:
        return PlaceRecords(ParseSRecord(content), chipSize, start);
    case FileFormat::Dump: {
        // ReadDump takes a 32-bit size, so a larger chip is capped for the parse; Place then
        // checks against the full size.
        const int32_t size = static_cast<int32_t>(std::min<int64_t>(chipSize, INT32_MAX));
        DumpContents dump = ReadDump(content, size);
        // A start given by the caller replaces the dump's address, so an address beyond the chip
        // matters only without one.
        if (!start && dump.startBeyondChip)
            throw FileFormatError("the dump's start address (Hex=) lies beyond the end of the " +
                                  std::to_string(chipSize) + "-byte chip");
        return {Place(std::move(dump.bytes), start.value_or(dump.start.value_or(0)), chipSize)};
    }
    case FileFormat::Binary:
        break;
    }
    if (content.empty())
        throw FileFormatError("the file is empty");
    return {
        Place(std::vector<uint8_t>(content.begin(), content.end()), start.value_or(0), chipSize)};
}

std::string SaveImage(FileFormat format, uint32_t start, const std::vector<uint8_t> &bytes,
                      const std::string &dateText, const std::string &timeText) {
    switch (format) {
    case FileFormat::IntelHex:
        return FormatIntelHex({MemoryRun{start, bytes}});
    case FileFormat::SRecord:
        return FormatSRecord({MemoryRun{start, bytes}}, "velmora");
    case FileFormat::Dump:
        return FormatDumpFile(start, bytes.data(), bytes.size(), dateText, timeText);
    case FileFormat::Binary:
        break;
    }
    // Raw bytes have no place for an address, so `start` is not kept; the other formats are handed
    // it.
    return std::string(bytes.begin(), bytes.end());
}

} // namespace formats
