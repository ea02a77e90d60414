#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The section names offered in the device and language lists. A plain bracket scan, not an INI
// parse: every "]" anywhere in the text (inside keys, values or comments too) yields one name,
// made of the bytes since the last "[". Empty and repeated names are kept, in text order.
// The scan stops before the names would hold more than MaxSectionListBytes in all.
constexpr size_t MaxSectionListBytes = 16u << 20;
std::vector<std::string> ListSections(const std::string &text);
