/*
 * Turns S-record text into a list of addressed byte blocks, and memory runs back into such text.
 * Reading decodes and checks each line as a whole before its type decides what becomes of it; the
 * checks that need all the data records wait until the loop is over. Writing picks one address
 * width from the highest address and keeps it for the data records and the end record. Both
 * directions share the record layout (count byte, address, data, checksum) and the checksum rule.
 */
#include "SRecord.h"

#include <algorithm>

namespace formats {

namespace {

// The bytes of the address field of each record type; 0 for a reserved or unknown type.
size_t AddressBytes(char type) {
    // The result also decides which types are accepted: RecordBytes refuses a type that gives 0. A
    // type added here reaches the switch in ParseSRecord, where it is taken for an end record
    // unless it gets a case of its own.
    switch (type) {
    case '0':
    case '1':
    case '5':
    case '9':
        return 2;
    case '2':
    case '6':
    case '8':
        return 3;
    case '3':
    case '7':
        return 4;
    default:
        return 0;
    }
}

// One's complement of the sum of count, address and data.
uint8_t OnesComplement(uint8_t sum) {
    return static_cast<uint8_t>(~sum);
}

// The count byte, address, data and checksum of one record line, checked for form and checksum.
std::vector<uint8_t> RecordBytes(const std::string &line, size_t lineNumber) {
    if (line[0] != 'S' || line.size() < 2)
        throw FileFormatError("not an S-record (a record starts with 'S' and its type)",
                              lineNumber);
    const size_t addressBytes = AddressBytes(line[1]);
    if (addressBytes == 0)
        throw FileFormatError(std::string("unknown record type S") + line[1], lineNumber);
    const std::vector<uint8_t> bytes = RecordDigits(line, 2, lineNumber);
    // The shortest record is a count byte, the address and a checksum. This has to come first: it
    // makes bytes[0] valid below and keeps the subtraction for dataBytes in ParseSRecord from
    // wrapping.
    if (bytes.size() < addressBytes + 2)
        throw FileFormatError("record too short", lineNumber);
    // The count byte leaves itself out: S1050010AABB85 decodes to six bytes, and its count is 5.
    if (bytes.size() != size_t{bytes[0]} + 1)
        throw FileFormatError("the count byte says " + std::to_string(bytes[0]) +
                                  " bytes follow, the record holds " +
                                  std::to_string(bytes.size() - 1),
                              lineNumber);
    CheckChecksum(bytes, OnesComplement, lineNumber);
    return bytes;
}

// Reads the field high byte first, starting behind the count byte: 05 12 34 with two address bytes
// gives 0x1234.
uint64_t AddressOf(const std::vector<uint8_t> &bytes, size_t addressBytes) {
    uint64_t address = 0;
    for (size_t i = 0; i < addressBytes; ++i)
        address = address << 8 | bytes[1 + i];
    return address;
}

void AppendSRecord(std::string &out, char type, uint64_t address, size_t addressBytes,
                   const uint8_t *data, size_t count) {
    // The count covers address, data and the one checksum byte. It must fit a byte, so callers
    // keep addressBytes + count at 254 or less.
    std::vector<uint8_t> head = {static_cast<uint8_t>(addressBytes + count + 1)};
    for (size_t i = addressBytes; i-- > 0;)
        head.push_back(static_cast<uint8_t>(address >> (8 * i)));
    AppendRecord(out, std::string{'S', type}, head, data, count, OnesComplement);
}

} // namespace

std::vector<HexDataRecord> ParseSRecord(const std::string &text) {
    std::vector<HexDataRecord> records;
    uint64_t dataRecords = 0;
    RecordLines lines(text);
    std::string line;
    size_t lineNumber = 0, lastLine = 0;
    bool ended = false, counted = false;
    while (!ended && lines.Next(line, lineNumber)) {
        lastLine = lineNumber;
        const std::vector<uint8_t> r = RecordBytes(line, lineNumber);
        const size_t addressBytes = AddressBytes(line[1]);
        const uint64_t address = AddressOf(r, addressBytes);
        // The 2 stands for the count byte and the checksum: six bytes of an S1 record leave 6 - 2
        // - 2 = 2 data bytes.
        const size_t dataBytes = r.size() - 2 - addressBytes;
        switch (line[1]) {
        case '0':
            break; // a header says nothing about where bytes go
        case '1':
        case '2':
        case '3':
            records.push_back(
                {address,
                 std::vector<uint8_t>(r.begin() + 1 + static_cast<long>(addressBytes), r.end() - 1),
                 lineNumber});
            ++dataRecords;
            break;
        case '5':
        case '6':
            if (dataBytes != 0)
                throw FileFormatError(std::string("a count record (S") + line[1] +
                                          ") carries no data bytes",
                                      lineNumber);
            // A count record carries its number in the address field, and it is compared with the
            // data records read so far, not with those of the whole file.
            if (address != dataRecords)
                throw FileFormatError("the count record says " + std::to_string(address) +
                                          " data records, the file holds " +
                                          std::to_string(dataRecords) + " before it",
                                      lineNumber);
            counted = true;
            break;
        default: // S7, S8, S9: the start address means nothing to an EEPROM
            if (dataBytes != 0)
                throw FileFormatError(std::string("an end record (S") + line[1] +
                                          ") carries no data bytes",
                                      lineNumber);
            ended = true;
            break;
        }
    }
    // Uses the same walker as the loop, which has just passed the end record.
    if (ended)
        RefuseTextAfterEnd(lines, "S7, S8 or S9");
    // Runs before the check for a missing end, so a file without data is reported as that and not
    // as cut off.
    CheckDataRecords(records);
    // Tools end a file with a count record, an end record or both; a file with neither may
    // have lost its last records on the way.
    if (!counted && !ended)
        throw FileFormatError("the file ends here with neither a count record (S5, S6) nor an "
                              "end record (S7, S8, S9), so it may have been cut off",
                              lastLine);
    return records;
}

std::string FormatSRecord(const std::vector<MemoryRun> &runs, const std::string &header) {
    uint64_t highest = 0;
    // Empty runs are left out because size() - 1 would wrap for them.
    for (const MemoryRun &run : runs)
        if (!run.bytes.empty())
            highest = std::max<uint64_t>(highest, uint64_t{run.address} + run.bytes.size() - 1);
    // The last byte's address decides, not the address after it: 16 bytes at 0xFFF0 end at 0xFFFF
    // and still fit S1, a 17th byte makes it S2.
    const size_t addressBytes = highest <= 0xFFFF ? 2 : highest <= 0xFFFFFF ? 3 : 4;
    // Data types count up while end types count down: 2, 3 and 4 address bytes pair S1 with S9, S2
    // with S8 and S3 with S7.
    const char dataType = static_cast<char>('1' + (addressBytes - 2));
    const char endType = static_cast<char>('9' - (addressBytes - 2));

    std::string out;
    // A longer header is cut to keep the count byte in range: 2 + 250 + 1 = 253.
    const size_t headerBytes = std::min<size_t>(header.size(), 250);
    AppendSRecord(out, '0', 0, 2, reinterpret_cast<const uint8_t *>(header.data()), headerBytes);
    uint64_t count = 0;
    for (const MemoryRun &run : runs) {
        for (size_t done = 0; done < run.bytes.size(); done += 16) {
            AppendSRecord(out, dataType, uint64_t{run.address} + done, addressBytes,
                          run.bytes.data() + done, std::min<size_t>(16, run.bytes.size() - done));
            ++count;
        }
    }
    // The count travels in the address field, two bytes for S5 and three for S6. A count too large
    // for three bytes gets no count record, and the end record alone closes the file.
    if (count <= 0xFFFF)
        AppendSRecord(out, '5', count, 2, nullptr, 0);
    else if (count <= 0xFFFFFF)
        AppendSRecord(out, '6', count, 3, nullptr, 0);
    AppendSRecord(out, endType, 0, addressBytes, nullptr, 0);
    return out;
}

} // namespace formats
