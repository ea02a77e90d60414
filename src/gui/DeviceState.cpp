/*
 * Readers for typed entries, one for decimal numbers and one for hex digit pairs, that report bad
 * input by returning false.
 */
#include "DeviceState.h"

#include "Lexical.h"

bool DecimalValue(const std::string &text, int64_t &value) {
    uint64_t v = 0;
    if (!ParseDigits(text, 10, kLargestEntryValue, v))
        return false;
    // The cast keeps the value, as kLargestEntryValue is far below the int64_t limit.
    value = static_cast<int64_t>(v);
    return true;
}

bool DecodeHexPairs(const std::string &text, std::vector<uint8_t> &bytes) {
    bytes.clear();
    if (text.size() % 2 != 0)
        return false;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const unsigned value = HexPairValue(reinterpret_cast<const unsigned char *>(&text[i]));
        // A result above a byte's range marks a non-digit; bytes decoded so far are dropped.
        if (value >= 0x100) {
            bytes.clear();
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return true;
}
