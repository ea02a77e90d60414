/*
 * Converts between UTF-8 and Windows-1252 by way of single code points. DecodeOne is the one judge
 * of valid UTF-8, used for checking and for encoding alike. kHighControls serves both directions:
 * indexed by byte when decoding, searched by code point when encoding.
 */
#include "TextCodec.h"

#include <cstdint>
#include <utility>

namespace {

// Code points of the bytes 0x80 to 0x9F; the undefined five map to the C1 control of their own
// value.
constexpr char32_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, // 98-9F
};

// U+20AC takes the three-byte branch and becomes E2 82 AC. The code point is not checked here.
void AppendUtf8(std::string &out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes the sequence at bytes[pos]; returns its length, or 0 when it is not valid UTF-8.
size_t DecodeOne(const std::string &bytes, size_t pos, char32_t &cp) {
    // char may be signed, so bytes from 0x80 up are compared as uint8_t.
    const auto at = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    const uint8_t lead = at(pos);
    size_t length;
    char32_t min;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, min = 0x80, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, min = 0x800, cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, min = 0x10000, cp = lead & 0x07;
    } else {
        // Continuation bytes, C0 and C1 (overlong forms alone) and F5 upwards cannot start a
        // sequence.
        return 0;
    }
    // pos must be below the size, or this subtraction wraps.
    if (bytes.size() - pos < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        const uint8_t next = at(pos + i);
        if ((next & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (next & 0x3F);
    }
    // The lead byte alone does not exclude these: E0 80 80 gives 0, below min 0x800; ED A0 80
    // gives the surrogate D800; F4 90 80 80 gives 110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return length;
}

// U+20AC is found at index 0 and gives 0x80. U+0080 itself is not in the table and has no byte.
bool ToCp1252(char32_t cp, char &byte) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
        byte = static_cast<char>(cp);
        return true;
    }
    for (int i = 0; i < 32; ++i) {
        if (kHighControls[i] == cp) {
            byte = static_cast<char>(0x80 + i);
            return true;
        }
    }
    return false;
}

} // namespace

bool IsValidUtf8(const std::string &bytes) {
    char32_t cp;
    for (size_t pos = 0; pos < bytes.size();) {
        const size_t length = DecodeOne(bytes, pos, cp);
        if (length == 0)
            return false;
        pos += length;
    }
    return true;
}

// The choice covers the whole text: one malformed sequence makes every byte count as Windows-1252,
// so a valid C3 A9 elsewhere in it turns into two characters.
std::string DecodeToUtf8(const std::string &bytes) {
    if (IsValidUtf8(bytes))
        return bytes;
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (char c : bytes) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte >= 0x80 && byte <= 0x9F)
            AppendUtf8(out, kHighControls[byte - 0x80]);
        else
            AppendUtf8(out, byte);
    }
    return out;
}

// utf8 and out must be different strings, since out is cleared before utf8 is read.
bool EncodeCp1252(const std::string &utf8, std::string &out, size_t *badIndex) {
    out.clear();
    std::string bytes;
    bytes.reserve(utf8.size());
    // Counts characters, not bytes: after "a" and U+20AC index is 2 while pos is 4.
    size_t index = 0;
    char32_t cp;
    for (size_t pos = 0; pos < utf8.size(); ++index) {
        const size_t length = DecodeOne(utf8, pos, cp);
        char byte;
        // The length is tested first because cp may be unset after a failed decode.
        if (length == 0 || !ToCp1252(cp, byte)) {
            if (badIndex)
                *badIndex = index;
            return false;
        }
        bytes += byte;
        pos += length;
    }
    out = std::move(bytes);
    return true;
}
