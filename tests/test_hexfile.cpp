/*
 * Checks the dump writer FormatHexDump and the reader ParseHexFile, first each on its own and then
 * joined. Writer tests cut the text into lines and compare them with expected ones; a dump has
 * five header lines, two of them blank, so rows begin at index 5. Reader tests mostly record the
 * callbacks in arrival order beside the final result, so reports, outcome, bytes and last accepted
 * start can be compared for one text. Random texts are judged against a slow model of the reading
 * rules, and the last tests feed writer output straight back into the reader.
 */
#include "HexDump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

// Values wrap at 256 through the cast: Iota(20, 0xF0) gives F0 to FF and then 00 to 03. Tests use
// this to predict the byte at a given offset without listing the data.
std::vector<uint8_t> Iota(size_t count, uint8_t first) {
    std::vector<uint8_t> bytes(count);
    for (size_t k = 0; k < count; ++k) {
        bytes[k] = static_cast<uint8_t>(first + k);
    }
    return bytes;
}

// The date and time are fixed because the reader skips them as plain text; tests that check those
// header fields call FormatHexDump directly.
std::string Dump(uint64_t start, const std::vector<uint8_t> &bytes) {
    return FormatHexDump(start, bytes.data(), bytes.size(), "24.12.2023", "09:05");
}

// The lines of a dump text; a text whose last line does not end in CR LF gets a marker line, so
// a missing line end shows as a difference.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t from = 0;
    // Two CR LF in a row yield an empty entry, which is how the blank header lines are counted. A
    // final CR LF adds no entry, because from then equals the text size.
    for (size_t end; (end = text.find("\r\n", from)) != std::string::npos; from = end + 2)
        lines.push_back(text.substr(from, end - from));
    if (from != text.size())
        lines.push_back("<no CR LF after: " + text.substr(from) + ">");
    return lines;
}

// "h00 h01 h02 ..." with the given number of tokens.
std::string Tokens(size_t count) {
    std::string text;
    for (size_t k = 0; k < count; ++k) {
        // Room for 'h', two digits, the space and the terminating zero. The mask below keeps the
        // number at two digits, so token 256 is h00 again and the buffer suffices for large
        // counts.
        char token[5];
        std::snprintf(token, sizeof token, "h%02X ", static_cast<unsigned>(k & 0xFF));
        text += token;
    }
    return text;
}

// What a walk produced: its reports in the order they came, then its outcome.
struct Walk {
    std::vector<std::string> reports;
    HexParseResult result;
};

// Runs the reader with callbacks that append to the same list, so the order between accepted
// starts and "beyond" reports is kept. The callbacks refer to the local walk and must not be
// called once this function has returned.
Walk WalkText(const std::string &text, int32_t deviceSize) {
    Walk walk;
    HexParseEvents events;
    events.startAddress = [&walk](int32_t a) { walk.reports.push_back(std::to_string(a)); };
    events.beyondDevice = [&walk] { walk.reports.push_back("beyond"); };
    walk.result = ParseHexFile(text, deviceSize, events);
    return walk;
}

// Turns an outcome into text so that a failed EXPECT_STREQ shows a word instead of a raw enum
// value. The switch has no default, which lets a compiler warn when an enumerator is added; the
// "?" covers a value outside the enum.
const char *Name(HexParseOutcome outcome) {
    switch (outcome) {
    case HexParseOutcome::BytesFound:
        return "BytesFound";
    case HexParseOutcome::TooManyBytes:
        return "TooManyBytes";
    case HexParseOutcome::NoBytes:
        return "NoBytes";
    case HexParseOutcome::UnreadableStartAddress:
        return "UnreadableStartAddress";
    }
    return "?";
}

using Bytes = std::vector<uint8_t>;
using Reports = std::vector<std::string>;

} // namespace

// ---- writer ----

TEST(HexDumpWriter, twentyBytesFromSixteenGiveHeaderAndTwoUnalignedRows) {
    // Sixteen bytes fill the row at 0x10, and the other four go to the row at 0x20, where the
    // values have wrapped to 00.
    const Bytes bytes = Iota(20, 0xF0);
    const std::vector<std::string> expected = {
        "Velmora: Hexdatei   20 Byte",
        "Abgespeichert am 24.12.2023 um 09:05 Uhr",
        "Speicheradresse: Dezimal=16, Hex=0010;",
        "",
        "",
        "0010:  hF0 hF1 hF2 hF3 hF4 hF5 hF6 hF7 hF8 hF9 hFA hFB hFC hFD hFE hFF",
        "0020:  h00 h01 h02 h03",
    };
    EXPECT_EQ(Lines(FormatHexDump(16, bytes.data(), bytes.size(), "24.12.2023", "09:05")),
              expected);
}

TEST(HexDumpWriter, startAndCountAreWrittenInDecimalAndTheStartInHexToo) {
    struct Case {
        uint64_t start;
        size_t count;
        const char *line1, *line3, *firstRow;
    };
    // Addresses have at least four hex digits and grow when the value needs more, as 4294967295
    // shows with eight. The first row begins at the start itself and is not rounded down: start 7
    // gives 0007, not 0000.
    const Case cases[] = {
        {0, 1, "Velmora: Hexdatei   1 Byte", "Speicheradresse: Dezimal=0, Hex=0000;", "0000:  h00"},
        {7, 2, "Velmora: Hexdatei   2 Byte", "Speicheradresse: Dezimal=7, Hex=0007;",
         "0007:  h00 h01"},
        {65535, 1, "Velmora: Hexdatei   1 Byte", "Speicheradresse: Dezimal=65535, Hex=FFFF;",
         "FFFF:  h00"},
        // The largest start the command line passes.
        {4294967295, 1, "Velmora: Hexdatei   1 Byte",
         "Speicheradresse: Dezimal=4294967295, Hex=FFFFFFFF;", "FFFFFFFF:  h00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start);
        const Bytes bytes = Iota(c.count, 0);
        const auto lines = Lines(FormatHexDump(c.start, bytes.data(), c.count, "d", "t"));
        // An ASSERT, because the indexing below would run past the end of a shorter vector. One or
        // two bytes fit one row, so the count is five header lines plus one.
        ASSERT_EQ(lines.size(), 6u);
        EXPECT_EQ(lines[0], c.line1);
        EXPECT_EQ(lines[2], c.line3);
        EXPECT_EQ(lines[5], c.firstRow);
    }
}

TEST(HexDumpWriter, startTextIsKeptAsTypedWhileAddressesUseItsValue) {
    struct Case {
        const char *startText;
        uint64_t start;
        const char *line3;
        std::vector<const char *> rowStarts; // the text before the first token of each row
    };
    const Case cases[] = {
        {"007", 7, "Speicheradresse: Dezimal=007, Hex=0007;", {"0007:  ", "0017:  "}},
        {"0", 0, "Speicheradresse: Dezimal=0, Hex=0000;", {"0000:  ", "0010:  "}},
        {"65520", 65520, "Speicheradresse: Dezimal=65520, Hex=FFF0;", {"FFF0:  ", "10000:  "}},
        {"65536", 65536, "Speicheradresse: Dezimal=65536, Hex=10000;", {"10000:  ", "10010:  "}},
        {"1048575",
         1048575,
         "Speicheradresse: Dezimal=1048575, Hex=FFFFF;",
         {"FFFFF:  ", "10000F:  "}},
        // The text is written whatever it holds; the addresses come from the number alone.
        {"", 0, "Speicheradresse: Dezimal=, Hex=0000;", {"0000:  ", "0010:  "}},
        {"1x", 0, "Speicheradresse: Dezimal=1x, Hex=0000;", {"0000:  ", "0010:  "}},
        {"4294967296", 0, "Speicheradresse: Dezimal=4294967296, Hex=0000;", {"0000:  ", "0010:  "}},
    };
    // Seventeen bytes are the fewest that give a second row, so the step of 16 between row
    // addresses shows as well. Start 65520 is FFF0 and its next row is 65536, written 10000.
    const Bytes bytes = Iota(17, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.startText);
        const auto lines = Lines(FormatHexDump(c.start, bytes.data(), bytes.size(), "1.2.24",
                                               "23:59", DumpEntryTexts{c.startText, "17"}));
        ASSERT_EQ(lines.size(), 7u);
        EXPECT_EQ(lines[2], c.line3);
        // Row addresses use upper-case hex digits and no 'h', so the first 'h' marks where the
        // tokens begin. The second row holds the single byte at offset 16, which is h10.
        EXPECT_EQ(lines[5].substr(0, lines[5].find('h')), c.rowStarts[0]);
        EXPECT_EQ(lines[6], std::string(c.rowStarts[1]) + "h10");
    }
}

TEST(HexDumpWriter, everyByteValueIsWrittenAsHAndTwoUpperCaseDigits) {
    const Bytes bytes = Iota(256, 0);
    const auto lines = Lines(FormatHexDump(0, bytes.data(), bytes.size(), "d", "t"));
    ASSERT_EQ(lines.size(), 5u + 16u);
    for (size_t row = 0; row < 16; ++row) {
        const std::string &line = lines[5 + row];
        // Seven characters for the address, colon and two spaces, then sixteen tokens of three
        // characters with fifteen spaces between them: 7 + 48 + 15 = 70.
        ASSERT_EQ(line.size(), 70u) << line;
        for (size_t col = 0; col < 16; ++col) {
            char token[4];
            std::snprintf(token, sizeof token, "h%02X", static_cast<unsigned>(row * 16 + col));
            EXPECT_EQ(line.substr(7 + 4 * col, 3), token);
            // For column 0 this is the second space after the colon; for later columns it is the
            // single space between two tokens.
            EXPECT_EQ(line[6 + 4 * col], ' ');
        }
    }
}

TEST(HexDumpWriter, lastRowIsNotPaddedAndCountTextIsNotReformatted) {
    // Byte 16 is 0xAA + 16 = 0xBA and stands alone in the row at 5 + 16 = 0x15. That row must end
    // right after its token, while the full row before it keeps 70 characters.
    const Bytes bytes = Iota(17, 0xAA);
    const auto lines =
        Lines(FormatHexDump(5, bytes.data(), bytes.size(), "d", "t", DumpEntryTexts{"5", "0017"}));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "Velmora: Hexdatei   0017 Byte");
    EXPECT_EQ(lines[5].size(), 70u);
    EXPECT_EQ(lines[6], "0015:  hBA");
}

TEST(HexDumpWriter, everyLineEndsInCrLfAndEachRowFollowsTheOneBefore) {
    struct Case {
        unsigned long start;
        size_t count;
    };
    // Row addresses that grow from four to five digits change the row length mid-dump.
    const Case cases[] = {{0, 0}, {7, 1}, {16, 16}, {16, 17}, {65530, 100}, {0, 33}, {4095, 65536}};
    // Zero bytes still give the five header lines and no row. Start 65530 goes from FFFA in the
    // first row to 1000A in the second, so the length cannot be taken from the row before.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " / " + std::to_string(c.count));
        const Bytes bytes = Iota(c.count, 0x5C);
        const std::string text = FormatHexDump(c.start, bytes.data(), c.count, "d", "t");
        const auto lines = Lines(text);
        // Rounds up to whole rows: 100 bytes give (100 + 15) / 16 = 7 rows, and 0 bytes give none.
        ASSERT_EQ(lines.size(), 5 + (c.count + 15) / 16);
        for (size_t row = 0; row < lines.size() - 5; ++row) {
            // The last row takes what is left. With 100 bytes, row 6 has 100 - 96 = 4 tokens,
            // which take 4 * 4 - 1 = 15 characters because no space follows the last one.
            const size_t inRow = std::min<size_t>(16, c.count - 16 * row);
            char head[16];
            std::snprintf(head, sizeof head,
                          "%04llX:  ", static_cast<unsigned long long>(c.start + 16 * row));
            // Searching backwards from position 0 can match only at the very start, so this is a
            // starts-with check.
            ASSERT_EQ(lines[5 + row].rfind(head, 0), 0u) << lines[5 + row];
            ASSERT_EQ(lines[5 + row].size(), std::strlen(head) + 4 * inRow - 1) << lines[5 + row];
        }
    }
}

// ---- reader ----

TEST(HexFileReader, picksOutTokensWhereverTheyStand) {
    struct Case {
        const char *text;
        Bytes bytes; // empty: no bytes
    };
    // A token is a lower-case 'h' with two hex digits right behind it; what surrounds it does not
    // matter. In "h123h45" the 3 is skipped and 12 and 45 remain, and in "hh0A" the first 'h'
    // fails but the second starts a token. The header case matters because "Abgespeichert"
    // contains "he", where 'e' is a digit and only the following 'r' keeps it from being a byte.
    const Case cases[] = {
        {"h00", {0x00}},
        {"h0a h0A hff", {0x0A, 0x0A, 0xFF}},
        {"hh0A", {0x0A}},
        {"ah0Ab", {0x0A}},
        {"h123h45", {0x12, 0x45}},
        {"Hh01", {0x01}},
        {"h4\r\nh41", {0x41}},
        {"h01 h4G h02 h4", {0x01, 0x02}},
        {"h01 H02 x03 hh04", {0x01, 0x04}},
        {"x h4G h4\r\n h 4 hg0", {}},
        {"H0A", {}},
        {"trailing h4", {}},
        {"h", {}},
        {"", {}},
        {"Velmora: Hexdatei   20 Byte\r\nAbgespeichert am 1.1.24 um 10:00 Uhr\r\n", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const Walk walk = WalkText(c.text, 256);
        // None of these texts has a "Hex=" field, so a report of either kind would be wrong.
        EXPECT_TRUE(walk.reports.empty());
        if (c.bytes.empty()) {
            EXPECT_STREQ(Name(walk.result.outcome), "NoBytes");
            EXPECT_TRUE(walk.result.bytes.empty());
        } else {
            EXPECT_STREQ(Name(walk.result.outcome), "BytesFound");
            EXPECT_EQ(walk.result.bytes, c.bytes);
        }
    }
}

// Every byte value in each digit position: the two digits of a token on each path through a row
// (the first token, the pairs taken two at a time, the last token taken alone) and the four
// digits of the Hex= field. Only 0-9, A-F and a-f are digits; anything else drops the token or
// makes the field unreadable. The digit values come from this table, not from the reader's.
namespace {
// Returns -1 for a character that is no hex digit. The loop ends before the terminating zero of
// the tables, so character 0 is not taken for a digit.
int ExpectedDigit(unsigned char c) {
    const char upper[] = "0123456789ABCDEF", lower[] = "0123456789abcdef";
    for (int v = 0; v < 16; ++v) {
        if (c == static_cast<unsigned char>(upper[v]) || c == static_cast<unsigned char>(lower[v]))
            return v;
    }
    return -1;
}
} // namespace

TEST(HexFileReader, onlyHexDigitsOfEitherCaseCountInAnyDigitPosition) {
    const std::string row = "h10 h21 h32 h43 h54 h65";
    const Bytes rowBytes = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65};
    for (int c = 0; c < 256; ++c) {
        const int digit = ExpectedDigit(static_cast<unsigned char>(c));
        for (size_t token = 0; token < rowBytes.size(); ++token) {
            for (size_t position = 0; position < 2; ++position) {
                std::string text = row;
                // Tokens are four characters apart and their digits follow the 'h'. Putting an 'h'
                // here cannot create a new token, since the space behind the old one comes too
                // soon for two digits.
                text[token * 4 + 1 + position] = static_cast<char>(c);
                Bytes expected = rowBytes;
                if (digit < 0) {
                    expected.erase(expected.begin() + static_cast<long>(token));
                } else {
                    const int shift = position == 0 ? 4 : 0;
                    // Clears one half of the byte and puts the new digit there. An 'A' as first
                    // digit of token 0x21 gives (0x21 & 0x0F) | 0xA0 = 0xA1.
                    expected[token] = static_cast<uint8_t>((expected[token] & ~(0xF << shift)) |
                                                           (digit << shift));
                }
                const HexParseResult result = ParseHexFile(text, 256);
                EXPECT_EQ(result.bytes, expected) << "character " << c << " as digit "
                                                  << position + 1 << " of token " << token + 1;
            }
        }
        for (size_t position = 0; position < 4; ++position) {
            std::string text = "Hex=0010 h01";
            text[4 + position] = static_cast<char>(c);
            // Size 65536 accepts each value four digits can hold, so a readable field is reported
            // as a number and not as "beyond".
            const Walk walk = WalkText(text, 65536);
            if (digit < 0) {
                EXPECT_STREQ(Name(walk.result.outcome), "UnreadableStartAddress")
                    << "character " << c << " as digit " << position + 1 << " of Hex=";
            } else {
                // The first digit weighs most: position 0 shifts by 12, so 'F' there turns 0010
                // into F010, reported as 61456. Position 3 shifts by 0.
                const int shift = 4 * (3 - static_cast<int>(position));
                const int address = (0x0010 & ~(0xF << shift)) | (digit << shift);
                EXPECT_EQ(walk.reports, Reports{std::to_string(address)})
                    << "character " << c << " as digit " << position + 1 << " of Hex=";
            }
        }
    }
}

TEST(HexFileReader, reportsEachStartAddressFieldAsItMeetsIt) {
    struct Case {
        const char *text;
        int32_t deviceSize;
        Reports reports;
        const char *outcome;
        Bytes bytes;
        int32_t lastStart; // -1: none accepted
        const char *unreadable;
    };
    // A start counts only when it is below the device size: 0100 is 256 and thus beyond a 256-byte
    // device, yet reading goes on and the last accepted start stays. An unreadable field ends the
    // walk and drops the bytes found so far, but keeps reports and start already made. Its text is
    // '$' plus up to four characters after the '=', even a CR or the 'h' of a token, and fewer at
    // the end of the text.
    const Case cases[] = {
        {"Hex=0010;", 256, {"16"}, "NoBytes", {}, 16, ""},
        {"Hex=0010; h01", 256, {"16"}, "BytesFound", {0x01}, 16, ""},
        {"Hex=00fF;h01", 256, {"255"}, "BytesFound", {0x01}, 255, ""},
        {"Hex=0010h01", 256, {"16"}, "BytesFound", {0x01}, 16, ""},
        {"Hex=0100; h01 h02", 256, {"beyond"}, "BytesFound", {0x01, 0x02}, -1, ""},
        {"Hex=0010 Hex=0020 h01", 256, {"16", "32"}, "BytesFound", {0x01}, 32, ""},
        {"Hex=0020 Hex=0100 h01", 256, {"32", "beyond"}, "BytesFound", {0x01}, 32, ""},
        {"Hex=0010 h01", 16, {"beyond"}, "BytesFound", {0x01}, -1, ""},
        {"Hex=000F h01", 16, {"15"}, "BytesFound", {0x01}, 15, ""},
        {"Hex=FFFF h01", 65536, {"65535"}, "BytesFound", {0x01}, 65535, ""},
        {"Hex=FFFF h01", INT32_MAX, {"65535"}, "BytesFound", {0x01}, 65535, ""},
        {"hex=12; HEX=12 Hex 0010 Hex:0010 h01", 256, {}, "BytesFound", {0x01}, -1, ""},
        {"Dezimal=18, Hex=12;\r\n\r\nh01", 256, {}, "UnreadableStartAddress", {}, -1, "$12;\r"},
        {"Hex=12;", 256, {}, "UnreadableStartAddress", {}, -1, "$12;"},
        {"h01 Hex=", 256, {}, "UnreadableStartAddress", {}, -1, "$"},
        {"h01 Hex=010", 256, {}, "UnreadableStartAddress", {}, -1, "$010"},
        {"Hex=00G0 h01", 256, {}, "UnreadableStartAddress", {}, -1, "$00G0"},
        {"Hex= 010 h01", 256, {}, "UnreadableStartAddress", {}, -1, "$ 010"},
        {"Hex=0010 h01 Hex=0100 Hex=1x h02",
         256,
         {"16", "beyond"},
         "UnreadableStartAddress",
         {},
         16,
         "$1x h"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const Walk walk = WalkText(c.text, c.deviceSize);
        EXPECT_EQ(walk.reports, c.reports);
        EXPECT_STREQ(Name(walk.result.outcome), c.outcome);
        EXPECT_EQ(walk.result.bytes, c.bytes);
        EXPECT_EQ(walk.result.startAddress.value_or(-1), c.lastStart);
        EXPECT_EQ(walk.result.unreadableField, c.unreadable);
    }
}

TEST(HexFileReader, stopsAtOneTokenMoreThanTheDeviceHoldsAndReportsNothingAfter) {
    struct Case {
        const char *name;
        std::string text;
        int32_t deviceSize;
        Reports reports;
        const char *outcome;
        size_t byteCount;
    };
    // The walk stops once the token count equals size + 1, so a field behind that token is not
    // reported and the bytes are dropped. Size -1 gives a limit of 0, reached before the first
    // character is looked at, while an empty text has no character to stop at. For -5 the limit is
    // -4, which a count cannot equal, so tokens are read although address 0 is beyond.
    const Case cases[] = {
        {"256 of 256", Tokens(256), 256, {}, "BytesFound", 256},
        {"257 of 256", Tokens(257), 256, {}, "TooManyBytes", 0},
        {"field after the size-th token", Tokens(2) + "Hex=0001", 2, {"1"}, "BytesFound", 2},
        {"field after the size+1-th token",
         "Hex=0000 " + Tokens(3) + "Hex=0001",
         2,
         {"0"},
         "TooManyBytes",
         0},
        {"size+1-th token at the very end", Tokens(2) + "h41", 2, {}, "TooManyBytes", 0},
        {"beyond, then too many", Dump(16, Iota(20, 0)), 16, {"beyond"}, "TooManyBytes", 0},
        {"size 0, one token", "h01", 0, {}, "TooManyBytes", 0},
        {"size 0, field only", "Hex=0000", 0, {"beyond"}, "NoBytes", 0},
        {"size -1 stops at the first character", "Hex=0000 h01", -1, {}, "TooManyBytes", 0},
        {"size -1, empty text", "", -1, {}, "NoBytes", 0},
        {"size -5 has no limit of its own", "Hex=0000 h01", -5, {"beyond"}, "BytesFound", 1},
        {"largest size", "Hex=0000 h01", INT32_MAX, {"0"}, "BytesFound", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Walk walk = WalkText(c.text, c.deviceSize);
        EXPECT_EQ(walk.reports, c.reports);
        EXPECT_STREQ(Name(walk.result.outcome), c.outcome);
        EXPECT_EQ(walk.result.bytes.size(), c.byteCount);
    }
}

TEST(HexFileReader, refusesSixtyFiveThousandFiveHundredThirtySixTokensWhateverTheSize) {
    const std::string justFits = Tokens(65535);
    const std::string tooMany = Tokens(65536);
    // There is a cap of 65535 tokens besides the device limit. Size 65536 alone would allow this
    // text, and -2 and INT32_MIN set no limit of their own, so for these the cap has to refuse it.
    for (int32_t size : {65535, 65536, 1 << 20, INT32_MAX, -2, INT32_MIN}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(ParseHexFile(tooMany, size).outcome, HexParseOutcome::TooManyBytes);
        EXPECT_TRUE(ParseHexFile(tooMany, size).bytes.empty());
    }
    for (int32_t size : {65536, INT32_MAX, -2}) {
        SCOPED_TRACE(size);
        const HexParseResult result = ParseHexFile(justFits, size);
        ASSERT_EQ(result.outcome, HexParseOutcome::BytesFound);
        ASSERT_EQ(result.bytes.size(), 65535u);
        // Token 65534 is 0xFFFE, of which the low byte FE is written. Checking the last one shows
        // that nothing was lost on the way.
        EXPECT_EQ(result.bytes[65534], 0xFE);
    }
}

TEST(HexFileReader, leavesEventsOutWhenNoneAreGiven) {
    // The text meets both report points, 0100 beyond the device and 0005 accepted, so each must
    // cope with having no callback. The result still carries the start 5.
    const HexParseResult result = ParseHexFile("Hex=0100 Hex=0005 h7f", 256);
    EXPECT_EQ(result.outcome, HexParseOutcome::BytesFound);
    EXPECT_EQ(result.bytes, Bytes{0x7F});
    EXPECT_EQ(result.startAddress.value_or(-1), 5);
}

// The rules walked literally, one character at a time, as the reader's fast paths must match.
Walk LiteralWalk(const std::string &text, int32_t deviceSize) {
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) {
            // In ASCII the low four bits of 'A' and 'a' are both 1, so adding 9 gives 10; for 'F'
            // and 'f' it is 6 + 9 = 15.
            return (c & 0x0F) + 9;
        }
        return -1;
    };
    Walk walk;
    Bytes values;
    for (size_t i = 0; i < text.size(); ++i) {
        // Tested before the character is looked at, so a field right behind the surplus token goes
        // unreported. A token at the very end is still caught, since its two digits give the loop
        // further turns. The sum is done in 64 bits because INT32_MAX + 1 would overflow.
        if (static_cast<int64_t>(values.size()) == int64_t{deviceSize} + 1) {
            walk.result.outcome = HexParseOutcome::TooManyBytes;
            return walk;
        }
        if (text.compare(i, 4, "Hex=") == 0) {
            // The match guarantees that i + 4 is at most the text size, so substr does not throw;
            // near the end it returns fewer than four characters, which makes the field
            // unreadable.
            const std::string field = text.substr(i + 4, 4);
            int32_t value = 0;
            bool readable = field.size() == 4;
            for (char c : field) {
                readable = readable && digit(c) >= 0;
                // A non-digit counts as 0 here so that value stays non-negative; the result is not
                // used when the field is unreadable.
                value = value * 16 + std::max(digit(c), 0);
            }
            if (!readable) {
                walk.result.outcome = HexParseOutcome::UnreadableStartAddress;
                walk.result.unreadableField = "$" + field;
                return walk;
            }
            walk.reports.push_back(value < deviceSize ? std::to_string(value) : "beyond");
            if (value < deviceSize) {
                walk.result.startAddress = value;
            }
        }
        if (text[i] == 'h' && i + 2 < text.size() && digit(text[i + 1]) >= 0 &&
            digit(text[i + 2]) >= 0) {
            values.push_back(static_cast<uint8_t>(digit(text[i + 1]) * 16 + digit(text[i + 2])));
        }
    }
    walk.result.outcome = values.empty() ? HexParseOutcome::NoBytes : HexParseOutcome::BytesFound;
    walk.result.bytes = values;
    return walk;
}

TEST(HexFileReader, agreesWithALiteralWalkOnRandomTexts) {
    // The pieces are cut so that tokens and fields also form across their edges: "h", "7", "a"
    // become h7a, and "Hex=00", "7", "a" give 122, accepted or beyond depending on the size. The
    // small sizes let short texts reach the limit.
    const char *pieces[] = {"h", "H", "e", "x", "=", "Hex=", "Hex=00", "h0A ", "0",
                            "7", "a", "F", "G", " ", "\r\n", "h",      "hF"};
    const int32_t sizes[] = {-2, -1, 0, 1, 2, 3, 5, 16, 256, 65536};
    // A fixed seed repeats the same texts on each run with the same library, so a failure can be
    // reproduced.
    std::mt19937 random(7u);
    std::uniform_int_distribution<size_t> pieceDist(0, std::size(pieces) - 1);
    std::uniform_int_distribution<size_t> lengthDist(0, 40);
    std::uniform_int_distribution<size_t> sizeDist(0, std::size(sizes) - 1);
    // Ends after the first failing text, whose size and content the trace shows. At most 40 pieces
    // with at most one 'h' each keep the token count far below the cap the model leaves out.
    for (int iteration = 0; iteration < 5000 && !HasFailure(); ++iteration) {
        std::string text;
        for (size_t k = lengthDist(random); k > 0; --k) {
            text += pieces[pieceDist(random)];
        }
        const int32_t size = sizes[sizeDist(random)];
        SCOPED_TRACE("size " + std::to_string(size) + ", text \"" + text + "\"");
        const Walk expected = LiteralWalk(text, size);
        const Walk walk = WalkText(text, size);
        EXPECT_EQ(walk.reports, expected.reports);
        EXPECT_STREQ(Name(walk.result.outcome), Name(expected.result.outcome));
        EXPECT_EQ(walk.result.bytes, expected.result.bytes);
        EXPECT_EQ(walk.result.startAddress, expected.result.startAddress);
        EXPECT_EQ(walk.result.unreadableField, expected.result.unreadableField);
    }
}

// ---- writer and reader together ----

void ExpectReadsBack(uint32_t start, const Bytes &bytes, int32_t deviceSize) {
    SCOPED_TRACE("start " + std::to_string(start) + ", " + std::to_string(bytes.size()) + " bytes");
    const Walk walk = WalkText(Dump(start, bytes), deviceSize);
    // A failed ASSERT leaves only this function, so a caller that wants to stop has to ask
    // HasFailure itself.
    ASSERT_STREQ(Name(walk.result.outcome), "BytesFound");
    EXPECT_EQ(walk.reports, Reports{std::to_string(start)});
    EXPECT_EQ(walk.result.startAddress.value_or(-1), static_cast<int32_t>(start));
    // Compared as a plain bool so that a failure prints a short note instead of the contents of
    // large vectors.
    EXPECT_TRUE(walk.result.bytes == bytes) << "bytes differ";
}

TEST(HexDumpReadBack, writerTextReadsBackAsStartAndExactBytes) {
    std::mt19937 random(20240517u);
    std::uniform_int_distribution<uint32_t> startDist(0, 65535);
    std::uniform_int_distribution<size_t> countDist(1, 65535);
    // Drawn as int because the standard does not allow uint8_t as the type of this distribution.
    std::uniform_int_distribution<int> byteDist(0, 255);
    auto randomBytes = [&](size_t count) {
        Bytes bytes(count);
        for (uint8_t &b : bytes) {
            b = static_cast<uint8_t>(byteDist(random));
        }
        return bytes;
    };

    // The corners of both ranges. Start 65535 with 65535 bytes runs far past the device end and
    // still reads back, because the reader checks start and count separately and not their sum.
    for (uint32_t start : {0u, 65535u}) {
        for (size_t count : {size_t{1}, size_t{65535}}) {
            ExpectReadsBack(start, randomBytes(count), 65536);
        }
    }
    ExpectReadsBack(0, randomBytes(32768), 65536);
    ExpectReadsBack(16, Iota(20, 0), 256);
    for (int iteration = 0; iteration < 300; ++iteration) {
        const uint32_t start = startDist(random);
        const size_t count = countDist(random);
        ExpectReadsBack(start, randomBytes(count), 65536);
        // Stops at the first mismatch, since the helper cannot end this loop.
        if (HasFailure()) {
            break;
        }
    }
}
