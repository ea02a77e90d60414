// The command frame on its own: no line, so it runs wherever the layer builds. Wire constants are
// written out here on purpose.

#include "Protocol.h"

#include <gtest/gtest.h>

namespace {

TEST(FrameTest, framesCarryAddressAndCountBigEndianInSixteenBits) {
    struct Case {
        uint8_t op;
        int32_t device, bank;
        int64_t start, count;
        protocol::Frame expected;
    };
    const Case cases[] = {
        {0xF0, 0xA0, 8, 16, 3, {0xF0, 0xA0, 0x08, 0x00, 0x10, 0x00, 0x03}},
        {0x5C, 0xAE, 64, 4660, 16, {0x5C, 0xAE, 0x40, 0x12, 0x34, 0x00, 0x10}},
        {0x5C, 0xA0, 128, 0, 65536, {0x5C, 0xA0, 0x80, 0x00, 0x00, 0x00, 0x00}},
        {0x10, 0xA4, 256, 65535, 300, {0x10, 0xA4, 0x00, 0xFF, 0xFF, 0x01, 0x2C}},
    };
    for (const Case &c : cases) {
        protocol::FrameArgs a;
        a.deviceAddress = c.device;
        a.bank = c.bank;
        a.start = c.start;
        a.count = c.count;
        EXPECT_EQ(protocol::MakeFrame(c.op, a), c.expected) << "start " << c.start;
    }
}

} // namespace
