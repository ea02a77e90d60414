#include "Sections.h"

std::vector<std::string> ListSections(const std::string &text) {
    std::vector<std::string> names;
    size_t total = 0;
    // Before the first "[" the name starts at the text's first byte, so a stray "]" there yields
    // everything in front of it rather than a name borrowed from nowhere.
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '[') {
            start = i + 1;
        } else if (text[i] == ']') {
            // One "[" followed by many "]" makes names of quadratic total size: a damaged file
            // of a few megabytes would ask for hundreds of gigabytes. The list ends there.
            total += i - start;
            if (total > MaxSectionListBytes)
                break;
            names.push_back(text.substr(start, i - start));
        }
    }
    return names;
}
