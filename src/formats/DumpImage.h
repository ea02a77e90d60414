#pragma once
// The Velmora dump as a file: read with the window's own reader, written with its own writer and
// encoding, so a file saved by either front end loads in the other.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace formats {

struct DumpContents {
    std::vector<uint8_t> bytes;
    std::optional<int32_t> start; // the last Hex= field inside the chip, if any
    bool startBeyondChip = false; // the last Hex= field met lay at or beyond the chip's end
};

// Every byte token and the Hex= start address of a dump, read as the window's load reads them.
// Unlike the window's load, which counts the loaded bytes in 16 bits, a dump of a whole 64 KiB
// chip is taken too. Throws FileFormatError for an unreadable Hex= field, for more bytes than
// chipSize and for a text without any byte token.
DumpContents ReadDump(const std::string &text, int32_t chipSize);

// A dump's text (UTF-8) as the bytes of its file: one Windows-1252 byte per character where every
// character has one, as a plain dump does; else the UTF-8 text unchanged, so nothing typed into a
// dump in the window is lost. The reader takes either.
std::string DumpFileBytes(const std::string &text);

// The file the window's save command writes for a read of `count` bytes from `start`: header,
// rows, CR LF after every line, in DumpFileBytes.
std::string FormatDumpFile(uint32_t start, const uint8_t *bytes, size_t count,
                           const std::string &dateText, const std::string &timeText);

} // namespace formats
