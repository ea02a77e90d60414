#pragma once
// The INI rules of IniFile.h written out plainly, as the fuzz target's reference: split into lines,
// then look at each line once. Slow and obvious on purpose.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace inimodel {

inline bool Blank(char c) {
    return c == ' ' || c == '\t';
}

inline std::string Trim(const std::string &s) {
    size_t b = 0, e = s.size();
    while (b < e && Blank(s[b]))
        ++b;
    while (e > b && Blank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

inline std::string Lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    return s;
}

struct Section {
    std::string name;                                      // as written, trimmed
    std::vector<std::pair<std::string, std::string>> keys; // first of equal (folded) keys only
    std::map<std::string, size_t> index;                   // folded key -> place in keys
};

struct Ini {
    std::vector<Section> sections;       // first of equal (folded) names only
    std::map<std::string, size_t> index; // folded name -> place in sections

    const Section *FindSection(const std::string &name) const {
        const auto s = index.find(Lower(Trim(name)));
        return s == index.end() ? nullptr : &sections[s->second];
    }
    const std::string *Find(const std::string &section, const std::string &key) const {
        const Section *s = FindSection(section);
        if (!s)
            return nullptr;
        const auto k = s->index.find(Lower(Trim(key)));
        return k == s->index.end() ? nullptr : &s->keys[k->second].second;
    }
};

inline Ini Parse(std::string text) {
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        text.erase(0, 3);
    std::vector<std::string> lines(1);
    for (char c : text) {
        if (c == '\r' || c == '\n')
            lines.emplace_back();
        else
            lines.back() += c;
    }
    Ini ini;
    size_t current = SIZE_MAX; // none before the first header and inside a repeated section
    for (const std::string &raw : lines) {
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            const size_t close = line.rfind(']');
            if (close == std::string::npos)
                continue;
            const std::string name = Trim(line.substr(1, close - 1));
            if (ini.FindSection(name)) {
                current = SIZE_MAX;
            } else {
                current = ini.sections.size();
                ini.index[Lower(name)] = current;
                ini.sections.push_back({name, {}, {}});
            }
            continue;
        }
        const size_t equals = line.find('=');
        if (current == SIZE_MAX || equals == std::string::npos)
            continue;
        const std::string key = Trim(line.substr(0, equals));
        if (key.empty())
            continue;
        std::string value = Trim(line.substr(equals + 1));
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        if (value.size() > 2047)
            value.resize(2047);
        Section &section = ini.sections[current];
        if (section.index.emplace(Lower(key), section.keys.size()).second)
            section.keys.emplace_back(key, value);
    }
    return ini;
}

// Decimal with an optional sign inside 32 bits; or "$"/"0x"/"0X" (the latter only with more
// than two characters in all) and hexadecimal digits worth at most 32 bits, wrapped.
inline bool Integer(const std::string &text, int64_t &value) {
    std::string digits;
    int base = 10;
    bool negative = false;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        digits = text.substr(2), base = 16;
    } else if (!text.empty() && text[0] == '$') {
        digits = text.substr(1), base = 16;
    } else {
        negative = !text.empty() && text[0] == '-';
        digits = text.substr(!text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0);
    }
    if (digits.empty())
        return false;
    // Leading zeros change nothing; what is left must fit the width.
    const size_t firstNonZero = digits.find_first_not_of('0');
    const std::string significant =
        firstNonZero == std::string::npos ? "0" : digits.substr(firstNonZero);
    const std::string allowed = base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
    if (digits.find_first_not_of(allowed) != std::string::npos)
        return false;
    if (significant.size() > (base == 16 ? 8u : 10u))
        return false;
    const int64_t magnitude = std::stoll(significant, nullptr, base);
    if (base == 16) {
        value = magnitude >= 0x80000000LL ? magnitude - 0x100000000LL : magnitude;
        return true;
    }
    value = negative ? -magnitude : magnitude;
    return value >= INT32_MIN && value <= INT32_MAX;
}

} // namespace inimodel
