#pragma once
// What the two record formats (Intel HEX, S-records) share: the walk over their lines, the text
// allowed around the records, the overlap and checksum checks, and the writer of one record.

#include "Lexical.h"
#include "FormatTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace formats {

struct HexDataRecord {
    uint64_t address = 0; // absolute: for Intel HEX the 02 or 04 base plus the record's offset
    std::vector<uint8_t> bytes;
    size_t line = 0; // 1-based line of the record in the file
};

// The lines of a record file, each without the blanks around it. A byte-order mark from an
// editor, blank lines, and at the end DOS end-of-file marks (0x1A) with blanks around them are
// no part of any record. Lines end in LF, CR LF or CR.
class RecordLines {
public:
    explicit RecordLines(const std::string &text);
    // The next line that is not blank and its 1-based number; false after the last one.
    bool Next(std::string &line, size_t &number);

private:
    const std::string &FText;
    size_t FPos = 0;
    size_t FEnd = 0; // where the records' text ends: before trailing blanks and end-of-file marks
    size_t FLine = 0;
};

// Throws FileFormatError naming the first line after the end record that is not blank: records
// or text there are a second file pasted on or a mistake, never something to skip quietly.
void RefuseTextAfterEnd(RecordLines &lines, const char *endRecord);

// Throws FileFormatError naming the later of two records that share an address, or, without a
// line, for records that hold no data byte at all.
void CheckDataRecords(const std::vector<HexDataRecord> &records);

// The bytes of the hexadecimal digits after a record's first `skip` characters. Throws
// FileFormatError naming the line for a character that is no digit or an odd count.
std::vector<uint8_t> RecordDigits(const std::string &line, size_t skip, size_t lineNumber);

// Throws FileFormatError naming the line when a record's last byte is not the checksum its
// format computes from the low byte of the sum of the bytes before it.
void CheckChecksum(const std::vector<uint8_t> &bytes, uint8_t (*checksumOf)(uint8_t sum),
                   size_t lineNumber);

// Appends one record line: `lead` (":" or "S1", say), two upper-case hex digits for each byte of
// `head` (the fields before the data), of `count` bytes at `data` and of the checksum
// `checksumOf` computes from the low byte of their sum, and CR LF.
void AppendRecord(std::string &out, const std::string &lead, const std::vector<uint8_t> &head,
                  const uint8_t *data, size_t count, uint8_t (*checksumOf)(uint8_t sum));

} // namespace formats
