#pragma once
// Intel HEX: reader of record types 00, 01, 02, 04 (03 and 05, start addresses, are skipped) and
// writer of 16-byte data records with 04 records where the upper address changes.

#include "FormatTypes.h"
#include "RecordLines.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace formats {

// The data records in file order. Throws FileFormatError, naming the line, for anything but a
// well-formed file: a line that is no record, a non-hex character, an odd number of digits, a
// length field that disagrees with the record, a wrong checksum, an unknown record type, two
// records that share an address; also for a file without data records or without the
// end-of-file record (a file cut short). Blank lines, blanks around a record and DOS end-of-file
// marks (0x1A) at the end are allowed; any other text, also after the end-of-file record, is
// refused. Line ends may be LF, CR LF or CR.
std::vector<HexDataRecord> ParseIntelHex(const std::string &text);

// The runs as Intel HEX text: data records of up to 16 bytes that never cross a 64 KiB boundary,
// an 04 record wherever the upper 16 address bits differ from the previous record's (none for
// data below 64 KiB), and the end-of-file record. Upper-case digits, CR LF after every line.
std::string FormatIntelHex(const std::vector<MemoryRun> &runs);

} // namespace formats
