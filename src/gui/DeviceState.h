#pragma once
// The main window's own state for the work on a chip, and the readers of its entries.

#include "Catalogue.h"
#include "ChipJobs.h"

#include <cstdint>
#include <string>
#include <vector>

// A loaded dump is bounded by this table: a whole 24C512.
constexpr uint32_t FileTableSize = 65536;

struct TDeviceState {
    DeviceEntry Device;  // the type picked in the list, as device.ini gives it
    chipjobs::Chip Chip; // what the transfers work on: the type and pins at connect
    int32_t Epromadresse = 0;
    bool SizeWarningShown = false;
    std::vector<int32_t> FileBytes = std::vector<int32_t>(FileTableSize);
    int32_t Speichergroesse = 0;
    int32_t Banksize = 0;
    uint32_t FileByteCount = 0; // up to 65536: a whole 24C512 dump loads and writes back
    uint16_t StringByteCount = 0;
    bool AsciiMode = false;
    std::string LanguageText;
};

// Far beyond any chip, and far from overflowing: the fields hold six digits, but the program's
// own writes and pasted text are not cut to that.
constexpr uint64_t kLargestEntryValue = 999'999'999'999'999;
// The value of an entry that holds decimal digits alone; false when empty, when it holds anything
// else, or when the value passes kLargestEntryValue.
bool DecimalValue(const std::string &text, int64_t &value);

// Decodes pairs of hexadecimal digits; false for an odd number of digits or a non-digit.
bool DecodeHexPairs(const std::string &text, std::vector<uint8_t> &bytes);
