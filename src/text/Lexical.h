#pragma once
// The small readers and writers of text that every layer shares: hexadecimal digits, hex numbers
// as text, blanks, ASCII case and bounded numbers. Standard library only; ASCII rules throughout,
// so a byte of another character is never taken for a letter or a digit.

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

// Every byte's value as a hexadecimal digit of either case, and 0x100 for any other byte, so a
// pair decodes as table[a] << 4 | table[b] with one test for both: 0x100 or more means no pair.
inline constexpr std::array<uint16_t, 256> HexDigitTable = [] {
    std::array<uint16_t, 256> table{};
    for (uint16_t &entry : table)
        entry = 0x100;
    for (int d = 0; d < 10; ++d)
        table['0' + d] = static_cast<uint16_t>(d);
    for (int d = 0; d < 6; ++d) {
        table['A' + d] = static_cast<uint16_t>(10 + d);
        table['a' + d] = static_cast<uint16_t>(10 + d);
    }
    return table;
}();

// The value of one hexadecimal digit of either case, or -1.
inline int HexDigitValue(char c) {
    const uint16_t value = HexDigitTable[static_cast<unsigned char>(c)];
    return value < 0x100 ? value : -1;
}

// The byte two hexadecimal digits at s stand for, or 0x100 or more when either is no digit.
inline unsigned HexPairValue(const unsigned char *s) {
    return static_cast<unsigned>(HexDigitTable[s[0]] << 4 | HexDigitTable[s[1]]);
}

// "0x" and at least `digits` upper-case hex digits: HexText(0x1F, 4) is "0x001F".
inline std::string HexText(uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

inline bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// text[begin, end) without the spaces and tabs at either end.
inline std::string Trim(const std::string &text, size_t begin, size_t end) {
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

inline std::string Trim(const std::string &text) {
    return Trim(text, 0, text.size());
}

inline char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string AsciiLower(std::string text) {
    for (char &c : text)
        c = AsciiLower(c);
    return text;
}

// Digits of `base` (10 or 16) alone, at least one, with a value of at most `high` (below 2^59).
// Leaves value untouched when it returns false.
inline bool ParseDigits(const std::string &digits, unsigned base, uint64_t high, uint64_t &value) {
    if (digits.empty())
        return false;
    uint64_t accumulated = 0;
    for (char c : digits) {
        const int digit = HexDigitValue(c);
        if (digit < 0 || static_cast<unsigned>(digit) >= base)
            return false;
        accumulated = accumulated * base + static_cast<unsigned>(digit);
        if (accumulated > high)
            return false;
    }
    value = accumulated;
    return true;
}

// A decimal number, or a hexadecimal one after "0x" or "0X", of at most `high`.
inline bool ParseBoundedNumber(const std::string &text, uint64_t high, uint64_t &value) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    return hex ? ParseDigits(text.substr(2), 16, high, value) : ParseDigits(text, 10, high, value);
}

// The upper-case hexadecimal digit of each value from 0 to 15, for writers of hex text.
inline constexpr char UpperHexDigits[] = "0123456789ABCDEF";
