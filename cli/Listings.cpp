// devices and ports: what the command line can work with on this machine.

#include "Commands.h"

#include "CliError.h"
#include "Files.h"
#include "Session.h"
#include "SettingsStore.h"
#include "TextCodec.h"
#include "uCOMPort.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

int RunDevices(const Arguments &) {
    size_t defaultIndex = 0;
    // The catalogue comes first because both the column width and the starred row are worked out
    // from it; defaultIndex is a position in this same list.
    const std::vector<CatalogueEntry> entries = LoadCatalogue(defaultIndex);
    // Without a type the window stored, a transfer without --device is refused: nothing to mark.
    const bool chosen = settings::Stored() && settings::Restore().Geraet >= 0;
    // Starts at the length of the heading NAME, so a catalogue of shorter names, or none, still
    // lines up under it.
    size_t width = 4;
    for (const CatalogueEntry &e : entries)
        width = std::max(width, DecodeToUtf8(e.name).size());
    std::printf("  %-*s  %6s  %-8s  %4s\n", static_cast<int>(width), "NAME", "SIZE", "PINS",
                "PAGE");
    for (size_t i = 0; i < entries.size(); ++i) {
        const DeviceEntry &d = entries[i].entry;
        // The star needs both conditions: without a stored type some row would still match
        // defaultIndex, although a transfer would not use it.
        std::printf("%c %-*s  %6d  %-8s  %4d\n", chosen && i == defaultIndex ? '*' : ' ',
                    static_cast<int>(width), DecodeToUtf8(entries[i].name).c_str(), d.size,
                    PinList(d.e2, d.e1, d.e0).c_str(), d.banksize);
    }
    std::printf(chosen ? "(* is used without --device: the window's choice)\n"
                       : "(no type is chosen in the window: a transfer needs --device)\n");
    return ExitSuccess;
}

int RunPorts(const Arguments &) {
    for (int n = 1; n <= 6; ++n) {
        const std::string name = "COM" + std::to_string(n);
        // An empty device is tested first, so FindSerialDevice is asked only about a name that has
        // a device path behind it.
        const std::string device = PortDeviceOf(name);
        const char *state = device.empty()                                   ? "no device"
                            : FindSerialDevice(device) != TDeviceFound::None ? "present"
                                                                             : "missing";
        std::printf("%s  %-40s  %s\n", name.c_str(), device.empty() ? "-" : device.c_str(), state);
    }
    std::printf("\nserial devices present:\n");
    std::vector<std::string> devices = SerialDevicesPresent();
    // With an error_code a folder that does not exist ends the loop before its first round instead
    // of throwing; the devices found above are still listed.
    std::error_code error;
    for (fs::directory_iterator it("/dev/serial/by-id", error), end; !error && it != end;
         it.increment(error)) {
        // Shows which device a by-id entry leads to; an empty result leaves the entry without an
        // arrow.
        const std::string target = platform::CanonicalPath(it->path().string());
        devices.push_back(it->path().string() + (target.empty() ? std::string() : " -> " + target));
    }
    if (devices.empty())
        std::printf("  none\n");
    for (const std::string &d : devices)
        std::printf("  %s\n", d.c_str());
    return ExitSuccess;
}
