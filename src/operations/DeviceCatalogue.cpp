/*
 * Turns catalogue text into entries, finds one by name and derives the chip a job works on. The
 * text is parsed twice: ListSections gives the names and their order, IniFile the values. ChipOf
 * takes its pins as given, so OfferedPins has to drop those the entry lacks first.
 */
#include "DeviceCatalogue.h"

#include "ChipRules.h"
#include "IniFile.h"
#include "Lexical.h"
#include "Sections.h"

namespace chipjobs {

std::vector<CatalogueEntry> ReadCatalogue(const std::string &text) {
    const IniFile ini = IniFile::FromText(text);
    std::vector<CatalogueEntry> entries;
    for (const std::string &name : ListSections(text))
        entries.push_back({name, ReadDeviceEntry(ini, name)});
    return entries;
}

const CatalogueEntry *FindEntry(const std::vector<CatalogueEntry> &entries,
                                const std::string &name) {
    const auto folded = [](const std::string &text) { return AsciiLower(Trim(text)); };
    const std::string wanted = folded(name);
    // The first of several names that fold alike wins. The pointer returned leads into `entries`
    // and is valid only while that vector stays unchanged.
    for (const CatalogueEntry &e : entries)
        if (folded(e.name) == wanted)
            return &e;
    return nullptr;
}

Pins OfferedPins(const DeviceEntry &entry, Pins wanted) {
    return Pins{wanted.e2 && entry.e2, wanted.e1 && entry.e1, wanted.e0 && entry.e0};
}

Chip ChipOf(const DeviceEntry &entry, Pins pins) {
    Chip chip;
    chip.deviceAddress = ComputeEpromadresse(pins.e2, pins.e1, pins.e0);
    chip.bank = entry.banksize;
    chip.size = entry.size;
    return chip;
}

} // namespace chipjobs
