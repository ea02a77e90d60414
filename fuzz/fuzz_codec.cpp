// The text codec on arbitrary bytes: validation against the table of well-formed UTF-8 byte
// sequences, decoding always gives valid UTF-8 and a Windows-1252 text comes back from encoding
// byte for byte, and encoding either succeeds with one byte per character or names the first
// character it cannot take.

#include "FuzzCheck.h"
#include "TextCodec.h"

#include <vector>

namespace {

// Length of the well-formed UTF-8 sequence at pos, or 0: the ranges of the Unicode table of
// well-formed byte sequences, row by row.
size_t SequenceLength(const std::string &s, size_t pos) {
    struct Row {
        uint8_t lo[4], hi[4];
        size_t length;
    };
    static const Row rows[] = {
        {{0x00}, {0x7F}, 1},
        {{0xC2, 0x80}, {0xDF, 0xBF}, 2},
        {{0xE0, 0xA0, 0x80}, {0xE0, 0xBF, 0xBF}, 3},
        {{0xE1, 0x80, 0x80}, {0xEC, 0xBF, 0xBF}, 3},
        {{0xED, 0x80, 0x80}, {0xED, 0x9F, 0xBF}, 3},
        {{0xEE, 0x80, 0x80}, {0xEF, 0xBF, 0xBF}, 3},
        {{0xF0, 0x90, 0x80, 0x80}, {0xF0, 0xBF, 0xBF, 0xBF}, 4},
        {{0xF1, 0x80, 0x80, 0x80}, {0xF3, 0xBF, 0xBF, 0xBF}, 4},
        {{0xF4, 0x80, 0x80, 0x80}, {0xF4, 0x8F, 0xBF, 0xBF}, 4},
    };
    for (const Row &row : rows) {
        if (s.size() - pos < row.length)
            continue;
        bool fits = true;
        for (size_t k = 0; k < row.length; ++k) {
            const auto b = static_cast<uint8_t>(s[pos + k]);
            fits = fits && b >= row.lo[k] && b <= row.hi[k];
        }
        if (fits)
            return row.length;
    }
    return 0;
}

// Byte offsets where each character starts, up to the first malformed sequence; wellFormed tells
// whether there is none, and the offset past the last character found is the vector's last entry.
std::vector<size_t> CharacterStarts(const std::string &s, bool &wellFormed) {
    std::vector<size_t> starts;
    size_t pos = 0;
    while (pos < s.size()) {
        const size_t length = SequenceLength(s, pos);
        if (length == 0)
            break;
        starts.push_back(pos);
        pos += length;
    }
    wellFormed = pos == s.size();
    starts.push_back(pos);
    return starts;
}

void CheckEncode(const std::string &text) {
    bool wellFormed = false;
    const std::vector<size_t> starts = CharacterStarts(text, wellFormed);
    const size_t characters = starts.size() - 1;
    std::string out = "stale";
    size_t bad = SIZE_MAX;
    const bool encoded = EncodeCp1252(text, out, &bad);
    std::string quietOut;
    FUZZ_CHECK(EncodeCp1252(text, quietOut) == encoded);
    if (encoded) {
        FUZZ_CHECK(wellFormed && quietOut == out);
        FUZZ_CHECK(out.size() == characters);
        for (size_t k = 0; k < characters; ++k) {
            const auto lead = static_cast<uint8_t>(text[starts[k]]);
            if (lead < 0x80)
                FUZZ_CHECK(out[k] == text[starts[k]]);
            else
                FUZZ_CHECK(static_cast<uint8_t>(out[k]) >= 0x80);
        }
        // The bytes name the same characters again, unless they happen to be UTF-8 themselves.
        if (!IsValidUtf8(out))
            FUZZ_CHECK(DecodeToUtf8(out) == text);
        return;
    }
    FUZZ_CHECK(out.empty());
    FUZZ_CHECK(bad <= characters);
    if (bad == characters)
        FUZZ_CHECK(!wellFormed); // the malformed sequence after the last good character
    // Everything before the named character encodes; from it on, the very first one fails.
    const size_t cut = starts[bad];
    std::string head;
    FUZZ_CHECK(EncodeCp1252(text.substr(0, cut), head));
    size_t tailBad = SIZE_MAX;
    std::string tail;
    FUZZ_CHECK(!EncodeCp1252(text.substr(cut), tail, &tailBad) && tailBad == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string bytes = AsText(data, size);
    bool wellFormed = false;
    const size_t characters = CharacterStarts(bytes, wellFormed).size() - 1;
    FUZZ_CHECK(IsValidUtf8(bytes) == wellFormed);

    const std::string decoded = DecodeToUtf8(bytes);
    bool decodedWellFormed = false;
    const size_t decodedCharacters = CharacterStarts(decoded, decodedWellFormed).size() - 1;
    FUZZ_CHECK(decodedWellFormed);
    if (wellFormed) {
        FUZZ_CHECK(decoded == bytes);
        FUZZ_CHECK(decodedCharacters == characters);
    } else {
        // One character per byte, and encoding gives the very bytes back.
        FUZZ_CHECK(decodedCharacters == size);
        std::string again;
        FUZZ_CHECK(EncodeCp1252(decoded, again) && again == bytes);
    }

    CheckEncode(bytes);
    CheckEncode(decoded);
    return 0;
}
