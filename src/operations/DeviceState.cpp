/*
 * Small stateless rules for addresses, typed numbers, hex text and chip ranges.
 */
#include "DeviceState.h"

#include "Lexical.h"

int32_t ComputeEpromadresse(bool e2, bool e1, bool e0) {
    return 0xA0 + (e2 ? 8 : 0) + (e1 ? 4 : 0) + (e0 ? 2 : 0);
}

bool DecimalValue(const std::string &text, int64_t &value) {
    uint64_t v = 0;
    if (!ParseDigits(text, 10, kLargestEntryValue, v))
        return false;
    // The cast cannot change the value, as kLargestEntryValue is far below the int64_t limit.
    value = static_cast<int64_t>(v);
    return true;
}

bool DecodeHexPairs(const std::string &text, std::vector<uint8_t> &bytes) {
    bytes.clear();
    if (text.size() % 2 != 0)
        return false;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = HexDigitValue(text[i]);
        const int lo = HexDigitValue(text[i + 1]);
        // One bad digit empties the result, so a failed call never leaves a partial decode; "1F"
        // gives 1 * 16 + 15 = 31.
        if (hi < 0 || lo < 0) {
            bytes.clear();
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
}

bool FitsChip(int64_t start, int64_t count, int64_t chipSize) {
    // The sum cannot overflow for values from DecimalValue.
    return start + count <= chipSize;
}
