/*
 * Supplies the line and checksum work beneath a record format's parser and writer. A parser draws
 * trimmed, numbered lines from one RecordLines until its end record, passes that same object to
 * RefuseTextAfterEnd, and gives the gathered records to CheckDataRecords. The checksum rule is
 * passed in as a function, so reading and writing can use the same one.
 */
#include "RecordLines.h"

#include "Lexical.h"

#include <algorithm>
#include <cstdio>

namespace formats {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

constexpr char EndOfFileMark = '\x1A';

} // namespace

RecordLines::RecordLines(const std::string &text) : FText(text), FEnd(text.size()) {
    // A UTF-8 byte order mark is stepped over, as it would otherwise stand before the first
    // record's start character.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        FPos = 3;
    // Only the tail is trimmed. An end-of-file mark further up stays in its line, where the parser
    // meets it as an ordinary character.
    while (FEnd > FPos && (IsBlank(text[FEnd - 1]) || text[FEnd - 1] == EndOfFileMark))
        --FEnd;
}

bool RecordLines::Next(std::string &line, size_t &number) {
    while (FPos < FEnd) {
        size_t end = FText.find_first_of("\r\n", FPos);
        // The constructor may have moved FEnd back over blanks, so the next line break found can
        // lie beyond it.
        if (end == std::string::npos || end > FEnd)
            end = FEnd;
        ++FLine;
        size_t first = FPos, last = end;
        while (first < last && (FText[first] == ' ' || FText[first] == '\t'))
            ++first;
        while (last > first && (FText[last - 1] == ' ' || FText[last - 1] == '\t'))
            --last;
        FPos = end;
        // CR LF is taken as one line end; as two it would add a blank line and put the later line
        // numbers off.
        if (FPos < FEnd)
            FPos += FText.compare(FPos, 2, "\r\n") == 0 ? 2 : 1;
        // Blank lines are skipped after FLine has counted them, so reported numbers match the
        // lines of the file.
        if (first == last)
            continue;
        line = FText.substr(first, last - first);
        number = FLine;
        return true;
    }
    return false;
}

void RefuseTextAfterEnd(RecordLines &lines, const char *endRecord) {
    std::string line;
    size_t number = 0;
    // Next carries on where the parser stopped, and blank lines do not count as text.
    if (lines.Next(line, number))
        throw FileFormatError(std::string("text after the end record (") + endRecord + ")", number);
}

void CheckDataRecords(const std::vector<HexDataRecord> &records) {
    // Pointers are sorted, which leaves the caller's records in file order. Records without bytes
    // are left out: they occupy no address, and a file with nothing else is refused below.
    std::vector<const HexDataRecord *> sorted;
    for (const HexDataRecord &r : records)
        if (!r.bytes.empty())
            sorted.push_back(&r);
    std::sort(sorted.begin(), sorted.end(), [](const HexDataRecord *a, const HexDataRecord *b) {
        return a->address != b->address ? a->address < b->address : a->line < b->line;
    });
    const HexDataRecord *reaching = nullptr; // the record that reaches furthest so far
    for (const HexDataRecord *r : sorted) {
        // Touching is allowed: after 16 bytes at 0x10, a record at 0x20 passes and one at 0x1F
        // overlaps. The error goes to whichever record stands later in the file, even if its
        // address is the lower one.
        if (reaching && r->address < reaching->address + reaching->bytes.size()) {
            const HexDataRecord *later = r->line > reaching->line ? r : reaching;
            const HexDataRecord *earlier = later == r ? reaching : r;
            const uint64_t shared = std::max(r->address, reaching->address);
            throw FileFormatError("the record overlaps the one on line " +
                                      std::to_string(earlier->line) + " at address " +
                                      HexText(shared, 4),
                                  later->line);
        }
        if (!reaching || r->address + r->bytes.size() > reaching->address + reaching->bytes.size())
            reaching = r;
    }
    if (sorted.empty())
        throw FileFormatError("the file holds no data records");
}

std::vector<uint8_t> RecordDigits(const std::string &line, size_t skip, size_t lineNumber) {
    // All characters are checked before any is converted, so the negative result for a non-digit
    // never enters the arithmetic below. Positions in the message count from 1 and include the
    // skipped lead.
    for (size_t i = skip; i < line.size(); ++i)
        if (HexDigitValue(line[i]) < 0)
            throw FileFormatError(
                "character " + std::to_string(i + 1) + " is not a hexadecimal digit", lineNumber);
    if ((line.size() - skip) % 2 != 0)
        throw FileFormatError("odd number of hexadecimal digits", lineNumber);
    std::vector<uint8_t> bytes((line.size() - skip) / 2);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(HexDigitValue(line[skip + 2 * i]) * 16 +
                                        HexDigitValue(line[skip + 2 * i + 1]));
    return bytes;
}

void CheckChecksum(const std::vector<uint8_t> &bytes, uint8_t (*checksumOf)(uint8_t sum),
                   size_t lineNumber) {
    unsigned sum = 0;
    // The last byte is the checksum itself and stays out of the sum. The caller must pass at least
    // one byte, as back() is read.
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
        sum += bytes[i];
    const uint8_t expected = checksumOf(static_cast<uint8_t>(sum & 0xFF));
    if (bytes.back() != expected)
        throw FileFormatError("checksum " + HexText(bytes.back(), 2) +
                                  " is wrong, the record's bytes give " + HexText(expected, 2),
                              lineNumber);
}

void AppendRecord(std::string &out, const std::string &lead, const std::vector<uint8_t> &head,
                  const uint8_t *data, size_t count, uint8_t (*checksumOf)(uint8_t sum)) {
    unsigned sum = 0;
    auto put = [&](uint8_t b) {
        out += UpperHexDigits[b >> 4];
        out += UpperHexDigits[b & 15];
        sum += b;
    };
    out += lead;
    for (uint8_t b : head)
        put(b);
    for (size_t i = 0; i < count; ++i)
        put(data[i]);
    // The argument is worked out before put adds to sum, so the checksum covers head and data but
    // not itself. The lead is plain text and is not summed either.
    put(checksumOf(static_cast<uint8_t>(sum & 0xFF)));
    out += "\r\n";
}

} // namespace formats
