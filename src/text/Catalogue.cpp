/*
 * Reads one ini section into a DeviceEntry; an absent section yields zeros and false values, with
 * no error to show it.
 */
#include "Catalogue.h"

DeviceEntry ReadDeviceEntry(const IniFile &ini, const std::string &section) {
    DeviceEntry entry;
    entry.size = ini.ReadInteger(section, "size", 0);
    entry.e2 = ini.ReadBool(section, "E2", false);
    entry.e1 = ini.ReadBool(section, "E1", false);
    entry.e0 = ini.ReadBool(section, "E0", false);
    entry.banksize = ini.ReadInteger(section, "banksize", 0);
    return entry;
}
