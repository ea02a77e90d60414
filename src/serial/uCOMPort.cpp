// Platform-independent half of TComPort: the mode parser, the default port-name mapping and the
// order of platform calls that OpenDevice, Close and the setters make; the platform halves make
// the calls.

#include "uCOMPort.h"

#include "Lexical.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <filesystem>
#endif

namespace {

// Gives at least one field, even for empty text; a trailing separator adds an empty last field,
// which lets the caller's field count reject it.
std::vector<std::string> SplitFields(const std::string &text, char separator) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        // For the last field `end` is npos, and substr cuts the oversized length down to the rest
        // of the text.
        fields.push_back(Trim(text.substr(start, end - start)));
        if (end == std::string::npos)
            return fields;
        start = end + 1;
    }
}

// Empty text is refused, so callers can hand an accepted text to stoul without it throwing for
// want of digits. The cast matters because isdigit is undefined for negative char values.
bool AllDigits(const std::string &text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

// The number n of "COMn" for n from 1 to 9, else 0.
int ComPortNumber(const std::string &name) {
    // The match is exact and case-sensitive: "COM3" gives 3, while "com3" and "COM10" give 0.
    if (name.size() != 4 || name.compare(0, 3, "COM") != 0 || name[3] < '1' || name[3] > '9')
        return 0;
    return name[3] - '0';
}

} // namespace

// Collects the values in locals and stores them only after the last check, which is how a refused
// text leaves the settings untouched. Only four fields are set; the flags stay as the caller had
// them.
bool ParseModeString(const std::string &mode, TLineSettings &settings) {
    const size_t colon = mode.find(':');
    // A name must stand before the colon, but what it says is not used.
    if (colon == std::string::npos || Trim(mode.substr(0, colon)).empty())
        return false;
    const std::vector<std::string> fields = SplitFields(mode.substr(colon + 1), ',');
    if (fields.size() != 4)
        return false;

    const std::string &baudText = fields[0];
    // Nine digits reach at most 999999999, which fits 32 bits, so neither stoul nor the cast can
    // overflow.
    if (!AllDigits(baudText) || baudText.size() > 9)
        return false;
    const uint32_t baud = static_cast<uint32_t>(std::stoul(baudText));
    if (baud == 0)
        return false;

    if (fields[1].size() != 1)
        return false;
    const std::string parityLetters = "NOEMS";
    // The letter's position is the parity code itself: N is 0, O is 1, E is 2. Reordering the
    // string would change the codes.
    const size_t parity = parityLetters.find(AsciiUpper(fields[1][0]));
    if (parity == std::string::npos)
        return false;

    if (fields[2].size() != 1 || fields[2][0] < '5' || fields[2][0] > '8')
        return false;
    const uint8_t byteSize = static_cast<uint8_t>(fields[2][0] - '0');

    uint8_t stopBits = 0;
    if (fields[3] == "1")
        stopBits = 0;
    else if (fields[3] == "1.5")
        stopBits = 1;
    else if (fields[3] == "2")
        stopBits = 2;
    else
        return false;

    settings.BaudRate = baud;
    settings.Parity = static_cast<uint8_t>(parity);
    settings.ByteSize = byteSize;
    settings.StopBits = stopBits;
    return true;
}

std::string DefaultPortDevice(const std::string &name) {
    return DefaultPortDeviceIn("/dev", name);
}

// Lists the devices family by family and picks the n-th. With ttyUSB0, ttyUSB2 and ttyACM0
// present, COM2 is ttyUSB2 and COM3 is ttyACM0; the gap in the numbers is not counted.
std::string DefaultPortDeviceIn(const std::string &deviceFolder, const std::string &name) {
    const int number = ComPortNumber(name);
    if (number == 0)
        return {};
#ifdef _WIN32
    (void)deviceFolder;
    return name;
#else
    // Per family, the devices sorted by their number, so ttyUSB10 comes after ttyUSB2.
    const char *const families[] = {"ttyUSB", "ttyACM", "ttyS"};
    std::vector<std::string> devices;
    for (const char *prefix : families) {
        const std::string family = prefix;
        std::vector<std::pair<unsigned long, std::string>> found;
        std::error_code error;
        // The error_code overloads keep a missing or unreadable folder from throwing; the loop
        // ends and the family keeps what it has found so far.
        for (std::filesystem::directory_iterator it(deviceFolder, error), end; !error && it != end;
             it.increment(error)) {
            const std::string entry = it->path().filename().string();
            if (entry.compare(0, family.size(), family) != 0)
                continue;
            const std::string digits = entry.substr(family.size());
            // Entries with anything but digits after the prefix are passed over, and the limit of
            // six digits keeps stoul in range.
            if (!AllDigits(digits) || digits.size() > 6)
                continue;
            found.emplace_back(std::stoul(digits), it->path().string());
        }
        // Pairs compare by number first; sorting the paths as text would put ttyUSB10 before
        // ttyUSB2.
        std::sort(found.begin(), found.end());
        for (auto &device : found)
            devices.push_back(std::move(device.second));
    }
    if (static_cast<size_t>(number) > devices.size())
        return {};
    return devices[static_cast<size_t>(number) - 1];
#endif
}

TComPort::TComPort() = default;

TComPort::~TComPort() {
    if (IsHeld())
        Close();
}

bool TComPort::OpenDevice(const std::string &path, const std::string &settings) {
    if (IsHeld())
        PlatformRelease();
    // Cleared before the open, so a line lost earlier is not reported against the new device.
    FLineGone = false;
    if (path.empty() || !PlatformOpen(path))
        return false;
    // The driver's state is read first because the parser fills in only four fields. The "DEVICE:"
    // prefix merely supplies the name that the parser requires.
    GetCommState(FSettings);
    ParseModeString("DEVICE:" + settings, FSettings);
    // Binary alone: no handshake, no flow control and both modem lines off, whatever the mode
    // parsing or the driver left in the flags. The adapter is powered from neither line.
    FSettings.fBinary = true;
    FSettings.fParity = false;
    FSettings.fOutxCtsFlow = false;
    FSettings.fOutxDsrFlow = false;
    FSettings.fDtrControl = 0;
    FSettings.fDsrSensitivity = false;
    FSettings.fTXContinueOnXoff = false;
    FSettings.fOutX = false;
    FSettings.fInX = false;
    FSettings.fErrorChar = false;
    FSettings.fNull = false;
    FSettings.fRtsControl = 0;
    FSettings.fAbortOnError = false;
    return SetCommState(FSettings);
}

// The line is reset while the port is still held, since the setters do nothing once it is
// released. A second call returns at once.
void TComPort::Close() {
    if (!IsHeld())
        return;
    GetCommState(FSettings);
    // Leave the line as a freshly booted port has it, for whatever opens it next.
    SetParity(0);
    SetBaudRate(1200);
    SetStopBits(0);
    SetByteSize(8);
    SetCommState(FSettings);
    PlatformRelease();
}

// Like the other line setters, reads the state back, changes one field and writes the whole
// record, so the remaining settings stay as the driver reports them. A code above 4 is ignored.
void TComPort::SetParity(uint8_t parity) {
    if (!IsHeld() || parity > 4)
        return;
    GetCommState(FSettings);
    FSettings.Parity = parity;
    SetCommState(FSettings);
}

// The parameter holds 16 bits, so rates above 65535, such as 115200, have to come through the
// settings text of OpenDevice.
void TComPort::SetBaudRate(uint16_t baud) {
    if (!IsHeld())
        return;
    GetCommState(FSettings);
    FSettings.BaudRate = baud;
    SetCommState(FSettings);
}

// Takes the record's code rather than a number of bits: 1 means one and a half, 2 means two.
void TComPort::SetStopBits(uint8_t stopBits) {
    if (!IsHeld() || stopBits > 2)
        return;
    GetCommState(FSettings);
    FSettings.StopBits = stopBits;
    SetCommState(FSettings);
}

void TComPort::SetByteSize(uint8_t byteSize) {
    if (!IsHeld() || byteSize < 1 || byteSize > 8)
        return;
    GetCommState(FSettings);
    FSettings.ByteSize = byteSize;
    SetCommState(FSettings);
}

void TComPort::SetReadTimeouts(int32_t timeoutMs) {
    if (!IsHeld())
        return;
    TTimeouts timeouts;
    // Read first so that the write time-outs are handed back unchanged.
    GetCommTimeouts(timeouts);
    timeouts.ReadIntervalTimeout = 100;
    // In the Windows meaning of these fields the total wait is multiplier times bytes plus
    // constant, so a one-byte read with 500 may wait 1000 ms.
    timeouts.ReadTotalTimeoutMultiplier = static_cast<uint32_t>(timeoutMs);
    timeouts.ReadTotalTimeoutConstant = static_cast<uint32_t>(timeoutMs);
    SetCommTimeouts(timeouts);
}

void TComPort::RefreshState() {
    if (IsHeld())
        GetCommState(FSettings);
}

void TComPort::Purge() {
    if (IsHeld())
        PlatformPurge();
}

int32_t TComPort::WriteByte(int32_t value) {
    if (!IsHeld())
        return 0;
    // Two's complement makes -1 the byte 0xFF, as the callers expect.
    const auto byte = static_cast<uint8_t>(static_cast<uint32_t>(value) & 0xFFu);
    // Reports the number of bytes taken, 1 or 0; a port that is not held also gives 0.
    return PlatformWrite(&byte, 1) == 1 ? 1 : 0;
}

uint32_t TComPort::WriteBytes(const uint8_t *bytes, uint32_t count) {
    if (!IsHeld() || count == 0)
        return 0;
    return PlatformWrite(bytes, count);
}

// Returns 0 to 255 for a byte and -1 both for a port not held and for a read that brought nothing.
// The wide return type keeps a received 0xFF, returned as 255, apart from -1.
int32_t TComPort::ReadByte() {
    uint8_t byte = 0;
    if (!IsHeld() || !PlatformRead(byte))
        return -1;
    return byte;
}
