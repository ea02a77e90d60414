#pragma once
// Motorola S-records: reader of S0 (header, skipped), S1/S2/S3 (data with 16-, 24- and 32-bit
// addresses), S5/S6 (count of data records, checked) and S7/S8/S9 (end, start address skipped);
// writer of the smallest record type that holds the highest address.

#include "FormatTypes.h"
#include "RecordLines.h"

#include <string>
#include <vector>

namespace formats {

// The data records in file order. Throws FileFormatError, naming the line, for anything but a
// well-formed file: a line that is no record, a non-hex character, an odd number of digits, a
// count byte that disagrees with the record, a wrong checksum, a reserved or unknown type (S4),
// a count record that disagrees with the data records before it, two records that share an
// address, text after an end record; also for a file without data records, and for one with
// neither a count record nor an end record (naming its last line: the file may have been cut
// off). Either of the two is enough: common tools leave the end record out when the file names
// no start address. Blank lines, blanks around a record and DOS end-of-file marks (0x1A) at the
// end are allowed.
std::vector<HexDataRecord> ParseSRecord(const std::string &text);

// The runs as S-records: an S0 header holding `header`, data records of up to 16 bytes of the
// smallest type for the highest address (S1 below 64 KiB, S2 below 16 MiB, else S3), a count
// record (S5, or S6 beyond 65535 records) and the matching end record (S9, S8, S7) with start
// address 0. Upper-case digits, CR LF after every line.
std::string FormatSRecord(const std::vector<MemoryRun> &runs, const std::string &header);

} // namespace formats
