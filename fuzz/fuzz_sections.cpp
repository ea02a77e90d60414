// The section scan on arbitrary text: one name per "]", each the bytes after the nearest "["
// before it (or from the text's start), found here by searching backwards from every "]".
// Many "]" after one "[" give names of quadratic total size, so -max_len bounds the input.

#include "FuzzCheck.h"
#include "Sections.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text = AsText(data, size);
    const std::vector<std::string> names = ListSections(text);

    size_t k = 0;
    for (size_t close = text.find(']'); close != std::string::npos;
         close = text.find(']', close + 1), ++k) {
        FUZZ_CHECK(k < names.size());
        const size_t open = close == 0 ? std::string::npos : text.rfind('[', close - 1);
        const size_t from = open == std::string::npos ? 0 : open + 1;
        FUZZ_CHECK(names[k] == text.substr(from, close - from));
        FUZZ_CHECK(names[k].find('[') == std::string::npos);
    }
    FUZZ_CHECK(k == names.size());
    return 0;
}
