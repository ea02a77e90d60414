#pragma once
// The stamp a production run puts into every chip: a number from a counter or a list, turned into
// the bytes of a fixed-width field at a fixed address. Pure code.

#include "FormatTypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace formats {

enum class StampKind { Binary, Decimal, Hex };

struct StampFormat {
    StampKind kind = StampKind::Binary;
    unsigned width = 4; // bytes on the chip: 1 to 8 for binary, the digits for text
    bool bigEndian = false;
};

// "u8" .. "u64" in whole bytes with "le" or "be" ("u8" needs neither), "dec:N" (1 to 20 digits),
// "hex:N" (1 to 16 digits); nothing for anything else.
std::optional<StampFormat> ParseStampFormat(const std::string &name);
std::string StampFormatName(const StampFormat &format);

// The largest value the field holds.
uint64_t LargestStamp(const StampFormat &format);

// The field's bytes: binary in its byte order, text as zero-padded ASCII (hex in upper case).
// The value must fit (LargestStamp); anything else throws std::out_of_range.
std::vector<uint8_t> StampBytes(uint64_t value, const StampFormat &format);

// A counter's START or STEP, or a list entry given as a number: decimal or 0x hexadecimal up to
// 2^64 - 1. A list entry may also be hex bytes separated by ':' or '-' ("00:1A:2B:3C:4D:5E", as
// MAC addresses are written), read most significant first. Nothing for anything else.
std::optional<uint64_t> ParseStampValue(const std::string &text);

struct StampCounter {
    uint64_t start = 0;
    uint64_t step = 1;
};
// "START" or "START:STEP"; STEP at least 1.
std::optional<StampCounter> ParseStampCounter(const std::string &text);

struct ListedStamp {
    uint64_t value = 0;
    std::string text;   // the entry as the list gives it
    size_t line = 0;    // 1-based
    unsigned bytes = 0; // how many hex bytes the entry gives; 0 for a number
};
// One value a line; blank lines and lines starting with '#' are skipped. A line that is no value,
// or a value an earlier line already gives (in whatever spelling), throws FileFormatError naming
// the line (and the earlier one): a list value is handed out once.
std::vector<ListedStamp> ParseStampList(const std::string &content);

// Why a list entry cannot be the field of `format`: more than it holds, or hex bytes of another
// length than the field (five bytes for a six-byte MAC, two hex digits a byte for hex:N); empty
// when it fits.
std::string StampEntryMisfit(const ListedStamp &entry, const StampFormat &format);

// Where the stamp may go among the bytes a file puts on a chip: wholly beyond the file's bytes
// (written as a run of its own), or wholly inside one run (it replaces those bytes). Anything
// else is refused, naming the reason.
enum class StampPlace { Fits, OutsideChip, PartlyOverFile };
StampPlace CheckStampPlace(const std::vector<MemoryRun> &runs, int64_t at, unsigned width,
                           int64_t chipSize);

// The runs with the stamp put in, in address order; the place must have been checked.
std::vector<MemoryRun> WithStamp(std::vector<MemoryRun> runs, uint32_t at,
                                 const std::vector<uint8_t> &stamp);

} // namespace formats
