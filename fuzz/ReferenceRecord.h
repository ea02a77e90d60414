#pragma once
// A second, plain reading of the key=value record files (the journal's record, the backup
// sidecar), written apart from the program's reader so a fuzz target can compare the two.

#include <cstdint>
#include <map>
#include <string>

namespace reference {

inline std::string Blankless(const std::string &s) {
    size_t from = 0, to = s.size();
    while (from < to && (s[from] == ' ' || s[from] == '\t'))
        ++from;
    while (to > from && (s[to - 1] == ' ' || s[to - 1] == '\t'))
        --to;
    return s.substr(from, to - from);
}

// At least one digit of `base`, all of them, of a value of at most `high`.
inline bool Digits(const std::string &digits, unsigned base, uint64_t high, uint64_t &value) {
    if (digits.empty())
        return false;
    uint64_t v = 0;
    for (char c : digits) {
        unsigned d = 99;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        if (d >= base)
            return false;
        v = v * base + d;
        if (v > high)
            return false;
    }
    value = v;
    return true;
}

// Decimal, or hexadecimal after 0x or 0X.
inline bool Number(const std::string &text, uint64_t high, uint64_t &value) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return Digits(text.substr(2), 16, high, value);
    return Digits(text, 10, high, value);
}

// Each line's key and value, blanks around them dropped, a CR before the line's end too; the
// last of a key counts, and a line without '=' says nothing.
inline std::map<std::string, std::string> Keys(const std::string &text) {
    std::map<std::string, std::string> keys;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(from, end - from);
        from = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            keys[Blankless(line.substr(0, equals))] = Blankless(line.substr(equals + 1));
    }
    return keys;
}

} // namespace reference
