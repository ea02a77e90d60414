// The adapter simulator's byte-level answers; test_sim_pty.cpp serves it on a pseudo-terminal.

#include "AdapterSimulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A known chip content with 0xFF in it (Stamp(36) is 0xFF), unlike the fresh pattern.
uint8_t Stamp(uint32_t a) {
    // The cast keeps the low 8 bits: address 0 gives 3 and address 256 gives 3 again. The pattern
    // therefore repeats every 256 bytes; that rows differ is checked on the fresh pattern in
    // freshChipHoldsNoErasedByteSoAnEraseShows.
    return static_cast<uint8_t>(a * 7 + 3);
}

// Takes chip addresses, not offsets, so Stamped(0x1234, 300) is just what a read of 300 bytes from
// 0x1234 must return on a StampedChip.
Bytes Stamped(uint32_t from, uint32_t count) {
    Bytes b;
    for (uint32_t a = from; a < from + count; ++a)
        b.push_back(Stamp(a));
    return b;
}

// Start and count go out high byte first, and the third byte is fixed at 0x08. A count of 300
// becomes 01 2C. The casts drop higher bits, so 65536 would become 00 00, the form that stands for
// 64 KiB.
Bytes Frame(uint8_t opcode, uint8_t device, uint32_t start, uint32_t count) {
    return {opcode,        device, 0x08, uint8_t(start >> 8), uint8_t(start), uint8_t(count >> 8),
            uint8_t(count)};
}

// Builds one unbroken stream out of frames, data and replies. An inner {0x00} is a Bytes holding a
// single zero byte, not an empty one.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A write earns one for its frame and one for each started group of 32 data bytes, so 70 bytes
// give 1 + 3 = 4. An erase has no separate frame reply, only one for each started block of 128, so
// 300 bytes give 3.
Bytes Acks(size_t n) {
    return Bytes(n, 0xFF);
}
// 0x5A is none of the three opcodes used here, F0, 5C and 10, so payload cannot pass for the start
// of a command.
Bytes Data(size_t n) {
    return Bytes(n, 0x5A);
}

AdapterOptions Chip(uint32_t size) {
    AdapterOptions o;
    o.size = size;
    return o;
}
// Replies count from 1. For a write the first is the frame's, so k = 2 hits the first group of 32;
// for an erase k = 1 is already the first block. Reads send data instead of replies and are not
// affected.
AdapterOptions ErrorAt(uint32_t k, uint8_t value = 0x00, uint32_t size = 256) {
    AdapterOptions o = Chip(size);
    o.errorAt = k;
    o.errorValue = value;
    return o;
}

// Image() gives access to the simulator's own memory, so the pattern is put in directly, without
// write commands that would use up replies or meet the error switch.
AdapterSimulator StampedChip(const AdapterOptions &options) {
    AdapterSimulator sim(options);
    for (uint32_t a = 0; a < sim.Image().size(); ++a)
        sim.Image()[a] = Stamp(a);
    return sim;
}

// expected is the complete output for the whole input, so a surplus byte fails as much as a
// missing one. faults comes last with a default, so only cases that break the protocol need to
// name it.
struct Case {
    const char *name;
    AdapterOptions options;
    Bytes input;
    Bytes expected;
    size_t faults = 0;
};

// Each case runs on two equal simulators, one fed in a single call and one byte by byte. How the
// line cuts up the stream must make no difference to replies, memory or faults.
TEST(AdapterSimulator, answersEveryFrameAsTheAdapterDoesWholeOrByteByByte) {
    AdapterOptions silent = Chip(256);
    silent.silent = true;
    AdapterOptions stop10 = Chip(256);
    stop10.stopAfter = 10;
    AdapterOptions stop0 = Chip(256);
    // A limit of 0 has to mean that no data is sent, not that the limit is off.
    stop0.stopAfter = 0;
    AdapterOptions strappedA6 = Chip(256);
    strappedA6.address = 0xA6;
    AdapterOptions stray3 = Chip(256);
    stray3.strayBeforeRead = 3;

    // A refused write takes no data, so in these streams the next frame follows its error reply at
    // once. At a foreign address a write or erase is answered with 0x00 and a read with nothing,
    // and neither is a fault. Running past the end is one: 200 + 57 is 257 on a 256-byte chip,
    // while 250 + 6 just fits. A count of 0 means 65536, so it is too much for that chip as well.
    const Case cases[] = {
        {"write 41 42 43 at 16",
         Chip(256),
         {0xF0, 0xA0, 0x08, 0x00, 0x10, 0x00, 0x03, 0x41, 0x42, 0x43},
         {0xFF, 0xFF}},
        {"read 300 from 0x1234",
         Chip(8192),
         {0x5C, 0xA0, 0x08, 0x12, 0x34, 0x01, 0x2C},
         Stamped(0x1234, 300)},
        {"erase 300", Chip(512), {0x10, 0xA0, 0x08, 0x00, 0x00, 0x01, 0x2C}, Acks(3)},
        {"write 1", Chip(256), Cat({Frame(0xF0, 0xA0, 0, 1), Data(1)}), Acks(2)},
        {"write 32", Chip(256), Cat({Frame(0xF0, 0xA0, 0, 32), Data(32)}), Acks(2)},
        {"write 33", Chip(256), Cat({Frame(0xF0, 0xA0, 0, 33), Data(33)}), Acks(3)},
        {"write 70", Chip(256), Cat({Frame(0xF0, 0xA0, 0, 70), Data(70)}), Acks(4)},
        {"erase 100", Chip(512), Frame(0x10, 0xA0, 0, 100), Acks(1)},
        {"erase 128", Chip(512), Frame(0x10, 0xA0, 0, 128), Acks(1)},
        {"erase 129", Chip(512), Frame(0x10, 0xA0, 0, 129), Acks(2)},
        {"erase 256", Chip(512), Frame(0x10, 0xA0, 0, 256), Acks(2)},
        {"read data holding 0xFF", Chip(256), Frame(0x5C, 0xA0, 32, 16), Stamped(32, 16)},
        {"write to another address, then a read", Chip(256),
         Cat({Frame(0xF0, 0xA2, 0, 3), Frame(0x5C, 0xA0, 0, 2)}), Cat({{0x00}, Stamped(0, 2)})},
        {"read from another address", Chip(256),
         Cat({Frame(0x5C, 0xA2, 0, 4), Frame(0x5C, 0xA0, 9, 1)}), Stamped(9, 1)},
        {"erase at another address", Chip(256), Frame(0x10, 0xA2, 0, 4), {0x00}},
        {"strapped at 0xA6", strappedA6, Cat({Frame(0x5C, 0xA6, 5, 2), Frame(0x5C, 0xA0, 5, 2)}),
         Stamped(5, 2)},
        {"count 0x0000 reads 64 KiB",
         Chip(65536),
         {0x5C, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x00},
         Stamped(0, 65536)},
        {"count 0x0000 erases 64 KiB",
         Chip(65536),
         {0x10, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x00},
         Acks(512)},
        {"count 0x0000 writes 64 KiB", Chip(65536),
         Cat({{0xF0, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x00}, Data(65536)}), Acks(1 + 2048)},
        {"error at the frame reply", ErrorAt(1),
         Cat({Frame(0xF0, 0xA0, 0, 70), Frame(0x5C, 0xA0, 0, 2)}), Cat({{0x00}, Stamped(0, 2)})},
        {"error at the first group reply", ErrorAt(2),
         Cat({Frame(0xF0, 0xA0, 0, 70), Data(32), Frame(0x5C, 0xA0, 100, 2)}),
         Cat({{0xFF, 0x00}, Stamped(100, 2)})},
        {"error value 0xFE at the third erase reply",
         ErrorAt(3, 0xFE, 512),
         Frame(0x10, 0xA0, 0, 300),
         {0xFF, 0xFF, 0xFE}},
        {"error beyond the last reply", ErrorAt(2), Frame(0x10, 0xA0, 0, 128), Acks(1)},
        {"error switch leaves reads alone", ErrorAt(1), Frame(0x5C, 0xA0, 0, 4), Stamped(0, 4)},
        {"stop after 10 of 16, then a new frame", stop10,
         Cat({Frame(0x5C, 0xA0, 0, 16), Frame(0x5C, 0xA0, 200, 2)}),
         Cat({Stamped(0, 10), Stamped(200, 2)})},
        {"stop after 0", stop0, Frame(0x5C, 0xA0, 0, 16), {}},
        {"three stray bytes ahead of each read's data, none for other commands", stray3,
         Cat({Frame(0x5C, 0xA0, 40, 4), Frame(0x10, 0xA0, 0, 4), Frame(0x5C, 0xA0, 0, 1)}),
         Cat({{0xEE, 0xEE, 0xEE}, Stamped(40, 4), {0xFF}, {0xEE, 0xEE, 0xEE}, {0xFF}})},
        {"silent",
         silent,
         Cat({Frame(0xF0, 0xA0, 0, 3), Frame(0x5C, 0xA0, 0, 4), Frame(0x10, 0xA0, 0, 4)}),
         {}},
        {"unknown opcodes dropped before a frame", Chip(256),
         Cat({{0x00, 0x41}, Frame(0x5C, 0xA0, 0, 2)}), Stamped(0, 2), 2},
        {"write past the chip", Chip(256), Frame(0xF0, 0xA0, 250, 10), {0x00}, 1},
        {"read past the chip", Chip(256), Frame(0x5C, 0xA0, 0, 0), {}, 1},
        {"erase past the chip", Chip(256), Frame(0x10, 0xA0, 200, 57), {0x00}, 1},
        {"read up to the last byte", Chip(256), Frame(0x5C, 0xA0, 250, 6), Stamped(250, 6)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AdapterSimulator whole = StampedChip(c.options);
        AdapterSimulator single = StampedChip(c.options);
        Bytes wholeOut, singleOut;
        whole.Feed(c.input.data(), c.input.size(), wholeOut);
        for (uint8_t b : c.input)
            single.Feed(b, singleOut);
        EXPECT_EQ(wholeOut, c.expected);
        EXPECT_EQ(singleOut, c.expected);
        // Comparing the memories catches a difference that the replies alone would not show.
        EXPECT_EQ(single.Image(), whole.Image());
        EXPECT_EQ(whole.Faults().size(), c.faults);
        EXPECT_EQ(single.Faults(), whole.Faults());
        // Each input ends with its last command finished or refused, so nothing may still be
        // waiting for more bytes.
        EXPECT_TRUE(whole.Idle());
    }
}

// Feeds the data one byte at a time to see which byte brings out each reply, where the table above
// sees only their number. A count of 32 must give one reply, not one for the full group and
// another for the end.
TEST(AdapterSimulator, writeRepliesAfterEvery32ndAndTheLastDataByte) {
    const std::pair<uint32_t, std::vector<uint32_t>> cases[] = {
        {1, {1}}, {32, {32}}, {33, {32, 33}}, {70, {32, 64, 70}}};
    for (const auto &[count, expected] : cases) {
        SCOPED_TRACE(count);
        AdapterSimulator sim;
        Bytes out;
        // The temporary frame lives until the end of this statement, so its pointer stays valid
        // during the call. 7 is the length of a frame.
        sim.Feed(Frame(0xF0, 0xA0, 0, count).data(), 7, out);
        ASSERT_EQ(out, Acks(1));
        std::vector<uint32_t> repliedAfter;
        for (uint32_t i = 1; i <= count; ++i) {
            // Feed appends to out, so it must be emptied before each byte; otherwise the frame's
            // own reply would count for every byte.
            out.clear();
            sim.Feed(0x5A, out);
            if (!out.empty())
                repliedAfter.push_back(i);
        }
        EXPECT_EQ(repliedAfter, expected);
    }
}

// The start bytes 00 10 are address 16. Comparing the whole memory shows a byte written beside the
// range as well as one missing from it.
TEST(AdapterSimulator, writeStoresTheDataFromItsStartAndNothingElse) {
    AdapterSimulator sim = StampedChip(Chip(256));
    Bytes out;
    const Bytes input{0xF0, 0xA0, 0x08, 0x00, 0x10, 0x00, 0x03, 0x41, 0x42, 0x43};
    sim.Feed(input.data(), input.size(), out);
    Bytes expected = Stamped(0, 256);
    expected[16] = 0x41;
    expected[17] = 0x42;
    expected[18] = 0x43;
    EXPECT_EQ(sim.Image(), expected);
}

// The start at 5 is deliberately off any block boundary: blocks count from the start of the range,
// so 300 bytes must blank 5 to 304 and leave 4 and 305 as they were.
TEST(AdapterSimulator, eraseBlanksExactlyItsRange) {
    for (uint32_t count : {100u, 128u, 129u, 256u, 300u}) {
        SCOPED_TRACE(count);
        AdapterSimulator sim = StampedChip(Chip(512));
        Bytes out;
        sim.Feed(Frame(0x10, 0xA0, 5, count).data(), 7, out);
        Bytes expected = Stamped(0, 512);
        std::fill(expected.begin() + 5, expected.begin() + 5 + count, uint8_t{0xFF});
        EXPECT_EQ(sim.Image(), expected);
    }
}

TEST(AdapterSimulator, aBlockOrGroupAnsweredWithAnErrorLeavesTheChipAsItWas) {
    struct {
        const char *name;
        // The write announces 70 bytes but sends only 64, because the error at the end of group 2
        // ends the command. Six more bytes would be read as new commands.
        Bytes input;
        Bytes reply;
        uint32_t changed; // bytes from 0 that changed before the failing block or group
        uint8_t value;
    } const cases[] = {
        {"erase 300, error at block 2", Frame(0x10, 0xA0, 0, 300), {0xFF, 0x00}, 128, 0xFF},
        {"write 70, error at group 2",
         Cat({Frame(0xF0, 0xA0, 0, 70), Data(64)}),
         {0xFF, 0xFF, 0x00},
         32,
         0x5A},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The error belongs on the last expected reply, so the length of reply is also its number:
        // 2 is the erase's second block, 3 the write's second group after the frame and group 1.
        // The chip has 512 bytes because an erase of 300 would not fit into 256.
        AdapterSimulator sim = StampedChip(ErrorAt(c.reply.size(), 0x00, 512));
        Bytes out;
        sim.Feed(c.input.data(), c.input.size(), out);
        EXPECT_EQ(out, c.reply);
        Bytes expected = Stamped(0, 512);
        std::fill(expected.begin(), expected.begin() + c.changed, c.value);
        EXPECT_EQ(sim.Image(), expected);
    }
}

// Covers a foreign address, a range past the end (250 + 16 is 266) and a silent adapter, which
// must not erase unseen either. Only the memory is judged here; the replies are in the table of
// the first test.
TEST(AdapterSimulator, refusedOrSilentErasesLeaveTheChipAlone) {
    AdapterOptions silent = Chip(256);
    silent.silent = true;
    const std::pair<AdapterOptions, Bytes> cases[] = {
        {Chip(256), Frame(0x10, 0xA2, 0, 16)},
        {Chip(256), Frame(0x10, 0xA0, 250, 16)},
        {silent, Frame(0x10, 0xA0, 0, 16)},
    };
    for (const auto &[options, input] : cases) {
        AdapterSimulator sim = StampedChip(options);
        Bytes out;
        sim.Feed(input.data(), input.size(), out);
        EXPECT_EQ(sim.Image(), Stamped(0, 256));
    }
}

TEST(AdapterSimulator, freshChipHoldsNoErasedByteSoAnEraseShows) {
    AdapterSimulator sim(Chip(65536));
    EXPECT_EQ(std::count(sim.Image().begin(), sim.Image().end(), 0xFF), 0);
    Bytes out;
    sim.Feed(Frame(0x5C, 0xA0, 0, 256).data(), 7, out);
    // Lands behind the first read in out, so bytes 0 to 255 are the first row and 256 to 511 the
    // second.
    sim.Feed(Frame(0x5C, 0xA0, 256, 256).data(), 7, out);
    EXPECT_FALSE(std::equal(out.begin(), out.begin() + 256, out.begin() + 256))
        << "two 256-byte rows read alike: a wrong row address would go unseen";
}

TEST(AdapterSimulator, setOptionsKeepsTheImageUnlessTheSizeChanges) {
    AdapterSimulator sim = StampedChip(Chip(256));
    // ErrorAt also makes a 256-byte chip by default, so only the error switch changes and the
    // stamped content must survive.
    sim.SetOptions(ErrorAt(1));
    EXPECT_EQ(sim.Image(), Stamped(0, 256));
    // Only the new size is checked; what the resized chip holds is left open.
    sim.SetOptions(Chip(512));
    EXPECT_EQ(sim.Image().size(), 512u);
}

} // namespace
