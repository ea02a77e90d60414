#pragma once
// What the file readers hand over, and how they refuse a file.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace formats {

// Contiguous bytes and the chip address of the first.
struct MemoryRun {
    uint32_t address = 0;
    std::vector<uint8_t> bytes;
};

// A file that cannot be used as it is: malformed, or its bytes do not fit the chip. what() is a
// whole sentence; for a text format it begins with "line N: " and line() gives N (else 0).
class FileFormatError : public std::runtime_error {
public:
    explicit FileFormatError(const std::string &message, size_t line = 0)
        : std::runtime_error(line ? "line " + std::to_string(line) + ": " + message : message),
          FLine(line) {}
    size_t line() const { return FLine; }

private:
    size_t FLine;
};

} // namespace formats
