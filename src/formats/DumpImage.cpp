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

// A piece may end before text[i] when text[i - 1] is a blank or line end, or text[i] an "h" or
// "H": no token or Hex= field holds a blank, nor an "h" after its first character, so the pieces
// read as the whole text does. Ending before an "h" also cuts a dump written without blanks
// ("h00h01...") into pieces below the reader's token limit.
bool CanEndBefore(const std::string &text, size_t i) {
    return IsBlank(text[i - 1]) || text[i] == 'h' || text[i] == 'H';
}

// Where the piece from `from` ends: the last such place within the piece size, else the first
// after it, which leaves no "h" and so no token in the overlong piece.
size_t PieceEnd(const std::string &text, size_t from) {
    if (text.size() - from <= kPieceChars)
        return text.size();
    for (size_t i = from + kPieceChars; i > from; --i)
        if (CanEndBefore(text, i))
            return i;
    for (size_t i = from + kPieceChars + 1; i < text.size(); ++i)
        if (CanEndBefore(text, i))
            return i;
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
    const std::string text = FormatHexDump(std::to_string(start), std::to_string(count), bytes,
                                           count, dateText, timeText);
    std::string single;
    return EncodeCp1252(text, single) ? single : text;
}

} // namespace formats
