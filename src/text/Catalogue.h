#pragma once
// One entry of device.ini: the values an EEPROM type puts into the device state.

#include "IniFile.h"

#include <cstdint>
#include <string>

struct DeviceEntry {
    int32_t size = 0; // bytes; taken unchecked, 0 or negative included
    bool e2 = false;  // the chip offers address pin E2
    bool e1 = false;
    bool e0 = false;
    int32_t banksize = 0; // its low byte travels in every command frame
};

// A missing section or key, or a value that is not a number, gives that field's default.
DeviceEntry ReadDeviceEntry(const IniFile &ini, const std::string &section);
