/*
 * Computes the checksum one byte at a time with a table built at compile time.
 */
#include "Crc32.h"

#include <array>

namespace formats {

namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
constexpr auto kTable = MakeTable();

} // namespace

uint32_t Crc32(const uint8_t *bytes, size_t count, uint32_t crc) {
    // Undoes the closing inversion of an earlier call, so pieces can be chained; a start of 0
    // becomes 0xFFFFFFFF.
    crc = ~crc;
    for (size_t i = 0; i < count; ++i)
        crc = kTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

} // namespace formats
