/*
 * Converts between Intel HEX text and bytes with full addresses. The reader checks each line on
 * its own for form and checksum, carries the base address from 02 and 04 records to the data
 * records that follow, and looks for overlaps once the end record has been met. The writer mirrors
 * this by remembering the upper address bits it last announced.
 */
#include "IntelHex.h"

#include <algorithm>
#include <cstdio>

namespace formats {

namespace {

// The record's bytes and its checksum add up to 0.
uint8_t TwosComplement(uint8_t sum) {
    // The cast drops the carry: a sum of 0x00 gives 0x00 again, and the end record's sum of 0x01
    // gives 0xFF.
    return static_cast<uint8_t>(0x100 - sum);
}

// The bytes of one record line (without the colon), checked for form and checksum.
std::vector<uint8_t> RecordBytes(const std::string &line, size_t lineNumber) {
    // RecordLines::Next hands over no empty line, so line[0] exists.
    if (line[0] != ':')
        throw FileFormatError("not an Intel HEX record (a record starts with ':')", lineNumber);
    const std::vector<uint8_t> bytes = RecordDigits(line, 1, lineNumber);
    // Five bytes are the minimum: length, two address bytes, type and checksum. Testing this first
    // keeps the subtraction of 5 in the message below from wrapping.
    if (bytes.size() < 5)
        throw FileFormatError("record too short", lineNumber);
    if (bytes.size() != size_t{bytes[0]} + 5)
        throw FileFormatError("the length field says " + std::to_string(bytes[0]) +
                                  " data bytes, the record holds " +
                                  std::to_string(bytes.size() - 5),
                              lineNumber);
    CheckChecksum(bytes, TwosComplement, lineNumber);
    return bytes;
}

void CheckLength(const std::vector<uint8_t> &record, size_t wanted, size_t lineNumber) {
    // RecordBytes has already matched record[0] with the real size. Without this check a short 02
    // or 04 record would have its checksum taken for an address byte, or be read past its end.
    if (record[0] != wanted)
        throw FileFormatError("record type " + HexText(record[3], 2) + " carries " +
                                  std::to_string(wanted) + " data bytes, not " +
                                  std::to_string(record[0]),
                              lineNumber);
}

void AppendIntelRecord(std::string &out, uint8_t type, uint16_t offset, const uint8_t *data,
                       size_t count) {
    AppendRecord(out, ":",
                 {static_cast<uint8_t>(count), static_cast<uint8_t>(offset >> 8),
                  static_cast<uint8_t>(offset & 0xFF), type},
                 data, count, TwosComplement);
}

} // namespace

std::vector<HexDataRecord> ParseIntelHex(const std::string &text) {
    std::vector<HexDataRecord> records;
    uint64_t base = 0;
    bool ended = false;
    RecordLines lines(text);
    std::string line;
    size_t lineNumber = 0;
    while (!ended && lines.Next(line, lineNumber)) {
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
            // The value counts 16-byte steps here and 64 KiB steps in a 04 record: 0x1000 here and
            // 0x0001 there both give base 0x10000. Either one replaces the earlier base and does
            // not add to it.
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
            throw FileFormatError("unknown record type " + HexText(r[3], 2), lineNumber);
        }
    }
    if (!ended)
        throw FileFormatError("no end-of-file record (:00000001FF): the file may be cut short");
    RefuseTextAfterEnd(lines, ":00000001FF");
    CheckDataRecords(records);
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
            // A data record holds just the low 16 address bits, so a change of the upper ones has
            // to be written first. For address 0x12340 that is the value 0x0001, followed by
            // offset 0x2340.
            if (high != upper) {
                const uint8_t value[2] = {static_cast<uint8_t>(high >> 8),
                                          static_cast<uint8_t>(high & 0xFF)};
                AppendIntelRecord(out, 0x04, 0, value, 2);
                upper = high;
            }
            const uint16_t offset = static_cast<uint16_t>(address & 0xFFFF);
            // The third limit stops a record at the 64 KiB boundary: at offset 0xFFF8 at most 8
            // bytes are taken, and the next pass starts at offset 0 under a new upper address. The
            // count is at least 1, so the loop advances.
            const size_t count =
                std::min<size_t>({16, run.bytes.size() - done, size_t{0x10000} - offset});
            AppendIntelRecord(out, 0x00, offset, run.bytes.data() + done, count);
            done += count;
        }
    }
    AppendIntelRecord(out, 0x01, 0, nullptr, 0);
    return out;
}

} // namespace formats
