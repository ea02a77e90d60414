/*
 * Parses ini text once into sections of key and value strings, then answers typed lookups from
 * them. Names are trimmed and lower-cased both when stored and when looked up, so case and outer
 * blanks do not matter. Where a section is repeated, the first one counts. Numbers are converted
 * only on reading, and whatever cannot be found or converted gives the caller's default.
 */
#include "IniFile.h"

#include "Lexical.h"

#include "TextFile.h"

namespace {

// ASCII only: bytes of other characters are compared as they are.
std::string Fold(const std::string &name) {
    return AsciiLower(name);
}

std::string Unquote(std::string value) {
    // Strips one matching pair only. The size test keeps a lone quote, which is its own front and
    // back, as it stands.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

bool ParseHex(const std::string &digits, int32_t &value) {
    uint64_t accumulated = 0;
    if (!ParseDigits(digits, 16, 0xFFFFFFFFu, accumulated))
        return false;
    const auto bits = static_cast<uint32_t>(accumulated);
    // Hex is taken as a 32-bit pattern: FFFFFFFF gives 4294967295 - 4294967296 = -1. The 64-bit
    // subtraction avoids converting a value out of int32_t's range.
    value = bits <= 0x7FFFFFFFu ? static_cast<int32_t>(bits)
                                : static_cast<int32_t>(static_cast<int64_t>(bits) - 0x100000000);
    return true;
}

bool ParseDecimal(const std::string &text, int32_t &value) {
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        i = 1;
    if (i == text.size())
        return false;
    uint64_t magnitude = 0;
    // The negative range reaches one further, so -2147483648 is accepted and 2147483648 is not.
    if (!ParseDigits(text.substr(i), 10, negative ? 2147483648u : 2147483647u, magnitude))
        return false;
    const auto signedMagnitude = static_cast<int64_t>(magnitude);
    value = static_cast<int32_t>(negative ? -signedMagnitude : signedMagnitude);
    return true;
}

} // namespace

bool ParseIniInteger(const std::string &text, int32_t &value) {
    // Either hex prefix works: 0x1F and $1F both give 31. The parsers write value only on success.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return ParseHex(text.substr(2), value);
    if (!text.empty() && text[0] == '$')
        return ParseHex(text.substr(1), value);
    return ParseDecimal(text, value);
}

IniFile IniFile::FromText(const std::string &text) {
    IniFile ini;
    Keys *current = nullptr; // null before the first header and inside a repeated section
    size_t pos = 0;
    // Skips the UTF-8 byte order mark, which would otherwise hide the '[' of a header on the first
    // line.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        pos = 3;
    while (pos < text.size()) {
        size_t lineEnd = text.find_first_of("\r\n", pos);
        if (lineEnd == std::string::npos)
            lineEnd = text.size();
        const std::string line = Trim(text, pos, lineEnd);
        pos = lineEnd;
        if (pos < text.size() && text[pos] == '\r')
            ++pos;
        if (pos < text.size() && text[pos] == '\n') // LF alone, or the LF of CRLF
            ++pos;

        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            // The last bracket closes the name, so "[a]b]" names the section "a]b" and text after
            // it is ignored.
            const size_t close = line.rfind(']');
            if (close == std::string::npos)
                continue;
            const std::string name = Trim(line, 1, close);
            auto inserted = ini.sections_.emplace(Fold(name), Keys());
            // A repeated header inserts nothing, and the null pointer makes the keys below it be
            // dropped. sectionNames_ gets each name once, in its original spelling.
            current = inserted.second ? &inserted.first->second : nullptr;
            if (inserted.second)
                ini.sectionNames_.push_back(name);
            continue;
        }
        const size_t equals = line.find('=');
        if (current == nullptr || equals == std::string::npos)
            continue;
        std::string key = Trim(line, 0, equals);
        if (key.empty())
            continue;
        // The first '=' splits the line, so "a=b=c" gives the value "b=c". Trimming comes before
        // unquoting, so blanks inside quotes survive.
        std::string value = Unquote(Trim(line, equals + 1, line.size()));
        if (value.size() > MaxValueLength)
            value.resize(MaxValueLength);
        current->emplace(Fold(std::move(key)), std::move(value));
    }
    return ini;
}

IniFile IniFile::FromFile(const std::string &path) {
    try {
        // A file that cannot be opened or read acts like an empty one, so each lookup gives its
        // default; other exceptions pass through.
        return FromText(LoadTextFile(path));
    } catch (const FileOpenError &) {
    } catch (const FileReadError &) {
    }
    return IniFile();
}

const std::string *IniFile::Find(const std::string &section, const std::string &key) const {
    const auto s = sections_.find(Fold(Trim(section)));
    if (s == sections_.end())
        return nullptr;
    const auto k = s->second.find(Fold(Trim(key)));
    // Points into this object's own map, so the result must not outlive it.
    return k == s->second.end() ? nullptr : &k->second;
}

std::string IniFile::ReadString(const std::string &section, const std::string &key,
                                const std::string &defaultValue) const {
    const std::string *value = Find(section, key);
    // A key present with an empty value returns the empty string, not the default.
    return value ? *value : defaultValue;
}

int32_t IniFile::ReadInteger(const std::string &section, const std::string &key,
                             int32_t defaultValue) const {
    const std::string *text = Find(section, key);
    int32_t value = 0;
    return text && ParseIniInteger(*text, value) ? value : defaultValue;
}

bool IniFile::ReadBool(const std::string &section, const std::string &key,
                       bool defaultValue) const {
    // Any non-zero number is true, so 2 and -1 count as well.
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}
