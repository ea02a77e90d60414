// The hex file: Velmora's own text dump of a block of EEPROM bytes, and the loose reader that
// takes a start address and the byte values back out of such a text. Standard library only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The file text of the dump, every line (the last one included) ending in CR LF: three header
// lines, two empty lines, then one row per 16 bytes ("0010:  h00 h01 ... h0F") whose addresses
// count on from `start`. The header names the start address in decimal and in hex, and the count.
// Built in one buffer: the window shows it and the save writes it as it is.
std::string FormatHexDump(uint64_t start, const uint8_t *bytes, size_t count,
                          const std::string &dateText, const std::string &timeText);

// The start and count as the window's entries hold them. The header shows them as typed, leading
// zeros and all ("Dezimal=007"), where the plain form writes the numbers' own decimal digits.
struct DumpEntryTexts {
    std::string start, count;
};
std::string FormatHexDump(uint64_t start, const uint8_t *bytes, size_t count,
                          const std::string &dateText, const std::string &timeText,
                          const DumpEntryTexts &typed);

enum class HexParseOutcome { BytesFound, TooManyBytes, NoBytes, UnreadableStartAddress };

// Reports made while the reader walks the text, in text order and before the outcome, so the
// load command can act on each at once (set the start-address entry, warn about the device).
// Either may be left empty.
struct HexParseEvents {
    std::function<void(int32_t address)> startAddress; // Hex= field inside the device
    std::function<void()> beyondDevice;                // Hex= field at or beyond the device size
};

struct HexParseResult {
    HexParseOutcome outcome = HexParseOutcome::NoBytes;
    // The token values; filled only for BytesFound.
    std::vector<uint8_t> bytes;
    // The address of the last Hex= field that was inside the device, whatever the outcome.
    std::optional<int32_t> startAddress;
    // For UnreadableStartAddress: "$" and the up to four characters after "Hex=" that were
    // tried, the text the error box names.
    std::string unreadableField;
};

// One pass over the whole text, looking at most seven characters ahead, never past its end.
// Picks out "Hex=" + four hexadecimal digits (start address) and "h" + two hexadecimal digits
// (one byte) wherever they stand; everything else is ignored. The walk stops with TooManyBytes
// as soon as it has met deviceSize + 1 tokens, and also at tokenLimit tokens: by default at
// 65536, what a 16-bit count can hold; the window passes its table's size plus one, the command
// line no limit.
constexpr size_t kDefaultTokenLimit = 65536;
constexpr size_t kNoTokenLimit = static_cast<size_t>(-1);
HexParseResult ParseHexFile(const std::string &text, int32_t deviceSize,
                            const HexParseEvents &events = {},
                            size_t tokenLimit = kDefaultTokenLimit);
