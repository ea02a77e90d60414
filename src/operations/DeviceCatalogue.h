#pragma once
// The EEPROM types of device.ini as both front ends offer them, and the rule that a chip's
// address pins count only where the chip has them.

#include "Catalogue.h"
#include "ChipJobs.h"

#include <string>
#include <vector>

namespace chipjobs {

struct CatalogueEntry {
    std::string name; // as device.ini spells it
    DeviceEntry entry;
};

// Every section of the catalogue's text, in list order, with its values.
std::vector<CatalogueEntry> ReadCatalogue(const std::string &text);
// The first entry the name selects as device.ini's lookups match names (ASCII case and the blanks
// around it do not count); null when none does.
const CatalogueEntry *FindEntry(const std::vector<CatalogueEntry> &entries,
                                const std::string &name);

struct Pins {
    bool e2 = false, e1 = false, e0 = false;
};
// The pins that stay strapped on this chip: one it does not offer is dropped.
Pins OfferedPins(const DeviceEntry &entry, Pins wanted);

// What the operations need of a chip with these pins.
Chip ChipOf(const DeviceEntry &entry, Pins pins);

} // namespace chipjobs
