#pragma once

#include <string>
#include <vector>

// The section names offered in the device and language lists. A plain bracket scan, not an INI
// parse: every "]" anywhere in the text (inside keys, values or comments too) yields one name,
// made of the bytes since the last "[". Empty and repeated names are kept, in text order.
std::vector<std::string> ListSections(const std::string &text);
