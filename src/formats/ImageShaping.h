#pragma once
// A file's bytes made into the image a command puts on the chip: read in its format, its
// addresses moved, a window kept, its gaps filled, and refused when it does not fit the chip.

#include "FileImage.h"
#include "FormatTypes.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace formats {

// How the file's bytes are placed. Moving, keeping a window and filling work on the file's own
// addresses, which may lie beyond the chip; only the shaped image has to fit.
struct ImageShape {
    std::optional<int64_t> start;  // where a file without addresses (binary) begins
    std::optional<int64_t> offset; // added to every address
    // Only the bytes in [rangeStart, rangeEnd) are kept; both or neither.
    std::optional<int64_t> rangeStart, rangeEnd;
    std::optional<uint8_t> fill; // one run, this byte in the gaps (over the window when given)
};

// Why a file gives no image for the chip, with the facts of each reason.
class ImageShapeError : public std::runtime_error {
public:
    enum class Code {
        Unreadable,     // not of its format, or moved outside the address space: what() tells
        NothingInRange, // no byte lies in [rangeStart, rangeEnd)
        BeyondChip,     // the shaped image reaches lastAddress, past the chip's chipSize bytes
    };
    ImageShapeError(Code code, const std::string &message)
        : std::runtime_error(message), FCode(code) {}
    Code code() const { return FCode; }

    FileFormat format = FileFormat::Binary; // the format the file was read in
    int64_t rangeStart = 0, rangeEnd = 0;
    int64_t lastAddress = 0;
    int64_t chipSize = 0;

private:
    Code FCode;
};

// The runs of `content`, read as `format`, shaped as `shape` says, in address order, and all
// within a chip of `chipSize` bytes. Throws ImageShapeError.
std::vector<MemoryRun> ShapeImage(const std::string &content, FileFormat format, int64_t chipSize,
                                  const ImageShape &shape);

} // namespace formats
