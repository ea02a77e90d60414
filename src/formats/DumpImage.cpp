#include "formats/DumpImage.h"

#include "config/TextCodec.h"
#include "formats/FormatTypes.h"
#include "hexfile/HexDump.h"

namespace formats {

namespace {

// The window's reader stops at 65536 tokens. Pieces of this many characters hold at most 32768
// tokens (three characters each), so no piece reaches that limit.
constexpr size_t kPieceChars = 96 * 1024;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Where the piece from `from` ends. Pieces end after a blank or line end: neither a token nor the
// digits of a Hex= field holds one, so the pieces read as the whole text does.
size_t PieceEnd(const std::string &text, size_t from) {
    if (text.size() - from <= kPieceChars)
        return text.size();
    for (size_t i = from + kPieceChars; i > from; --i)
        if (IsBlank(text[i - 1]))
            return i;
    for (size_t i = from + kPieceChars; i < text.size(); ++i)
        if (IsBlank(text[i]))
            return i + 1;
    return text.size();
}

FileFormatError TooMany(int32_t chipSize) {
    return FileFormatError("the dump holds more bytes than the " + std::to_string(chipSize) +
                           "-byte chip");
}

} // namespace

DumpContents ReadDump(const std::string &text, int32_t chipSize) {
    DumpContents contents;
    HexParseEvents events;
    events.startAddress = [&contents](int32_t address) {
        contents.start = address;
        contents.startBeyondChip = false;
    };
    events.beyondDevice = [&contents] { contents.startBeyondChip = true; };

    for (size_t from = 0; from < text.size();) {
        const size_t end = PieceEnd(text, from);
        const HexParseResult piece = ParseHexFile(text.substr(from, end - from), chipSize, events);
        from = end;
        switch (piece.outcome) {
        case HexParseOutcome::UnreadableStartAddress:
            throw FileFormatError("the start address after \"Hex=\" (\"" +
                                  piece.unreadableField.substr(1) +
                                  "\") is not four hexadecimal digits");
        case HexParseOutcome::TooManyBytes:
            throw TooMany(chipSize);
        case HexParseOutcome::NoBytes:
            break;
        case HexParseOutcome::BytesFound:
            contents.bytes.insert(contents.bytes.end(), piece.bytes.begin(), piece.bytes.end());
            if (contents.bytes.size() > static_cast<size_t>(chipSize < 0 ? 0 : chipSize))
                throw TooMany(chipSize);
            break;
        }
    }
    if (contents.bytes.empty())
        throw FileFormatError("the dump holds no bytes (tokens such as h0A)");
    return contents;
}

std::string FormatDumpFile(uint32_t start, const uint8_t *bytes, size_t count,
                           const std::string &dateText, const std::string &timeText) {
    const std::string text = JoinDumpLines(FormatHexDump(
        std::to_string(start), std::to_string(count), bytes, count, dateText, timeText));
    std::string single;
    return EncodeCp1252(text, single) ? single : text;
}

} // namespace formats
