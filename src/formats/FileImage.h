#pragma once
// The file formats of the command line, what a file's bytes mean for the chip, and the
// text a read is saved as.
//
// Placement: a file's bytes land where the file says (the dump's Hex= field, the Intel HEX record
// and S-record addresses; raw binary and a dump without Hex= start at 0). A start address given by
// the user moves the whole file so that its lowest byte lands there; gaps between records stay
// gaps, and the distances between records stay as they are.

#include "FormatTypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace formats {

enum class FileFormat { Binary, IntelHex, SRecord, Dump };

// "bin", "ihex", "srec", "dump"; nothing for any other text.
std::optional<FileFormat> FormatFromName(const std::string &name);
const char *FormatName(FileFormat format);

// The format a file of this name is written in: .bin binary, .ihx and .ihex Intel HEX, .s19,
// .s28, .s37, .srec and .mot S-records, .hex the Velmora dump (any case); any other name binary.
FileFormat FormatFromFileName(const std::string &path);

// The format a file of this name is read in. A name that says its format decides, whatever the
// content looks like: a raw backup (.bin) may hold any bytes, also text that looks like records.
// A .hex file is text, the dump or Intel HEX by tradition: DetectFormat decides which (S-records
// are taken too, as srec_cat writes them by default), and bytes that are no text are refused.
// Any other name, and an empty one (standard input), goes by DetectFormat alone. Throws
// FileFormatError as DetectFormat does.
FileFormat InputFormat(const std::string &path, const std::string &content);

// What a file's content is, whatever its name, judged by its whole shape. Binary: bytes that are
// no text (control bytes other than tab, line feed, vertical tab, form feed, carriage return and
// DOS end-of-file marks at the end; or bytes above 0x7F that are neither UTF-8 nor a few letters
// in a text). Intel HEX or S-records: text with a line shaped as such a record (":" or "S" and a
// type digit, then hexadecimal digits alone), even when other lines are not, so the reader names
// the line that is wrong. Dump: text with a Hex= field of four digits or the dump's first header
// line, or whose every line is byte tokens ("h0A") and blanks, optionally after a row address
// ("0010:"). An empty file is binary. Throws FileFormatError for any other text, naming what its
// first line holds.
FileFormat DetectFormat(const std::string &content);

// The file's bytes as runs in address order, contiguous records joined. Throws FileFormatError
// when the content is not of the format, holds no bytes, or does not fit the chip after
// placement (naming the line of the first record outside it, for Intel HEX).
std::vector<MemoryRun> LoadImage(const std::string &content, FileFormat format, int64_t chipSize,
                                 std::optional<int64_t> start = std::nullopt);

// The file for `bytes` read from `start`. The dump's header carries the date and time texts.
std::string SaveImage(FileFormat format, uint32_t start, const std::vector<uint8_t> &bytes,
                      const std::string &dateText, const std::string &timeText);

} // namespace formats
