// The hex file reader on arbitrary text, checked against a literal walk at several device sizes;
// and the writer: its two forms agree, its rows are laid out as written below, and what it writes
// reads back as the same start address and bytes.

#include "DumpWalk.h"
#include "FuzzCheck.h"
#include "HexDump.h"

#include <climits>
#include <cstdio>

namespace {

struct Recorded {
    std::vector<int64_t> fields; // as in DumpWalk: address, or -1 for beyond the device
};

void CheckReader(const std::string &text, int32_t deviceSize) {
    Recorded recorded;
    HexParseEvents events;
    events.startAddress = [&recorded](int32_t address) {
        FUZZ_CHECK(address >= 0 && address <= 0xFFFF);
        recorded.fields.push_back(address);
    };
    events.beyondDevice = [&recorded] { recorded.fields.push_back(-1); };
    const HexParseResult result = ParseHexFile(text, deviceSize, events);

    const int64_t sizePlusOne = int64_t{deviceSize} + 1;
    const size_t limit = sizePlusOne >= 0 && sizePlusOne < 65536 ? size_t(sizePlusOne) : 65536;
    if (limit == 0 && !text.empty()) {
        FUZZ_CHECK(result.outcome == HexParseOutcome::TooManyBytes);
        FUZZ_CHECK(recorded.fields.empty() && !result.startAddress && result.bytes.empty());
        return;
    }
    const DumpWalk walk = WalkDump(text, deviceSize, limit);
    FUZZ_CHECK(recorded.fields == walk.fields);

    std::optional<int32_t> lastInside;
    for (int64_t field : walk.fields)
        if (field >= 0)
            lastInside = static_cast<int32_t>(field);
    FUZZ_CHECK(result.startAddress == lastInside);

    if (walk.limitReached) {
        FUZZ_CHECK(result.outcome == HexParseOutcome::TooManyBytes);
    } else if (walk.unreadable) {
        FUZZ_CHECK(result.outcome == HexParseOutcome::UnreadableStartAddress);
        FUZZ_CHECK(result.unreadableField == walk.unreadableText);
    } else if (walk.tokens.empty()) {
        FUZZ_CHECK(result.outcome == HexParseOutcome::NoBytes);
    } else {
        FUZZ_CHECK(result.outcome == HexParseOutcome::BytesFound);
        FUZZ_CHECK(result.bytes == walk.tokens);
    }
    if (result.outcome != HexParseOutcome::BytesFound)
        FUZZ_CHECK(result.bytes.empty());
    if (result.outcome != HexParseOutcome::UnreadableStartAddress)
        FUZZ_CHECK(result.unreadableField.empty());

    // Without listeners the reader walks the same way.
    const HexParseResult quiet = ParseHexFile(text, deviceSize);
    FUZZ_CHECK(quiet.outcome == result.outcome && quiet.bytes == result.bytes &&
               quiet.startAddress == result.startAddress &&
               quiet.unreadableField == result.unreadableField);
}

// A start address for a typed text: its decimal value when it holds digits alone and fits 32
// bits, else 0.
uint64_t StartValue(const std::string &text) {
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + uint64_t(c - '0');
        if (value > UINT32_MAX)
            return 0;
    }
    return value;
}

std::string UpperHex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%04llX", static_cast<unsigned long long>(value));
    return text;
}

std::vector<std::string> ExpectedLines(uint64_t start, const std::string &startText,
                                       const std::string &countText, const uint8_t *bytes,
                                       size_t count) {
    std::vector<std::string> lines = {
        "Velmora: Hexdatei   " + countText + " Byte", "Abgespeichert am 16.12.2024 um 23:59:07 Uhr",
        "Speicheradresse: Dezimal=" + startText + ", Hex=" + UpperHex(start) + ";", "", ""};
    for (size_t first = 0; first < count; first += 16) {
        std::string row = UpperHex(start + first) + ":  ";
        for (size_t k = first; k < count && k < first + 16; ++k) {
            char token[8];
            std::snprintf(token, sizeof token, k == first ? "h%02X" : " h%02X", bytes[k]);
            row += token;
        }
        lines.push_back(row);
    }
    return lines;
}

// Input layout for the writer: a first byte below 0x80 is followed by a 16-bit start address and
// the bytes, written with the numbers alone; otherwise its low four bits give the length of a
// start entry text that the header shows as typed.
void CheckWriter(const uint8_t *data, size_t size) {
    if (size == 0)
        return;
    const bool numeric = data[0] < 0x80;
    size_t head = numeric ? 3 : 1 + (data[0] & 0x0F);
    if (head > size)
        head = size;
    uint64_t startValue = 0;
    std::string startText;
    if (numeric) {
        if (size >= 3)
            startValue = data[1] << 8 | data[2];
        startText = std::to_string(startValue);
    } else {
        startText = AsText(data + 1, head - 1);
        startValue = StartValue(startText);
    }
    const uint8_t *bytes = data + head;
    const size_t count = size - head;
    const std::string countText = std::to_string(count);

    const std::string text = numeric
                                 ? FormatHexDump(startValue, bytes, count, "16.12.2024", "23:59:07")
                                 : FormatHexDump(startValue, bytes, count, "16.12.2024", "23:59:07",
                                                 DumpEntryTexts{startText, countText});
    std::string expected;
    for (const std::string &line : ExpectedLines(startValue, startText, countText, bytes, count))
        expected += line + "\r\n";
    FUZZ_CHECK(text == expected);
    CheckReader(text, INT32_MAX);

    if (!numeric || size < 3)
        return;
    const int32_t start = data[1] << 8 | data[2];
    const HexParseResult back = ParseHexFile(text, start + int32_t(count));
    if (count == 0) {
        FUZZ_CHECK(back.outcome == HexParseOutcome::NoBytes);
        return;
    }
    FUZZ_CHECK(back.outcome == HexParseOutcome::BytesFound);
    FUZZ_CHECK(back.startAddress == start);
    FUZZ_CHECK(back.bytes == std::vector<uint8_t>(bytes, bytes + count));
    // One byte fewer on the device than the dump holds is one too many.
    FUZZ_CHECK(ParseHexFile(text, int32_t(count) - 1).outcome == HexParseOutcome::TooManyBytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text = AsText(data, size);

    size_t hCount = 0;
    for (char c : text)
        hCount += c == 'h';
    // A size near the number of tokens makes the one-too-many stop likely; the edges cover the
    // sizes below one and the 16-bit cap.
    static const int32_t edges[] = {-1, 0, 1, INT32_MIN, 65535, 65536};
    CheckReader(text, INT32_MAX);
    CheckReader(text, int32_t(hCount / 2));
    CheckReader(text, edges[size % (sizeof edges / sizeof edges[0])]);

    CheckWriter(data, size);
    return 0;
}
