#pragma once
// Read-only lookups in device.ini and language.ini. The text is parsed once, when the reader is
// made; every lookup afterwards is a hash look-up.
//
// The finer rules follow the Windows private-profile reader, so a file behaves the same on every
// platform:
// - Lines end in LF, CRLF or CR. A UTF-8 byte-order mark at the very start is skipped, so a file
//   saved by an editor that adds one keeps its first section.
// - Blanks (spaces, tabs) at the start and end of every line are dropped.
// - A line whose first non-blank character is ";" is a comment.
// - A line starting with "[" is a section header; the name runs to the last "]" on the line and
//   blanks inside the brackets around it are dropped. A "[" line without "]" is ignored. Lines
//   before the first header belong to no section.
// - Other lines are key=value, split at the first "="; blanks around key and value are dropped;
//   a line without "=" or with an empty key is ignored.
// - A value wrapped in one matching pair of double (or single) quotes loses that pair.
// - A value delivers at most 2047 bytes (the platform's 2048-byte buffer); the rest is cut.
// - Section and key names match without regard to ASCII case, and blanks around the names asked
//   for are dropped too. This makes the bracket scan's names (which keep their blanks) find their
//   section: " X " from the list finds the header "[ X ]".
// - When a section name occurs twice, the first section is the one read; the later one is
//   ignored as a whole, not merged. Within a section the first of two equal keys wins.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class IniFile {
public:
    static constexpr size_t MaxValueLength = 2047;

    // An empty reader: every lookup gives its default.
    IniFile() = default;
    static IniFile FromText(const std::string &text);
    // A missing file, a directory or a file that cannot be opened or read gives an empty reader;
    // lookups report nothing and give their defaults.
    static IniFile FromFile(const std::string &path);

    // The value's bytes, or defaultValue when the section or key is missing. An empty value is a
    // value (it does not give the default).
    std::string ReadString(const std::string &section, const std::string &key,
                           const std::string &defaultValue) const;
    // Decimal with an optional sign; hexadecimal behind "$", or behind "0x"/"0X" when the value is
    // longer than two characters. Anything else (empty, trailing characters, out of range) gives
    // defaultValue. Hexadecimal takes up to 32 bits and wraps into the negative range:
    // $FFFFFFFF is -1, as the platform's conversion does.
    int32_t ReadInteger(const std::string &section, const std::string &key,
                        int32_t defaultValue) const;
    // ReadInteger with 1 or 0 as default; true when the integer is not 0. A word such as "true"
    // is not a number and gives the default.
    bool ReadBool(const std::string &section, const std::string &key, bool defaultValue) const;

    // Names of the sections that lookups can reach, in file order, as written in the headers
    // (trimmed). Duplicates are not repeated.
    const std::vector<std::string> &SectionNames() const { return sectionNames_; }

private:
    using Keys = std::unordered_map<std::string, std::string>; // folded key -> value

    const std::string *Find(const std::string &section, const std::string &key) const;

    std::unordered_map<std::string, Keys> sections_; // folded section name -> keys
    std::vector<std::string> sectionNames_;
};

// The integer rules of ReadInteger on a single text; false when the text is not such a number.
bool ParseIniInteger(const std::string &text, int32_t &value);
