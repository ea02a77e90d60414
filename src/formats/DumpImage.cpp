/*
 * Turns dump text into bytes with a start address, and bytes into a dump file. When reading, the
 * address arrives through callbacks during the parse and the bytes with its result, and outcomes
 * that cannot be used become FileFormatError. When writing, the text is laid out first and its
 * encoding chosen afterwards.
 */
#include "DumpImage.h"

#include "FormatTypes.h"
#include "HexDump.h"
#include "TextCodec.h"

namespace formats {

namespace {

FileFormatError TooMany(int32_t chipSize) {
    return FileFormatError("the dump holds more bytes than the " + std::to_string(chipSize) +
                           "-byte chip");
}

} // namespace

DumpContents ReadDump(const std::string &text, int32_t chipSize) {
    DumpContents contents;
    HexParseEvents events;
    // Later fields override earlier ones. A field beyond the chip sets only the flag and leaves
    // `start` at the last usable address; a usable field after it clears the flag again.
    events.startAddress = [&contents](int32_t address) {
        contents.start = address;
        contents.startBeyondChip = false;
    };
    events.beyondDevice = [&contents] { contents.startBeyondChip = true; };

    HexParseResult result = ParseHexFile(text, chipSize, events, kNoTokenLimit);
    switch (result.outcome) {
    case HexParseOutcome::UnreadableStartAddress:
        throw FileFormatError("the start address after \"Hex=\" (\"" +
                              result.unreadableField.substr(1) +
                              "\") is not four hexadecimal digits");
    case HexParseOutcome::TooManyBytes:
        throw TooMany(chipSize);
    case HexParseOutcome::NoBytes:
        break;
    case HexParseOutcome::BytesFound:
        contents.bytes = std::move(result.bytes);
        break;
    }
    if (contents.bytes.empty())
        throw FileFormatError("the dump holds no bytes (tokens such as h0A)");
    return contents;
}

std::string DumpFileBytes(const std::string &text) {
    std::string single;
    return EncodeCp1252(text, single) ? single : text;
}

std::string FormatDumpFile(uint32_t start, const uint8_t *bytes, size_t count,
                           const std::string &dateText, const std::string &timeText) {
    return DumpFileBytes(FormatHexDump(start, bytes, count, dateText, timeText));
}

} // namespace formats
