/*
 * Settles what a command works on: the EEPROM type with its address pins, taken from the
 * catalogue, the command line and the stored settings, and the serial port. ChooseDevice builds on
 * LoadCatalogue and returns a DeviceChoice, which DescribeTarget puts into words together with the
 * text OpenPort returns. OpenPort resolves the port's name, opens the device and checks its
 * journal before the caller gets the line. UsePortOptions has to run before OpenPort, since the
 * journal check reads the flags it stores. Wrong options end in UsageError, trouble with files,
 * ports or the adapter in CliError.
 */
#include "Session.h"

#include "AppPaths.h"
#include "CliError.h"
#include "Console.h"
#include "Lexical.h"
#include "SettingsStore.h"
#include "TextCodec.h"
#include "TextFile.h"

#include <QFile>
#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

// Names on the command line match as device.ini's names do: without regard to ASCII case or
// the blanks around them.
std::string Folded(const std::string &name) {
    return AsciiLower(Trim(name));
}

std::string CataloguePath() {
    return EncodedConfigFilePath(QStringLiteral("device.ini"));
}

std::string CatalogueText() {
    try {
        return LoadTextFile(CataloguePath());
    } catch (const std::exception &e) {
        throw CliError(ExitFileOrPort, e.what());
    }
}

// A "COM1" .. "COM6" in any case, as the window's list names it; empty for anything else.
std::string ComName(const std::string &text) {
    // The length is tested first, so that text[3] exists. "com3" gives "COM3"; "COM7", "COM10" and
    // a device path give an empty string, and OpenPort then takes the text as the device itself.
    if (text.size() != 4 || Folded(text.substr(0, 3)) != "com" || text[3] < '1' || text[3] > '6')
        return {};
    return "COM" + text.substr(3);
}

} // namespace

std::vector<CatalogueEntry> LoadCatalogue(size_t &defaultIndex) {
    const std::vector<CatalogueEntry> entries = chipjobs::ReadCatalogue(CatalogueText());
    if (entries.empty())
        throw CliError(ExitFileOrPort, "no EEPROM type: the catalogue " + CataloguePath() +
                                           " is missing or lists no section");
    // The stored number is an index into the catalogue, which may have changed since. With 5
    // entries, 5 or -1 gives 0, so defaultIndex can be used on the returned list without a further
    // test; the list itself is not empty.
    const int32_t stored = settings::Restore().Geraet;
    defaultIndex = stored >= 0 && static_cast<size_t>(stored) < entries.size()
                       ? static_cast<size_t>(stored)
                       : 0;
    return entries;
}

// Used for the strapped pins as well as for the offered ones, in the fixed order E2, E1, E0: true,
// false, true gives "E2 E0".
std::string PinList(bool e2, bool e1, bool e0) {
    std::string list;
    for (auto [has, pin] : {std::pair{e2, "E2"}, std::pair{e1, "E1"}, std::pair{e0, "E0"}})
        if (has)
            list += (list.empty() ? "" : " ") + std::string(pin);
    return list.empty() ? "none" : list;
}

namespace {

// The pins of a --pins list such as "E2,E0"; a pin the chip does not offer is refused.
void TakePins(const std::string &list, const DeviceEntry &e, const std::string &device,
              DeviceChoice &choice) {
    // Only the whole list may be "none"; in "E2,none" the second word matches no pin and is
    // refused.
    if (Folded(list) == "none")
        return;
    // Each row ties a pin's name to the flag that says the chip offers it and to the flag in
    // choice that a match sets, so the loop writes its result straight into choice.
    const struct {
        const char *name;
        bool offered;
        bool *strapped;
    } pins[] = {{"E2", e.e2, &choice.e2}, {"E1", e.e1, &choice.e1}, {"E0", e.e0, &choice.e0}};
    size_t from = 0;
    for (;;) {
        const size_t comma = list.find(',', from);
        // For the last word comma is npos, and the oversized length makes substr take the rest of
        // the list. A trailing comma, as in "E2,", leaves an empty word, which is refused; a pin
        // named twice merely sets its flag again.
        const std::string word = Folded(list.substr(from, comma - from));
        const auto pin = std::find_if(std::begin(pins), std::end(pins),
                                      [&](const auto &p) { return Folded(p.name) == word; });
        if (pin == std::end(pins))
            throw UsageError("--pins takes E2, E1 and E0 separated by commas, or none; not \"" +
                             list + "\"");
        if (!pin->offered)
            throw UsageError(device + " has no address pin " + pin->name + " (it offers " +
                             PinList(e.e2, e.e1, e.e0) + ")");
        *pin->strapped = true;
        if (comma == std::string::npos)
            return;
        from = comma + 1;
    }
}

} // namespace

DeviceChoice ChooseDevice(const std::optional<std::string> &name,
                          const std::optional<std::string> &pins) {
    // A name given with --device decides alone, and the index from the stored settings counts only
    // without one.
    size_t index = 0;
    const std::vector<CatalogueEntry> entries = LoadCatalogue(index);
    if (name) {
        const CatalogueEntry *found = chipjobs::FindEntry(entries, *name);
        if (!found) {
            std::string known;
            for (const CatalogueEntry &e : entries)
                known += " " + DecodeToUtf8(e.name);
            throw UsageError("no EEPROM type \"" + *name + "\" in device.ini; it lists" + known);
        }
        // found points into entries, so its distance from the start is the index. This holds only
        // while the vector is neither changed nor replaced.
        index = static_cast<size_t>(found - entries.data());
    } else if (!settings::Stored() || settings::Restore().Geraet < 0) {
        // Guessing a type would read or write the wrong number of bytes, or the wrong pages.
        throw UsageError("no EEPROM type chosen: name it with --device (velmora-cli devices "
                         "lists them), or pick one in the window once");
    }
    DeviceChoice choice;
    // A copy, as entries ends with this function. The reference e below points into choice and not
    // into the vector.
    choice.device = entries[index];
    const DeviceEntry &e = choice.device.entry;
    const std::string shown = DecodeToUtf8(choice.device.name);
    // Checked before pins and chip are worked out, so that a bad size in the catalogue stops the
    // command before a port is opened for it.
    if (e.size <= 0 || e.size > chipjobs::FrameReach)
        throw CliError(ExitFileOrPort, "device.ini gives " + shown + " a size of " +
                                           std::to_string(e.size) +
                                           " bytes; the adapter addresses 1 to 65536");
    // A --pins list replaces the stored pins altogether; the two are not merged. The stored ones
    // pass through OfferedPins with the chosen entry, because --device may name another type than
    // the one they were stored with.
    if (pins) {
        TakePins(*pins, e, shown, choice);
    } else {
        const TStoredSettings stored = settings::Restore();
        const chipjobs::Pins kept = chipjobs::OfferedPins(e, {stored.E2, stored.E1, stored.E0});
        choice.e2 = kept.e2;
        choice.e1 = kept.e1;
        choice.e0 = kept.e0;
    }
    // Has to follow the choice of pins, since the chip description is made from the entry and the
    // final pin flags.
    choice.chip = chipjobs::ChipOf(e, {choice.e2, choice.e1, choice.e0});
    return choice;
}

std::string PortDeviceOf(const std::string &comName) {
    return settings::PortDevice(QString::fromStdString(comName)).toStdString();
}

std::string DescribeTarget(const DeviceChoice &device, const std::string &port) {
    const DeviceEntry &e = device.device.entry;
    char address[8];
    // The mask keeps the number to two hex digits, as in 0xA0, so the text and its terminator fit
    // the 8 bytes.
    std::snprintf(address, sizeof address, "0x%02X", device.chip.deviceAddress & 0xFF);
    return DecodeToUtf8(device.device.name) + ", " + std::to_string(e.size) +
           " bytes, device address " + address +
           " (pins strapped: " + PinList(device.e2, device.e1, device.e0) + "; the chip offers " +
           PinList(e.e2, e.e1, e.e0) + "), on " + port;
}

namespace {

std::string MapHint(const std::string &name) {
    return "map it with " + name + "=DEVICE under [Ports] in " + settings::Location().toStdString();
}

// The serial devices the default mapping counts, COM1's first.
std::vector<std::string> DefaultDevices() {
    // The count ends at the first number without a device, so the list has no gaps and holds at
    // most six names. OpenPort needs it only to explain why a COM name leads nowhere.
    std::vector<std::string> present;
    for (int n = 1; n <= 6; ++n) {
        const std::string device = DefaultPortDevice("COM" + std::to_string(n));
        if (device.empty())
            break;
        present.push_back(device);
    }
    return present;
}

} // namespace

namespace {

// The flags of the command line that the journal check needs. They are kept for the whole process,
// as OpenPort is not handed the Arguments; until UsePortOptions has run, both are false.
struct PortOptions {
    bool adapterRestarted = false;
    bool quiet = false;
};

PortOptions &Options() {
    static PortOptions options;
    return options;
}

// Both ends are inclusive, hence the minus 1: 8192 bytes from 0 give 0x0000-0x1FFF. count must be
// at least 1, as an empty range would get an end before its start.
std::string Span(int64_t start, uint64_t count) {
    return HexText(static_cast<uint64_t>(start), 4) + "-" +
           HexText(static_cast<uint64_t>(start) + count - 1, 4);
}

// "a read of 8192 bytes at 0x0000-0x1FFF by process 4711 (2025-03-01 14:02:03 +0100)"
std::string CutOffExchange(const chipjobs::JournalRecord &r) {
    return (r.command == chipjobs::Command::Erase ? "an " : "a ") +
           std::string(chipjobs::CommandName(r.command)) + " of " + std::to_string(r.count) +
           " bytes at " + Span(r.start, r.count) + " by process " + std::to_string(r.pid) +
           (r.time.empty() ? "" : " (" + r.time + ")");
}

// An unreadable record has no numbers to quote, so that message asks only for the restart.
// Otherwise the range to write again starts after the confirmed bytes, not after the sent ones, as
// sent bytes without confirmation are in doubt. For 256 bytes at 0x0100 with 64 confirmed,
// 0x0100-0x013F is reported as confirmed and 0x0140-0x01FF as possibly partial.
std::string CutOffWriteMessage(const chipjobs::JournalRecord &r, const std::string &device,
                               const std::string &journalFile) {
    const std::string restart = "Switch the adapter off and on, then run the command again with "
                                "--adapter-restarted";
    if (r.unreadable)
        return "the journal of " + device + " (" + journalFile +
               ") holds no record that can be read, so the last exchange on the port may have "
               "been a write cut off in its data, and the adapter would take any command as "
               "data; nothing was sent. " +
               restart + ".";
    std::string text = "the last exchange on " + device + " was " + CutOffExchange(r) +
                       ", cut off in its data: the adapter had confirmed " +
                       std::to_string(r.confirmed) + " bytes";
    // With nothing confirmed there is no range to show, and Span needs at least one byte.
    if (r.confirmed > 0)
        text += " (" + Span(r.start, r.confirmed) + ")";
    text += " and " + std::to_string(r.sent) +
            " had been sent. The adapter may still be waiting for the rest and would take any "
            "command as data, so nothing was sent. " +
            Span(r.start + static_cast<int64_t>(r.confirmed), r.count - r.confirmed) +
            " may now hold partial data. " + restart + ", and write that range again.";
    return text;
}

// The port's journal, right after the exclusive open and before any frame.
void CheckPortJournal(chipjobs::AdapterLine &line, const std::string &device) {
    const PortOptions &options = Options();
    // A write or an erase is refused later, before its frame; a read may go on.
    if (!line.Journal().Problem().empty())
        std::fprintf(stderr,
                     "velmora-cli: warning: the journal of the exchange on %s cannot be kept in "
                     "%s (%s); were this command cut off, the next one could not know\n",
                     device.c_str(), line.Journal().Folder().c_str(),
                     line.Journal().Problem().c_str());
    // The clock starts before CheckJournal because that call may wait for the adapter to finish;
    // the notice for a settled exchange reports the time.
    const auto began = std::chrono::steady_clock::now();
    const chipjobs::JournalCheck check = line.CheckJournal(options.adapterRestarted);
    const chipjobs::JournalRecord &r = check.record;
    // None, Settled and Restarted let OpenPort go on and return the port. CutOffWrite and LineBusy
    // throw, so the caller does not get to send a command.
    switch (check.finding) {
    case chipjobs::JournalFinding::None:
        return;
    case chipjobs::JournalFinding::Settled:
        // --quiet drops only the notices about an exchange that is dealt with. The warning about a
        // journal that cannot be kept and the two refusals do not depend on it.
        if (!options.quiet) {
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            std::fprintf(stderr,
                         "velmora-cli: the last exchange on %s, %s, was cut off after %llu "
                         "bytes; waited %.1f s until the adapter had finished\n",
                         device.c_str(), CutOffExchange(r).c_str(),
                         static_cast<unsigned long long>(r.confirmed), seconds);
        }
        return;
    case chipjobs::JournalFinding::Restarted:
        if (!options.quiet)
            std::fprintf(stderr,
                         "velmora-cli: the write cut off on %s is forgotten, as the adapter has "
                         "been switched off and on (--adapter-restarted)\n",
                         device.c_str());
        return;
    case chipjobs::JournalFinding::CutOffWrite:
        throw CliError(ExitAdapter, CutOffWriteMessage(r, device, line.Journal().File()));
    case chipjobs::JournalFinding::LineBusy:
        throw CliError(ExitAdapter, "the adapter on " + device +
                                        " kept sending for longer than the rest of the cut-off "
                                        "exchange could take (" +
                                        CutOffExchange(r) +
                                        "), so nothing was sent: wait until it has finished, or "
                                        "switch it off and on, then try again");
    }
}

} // namespace

void UsePortOptions(const Arguments &args) {
    Options().adapterRestarted = args.adapterRestarted;
    Options().quiet = args.quiet;
}

std::string OpenPort(AdapterConnection &adapter, const std::optional<std::string> &portOption) {
    const std::string text = portOption.value_or("COM1");
    const std::string name = ComName(text);
    std::string device, shown;
    if (!name.empty()) {
        device = PortDeviceOf(name);
        // PortDeviceOf can return a device for a name without a mapping, by its number. Asking for
        // the mapping separately lets the shown text say which of the two it was, with a hint on
        // how to map the name.
        const bool mapped = !settings::MappedPortDevice(QString::fromStdString(name)).isEmpty();
        // Neither a mapping nor the numbering gave a device. For COM3 with two devices present the
        // message says that only 2 are there and lists them, so the user can see which one to map.
        if (device.empty()) {
            const std::vector<std::string> present = DefaultDevices();
            std::string found = "no serial device is present";
            if (!present.empty()) {
                found = "only " + std::to_string(present.size()) + " serial device" +
                        (present.size() == 1 ? " is" : "s are") + " present (";
                for (size_t i = 0; i < present.size(); ++i)
                    found += (i ? ", " : "") + present[i];
                found += ")";
            }
            throw CliError(ExitFileOrPort, name +
                                               " is not mapped and stands for the serial "
                                               "device number " +
                                               name.substr(3) + ", but " + found + "; " +
                                               MapHint(name));
        }
        // Where the name is the port itself (Windows), there is no mapping to speak of.
        if (device == name)
            shown = name;
        else
            shown = name + " = " + device +
                    (mapped ? ""
                            : " (not mapped: the serial device number " + name.substr(3) +
                                  " present; " + MapHint(name) + ")");
    } else {
        device = text;
        shown = device;
    }
    // The folder is set before the port is opened, because the journal is checked straight after a
    // successful Open.
    adapter.line.KeepJournalIn(QFile::encodeName(JournalDirectory()).toStdString());
    if (adapter.line.Open(device)) {
        CheckPortJournal(adapter.line, device);
        return shown;
    }
    // Open reports only that it failed, so the cause is worked out afterwards from what the device
    // name stands for. A port held by another program is the assumption that stays when the lookup
    // finds nothing wrong with the name.
    const std::string held = "another program holds it (Velmora opens a port exclusively)";
    std::string reason = held;
    switch (FindSerialDevice(device)) {
    case TDeviceFound::None:
        reason = "no such device";
        break;
    case TDeviceFound::NotADevice:
        reason = "not a serial device";
        break;
    case TDeviceFound::DeviceFile:
        // For a real terminal line, a port in use and missing rights cannot be told apart here, so
        // the message names both.
        reason = IsTerminalDevice(device)
                     ? held + ", or you may not open it (on Debian: the dialout group)"
                     : "not a serial device (a device, but no terminal line)";
        break;
    case TDeviceFound::NamedPort:
        break;
    }
    // The text the user typed is added only where it differs from the device, so a COM name can be
    // matched to the device behind it.
    throw CliError(ExitFileOrPort, "cannot open the port " + device +
                                       (text == device ? "" : " (" + text + ")") + ": " + reason);
}
