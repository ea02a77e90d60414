#include "formats/IntelHex.h"
#include "config/HexDigit.h"

#include <algorithm>
#include <cstdio>

namespace formats {

namespace {

std::string Hex(uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

std::string Trim(const std::string &line) {
    size_t first = 0, last = line.size();
    while (first < last && (line[first] == ' ' || line[first] == '\t'))
        ++first;
    while (last > first && (line[last - 1] == ' ' || line[last - 1] == '\t'))
        --last;
    return line.substr(first, last - first);
}

// The bytes of one record line (without the colon), checked for form and checksum.
std::vector<uint8_t> RecordBytes(const std::string &line, size_t lineNumber) {
    if (line.empty() || line[0] != ':')
        throw FileFormatError("not an Intel HEX record (a record starts with ':')", lineNumber);
    const std::string digits = line.substr(1);
    for (size_t i = 0; i < digits.size(); ++i)
        if (HexDigitValue(digits[i]) < 0)
            throw FileFormatError(
                "character " + std::to_string(i + 2) + " is not a hexadecimal digit", lineNumber);
    if (digits.size() % 2 != 0)
        throw FileFormatError("odd number of hexadecimal digits", lineNumber);
    std::vector<uint8_t> bytes(digits.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(HexDigitValue(digits[2 * i]) * 16 +
                                        HexDigitValue(digits[2 * i + 1]));
    if (bytes.size() < 5)
        throw FileFormatError("record too short", lineNumber);
    if (bytes.size() != size_t{bytes[0]} + 5)
        throw FileFormatError("the length field says " + std::to_string(bytes[0]) +
                                  " data bytes, the record holds " +
                                  std::to_string(bytes.size() - 5),
                              lineNumber);
    unsigned sum = 0;
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
        sum += bytes[i];
    const uint8_t expected = static_cast<uint8_t>(0x100 - (sum & 0xFF));
    if (bytes.back() != expected)
        throw FileFormatError("checksum " + Hex(bytes.back(), 2) +
                                  " is wrong, the record's bytes "
                                  "give " +
                                  Hex(expected, 2),
                              lineNumber);
    return bytes;
}

void CheckLength(const std::vector<uint8_t> &record, size_t wanted, size_t lineNumber) {
    if (record[0] != wanted)
        throw FileFormatError("record type " + Hex(record[3], 2) + " carries " +
                                  std::to_string(wanted) + " data bytes, not " +
                                  std::to_string(record[0]),
                              lineNumber);
}

void CheckOverlap(const std::vector<HexDataRecord> &records) {
    std::vector<const HexDataRecord *> sorted;
    for (const HexDataRecord &r : records)
        if (!r.bytes.empty())
            sorted.push_back(&r);
    std::sort(sorted.begin(), sorted.end(), [](const HexDataRecord *a, const HexDataRecord *b) {
        return a->address != b->address ? a->address < b->address : a->line < b->line;
    });
    const HexDataRecord *reaching = nullptr; // the record that reaches furthest so far
    for (const HexDataRecord *r : sorted) {
        if (reaching && r->address < reaching->address + reaching->bytes.size()) {
            const HexDataRecord *later = r->line > reaching->line ? r : reaching;
            const HexDataRecord *earlier = later == r ? reaching : r;
            const uint64_t shared = std::max(r->address, reaching->address);
            throw FileFormatError("the record overlaps the one on line " +
                                      std::to_string(earlier->line) + " at address " +
                                      Hex(shared, 4),
                                  later->line);
        }
        if (!reaching || r->address + r->bytes.size() > reaching->address + reaching->bytes.size())
            reaching = r;
    }
}

void AppendRecord(std::string &out, uint8_t type, uint16_t offset, const uint8_t *data,
                  size_t count) {
    static const char Digits[] = "0123456789ABCDEF";
    unsigned sum = 0;
    auto put = [&](uint8_t b) {
        out += Digits[b >> 4];
        out += Digits[b & 15];
        sum += b;
    };
    out += ':';
    put(static_cast<uint8_t>(count));
    put(static_cast<uint8_t>(offset >> 8));
    put(static_cast<uint8_t>(offset & 0xFF));
    put(type);
    for (size_t i = 0; i < count; ++i)
        put(data[i]);
    put(static_cast<uint8_t>(0x100 - (sum & 0xFF)));
    out += "\r\n";
}

} // namespace

std::vector<HexDataRecord> ParseIntelHex(const std::string &text) {
    std::vector<HexDataRecord> records;
    uint64_t base = 0;
    bool ended = false;
    size_t lineNumber = 0;
    size_t pos = 0;
    // A byte-order mark from an editor is no part of the first record.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        pos = 3;
    while (pos < text.size() && !ended) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos)
            end = text.size();
        ++lineNumber;
        const std::string line = Trim(text.substr(pos, end - pos));
        pos = end;
        if (pos < text.size())
            pos += text.compare(pos, 2, "\r\n") == 0 ? 2 : 1;
        if (line.empty())
            continue;

        const std::vector<uint8_t> r = RecordBytes(line, lineNumber);
        const uint16_t offset = static_cast<uint16_t>(r[1] << 8 | r[2]);
        switch (r[3]) {
        case 0x00:
            records.push_back(
                {base + offset, std::vector<uint8_t>(r.begin() + 4, r.end() - 1), lineNumber});
            break;
        case 0x01:
            CheckLength(r, 0, lineNumber);
            ended = true;
            break;
        case 0x02:
            CheckLength(r, 2, lineNumber);
            base = uint64_t{static_cast<uint16_t>(r[4] << 8 | r[5])} << 4;
            break;
        case 0x04:
            CheckLength(r, 2, lineNumber);
            base = uint64_t{static_cast<uint16_t>(r[4] << 8 | r[5])} << 16;
            break;
        case 0x03:
        case 0x05:
            break; // a start address means nothing to an EEPROM
        default:
            throw FileFormatError("unknown record type " + Hex(r[3], 2), lineNumber);
        }
    }
    if (!ended)
        throw FileFormatError("no end-of-file record (:00000001FF): the file may be cut short");
    CheckOverlap(records);
    const bool anyData = std::any_of(records.begin(), records.end(),
                                     [](const HexDataRecord &r) { return !r.bytes.empty(); });
    if (!anyData)
        throw FileFormatError("the file holds no data records");
    return records;
}

std::string FormatIntelHex(const std::vector<MemoryRun> &runs) {
    std::string out;
    uint32_t upper = 0;
    for (const MemoryRun &run : runs) {
        size_t done = 0;
        while (done < run.bytes.size()) {
            const uint64_t address = uint64_t{run.address} + done;
            const uint32_t high = static_cast<uint32_t>(address >> 16);
            if (high != upper) {
                const uint8_t value[2] = {static_cast<uint8_t>(high >> 8),
                                          static_cast<uint8_t>(high & 0xFF)};
                AppendRecord(out, 0x04, 0, value, 2);
                upper = high;
            }
            const uint16_t offset = static_cast<uint16_t>(address & 0xFFFF);
            const size_t count =
                std::min<size_t>({16, run.bytes.size() - done, size_t{0x10000} - offset});
            AppendRecord(out, 0x00, offset, run.bytes.data() + done, count);
            done += count;
        }
    }
    AppendRecord(out, 0x01, 0, nullptr, 0);
    return out;
}

} // namespace formats
