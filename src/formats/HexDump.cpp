#include "HexDump.h"

#include "Lexical.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// "hXY " for every byte value: a token and the blank after it, written with one copy.
constexpr std::array<std::array<char, 4>, 256> MakeTokenTable() {
    std::array<std::array<char, 4>, 256> table{};
    for (int value = 0; value < 256; ++value) {
        table[value] = {'h', UpperHexDigits[value >> 4], UpperHexDigits[value & 0xF], ' '};
    }
    return table;
}
constexpr auto kTokens = MakeTokenTable();

constexpr size_t kBytesPerRow = 16;

// Number of upper-case hexadecimal digits of an address, never fewer than four.
int AddressDigitCount(uint64_t address) {
    int digits = 4;
    while (digits < 16 && (address >> (4 * digits)) != 0) {
        ++digits;
    }
    return digits;
}

void WriteAddressDigits(char *out, uint64_t address, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = UpperHexDigits[address & 0xF];
        address >>= 4;
    }
}

std::string AddressText(uint64_t address) {
    std::string text(static_cast<size_t>(AddressDigitCount(address)), '0');
    WriteAddressDigits(&text[0], address, static_cast<int>(text.size()));
    return text;
}

struct DumpHeader {
    std::string line1, line2, line3;
};

DumpHeader MakeHeader(const std::string &startText, uint64_t start, const std::string &countText,
                      const std::string &dateText, const std::string &timeText) {
    return {"Velmora: Hexdatei   " + countText + " Byte",
            "Abgespeichert am " + dateText + " um " + timeText + " Uhr",
            "Speicheradresse: Dezimal=" + startText + ", Hex=" + AddressText(start) + ";"};
}

size_t RowLength(uint64_t address, size_t count) {
    return static_cast<size_t>(AddressDigitCount(address)) + 3 + 4 * count - 1;
}

// Writes one row and the blank that every token brings along, so out needs RowLength + 1
// characters; the caller overwrites or drops that last blank.
void WriteRow(char *out, uint64_t address, const uint8_t *bytes, size_t count) {
    const int digits = AddressDigitCount(address);
    WriteAddressDigits(out, address, digits);
    out += digits;
    std::memcpy(out, ":  ", 3);
    out += 3;
    for (size_t k = 0; k < count; ++k) {
        std::memcpy(out, kTokens[bytes[k]].data(), 4);
        out += 4;
    }
}

} // namespace

std::string FormatHexDump(uint64_t start, const uint8_t *bytes, size_t count,
                          const std::string &dateText, const std::string &timeText) {
    return FormatHexDump(start, bytes, count, dateText, timeText,
                         DumpEntryTexts{std::to_string(start), std::to_string(count)});
}

std::string FormatHexDump(uint64_t start, const uint8_t *bytes, size_t count,
                          const std::string &dateText, const std::string &timeText,
                          const DumpEntryTexts &typed) {
    const DumpHeader header = MakeHeader(typed.start, start, typed.count, dateText, timeText);

    size_t length = header.line1.size() + header.line2.size() + header.line3.size() + 5 * 2;
    for (size_t first = 0; first < count; first += kBytesPerRow) {
        length += RowLength(start + first, std::min(kBytesPerRow, count - first)) + 2;
    }

    std::string text;
    text.reserve(length);
    for (const std::string *line : {&header.line1, &header.line2, &header.line3}) {
        text += *line;
        text += "\r\n";
    }
    text += "\r\n\r\n";
    const size_t headerLength = text.size();
    // The row after the last token's blank is where its CR LF goes, so each row is written in
    // place and the blank becomes the CR.
    text.resize(length);
    char *out = &text[headerLength];
    for (size_t first = 0; first < count; first += kBytesPerRow) {
        const size_t inRow = std::min(kBytesPerRow, count - first);
        const size_t rowLength = RowLength(start + first, inRow);
        WriteRow(out, start + first, bytes + first, inRow);
        out[rowLength] = '\r';
        out[rowLength + 1] = '\n';
        out += rowLength + 2;
    }
    return text;
}

HexParseResult ParseHexFile(const std::string &text, int32_t deviceSize,
                            const HexParseEvents &events, size_t maxTokens) {
    HexParseResult result;

    // The walk stops once it has seen one token more than the device holds. Computed in 64 bits
    // so a size of INT32_MAX does not overflow; a size below -1 never stops it by this rule, but
    // maxTokens still does.
    const int64_t sizePlusOne = static_cast<int64_t>(deviceSize) + 1;
    const size_t tokenLimit = (sizePlusOne >= 0 && static_cast<uint64_t>(sizePlusOne) < maxTokens)
                                  ? static_cast<size_t>(sizePlusOne)
                                  : maxTokens;

    const auto *const s = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();

    // With a limit of 0 the check fires at the very first character.
    if (n > 0 && tokenLimit == 0) {
        result.outcome = HexParseOutcome::TooManyBytes;
        return result;
    }

    // A token takes three characters and tokens never overlap, so this holds every one of them.
    std::vector<uint8_t> bytes(std::min(n / 3, tokenLimit));
    // Stores through a local pointer: one through the vector would make the compiler fetch its
    // buffer again after every byte, as a byte store may alias anything.
    uint8_t *const out = bytes.data();
    size_t count = 0;

    size_t i = 0;
    while (i < n) {
        if (s[i] == 'h' && n - i > 2) {
            unsigned value = HexPairValue(s + i + 1);
            if (value < 0x100) {
                // The limit check belongs to the character after a token's "h", its first
                // digit, which always exists; checking right after the token is the same walk.
                // Digits are neither "h" nor "H", so they begin nothing and are stepped over;
                // so is the blank in front of the next token of a row.
                for (;;) {
                    out[count++] = static_cast<uint8_t>(value);
                    if (count == tokenLimit) {
                        result.outcome = HexParseOutcome::TooManyBytes;
                        return result;
                    }
                    i += 3;
                    // A row runs on in whole " hXY" steps: two of them at a time, as long as
                    // neither can be the token that reaches the limit.
                    while (n - i >= 8 && tokenLimit - count > 2 && s[i] == ' ' && s[i + 1] == 'h' &&
                           s[i + 4] == ' ' && s[i + 5] == 'h') {
                        const unsigned first = HexPairValue(s + i + 2);
                        const unsigned second = HexPairValue(s + i + 6);
                        if ((first | second) >= 0x100) {
                            break;
                        }
                        out[count] = static_cast<uint8_t>(first);
                        out[count + 1] = static_cast<uint8_t>(second);
                        count += 2;
                        i += 8;
                    }
                    if (n - i < 4 || s[i] != ' ' || s[i + 1] != 'h') {
                        break;
                    }
                    value = HexPairValue(s + i + 2);
                    if (value >= 0x100) {
                        break;
                    }
                    ++i;
                }
                continue;
            }
        } else if (s[i] == 'H' && n - i > 3 && s[i + 1] == 'e' && s[i + 2] == 'x' &&
                   s[i + 3] == '=') {
            const size_t fieldStart = i + 4;
            const size_t available = std::min<size_t>(4, n - fieldStart);
            unsigned value = 0x10000; // no four digits
            if (available == 4) {
                const unsigned high = HexPairValue(s + fieldStart);
                const unsigned low = HexPairValue(s + fieldStart + 2);
                if ((high | low) < 0x100) {
                    value = high << 8 | low;
                }
            }
            if (value > 0xFFFF) {
                result.outcome = HexParseOutcome::UnreadableStartAddress;
                result.unreadableField = "$" + text.substr(fieldStart, available);
                return result;
            }
            const auto address = static_cast<int32_t>(value);
            if (address < deviceSize) {
                result.startAddress = address;
                if (events.startAddress) {
                    events.startAddress(address);
                }
            } else if (events.beyondDevice) {
                events.beyondDevice();
            }
            // "ex=" and the four digits begin nothing either.
            i += 8;
            continue;
        }
        ++i;
    }

    if (count == 0) {
        result.outcome = HexParseOutcome::NoBytes;
        return result;
    }
    bytes.resize(count);
    result.outcome = HexParseOutcome::BytesFound;
    result.bytes = std::move(bytes);
    return result;
}
