// The image options as transforms of a file's runs: offset, window, fill.

#include "FormatTypes.h"
#include "ImageOptions.h"

#include <gtest/gtest.h>

namespace {

using formats::MemoryRun;
using Bytes = std::vector<uint8_t>;
using Runs = std::vector<MemoryRun>;

// Writes addresses and bytes in decimal, with a semicolon closing each run, so run borders count
// in a comparison: one run "16: 1 2;" differs from "16: 1;17: 2;". No runs give an empty text.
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

// Two runs with a gap: 1 2 3 at 0x10, 7 8 at 0x20.
const Runs Sparse = {MemoryRun{0x10, {1, 2, 3}}, MemoryRun{0x20, {7, 8}}};

TEST(ImageOptionsTest, offsetWindowAndFillGiveTheBytesWhereTheyBelong) {
    struct Case {
        const char *name;
        Runs got;
        Runs expected;
    };
    // The end of a window or fill range is exclusive: cropping to 0x11..0x21 keeps the 7 at 0x20
    // and drops the 8 at 0x21. The fill from 0x12 to 0x23 gives one run of 17 bytes, with existing
    // bytes kept and 0xEE in the gap and at 0x22.
    const Case cases[] = {
        {"offset up",
         formats::OffsetImage(Sparse, 0x100),
         {MemoryRun{0x110, {1, 2, 3}}, MemoryRun{0x120, {7, 8}}}},
        {"offset down to 0",
         formats::OffsetImage(Sparse, -0x10),
         {MemoryRun{0, {1, 2, 3}}, MemoryRun{0x10, {7, 8}}}},
        {"window cuts both runs",
         formats::CropImage(Sparse, 0x11, 0x21),
         {MemoryRun{0x11, {2, 3}}, MemoryRun{0x20, {7}}}},
        {"window in the gap", formats::CropImage(Sparse, 0x13, 0x20), {}},
        {"fill over the gap",
         {formats::FillImage(Sparse, 0xEE, 0x12, 0x23)},
         {MemoryRun{0x12,
                    {3, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                     0xEE, 7, 8, 0xEE}}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Shown(c.got), Shown(c.expected)) << c.name;
}

TEST(ImageOptionsTest, anOffsetThatMovesABytePastEitherEndOfTheAddressesIsRefused) {
    // The first byte would land at 0x10 - 0x11 = -1.
    EXPECT_THROW(formats::OffsetImage(Sparse, -0x11), formats::FileFormatError);
    // The last byte sits at 0x21, so this offset moves it to 2^32, one past the highest 32-bit
    // address; one less lands on 0xFFFFFFFF and is accepted.
    EXPECT_THROW(formats::OffsetImage(Sparse, (int64_t{1} << 32) - 0x21), formats::FileFormatError);
    EXPECT_NO_THROW(formats::OffsetImage(Sparse, (int64_t{1} << 32) - 0x22));
}

} // namespace
