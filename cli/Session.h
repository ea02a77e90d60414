#pragma once
// What the command line works on: the EEPROM type and pins, chosen as the window would choose
// them, and the adapter's port.

#include "Arguments.h"
#include "ChipJobs.h"
#include "DeviceCatalogue.h"

#include <optional>
#include <string>
#include <vector>

using chipjobs::CatalogueEntry;

// Every entry of device.ini in the window's list order, and the position the window would
// select (its stored index, else the first). Throws CliError (file) without any entry.
std::vector<CatalogueEntry> LoadCatalogue(size_t &defaultIndex);

struct DeviceChoice {
    CatalogueEntry device;
    bool e2 = false, e1 = false, e0 = false;
    chipjobs::Chip chip;
};

// --device matches a section name without regard to case; --pins is a list such as "E2,E0" or
// "none". Without them, the window's stored device and pin boxes count, pins the chip lacks left
// out as the window's device choice does. Throws CliError: usage for an unknown name, a pin the
// chip lacks or a malformed list; file for a catalogue entry no chip can have.
DeviceChoice ChooseDevice(const std::optional<std::string> &name,
                          const std::optional<std::string> &pins);

// "E2 E1 E0" for the pins an entry offers; "none" when it offers none.
std::string PinList(bool e2, bool e1, bool e0);

// The adapter's port for one command.
struct AdapterConnection {
    TComPort port;
    chipjobs::AdapterLine line{port};
    // A job that ended without its answer may leave the adapter sending late bytes. The next
    // command is a new process that cannot know, so this one waits for the line to fall quiet.
    ~AdapterConnection() {
        if (line.Unsettled())
            line.Clean();
    }
};

// The global options that decide how every port of this run is opened: --adapter-restarted, and
// --quiet for the notes OpenPort prints.
void UsePortOptions(const Arguments &args);

// Opens --port (default COM1) as the window's connect does and returns how it names the port:
// "COM1 = /dev/ttyUSB0", saying when COMn is not mapped. Throws CliError (port) when it cannot.
// Then reads the port's journal: after a cut-off read or erase it waits until the adapter has
// finished; after a write cut off in its data it throws CliError (adapter) unless
// --adapter-restarted was given, since the adapter would take any frame as data.
std::string OpenPort(AdapterConnection &adapter, const std::optional<std::string> &portOption);

// The line a transfer starts with on standard error: chip, size, device address, pins, port.
std::string DescribeTarget(const DeviceChoice &device, const std::string &port);

// The device a port name stands for, as the window resolves it; empty when none.
std::string PortDeviceOf(const std::string &comName);
