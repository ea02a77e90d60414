#pragma once
// Byte strings as the tests compare them: a chip's contents, the adapter's command frames, and
// parts joined into what a line carried.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A chip's contents where every byte differs from its neighbours.
inline Bytes Pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

inline Bytes Slice(const Bytes &b, size_t from, size_t count) {
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + count));
}

// A frame as the adapter takes it: command, device address, bank, address and count, each of the
// last two high byte first.
inline Bytes CommandFrame(uint8_t command, uint8_t device, uint8_t bank, uint16_t address,
                          uint16_t count) {
    return {command,
            device,
            bank,
            static_cast<uint8_t>(address >> 8),
            static_cast<uint8_t>(address),
            static_cast<uint8_t>(count >> 8),
            static_cast<uint8_t>(count)};
}

inline Bytes Joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}
