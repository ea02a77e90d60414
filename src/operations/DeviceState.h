#pragma once
// The non-visual state of the main window that the work on a chip needs, and the small pure rules
// the connection and the operations share with every front end.

#include <cstdint>
#include <string>
#include <vector>

// Loaded dumps, read buffers and typed strings are bounded by these tables.
constexpr uint32_t FileTableSize = 65536;

struct TDeviceState {
    int32_t Epromadresse = 0;
    bool SizeWarningShown = false;
    std::vector<std::string> FileByteTexts = std::vector<std::string>(FileTableSize);
    std::vector<int32_t> FileBytes = std::vector<int32_t>(FileTableSize);
    int32_t Speichergroesse = 0;
    int32_t Banksize = 0;
    uint32_t FileByteCount = 0; // up to 65536: a whole 24C512 dump loads and writes back
    uint16_t StringByteCount = 0;
    bool AsciiMode = false;
    std::string LanguageText;
    std::string DeviceText;
};

// 0xA0 plus 8 for E2, 4 for E1, 2 for E0.
int32_t ComputeEpromadresse(bool e2, bool e1, bool e0);

// Far beyond any chip, and far from overflowing: the fields hold six digits, but the program's
// own writes and pasted text are not cut to that.
constexpr uint64_t kLargestEntryValue = 999'999'999'999'999;
// The value of an entry that holds decimal digits alone; false when empty, when it holds anything
// else, or when the value passes kLargestEntryValue.
bool DecimalValue(const std::string &text, int64_t &value);

// Decodes pairs of hexadecimal digits; false for an odd number of digits or a non-digit.
bool DecodeHexPairs(const std::string &text, std::vector<uint8_t> &bytes);

// A range may end on the chip's last byte, never beyond it.
bool FitsChip(int64_t start, int64_t count, int64_t chipSize);
