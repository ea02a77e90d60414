#pragma once
// CRC-32 as zip, PNG and Ethernet compute it (reflected polynomial 0xEDB88320, initial value and
// final XOR 0xFFFFFFFF), so a chip's checksum can be compared with any common tool's.

#include <cstddef>
#include <cstdint>

namespace formats {

// Continues `crc` over the bytes; start with 0. Crc32(b, n) == Crc32(b + k, n - k, Crc32(b, k)).
uint32_t Crc32(const uint8_t *bytes, size_t count, uint32_t crc = 0);

} // namespace formats
