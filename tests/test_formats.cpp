// The file formats of the command line and CRC-32: pure code, no port, no Qt.

#include "Crc32.h"
#include "DumpImage.h"
#include "FileImage.h"
#include "IntelHex.h"
#include "SRecord.h"
#include "SerialStamp.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using formats::FileFormat;
using formats::FileFormatError;
using formats::MemoryRun;
using Bytes = std::vector<uint8_t>;

namespace formats {
// Checks how chip contents are turned into Intel HEX, S-records, text dumps and raw bytes and
// back, how a format is recognised, and how CRC-32 and serial stamps are computed. Loaded data is
// compared as a list of MemoryRun, each a start address with its bytes, so gaps between runs count
// as part of the result. Refusals arrive as FileFormatError, whose line is 0 when the file as a
// whole is at fault. The tables hold literal records with their checksums, so changing a byte in
// one means working out its checksum again. The tests share no state and can run in any order.
bool operator==(const MemoryRun &a, const MemoryRun &b) {
    return a.address == b.address && a.bytes == b.bytes;
}
// GoogleTest finds this and the comparison by argument-dependent lookup, so both must stay in
// namespace formats. It prints the length rather than the content, because a run here can hold
// 65536 bytes.
void PrintTo(const MemoryRun &run, std::ostream *os) {
    *os << "{" << run.address << ", " << run.bytes.size() << " bytes}";
}
} // namespace formats

namespace {

// Gives 3, 10, 17 and so on, modulo 256. As 7 is odd, 256 bytes in a row are all different, so a
// lost or swapped byte shows up; another seed keeps neighbouring runs apart.
Bytes Pattern(size_t n, unsigned seed = 3) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + seed);
    return b;
}

// Consecutive values make the expected record easy to read off: Counting(0, 12) is 00 to 0B.
Bytes Counting(uint8_t from, size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(from + i);
    return b;
}

// The line a refusal names, or -1 when nothing was refused.
long RefusedLine(const std::string &text, int64_t chipSize, std::optional<int64_t> start,
                 std::string *message = nullptr, FileFormat format = FileFormat::IntelHex) {
    // Only FileFormatError is turned into a line number. Another exception type leaves this
    // function and fails the test, so it cannot pass for a refusal.
    try {
        formats::LoadImage(text, format, chipSize, start);
    } catch (const FileFormatError &e) {
        if (message)
            *message = e.what();
        // The line can be 0 for a fault of the whole file, which is why "not refused" needs the
        // separate value -1.
        return static_cast<long>(e.line());
    }
    return -1;
}

TEST(IntelHexWriter, writesDataRecordsAnUpperAddressRecordAtSixtyFourKiBAndTheEnd) {
    // The checksum is the two's complement of the byte sum: 02+00+10+00+41+42 is 0x95, and 0x100 -
    // 0x95 is 0x6B.
    EXPECT_EQ(formats::FormatIntelHex({MemoryRun{0x10, {0x41, 0x42}}}),
              ":0200100041426B\r\n:00000001FF\r\n");
    // A record never crosses 0x10000: the run is cut there and the 04 record follows.
    EXPECT_EQ(formats::FormatIntelHex({MemoryRun{0xFFF8, Counting(0, 12)}}),
              ":08FFF8000001020304050607E5\r\n:020000040001F9\r\n:0400000008090A0BD6\r\n"
              ":00000001FF\r\n");
}

TEST(IntelHexWriter, readingWhatWasWrittenGivesTheSameRunsWithTheirGaps) {
    // The third run starts at 0x1FFF0, so it needs a 04 record before its first byte and a second
    // one where it passes 0x20000. Its three data records and these two make five lines. The run
    // ends at 0x20017, inside the 0x30000 bytes given to LoadImage.
    const std::vector<MemoryRun> runs = {
        {5, Pattern(37)}, {100, Pattern(3, 9)}, {0x1FFF0, Pattern(40, 1)}};
    const std::string text = formats::FormatIntelHex(runs);
    EXPECT_EQ(formats::LoadImage(text, FileFormat::IntelHex, 0x30000), runs);
    size_t start = 0, records = 0;
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        // The longest line has a colon, two digits of length, four of address, two of type, 32 for
        // sixteen data bytes and two of checksum: 43 characters. A line without CR LF fails here
        // too, since find then returns npos.
        EXPECT_LE(end - start, 1u + 2 + 4 + 2 + 32 + 2) << text.substr(start, end - start);
        start = end + 2;
        ++records;
    }
    // 37 bytes: three records; 3: one; 40 across 0x20000: 16 + 04 record + 16 + 8; the end.
    EXPECT_EQ(records, 3u + 1 + 4 + 1 + 1);
}

TEST(IntelHexReader, followsSegmentAndLinearBasesAndSkipsStartAddresses) {
    // Mixes what a reader has to tolerate: a byte order mark, CR LF, LF and lone CR line ends,
    // blank lines, indentation and lower-case digits. The 03 and 05 records carry start addresses
    // and must yield no data.
    const std::string text = "\xEF\xBB\xBF:020000020100FB\r\n"
                             ":0400000300000000F9\r\n"
                             "\r\n"
                             "  :0400200001020304d2  \r\n"
                             ":020000040001F9\n"
                             ":0400000500000100F6\n"
                             ":020022000909CA\r"
                             ":00000001FF\n"
                             "  \r\n\x1A\x1A\n"; // DOS end-of-file marks, as old editors pad
    const std::vector<formats::HexDataRecord> records = formats::ParseIntelHex(text);
    ASSERT_EQ(records.size(), 2u);
    // The 02 record gives segment 0x0100, which counts in units of 16: 0x1000 plus the record's
    // own 0x0020.
    EXPECT_EQ(records[0].address, 0x1020u);
    EXPECT_EQ(records[0].bytes, (Bytes{1, 2, 3, 4}));
    // The blank third line counts, so the number matches what an editor shows.
    EXPECT_EQ(records[0].line, 4u);
    // The 04 record replaces the segment base instead of adding to it: 0x0001 shifted up by 16
    // bits plus 0x0022, with no 0x1000 left over.
    EXPECT_EQ(records[1].address, 0x10022u);
    EXPECT_EQ(records[1].bytes, (Bytes{9, 9}));
    EXPECT_EQ(records[1].line, 7u);
}

TEST(IntelHexReader, refusesMalformedFilesNamingTheLine) {
    struct Case {
        const char *what;
        std::string text;
        long line; // 0: the file as a whole
        const char *says;
    };
    const std::string end = ":00000001FF\n";
    const Case cases[] = {
        {"odd digits", ":0200100041426\n" + end, 1, "odd number"},
        {"bad checksum", ":0200100041426B\n:0400200001020304D3\n" + end, 2, "checksum 0xD3"},
        {"no record", ":0200100041426B\nhello\n" + end, 2, "not an Intel HEX record"},
        {"comment line", "; made by hand\n:0200100041426B\n" + end, 1, "not an Intel HEX record"},
        {"text after the end", ":0200100041426B\n" + end + "\nnotes\n", 4, "after the end record"},
        {"end-of-file mark inside", ":0200100041426B\n\x1A\n" + end, 2, "not an Intel HEX"},
        {"non-hex digit", ":02001000414G6B\n" + end, 1, "not a hexadecimal digit"},
        {"short length field", ":0300100041426B\n" + end, 1, "length field says 3"},
        {"unknown type", ":00000006FA\n" + end, 1, "unknown record type 0x06"},
        {"overlap", ":0400200001020304D2\n:0200100041426B\n:020022000909CA\n" + end, 3,
         "overlaps the one on line 1 at address 0x0022"},
        {"cut short", ":0200100041426B\n", 0, "no end-of-file record"},
        {"no data", end, 0, "no data records"},
    };
    for (const Case &c : cases) {
        std::string message;
        // With 65536 bytes, each 16-bit address in the table lies inside the chip, so no case is
        // refused for its placement.
        EXPECT_EQ(RefusedLine(c.text, 65536, std::nullopt, &message), c.line) << c.what;
        EXPECT_NE(message.find(c.says), std::string::npos) << c.what << ": " << message;
        // rfind with position 0 tests whether the message begins with the prefix. A whole-file
        // fault has no line number to check.
        if (c.line) {
            EXPECT_EQ(message.rfind("line " + std::to_string(c.line) + ": ", 0), 0u) << message;
        }
    }
}

TEST(FilePlacement, aRecordBeyondTheChipIsRefusedWithItsLine) {
    // Line 2 ends exactly on the last byte of a 256-byte chip.
    const std::string text =
        ":0200100041426B\n:1000F000000102030405060708090A0B0C0D0E0F88\n:00000001FF\n";
    EXPECT_EQ(RefusedLine(text, 256, std::nullopt), -1);
    // One byte less and the last data byte, at 0xFF, has no place.
    EXPECT_EQ(RefusedLine(text, 255, std::nullopt), 2);
    // Moved so that its lowest byte (0x10) lands at 0x20, line 2 passes the end.
    std::string message;
    EXPECT_EQ(RefusedLine(text, 256, 0x20, &message), 2);
    // The file moves by 0x10, from its lowest address 0x10 to 0x20, so the record at 0xF0 now
    // covers 0x100 to 0x10F.
    EXPECT_NE(message.find("0x0100 to 0x010F"), std::string::npos) << message;
}

TEST(FilePlacement, aStartAddressMovesTheWholeFileWhateverItsFormat) {
    struct Case {
        const char *what;
        std::string content;
        FileFormat format;
        std::optional<int64_t> start;
        std::vector<MemoryRun> expected;
    };
    const std::string hex = ":0200100041426B\n:0400200001020304D2\n:00000001FF\n";
    const std::string dump = "Speicheradresse: Dezimal=16, Hex=0010;\r\n\r\n0010:  h41 h0a hFF\r\n";
    // A start address names where the lowest byte goes, and the rest keeps its distance: 0x10
    // moves to 0x100, so 0x20 moves to 0x110. Without one, Intel HEX and a dump's Hex= field
    // decide, and other content begins at 0. The binary content is built with an explicit length,
    // because its first byte is zero and would end a C string.
    const Case cases[] = {
        {"ihex as it says",
         hex,
         FileFormat::IntelHex,
         std::nullopt,
         {{0x10, {0x41, 0x42}}, {0x20, {1, 2, 3, 4}}}},
        {"ihex moved, gap kept",
         hex,
         FileFormat::IntelHex,
         0x100,
         {{0x100, {0x41, 0x42}}, {0x110, {1, 2, 3, 4}}}},
        {"dump at its Hex=", dump, FileFormat::Dump, std::nullopt, {{0x10, {0x41, 0x0A, 0xFF}}}},
        {"dump moved", dump, FileFormat::Dump, 0x40, {{0x40, {0x41, 0x0A, 0xFF}}}},
        {"dump without Hex=", "h01 h02", FileFormat::Dump, std::nullopt, {{0, {1, 2}}}},
        {"binary",
         std::string("\x00\x01\xFF", 3),
         FileFormat::Binary,
         std::nullopt,
         {{0, {0, 1, 0xFF}}}},
        {"binary moved to the end", "ab", FileFormat::Binary, 510, {{510, {'a', 'b'}}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formats::LoadImage(c.content, c.format, 512, c.start), c.expected) << c.what;
}

TEST(FilePlacement, refusesFilesWithoutBytesOrBeyondTheChip) {
    struct Case {
        const char *what;
        std::string content;
        FileFormat format;
        std::optional<int64_t> start;
    };
    // Limits are checked at the edge: three bytes from 254 would need address 256, and Hex=0100 is
    // itself 256, the first address past the chip. Hex=12 has two digits where the fields accepted
    // elsewhere have four; it is refused rather than taken as 0.
    const Case cases[] = {
        {"empty binary", "", FileFormat::Binary, std::nullopt},
        {"binary past the end", "abc", FileFormat::Binary, 254},
        {"dump without tokens", "Velmora: Hexdatei", FileFormat::Dump, std::nullopt},
        {"dump start beyond the chip", "Hex=0100; h01", FileFormat::Dump, std::nullopt},
        {"dump start unreadable", "Hex=12; h01", FileFormat::Dump, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_THROW(formats::LoadImage(c.content, c.format, 256, c.start), FileFormatError)
            << c.what;
    std::string tokens;
    // Builds 257 tokens, one more than the 256-byte chip holds. The same text loads on a chip of
    // 257 bytes, so the refusal is due to the size alone.
    for (int i = 0; i < 257; ++i)
        tokens += "h01 ";
    EXPECT_THROW(formats::LoadImage(tokens, FileFormat::Dump, 256), FileFormatError);
    EXPECT_EQ(formats::LoadImage(tokens, FileFormat::Dump, 257).front().bytes.size(), 257u);
    // A start given by the user makes a Hex= field beyond the chip irrelevant.
    EXPECT_EQ(formats::LoadImage("Hex=0100; h01", FileFormat::Dump, 256, 0).front().address, 0u);
}

TEST(DumpFile, roundTripsThroughTheWindowsWriterAndReaderUpToAWhole64KiBChip) {
    struct Case {
        uint32_t start;
        size_t count;
    };
    // The three cases are a short read, an odd start with a length just over 4096, and a full chip
    // whose last address, 0xFFFF, still fits the four digits of a row.
    for (const Case c : {Case{16, 20}, Case{5, 4097}, Case{0, 65536}}) {
        const Bytes bytes = Pattern(c.count);
        const std::string text =
            formats::SaveImage(FileFormat::Dump, c.start, bytes, "17.12.2026", "09:05");
        EXPECT_EQ(text.substr(0, text.find("\r\n")),
                  "Velmora: Hexdatei   " + std::to_string(c.count) + " Byte");
        EXPECT_EQ(formats::DetectFormat(text), FileFormat::Dump);
        // No start is passed, so the address has to come back out of the text that was written.
        EXPECT_EQ(formats::LoadImage(text, FileFormat::Dump, 65536),
                  (std::vector<MemoryRun>{{c.start, bytes}}))
            << c.count << " bytes from " << c.start;
    }
}

TEST(DumpFile, takesOneByteACharacterWhereEveryCharacterHasOneElseUtf8) {
    struct Case {
        const char *text, *file;
    };
    // The e after 0xDF is written as \x65 because a hex escape takes in all the hex digits that
    // follow it, and a plain e would become part of the number.
    const Case cases[] = {
        {"0000:  h41\r\n", "0000:  h41\r\n"},
        {"Gr\u00f6\u00dfe \u20ac\r\n", "Gr\xF6\xDF\x65 \x80\r\n"},
        // One character without a Windows-1252 byte keeps the whole text in UTF-8.
        {"Gr\u00f6\u00dfe \u263a\r\n", "Gr\u00f6\u00dfe \u263a\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formats::DumpFileBytes(c.text), c.file);
    }
}

TEST(DumpFile, aWhole64KiBChipWrittenWithoutBlanksLoadsInFull) {
    const Bytes bytes = Pattern(65536);
    // Each byte becomes three characters, so the text grows to 196608 characters without a single
    // blank or line end.
    std::string packed;
    for (uint8_t b : bytes) {
        static const char digits[] = "0123456789ABCDEF";
        packed += {'h', digits[b >> 4], digits[b & 15]};
    }
    // Tokens back to back from the first byte, and after a long stretch without any "h".
    for (const std::string &text : {packed, std::string(100 * 1024, 'x') + packed}) {
        // Neither text has a Hex= field, so the run begins at 0. The second one puts 102400
        // characters in front of the first token, which must be skipped without shifting the
        // address.
        EXPECT_EQ(formats::LoadImage(text, FileFormat::Dump, 65536),
                  (std::vector<MemoryRun>{{0, bytes}}))
            << text.size() << " characters";
    }
}

TEST(FormatDetection, theWholeShapeOfTheContentDecidesAndOtherTextIsRefused) {
    struct Case {
        const char *what;
        std::string content;
        // A case with no expected format must give its text in says. Elsewhere says stays empty,
        // and find of an empty string succeeds, so the check of the message adds nothing there.
        std::optional<FileFormat> expected; // nothing: refused
        const char *says = "";              // part of the refusal
    };
    const std::string srec = "S0030000FC\nS107001041424344DE\nS5030001FB\n";
    // A token counts when it stands where a dump would have it: h41 inside a sentence or h12
    // inside a word leaves the text refused. Bytes that are not text make the content binary even
    // with a token among them. The literals after \xFC are split before "fung" because f is a hex
    // digit and would join the escape.
    const Case cases[] = {
        {"Intel HEX", ":0200100041426B\r\n:00000001FF\r\n", FileFormat::IntelHex},
        {"Intel HEX after blank lines", "\n\n  :00000001FF\n", FileFormat::IntelHex},
        {"Intel HEX with a DOS end-of-file mark", ":00000001FF\r\n\x1A", FileFormat::IntelHex},
        {"Intel HEX after a comment", "; v1.2\n:00000001FF\n", FileFormat::IntelHex},
        {"S-records", srec, FileFormat::SRecord},
        {"S-records with a DOS end-of-file mark", srec + "\x1A", FileFormat::SRecord},
        {"window dump", "Velmora: Hexdatei   2 Byte\r\n\r\n0000:  h01 h02\r\n", FileFormat::Dump},
        {"Hex= field alone", "Speicheradresse: Dezimal=0, Hex=0000;", FileFormat::Dump},
        {"bare tokens", "h0A", FileFormat::Dump},
        {"rows without header", "0000:  h01 h02\n0002:  h03\n", FileFormat::Dump},
        {"bytes with a token", std::string("\x00 h0A \x01", 7), FileFormat::Binary},
        {"binary with h41 and no control byte", "\xC3\x28 h41 \xFF\xFE\xA0\xB1",
         FileFormat::Binary},
        {"erased chip", std::string(64, '\xFF'), FileFormat::Binary},
        {"empty", "", FileFormat::Binary},
        {"text without tokens", "hello world\n", std::nullopt, "line 1: text in none"},
        {"token inside a word", "shh12 bytes", std::nullopt, "\"shh12 bytes\""},
        {"a token among words", "see h41 here\n", std::nullopt, "\"see h41 here\""},
        {"colon, then not a record", "\n:-) hi\n", std::nullopt, "line 2:"},
        {"UTF-8 text", "Grüße\n", std::nullopt, "Grüße"},
        // Windows-1252, where ü is the lone byte 0xFC: a dump's note and plain prose stay text.
        {"dump with a Windows-1252 note",
         "Velmora: Hexdatei   2 Byte\r\nPr\xFC"
         "fung vom Montag\r\n\r\n0000:  h01 h02\r\n",
         FileFormat::Dump},
        {"Windows-1252 prose",
         "Die Pr\xFC"
         "fung der Ger\xE4te ist f\xFCr Montag geplant.\r\n",
         std::nullopt, "line 1: text in none"},
        {"only blanks", " \r\n\t\n", std::nullopt, "only blanks"},
    };
    for (const Case &c : cases) {
        try {
            const FileFormat got = formats::DetectFormat(c.content);
            // Reached when nothing was thrown. If a refusal was expected, the optional is empty
            // and differs from any format, so the case fails here.
            EXPECT_EQ(std::optional<FileFormat>(got), c.expected) << c.what << ": not refused";
        } catch (const FileFormatError &e) {
            // Fails when a format was expected but the content was refused.
            EXPECT_FALSE(c.expected.has_value()) << c.what << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos)
                << c.what << ": " << e.what();
        }
    }
}

TEST(FormatDetection, theNameDecidesWhatAReadIsSavedAs) {
    struct Case {
        const char *name;
        FileFormat expected;
    };
    // The case of the extension does not matter, and only the last path component is looked at, so
    // dir.hex/chip has none. Unknown extensions, such as .s and .eep, are saved as raw bytes. A
    // .hex name means a dump when saving, whereas reading one depends on its content.
    const Case cases[] = {
        {"backup.hex", FileFormat::Dump},     {"BACKUP.HEX", FileFormat::Dump},
        {"fw.ihx", FileFormat::IntelHex},     {"fw.IHex", FileFormat::IntelHex},
        {"fw.s19", FileFormat::SRecord},      {"fw.S28", FileFormat::SRecord},
        {"fw.s37", FileFormat::SRecord},      {"fw.srec", FileFormat::SRecord},
        {"fw.mot", FileFormat::SRecord},      {"fw.s", FileFormat::Binary},
        {"chip.bin", FileFormat::Binary},     {"chip.eep", FileFormat::Binary},
        {"dir.hex/chip", FileFormat::Binary}, {"noextension", FileFormat::Binary},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formats::FormatFromFileName(c.name), c.expected) << c.name;
}

TEST(FormatDetection, aNameThatSaysItsFormatDecidesAndContentOnlyForHexAndOtherNames) {
    struct Case {
        const char *name;
        std::string content;
        std::optional<FileFormat> expected; // nothing: refused
        const char *says = "";              // part of the refusal
    };
    const std::string ihex = ":0200100041426B\r\n:00000001FF\r\n";
    const std::string srec = "S107001041424344DE\r\nS5030001FB\r\n";
    const std::string dump = "Velmora: Hexdatei   2 Byte\r\n\r\n0010:  h41 h42\r\n";
    // Names ending in .bin, .ihx, .IHEX, .s19 or .mot settle the format even against the content,
    // so a dump named fw.ihx still counts as Intel HEX. For .hex the content decides, but bytes
    // that are no text are refused, while the same six bytes in chip.eep pass as binary. The
    // explicit length 6 keeps the zero byte at the front.
    const Case cases[] = {
        {"backup.bin", ihex, FileFormat::Binary},
        {"BACKUP.BIN", dump, FileFormat::Binary},
        {"fw.ihx", dump, FileFormat::IntelHex},
        {"fw.IHEX", srec, FileFormat::IntelHex},
        {"fw.s19", ihex, FileFormat::SRecord},
        {"fw.mot", "hello\n", FileFormat::SRecord},
        {"fw.hex", ihex, FileFormat::IntelHex},
        {"backup.hex", dump, FileFormat::Dump},
        {"tool.hex", srec, FileFormat::SRecord},
        {"chip.hex", std::string("\x00\x01h41\xFF", 6), std::nullopt, "bytes that are no text"},
        {"notes.hex", "hello world\n", std::nullopt, "line 1: text in none"},
        {"chip.eep", ihex, FileFormat::IntelHex},
        {"chip.eep", std::string("\x00\x01h41\xFF", 6), FileFormat::Binary},
        {"", dump, FileFormat::Dump}, // standard input
        {"dir.bin/chip", ihex, FileFormat::IntelHex},
    };
    for (const Case &c : cases) {
        try {
            const FileFormat got = formats::InputFormat(c.name, c.content);
            EXPECT_EQ(std::optional<FileFormat>(got), c.expected) << c.name << ": not refused";
        } catch (const FileFormatError &e) {
            EXPECT_FALSE(c.expected.has_value()) << c.name << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
}

TEST(FormatDetection, aRawBackupHoldingIntelHexTextIsRestoredByteForByte) {
    // A chip that held Intel HEX text padded with blanks, read into backup.bin.
    std::string chip = ":0400000001020304F2\r\n:00000001FF\r\n";
    // Fills the text up to a 256-byte chip image; the blanks are data here and have to survive
    // too.
    chip.resize(256, ' ');
    const FileFormat format = formats::InputFormat("backup.bin", chip);
    // The result is all 256 characters from address 0. Read as Intel HEX, the same text would give
    // just the four bytes 1 to 4.
    EXPECT_EQ(formats::LoadImage(chip, format, 256),
              (std::vector<MemoryRun>{{0, Bytes(chip.begin(), chip.end())}}));
}

// Records as srec_cat writes them (header, data, count, optional end), not as our writer does.
TEST(SRecordReader, readsEveryAddressSizeCountsAndEndsAsAnotherToolWritesThem) {
    struct Case {
        const char *what;
        std::string text;
        std::vector<MemoryRun> expected;
    };
    const Bytes letters(std::begin("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghij"),
                        std::end("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghij") - 1);
    const Bytes abcd = {'A', 'B', 'C', 'D'};
    // S1, S2 and S3 carry addresses of two, three and four bytes. Records that touch are joined:
    // 32 bytes at 0x100 and 14 at 0x120 become one run of 46. Records out of order come back
    // sorted by address. The S5 count covers data records and leaves out the header, and an S9 end
    // is accepted after S3 data.
    const Case cases[] = {
        {"S1, header, count, no end",
         "S0220000687474703A2F2F737265636F72642E736F75726365666F7267652E6E65742F1D\n"
         "S12301004142434445464748494A4B4C4D4E4F505152535455565758595A303132333435CD\n"
         "S1110120363738396162636465666768696AF8\n"
         "S5030002FA\n",
         {{0x100, letters}}},
        {"S2 and S8", "S2080123454142434484\r\nS5030001FB\r\nS80401234592\r\n", {{0x12345, abcd}}},
        {"S3 and S9, lower-case digits, blanks, DOS end-of-file mark",
         "S30901234567414243441c  \n\nS5030001FB\n"
         "S9030000FC\n\x1A",
         {{0x1234567, abcd}}},
        {"gap and records out of order",
         "S107002041424344CE\nS107001041424344DE\nS5030002FA\n",
         {{0x10, abcd}, {0x20, abcd}}},
        {"an end record without a count", "S107001041424344DE\nS9030000FC\n", {{0x10, abcd}}},
    };
    // The size has to exceed the highest address in the table, 0x1234567.
    for (const Case &c : cases)
        EXPECT_EQ(formats::LoadImage(c.text, FileFormat::SRecord, 0x2000000), c.expected) << c.what;
}

TEST(SRecordReader, refusesMalformedFilesNamingTheLine) {
    struct Case {
        const char *what;
        std::string text;
        long line; // 0: the file as a whole
        const char *says;
    };
    // An S-record checksum is the one's complement of the low byte of the sum:
    // 07+00+10+41+42+43+44 is 0x121, and the complement of 0x21 is 0xDE.
    const std::string data = "S107001041424344DE\n";
    // The position in a message counts from 1 and includes the S, so the G in 4G is character 16.
    // A file needs a count record or an end record as proof that it is complete. Without either,
    // the last line with content is named, not the blank one after it. If there is no data at all,
    // that fault is reported instead, for the whole file.
    const Case cases[] = {
        {"bad checksum", data + "S107002041424344CF\n", 2, "checksum 0xCF"},
        {"count byte too large", "S108001041424344DE\n", 1, "count byte says 8"},
        {"odd digits", "S107001041424344D\n", 1, "odd number"},
        {"not hex", "S10700104142434GDE\n", 1, "character 16"},
        {"reserved type", data + "S4030000FC\n", 2, "unknown record type S4"},
        {"no record", data + "# comment\n", 2, "not an S-record"},
        {"wrong count", data + "S5030002FA\n", 2, "says 2 data records, the file holds 1"},
        {"text after the end", data + "S9030000FC\nS107002041424344CE\n", 3, "after the end"},
        {"overlap", data + "S1050012414265\n", 2, "overlaps the one on line 1 at address 0x0012"},
        {"no data", "S0030000FC\nS9030000FC\n", 0, "no data records"},
        {"beyond the chip", data + "S107FFFE41424344F1\nS5030002FA\n", 2, "beyond the end"},
        // Neither a count record nor an end record: the last line is named, whatever it holds.
        {"cut off after a data record", "S0030000FC\n" + data + "S107002041424344CE\n\n", 3,
         "may have been cut off"},
        {"cut off after the header", "S0030000FC\n\x1A", 0, "no data records"},
    };
    for (const Case &c : cases) {
        std::string message;
        // The chip covers all 16-bit addresses, so just the case at 0xFFFE, whose four bytes would
        // run to 0x10001, is refused for its placement.
        EXPECT_EQ(RefusedLine(c.text, 0x10000, std::nullopt, &message, FileFormat::SRecord), c.line)
            << c.what << ": " << message;
        EXPECT_NE(message.find(c.says), std::string::npos) << c.what << ": " << message;
    }
}

TEST(SRecordWriter, picksTheSmallestRecordTypeForTheHighestAddressAndReadsBack) {
    // An empty header text still gives an S0 record, with a count of 3 for the address and
    // checksum alone.
    EXPECT_EQ(formats::FormatSRecord({MemoryRun{0x10, {'A', 'B', 'C', 'D'}}}, ""),
              "S0030000FC\r\nS107001041424344DE\r\nS5030001FB\r\nS9030000FC\r\n");
    struct Case {
        std::vector<MemoryRun> runs;
        char dataType, endType;
    };
    // The last byte decides, not the start of a run: sixteen bytes from 0xFFF0 end at 0xFFFF and
    // fit S1, while nine from 0xFFF8 end at 0x10000 and need S2. One high run sets the type for
    // all records, the low ones included. The end record pairs with it: S9, S8 or S7.
    const Case cases[] = {
        {{{0, Pattern(20)}, {0xFFF0, Pattern(16)}}, '1', '9'},
        {{{0xFFF8, Pattern(9)}}, '2', '8'},
        {{{5, Pattern(3)}, {0xFFFFFF, Pattern(1)}}, '2', '8'},
        {{{0x1000000, Pattern(33)}}, '3', '7'},
    };
    for (const Case &c : cases) {
        const std::string text = formats::FormatSRecord(c.runs, "chip");
        EXPECT_EQ(formats::DetectFormat(text), FileFormat::SRecord);
        EXPECT_EQ(formats::LoadImage(text, FileFormat::SRecord, 0x2000000), c.runs) << text;
        std::string types; // the type of every line, in order
        // Steps from line to line by jumping past each CR LF, and takes the digit after the S. The
        // loop relies on the last line being ended as well.
        for (size_t at = 0; at < text.size(); at = text.find("\r\n", at) + 2)
            types += text[at + 1];
        const size_t data = types.size() - 3; // all but the header, the count and the end
        EXPECT_EQ(types, "0" + std::string(data, c.dataType) + "5" + c.endType) << text;
    }
}

TEST(Crc32, matchesTheCommonCheckValuesAndContinuesAcrossPieces) {
    auto crc = [](const std::string &s) {
        return formats::Crc32(reinterpret_cast<const uint8_t *>(s.data()), s.size());
    };
    EXPECT_EQ(crc("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc(""), 0x00000000u);
    EXPECT_EQ(crc("a"), 0xE8B7BE43u);
    EXPECT_EQ(crc("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
    const Bytes b = Pattern(1000);
    // The finished CRC of the first 300 bytes is passed as the third argument, and the remaining
    // 700 then give the same result as all 1000 in one call.
    EXPECT_EQ(formats::Crc32(b.data() + 300, 700, formats::Crc32(b.data(), 300)),
              formats::Crc32(b.data(), b.size()));
}

TEST(SerialStamp, formatsTurnAValueIntoTheFieldsExactBytes) {
    struct Case {
        const char *format;
        uint64_t value;
        Bytes bytes;
    };
    // The number after u is in bits and the one after dec: or hex: in characters. Number fields
    // store the value in the given byte order: 1000 is 0x3E8, so u32le gives E8 03 00 00. Text
    // fields hold ASCII digits padded with zeros on the left, so 4711 in dec:8 becomes 00004711.
    // Format names are read without regard to case.
    const Case cases[] = {
        {"u8", 0xAB, {0xAB}},
        {"u16le", 0x1234, {0x34, 0x12}},
        {"u16be", 0x1234, {0x12, 0x34}},
        {"u24le", 0x010203, {0x03, 0x02, 0x01}},
        {"u32le", 1000, {0xE8, 0x03, 0x00, 0x00}},
        {"U32BE", 0xDEADBEEF, {0xDE, 0xAD, 0xBE, 0xEF}},
        {"u48be", 0x001A2B3C4D5E, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
        {"u64le", UINT64_MAX, Bytes(8, 0xFF)},
        {"u64be", 1, {0, 0, 0, 0, 0, 0, 0, 1}},
        {"dec:8", 4711, {'0', '0', '0', '0', '4', '7', '1', '1'}},
        {"dec:1", 9, {'9'}},
        {"dec:20", UINT64_MAX, Bytes{'1', '8', '4', '4', '6', '7', '4', '4', '0', '7',
                                     '3', '7', '0', '9', '5', '5', '1', '6', '1', '5'}},
        {"hex:12", 0x001A2B3C4D5E, {'0', '0', '1', 'A', '2', 'B', '3', 'C', '4', 'D', '5', 'E'}},
        {"hex:2", 0, {'0', '0'}},
    };
    for (const Case &c : cases) {
        const std::optional<formats::StampFormat> f = formats::ParseStampFormat(c.format);
        // Stops the test on a format that does not parse, because the next lines dereference the
        // optional.
        ASSERT_TRUE(f) << c.format;
        EXPECT_EQ(formats::StampBytes(c.value, *f), c.bytes) << c.format;
        EXPECT_EQ(formats::ParseStampFormat(formats::StampFormatName(*f))->width, f->width);
    }
}

TEST(SerialStamp, aValueBeyondTheFieldIsRefusedAtItsFirstSurplusValue) {
    // Leave out fields whose largest value is UINT64_MAX, such as u64le or dec:20: the loop adds
    // one to each value, which would wrap to 0 and fit.
    const std::pair<const char *, uint64_t> largest[] = {
        {"u8", 255},
        {"u16le", 65535},
        {"u48be", 0xFFFFFFFFFFFFull},
        {"dec:3", 999},
        {"hex:3", 0xFFF},
        {"u56be", 0xFFFFFFFFFFFFFFull},
        {"dec:19", 9999999999999999999ull},
    };
    for (const auto &[name, most] : largest) {
        const formats::StampFormat f = *formats::ParseStampFormat(name);
        EXPECT_EQ(formats::LargestStamp(f), most) << name;
        EXPECT_NO_THROW(formats::StampBytes(most, f)) << name;
        EXPECT_THROW(formats::StampBytes(most + 1, f), std::out_of_range) << name;
    }
}

TEST(SerialStamp, malformedFormatsCountersAndValuesAreRefused) {
    // A field wider than one byte needs its byte order, so u8 parses but u32 does not. Widths stop
    // at what 64 bits can fill: 8 whole bytes, 20 decimal digits or 16 hex digits.
    for (const char *bad : {"u32", "u12le", "u0le", "u72be", "u32xe", "dec:0", "dec:21", "hex:17",
                            "hex:", "s32le", "", "dec:x"})
        EXPECT_FALSE(formats::ParseStampFormat(bad)) << bad;
    // A step of 0 is refused, as it would give the same value again and again. The last number is
    // 2^64, one more than the counter can hold.
    for (const char *bad : {"", "x", "5:0", "5:", ":3", "-1", "18446744073709551616", "0x"})
        EXPECT_FALSE(formats::ParseStampCounter(bad)) << bad;
    // Start and step are each read in their own base: the start is hexadecimal here and the step
    // is decimal 16.
    const formats::StampCounter c = *formats::ParseStampCounter("0x100:16");
    EXPECT_EQ(c.start, 0x100u);
    EXPECT_EQ(c.step, 16u);
    EXPECT_EQ(formats::ParseStampCounter("7")->step, 1u);
    // A byte list needs two digits in each group, one kind of separator throughout, and at most
    // eight bytes; the last entry has nine.
    for (const char *bad : {"00:1A:2", "00:1A-2B", "001:A2", "GG:00", "00:11:22:33:44:55:66:77:88"})
        EXPECT_FALSE(formats::ParseStampValue(bad)) << bad;
}

TEST(SerialStamp, aListGivesNumbersAndHexBytesInOrderAndNamesABadLine) {
    const std::vector<formats::ListedStamp> list = formats::ParseStampList(
        "# MACs of batch 7\r\n00:1A:2B:3C:4D:5E\n\n  00-1a-2b-3c-4d-5f \n42\n0x2B\n");
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].value, 0x001A2B3C4D5Eu);
    EXPECT_EQ(list[0].text, "00:1A:2B:3C:4D:5E");
    EXPECT_EQ(list[0].line, 2u);
    EXPECT_EQ(list[1].value, 0x001A2B3C4D5Fu);
    // Records how many bytes were written out, leading zeros included, which the value alone
    // cannot tell. A plain number gives 0, meaning it has no length of its own.
    EXPECT_EQ(list[1].bytes, 6u);
    EXPECT_EQ(list[2].value, 42u);
    EXPECT_EQ(list[2].bytes, 0u);
    EXPECT_EQ(list[3].value, 43u);
    try {
        formats::ParseStampList("1\n2\nthree\n");
        // Reached when no exception came, so a list with a bad word cannot pass unnoticed.
        FAIL() << "a word taken as a value";
    } catch (const FileFormatError &e) {
        EXPECT_EQ(e.line(), 3u);
    }
}

// A value is handed out once, so a list that gives it twice, in whatever spelling, is malformed.
TEST(SerialStamp, aListThatGivesAValueTwiceNamesBothLines) {
    // Line is where the value comes again and earlier is where it stood first. Values are
    // compared, not spellings: 0xFF repeats 255, and dashes repeat colons.
    const struct {
        const char *list;
        size_t line, earlier;
    } cases[] = {
        {"7\n8\n7\n", 3, 1},
        {"# MACs\n00:1A:2B:3C:4D:5E\n00:1A:2B:3C:4D:5F\n00-1a-2b-3c-4d-5e\n", 4, 2},
        {"255\n\n0xFF\n", 3, 1},
    };
    for (const auto &c : cases) {
        try {
            formats::ParseStampList(c.list);
            // ADD_FAILURE records the failure and lets the loop go on, where FAIL would leave the
            // test with cases still untried.
            ADD_FAILURE() << "a repeated value taken: " << c.list;
        } catch (const FileFormatError &e) {
            EXPECT_EQ(e.line(), c.line) << c.list;
            EXPECT_NE(std::string(e.what()).find("of line " + std::to_string(c.earlier) + " again"),
                      std::string::npos)
                << e.what();
        }
    }
}

TEST(SerialStamp, aListEntryMustBeTheFieldsLengthAndFitItsValue) {
    const struct {
        const char *entry, *format;
        const char *misfit; // empty: it fits
    } cases[] = {
        {"00:1A:2B:3C:4D:5E", "u48be", ""},
        {"1A:2B:3C:4D:5E", "u48be", "5 bytes, but u48be takes 6"},
        {"00:00:1A:2B:3C:4D:5E", "u48be", "7 bytes, but u48be takes 6"},
        {"00-00", "u16le", ""},
        {"0x1A2B3C4D5E", "u48be", ""},
        {"65536", "u16be", "more than u16be holds"},
        {"65535", "u16be", ""},
        {"1A:2B", "hex:4", ""},
        {"1A:2B", "hex:6", "2 bytes, but hex:6 takes 6 hex digits, two a byte"},
        {"1A:2B", "dec:4", ""},
        {"1A:2B", "dec:3", "more than dec:3 holds"},
    };
    for (const auto &c : cases) {
        // Parsed as a one-line list so that the entry carries its written length as well as its
        // value.
        const formats::ListedStamp entry = formats::ParseStampList(c.entry).at(0);
        EXPECT_EQ(formats::StampEntryMisfit(entry, *formats::ParseStampFormat(c.format)), c.misfit)
            << c.entry << " as " << c.format;
    }
}

TEST(SerialStamp, theStampGoesWhollyInsideTheFileOrBeyondItAndNeverPastTheChip) {
    // The file covers 0x00 to 0x0F and 0x40 to 0x4F; the space between and after them is free.
    const std::vector<MemoryRun> runs = {{0x00, Bytes(16, 0x11)}, {0x40, Bytes(16, 0x22)}};
    struct Case {
        int64_t at;
        unsigned width;
        formats::StampPlace place;
    };
    // A stamp may replace file bytes or lie in free space, but not both. Four bytes at 0x3C end at
    // 0x3F and fit, while at 0x3D they reach 0x40 and touch the second run. At 0xFC, four bytes
    // end the chip exactly, and six would run to 0x101.
    const Case cases[] = {
        {0x04, 4, formats::StampPlace::Fits},
        {0x0C, 4, formats::StampPlace::Fits},
        {0x10, 4, formats::StampPlace::Fits}, // right after the first run's bytes
        {0x3C, 4, formats::StampPlace::Fits}, // ending where the second run begins
        {0x50, 2, formats::StampPlace::Fits},
        {0xFC, 4, formats::StampPlace::Fits}, // the chip's last bytes
        {0x20, 8, formats::StampPlace::Fits},
        {0xFA, 6, formats::StampPlace::Fits},
        {0x0E, 4, formats::StampPlace::PartlyOverFile},
        {0x0F, 2, formats::StampPlace::PartlyOverFile},
        {0x3D, 4, formats::StampPlace::PartlyOverFile},
        {0x3E, 4, formats::StampPlace::PartlyOverFile},
        {0x4F, 2, formats::StampPlace::PartlyOverFile},
        {0xFC, 6, formats::StampPlace::OutsideChip},
        {0x100, 1, formats::StampPlace::OutsideChip},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formats::CheckStampPlace(runs, c.at, c.width, 256), c.place) << c.at;

    const Bytes stamp = {1, 2, 3, 4};
    // Inside a run the stamp overwrites bytes 0x0C to 0x0F, so the number of runs and their
    // lengths stay the same.
    const std::vector<MemoryRun> inside = formats::WithStamp(runs, 0x0C, stamp);
    ASSERT_EQ(inside.size(), 2u);
    Bytes expected(16, 0x11);
    std::copy(stamp.begin(), stamp.end(), expected.begin() + 0x0C);
    EXPECT_EQ(inside[0].bytes, expected);
    // In the gap the stamp becomes a run of its own, placed between its neighbours so that the
    // list stays in address order.
    const std::vector<MemoryRun> between = formats::WithStamp(runs, 0x20, stamp);
    ASSERT_EQ(between.size(), 3u);
    EXPECT_EQ(between[1], (MemoryRun{0x20, stamp}));
    EXPECT_EQ(between[2].address, 0x40u);
}

} // namespace
