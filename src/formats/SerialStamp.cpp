/*
 * Turns the text forms of a serial number (field format, counter, value list) into checked values,
 * and a value into the bytes of a fixed-width field placed among memory runs. The parsers of
 * single entries return nothing on bad input, while the list parser throws with the line number.
 * StampBytes refuses a value above LargestStamp, the same limit StampEntryMisfit tests ahead of
 * time. CheckStampPlace has to accept an address before WithStamp is called, since WithStamp does
 * not check for partial overlap or the chip's end.
 */
#include "SerialStamp.h"

#include "Lexical.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <tuple>

namespace formats {

namespace {

// Digits in `base` up to 2^64 - 1, refused where the value would wrap.
std::optional<uint64_t> Digits(const std::string &digits, unsigned base) {
    // Without this an empty text would come out as the value 0.
    if (digits.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        const int digit = HexDigitValue(c);
        if (digit < 0 || static_cast<unsigned>(digit) >= base)
            return std::nullopt;
        // Tests before multiplying, as the product itself could wrap. In base 10,
        // 1844674407370955161 may still take a 5, which gives 2^64 - 1, but not a 6.
        if (value > (UINT64_MAX - static_cast<unsigned>(digit)) / base)
            return std::nullopt;
        value = value * base + static_cast<unsigned>(digit);
    }
    return value;
}

std::optional<uint64_t> Number(const std::string &text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return Digits(text.substr(2), 16);
    return Digits(text, 10);
}

// "00:1A:2B" or "00-1A-2B": two hex digits a byte, at most eight bytes.
std::optional<uint64_t> HexBytes(const std::string &text) {
    // The first kind of separator found must serve for the whole text, so a mix such as 00:1A-2B
    // is refused below.
    const char separator = text.find(':') != std::string::npos ? ':' : '-';
    // n bytes take 3n - 1 characters, so the length leaves 2 when divided by 3; eight bytes take
    // 23. This also keeps text[i + 1] inside the text.
    if (text.size() % 3 != 2 || text.size() > 8 * 3 - 1)
        return std::nullopt;
    uint64_t value = 0;
    for (size_t i = 0; i < text.size(); i += 3) {
        if (i > 0 && text[i - 1] != separator)
            return std::nullopt;
        const int high = HexDigitValue(text[i]), low = HexDigitValue(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // The first byte ends up highest: 00:1A:2B gives 0x001A2B.
        value = value << 8 | static_cast<unsigned>(high << 4 | low);
    }
    return value;
}

} // namespace

std::optional<StampFormat> ParseStampFormat(const std::string &name) {
    const std::string n = AsciiLower(Trim(name));
    StampFormat f;
    // The limits are the digits of the largest 64-bit value: 20 in decimal, 16 in hexadecimal.
    for (const auto &[prefix, kind, most] :
         {std::tuple{"dec:", StampKind::Decimal, 20u}, std::tuple{"hex:", StampKind::Hex, 16u}}) {
        // Both prefixes are four characters long, which the substr(4) below depends on.
        if (n.rfind(prefix, 0) != 0)
            continue;
        const std::optional<uint64_t> digits = Digits(n.substr(4), 10);
        if (!digits || *digits < 1 || *digits > most)
            return std::nullopt;
        f.kind = kind;
        f.width = static_cast<unsigned>(*digits);
        return f;
    }
    if (n.size() < 2 || n[0] != 'u')
        return std::nullopt;
    std::string bits = n.substr(1);
    std::string order;
    // Splits off the byte order: "16le" becomes "16" and "le". Any other ending stays in bits and
    // fails as a non-digit.
    if (bits.size() > 2 && (bits.compare(bits.size() - 2, 2, "le") == 0 ||
                            bits.compare(bits.size() - 2, 2, "be") == 0)) {
        order = bits.substr(bits.size() - 2);
        bits.resize(bits.size() - 2);
    }
    const std::optional<uint64_t> count = Digits(bits, 10);
    if (!count || *count % 8 != 0 || *count < 8 || *count > 64)
        return std::nullopt;
    if (order.empty() && *count != 8)
        return std::nullopt; // a wider field's byte order is never guessed
    f.width = static_cast<unsigned>(*count / 8);
    // Little endian is the result for "le" and for a bare "u8", where one byte has no order.
    f.bigEndian = order == "be";
    return f;
}

std::string StampFormatName(const StampFormat &format) {
    switch (format.kind) {
    case StampKind::Decimal:
        return "dec:" + std::to_string(format.width);
    case StampKind::Hex:
        return "hex:" + std::to_string(format.width);
    case StampKind::Binary:
        break;
    }
    const std::string bits = "u" + std::to_string(format.width * 8);
    return format.width == 1 ? bits : bits + (format.bigEndian ? "be" : "le");
}

uint64_t LargestStamp(const StampFormat &format) {
    // base^n - 1; where base^n passes the type (2^64, 10^20) every value of it fits.
    const auto power = [](uint64_t base, unsigned n) {
        uint64_t p = 1;
        for (unsigned i = 0; i < n; ++i) {
            // Stops before the multiplication that would wrap: for hex:16, p is 2^60 after 15
            // rounds and exceeds UINT64_MAX / 16, which is 2^60 - 1.
            if (p > UINT64_MAX / base)
                return UINT64_MAX;
            p *= base;
        }
        return p - 1;
    };
    switch (format.kind) {
    case StampKind::Decimal:
        return power(10, format.width);
    case StampKind::Hex:
        return power(16, format.width);
    case StampKind::Binary:
        break;
    }
    return power(256, format.width);
}

std::vector<uint8_t> StampBytes(uint64_t value, const StampFormat &format) {
    if (value > LargestStamp(format))
        throw std::out_of_range(std::to_string(value) + " does not fit " + StampFormatName(format));
    std::vector<uint8_t> bytes(format.width);
    if (format.kind == StampKind::Binary) {
        // Byte i of the value, counted from the lowest, goes to index i, or to the mirrored index
        // for big endian: 0x1234 in two bytes is 34 12 or 12 34.
        for (unsigned i = 0; i < format.width; ++i)
            bytes[format.bigEndian ? format.width - 1 - i : i] =
                static_cast<uint8_t>(value >> (8 * i));
        return bytes;
    }
    const unsigned base = format.kind == StampKind::Decimal ? 10 : 16;
    // Fills from the last digit backwards and goes on once value is 0, which gives the leading
    // zeros: 7 as dec:4 becomes "0007".
    for (unsigned i = format.width; i-- > 0; value /= base)
        bytes[i] = static_cast<uint8_t>(UpperHexDigits[value % base]);
    return bytes;
}

std::optional<uint64_t> ParseStampValue(const std::string &text) {
    const std::string t = Trim(text);
    // A separator decides the reading, so "10" is decimal ten while "00:10" is sixteen.
    if (t.find_first_of(":-") != std::string::npos)
        return HexBytes(t);
    return Number(t);
}

std::optional<StampCounter> ParseStampCounter(const std::string &text) {
    const size_t colon = text.find(':');
    StampCounter c;
    // Without a colon, substr takes the whole text and the step keeps its default of 1. Number is
    // used here because the colon separates start and step, not hex bytes.
    const std::optional<uint64_t> start = Number(Trim(text.substr(0, colon)));
    if (!start)
        return std::nullopt;
    c.start = *start;
    if (colon != std::string::npos) {
        const std::optional<uint64_t> step = Number(Trim(text.substr(colon + 1)));
        // A step of 0 would give the same number to each chip.
        if (!step || *step == 0)
            return std::nullopt;
        c.step = *step;
    }
    return c;
}

std::vector<ListedStamp> ParseStampList(const std::string &content) {
    std::vector<ListedStamp> list;
    std::map<uint64_t, size_t> lineOf;
    size_t from = 0, line = 0;
    while (from < content.size()) {
        size_t end = content.find('\n', from);
        if (end == std::string::npos)
            end = content.size();
        ++line;
        const std::string entry = Trim(content.substr(from, end - from));
        // Moves on before the skip below, which would otherwise look at the same line forever.
        from = end + 1;
        if (entry.empty() || entry[0] == '#')
            continue;
        const std::optional<uint64_t> value = ParseStampValue(entry);
        if (!value)
            throw FileFormatError("\"" + entry +
                                      "\" is neither a number (decimal or 0x hex) nor hex bytes "
                                      "such as 00:1A:2B:3C:4D:5E",
                                  line);
        // The key is the number, not its spelling, so 16, 0x10 and 00:10 count as the same value.
        const auto [earlier, fresh] = lineOf.emplace(*value, line);
        if (!fresh)
            throw FileFormatError("\"" + entry + "\" gives the value of line " +
                                      std::to_string(earlier->second) +
                                      " again; each value may be handed out once",
                                  line);
        // Each byte takes two digits and all but the last a separator: the 17 characters of a MAC
        // address give 18 / 3 = 6.
        const bool hexBytes = entry.find_first_of(":-") != std::string::npos;
        list.push_back(
            {*value, entry, line, hexBytes ? static_cast<unsigned>((entry.size() + 1) / 3) : 0u});
    }
    return list;
}

std::string StampEntryMisfit(const ListedStamp &entry, const StampFormat &format) {
    const std::string name = StampFormatName(format);
    // Length matters even where the value would fit: 00:00:05 is refused for u32le. Plain numbers
    // have bytes == 0 and go straight to the size check.
    if (entry.bytes && format.kind == StampKind::Binary && entry.bytes != format.width)
        return std::to_string(entry.bytes) + " bytes, but " + name + " takes " +
               std::to_string(format.width);
    if (entry.bytes && format.kind == StampKind::Hex && entry.bytes * 2 != format.width)
        return std::to_string(entry.bytes) + " bytes, but " + name + " takes " +
               std::to_string(format.width) + " hex digits, two a byte";
    if (entry.value > LargestStamp(format))
        return "more than " + name + " holds";
    return std::string();
}

StampPlace CheckStampPlace(const std::vector<MemoryRun> &runs, int64_t at, unsigned width,
                           int64_t chipSize) {
    // Ranges here are half open, with the end one past the last byte, so a stamp that begins where
    // a run ends does not overlap it.
    const int64_t end = at + static_cast<int64_t>(width);
    if (at < 0 || end > chipSize)
        return StampPlace::OutsideChip;
    for (const MemoryRun &run : runs) {
        const int64_t first = run.address, last = first + static_cast<int64_t>(run.bytes.size());
        const bool overlaps = at < last && end > first;
        const bool inside = at >= first && end <= last;
        // With a run of 16 bytes at 256, ending at 272, a 4-byte stamp at 268 is inside, at 270 it
        // is refused and at 272 it stands apart. A stamp across two adjoining runs is refused too.
        if (overlaps && !inside)
            return StampPlace::PartlyOverFile;
    }
    return StampPlace::Fits;
}

std::vector<MemoryRun> WithStamp(std::vector<MemoryRun> runs, uint32_t at,
                                 const std::vector<uint8_t> &stamp) {
    for (MemoryRun &run : runs)
        if (at >= run.address && at + stamp.size() <= run.address + run.bytes.size()) {
            std::copy(stamp.begin(), stamp.end(), run.bytes.begin() + (at - run.address));
            return runs;
        }
    runs.push_back({at, stamp});
    // The new run was added at the end, so sorting restores the address order.
    std::sort(runs.begin(), runs.end(),
              [](const MemoryRun &a, const MemoryRun &b) { return a.address < b.address; });
    return runs;
}

} // namespace formats
