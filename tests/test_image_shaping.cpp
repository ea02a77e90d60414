// A file's bytes shaped into the image for the chip: placed, moved, windowed, filled, and
// refused with the facts of why.

#include "ImageShaping.h"

#include <gtest/gtest.h>

namespace {

using formats::ImageShape;
using formats::ImageShapeError;
using formats::MemoryRun;
using Runs = std::vector<MemoryRun>;

// One Intel HEX data record at a 16-bit address.
std::string HexRecord(uint16_t address, const std::vector<uint8_t> &bytes, uint8_t type = 0) {
    static const char digits[] = "0123456789ABCDEF";
    // The record starts with the data length, the address high byte first, and the type. The
    // length is a single byte, so a record holds at most 255 data bytes. A type of 4 makes the two
    // data bytes the upper half of the addresses that follow, which is how 0x10010 fits 16-bit
    // address fields.
    std::vector<uint8_t> record = {static_cast<uint8_t>(bytes.size()),
                                   static_cast<uint8_t>(address >> 8),
                                   static_cast<uint8_t>(address), type};
    record.insert(record.end(), bytes.begin(), bytes.end());
    // The checksum makes all bytes of the record add up to 0 modulo 256. For 7 8 at 0x20 the bytes
    // 02 00 20 00 07 08 add up to 0x31, so 0xCF is appended and the line reads :020020000708CF.
    uint8_t sum = 0;
    for (uint8_t b : record)
        sum = static_cast<uint8_t>(sum + b);
    record.push_back(static_cast<uint8_t>(-sum));
    std::string line = ":";
    for (uint8_t b : record)
        line += {digits[b >> 4], digits[b & 15]};
    return line + "\n";
}

// 1 2 3 at 0x10, 7 8 at 0x20: a file with a gap.
const std::string Sparse = HexRecord(0x10, {1, 2, 3}) + HexRecord(0x20, {7, 8}) + ":00000001FF\n";
// 9 9 at 0x10010: beyond a 64 KiB chip until it is moved.
const std::string High = HexRecord(0, {0x00, 0x01}, 4) + HexRecord(0x10, {9, 9}) + ":00000001FF\n";

// Addresses and bytes come out in decimal and each run ends in a semicolon, so a comparison also
// catches runs that were wrongly joined or split. No runs give an empty text.
std::string Shown(const Runs &runs) {
    std::string text;
    for (const MemoryRun &run : runs) {
        text += std::to_string(run.address) + ":";
        for (uint8_t b : run.bytes)
            text += " " + std::to_string(b);
        text += ";";
    }
    return text;
}

// The shape's start is not set here; the one case that needs it sets it by hand.
ImageShape Shape(std::optional<int64_t> offset, std::optional<int64_t> rangeStart,
                 std::optional<int64_t> rangeEnd, std::optional<uint8_t> fill) {
    ImageShape shape;
    shape.offset = offset;
    shape.rangeStart = rangeStart;
    shape.rangeEnd = rangeEnd;
    shape.fill = fill;
    return shape;
}

TEST(ImageShapingTest, theFileBytesLandWhereTheShapeSays) {
    const auto none = std::nullopt;
    struct Case {
        const char *name;
        std::string content;
        formats::FileFormat format;
        int64_t chipSize;
        ImageShape shape;
        const char *expected;
    };
    ImageShape binaryAt;
    binaryAt.start = 0x40;
    // The window's end is exclusive: 0x11 to 0x21 keeps the 7 at 32 and drops the 8 at 33. The
    // move comes before the window and the chip's limit: 0x10010 - 0x10000 is 16, and the window
    // 0x11 to 0x12 then takes the byte at 17. An offset of 0x100 - 0x22 = 222 puts the last byte,
    // 33, on 255, the highest address of a 256-byte chip. Filling without a window adds 13 bytes,
    // 19 to 31, and joins both runs into one.
    const Case cases[] = {
        {"as it is", Sparse, formats::FileFormat::IntelHex, 256, {}, "16: 1 2 3;32: 7 8;"},
        {"a binary file at its start", std::string("\x05\x06", 2), formats::FileFormat::Binary, 256,
         binaryAt, "64: 5 6;"},
        {"moved", Sparse, formats::FileFormat::IntelHex, 256, Shape(0x100 - 0x22, none, none, none),
         "238: 1 2 3;254: 7 8;"},
        {"a window", Sparse, formats::FileFormat::IntelHex, 256, Shape(none, 0x11, 0x21, none),
         "17: 2 3;32: 7;"},
        {"gaps filled from the first byte to the last", Sparse, formats::FileFormat::IntelHex, 256,
         Shape(none, none, none, 0xEE),
         "16: 1 2 3 238 238 238 238 238 238 238 238 238 238 238 238 238 7 8;"},
        {"a window filled whole", Sparse, formats::FileFormat::IntelHex, 256,
         Shape(none, 0x0E, 0x14, 0xEE), "14: 238 238 1 2 3 238;"},
        {"beyond the chip in the file, moved onto it", High, formats::FileFormat::IntelHex, 65536,
         Shape(-0x10000, none, none, none), "16: 9 9;"},
        {"beyond the chip in the file, a window moved onto it", High, formats::FileFormat::IntelHex,
         65536, Shape(-0x10000, 0x11, 0x12, none), "17: 9;"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Shown(formats::ShapeImage(c.content, c.format, c.chipSize, c.shape)), c.expected)
            << c.name;
}

TEST(ImageShapingTest, anImageThatCannotGoOnTheChipIsRefusedWithItsFacts) {
    const auto none = std::nullopt;
    struct Case {
        const char *name;
        std::string content;
        int64_t chipSize;
        ImageShape shape;
        ImageShapeError::Code code;
        int64_t fact1, fact2; // range start and end, or last address and chip size
    };
    // The window 0x13 to 0x20 lies exactly in the gap, as its end is exclusive. Offset 0xDF takes
    // the last byte from 0x21 to 0x100, one too far for 256 bytes, while -0x11 takes the first to
    // -1. A filled window counts up to its own last address, 0x27, although the file ends at 0x21.
    // The same High file gives BeyondChip with a fill but Unreadable with an empty shape.
    const Case cases[] = {
        {"no byte in the window", Sparse, 256, Shape(none, 0x13, 0x20, none),
         ImageShapeError::Code::NothingInRange, 0x13, 0x20},
        {"moved one byte past the chip's end", Sparse, 256, Shape(0xDF, none, none, none),
         ImageShapeError::Code::BeyondChip, 0x100, 256},
        {"filled past the chip's end", Sparse, 32, Shape(none, none, none, 0),
         ImageShapeError::Code::BeyondChip, 0x21, 32},
        {"a window that reaches past the chip, filled", Sparse, 0x20, Shape(none, 0, 0x28, 0),
         ImageShapeError::Code::BeyondChip, 0x27, 0x20},
        {"in the file beyond the chip, not moved", High, 65536, Shape(none, none, none, 0),
         ImageShapeError::Code::BeyondChip, 0x10011, 65536},
        {"moved below address 0", Sparse, 256, Shape(-0x11, none, none, none),
         ImageShapeError::Code::Unreadable, 0, 0},
        {"past the chip without shaping", High, 65536, {}, ImageShapeError::Code::Unreadable, 0, 0},
    };
    for (const Case &c : cases) {
        try {
            formats::ShapeImage(c.content, formats::FileFormat::IntelHex, c.chipSize, c.shape);
            // Without this, a shape that was wrongly accepted would pass the test unnoticed.
            ADD_FAILURE() << c.name << ": taken";
        } catch (const ImageShapeError &e) {
            EXPECT_EQ(e.code(), c.code) << c.name;
            EXPECT_EQ(e.format, formats::FileFormat::IntelHex) << c.name;
            // The facts are compared just for the codes that carry them; the zeros in the
            // Unreadable rows are not checked.
            if (c.code == ImageShapeError::Code::NothingInRange) {
                EXPECT_EQ(e.rangeStart, c.fact1) << c.name;
                EXPECT_EQ(e.rangeEnd, c.fact2) << c.name;
            } else if (c.code == ImageShapeError::Code::BeyondChip) {
                EXPECT_EQ(e.lastAddress, c.fact1) << c.name;
                EXPECT_EQ(e.chipSize, c.fact2) << c.name;
            }
        }
    }
}

} // namespace
