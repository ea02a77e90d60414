#pragma once
// The loose hex file reader written out the slow, literal way: at every position of the text, is
// there a token ("h" + two hexadecimal digits) or a start-address field ("Hex=" + four)? The
// reader under test skips ahead and decodes through tables; this walk does neither, so the two
// agreeing on arbitrary text means the shortcuts change nothing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct DumpWalk {
    std::vector<uint8_t> tokens;
    // Every Hex= field met, in order: its address when inside the device, -1 when beyond it.
    std::vector<int64_t> fields;
    bool unreadable = false;    // stopped at a Hex= field without four hexadecimal digits
    std::string unreadableText; // "$" and the up to four characters tried
    bool limitReached = false;  // stopped on reaching the token limit
};

inline int WalkHexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// tokenLimit 0 means no limit.
inline DumpWalk WalkDump(const std::string &text, int64_t deviceSize, size_t tokenLimit) {
    DumpWalk walk;
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        if (text[i] == 'h' && i + 2 < n && WalkHexDigit(text[i + 1]) >= 0 &&
            WalkHexDigit(text[i + 2]) >= 0) {
            walk.tokens.push_back(
                static_cast<uint8_t>(WalkHexDigit(text[i + 1]) * 16 + WalkHexDigit(text[i + 2])));
            if (tokenLimit != 0 && walk.tokens.size() == tokenLimit) {
                walk.limitReached = true;
                return walk;
            }
        } else if (text.compare(i, 4, "Hex=") == 0) {
            const std::string field = text.substr(i + 4, 4);
            int64_t address = 0;
            bool digits = field.size() == 4;
            for (char c : field) {
                digits = digits && WalkHexDigit(c) >= 0;
                address = address * 16 + (digits ? WalkHexDigit(c) : 0);
            }
            if (!digits) {
                walk.unreadable = true;
                walk.unreadableText = "$" + field;
                return walk;
            }
            walk.fields.push_back(address < deviceSize ? address : -1);
        }
    }
    return walk;
}
