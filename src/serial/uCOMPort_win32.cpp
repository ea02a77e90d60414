// Win32 half of TComPort: the Windows serial communications functions, synchronous I/O.

#include "uCOMPort.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <utility>

namespace {

HANDLE AsHandle(void *handle) {
    return static_cast<HANDLE>(handle);
}

// The device namespace prefix opens COM10 and above as well as COM1 to COM9.
std::string DeviceNamespacePath(const std::string &device) {
    const std::string prefix = "\\\\.\\";
    // A name that already carries the prefix passes unchanged, so it is not added twice; COM10
    // becomes \\.\COM10.
    if (device.compare(0, prefix.size(), prefix) == 0)
        return device;
    return prefix + device;
}

} // namespace

// A null FHandle is the one mark of a closed port. CreateFileA reports failure with
// INVALID_HANDLE_VALUE instead, which PlatformOpen turns away before it could be stored here.
bool TComPort::IsHeld() const {
    return FHandle != nullptr;
}

bool TComPort::PlatformOpen(const std::string &device) {
    // Share mode 0 makes the port exclusive: a second open fails until this handle is closed.
    // Without FILE_FLAG_OVERLAPPED each transfer blocks its caller, which is why the reads and
    // writes below pass no OVERLAPPED record.
    const HANDLE handle =
        CreateFileA(DeviceNamespacePath(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    // Expects no port to be held, because the new handle replaces FHandle without closing an
    // earlier one. The path is kept as the caller gave it, without the added prefix.
    FHandle = handle;
    FDevicePath = device;
    return true;
}

void TComPort::PlatformRelease() {
    // Makes a repeated release harmless; FHandle is set to null below, so the same handle is never
    // closed twice.
    if (FHandle == nullptr)
        return;
    CloseHandle(AsHandle(FHandle));
    FHandle = nullptr;
    FDevicePath.clear();
}

bool TComPort::GetCommState(TLineSettings &settings) {
    if (FHandle == nullptr)
        return false;
    DCB dcb{};
    // Windows reads the record's size from this field, so it must be set before the call. On
    // failure the caller's settings stay untouched.
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(AsHandle(FHandle), &dcb))
        return false;
    settings.BaudRate = dcb.BaudRate;
    settings.ByteSize = dcb.ByteSize;
    settings.Parity = dcb.Parity;
    // These are the Windows codes, not a count: 0 is one stop bit, 1 is one and a half, 2 is two.
    settings.StopBits = dcb.StopBits;
    settings.fBinary = dcb.fBinary != 0;
    settings.fParity = dcb.fParity != 0;
    settings.fOutxCtsFlow = dcb.fOutxCtsFlow != 0;
    settings.fOutxDsrFlow = dcb.fOutxDsrFlow != 0;
    settings.fDtrControl = static_cast<uint8_t>(dcb.fDtrControl);
    settings.fDsrSensitivity = dcb.fDsrSensitivity != 0;
    settings.fTXContinueOnXoff = dcb.fTXContinueOnXoff != 0;
    settings.fOutX = dcb.fOutX != 0;
    settings.fInX = dcb.fInX != 0;
    settings.fErrorChar = dcb.fErrorChar != 0;
    settings.fNull = dcb.fNull != 0;
    settings.fRtsControl = static_cast<uint8_t>(dcb.fRtsControl);
    settings.fAbortOnError = dcb.fAbortOnError != 0;
    return true;
}

bool TComPort::SetCommState(const TLineSettings &settings) {
    if (FHandle == nullptr)
        return false;
    // Start from the driver's record so the fields the copy does not carry (XON/XOFF limits and
    // characters) stay as the driver has them.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(AsHandle(FHandle), &dcb))
        return false;
    dcb.BaudRate = settings.BaudRate;
    dcb.ByteSize = settings.ByteSize;
    dcb.Parity = settings.Parity;
    dcb.StopBits = settings.StopBits;
    dcb.fBinary = settings.fBinary;
    dcb.fParity = settings.fParity;
    dcb.fOutxCtsFlow = settings.fOutxCtsFlow;
    dcb.fOutxDsrFlow = settings.fOutxDsrFlow;
    // The DCB field is two bits wide; the mask makes the cut explicit, so 5 would be stored as 1.
    // The same holds for fRtsControl below.
    dcb.fDtrControl = settings.fDtrControl & 0x3u;
    dcb.fDsrSensitivity = settings.fDsrSensitivity;
    dcb.fTXContinueOnXoff = settings.fTXContinueOnXoff;
    dcb.fOutX = settings.fOutX;
    dcb.fInX = settings.fInX;
    dcb.fErrorChar = settings.fErrorChar;
    dcb.fNull = settings.fNull;
    dcb.fRtsControl = settings.fRtsControl & 0x3u;
    dcb.fAbortOnError = settings.fAbortOnError;
    // The leading :: selects the Windows function; without it the name would resolve to this
    // method.
    return ::SetCommState(AsHandle(FHandle), &dcb) != 0;
}

// The driver keeps the time-outs, so they are read back from it rather than from a copy in the
// object. All values are milliseconds.
bool TComPort::GetCommTimeouts(TTimeouts &timeouts) {
    COMMTIMEOUTS record{};
    if (FHandle == nullptr || !::GetCommTimeouts(AsHandle(FHandle), &record))
        return false;
    timeouts.ReadIntervalTimeout = record.ReadIntervalTimeout;
    timeouts.ReadTotalTimeoutMultiplier = record.ReadTotalTimeoutMultiplier;
    timeouts.ReadTotalTimeoutConstant = record.ReadTotalTimeoutConstant;
    timeouts.WriteTotalTimeoutMultiplier = record.WriteTotalTimeoutMultiplier;
    timeouts.WriteTotalTimeoutConstant = record.WriteTotalTimeoutConstant;
    return true;
}

bool TComPort::SetCommTimeouts(const TTimeouts &timeouts) {
    if (FHandle == nullptr)
        return false;
    // The five fields make up the whole record, so nothing has to be read from the driver first,
    // as SetCommState must do. These values alone bound the waits in PlatformRead and
    // PlatformWrite: for a one-byte read, multiplier 10 and constant 100 give 10 * 1 + 100 = 110
    // ms.
    COMMTIMEOUTS record{};
    record.ReadIntervalTimeout = timeouts.ReadIntervalTimeout;
    record.ReadTotalTimeoutMultiplier = timeouts.ReadTotalTimeoutMultiplier;
    record.ReadTotalTimeoutConstant = timeouts.ReadTotalTimeoutConstant;
    record.WriteTotalTimeoutMultiplier = timeouts.WriteTotalTimeoutMultiplier;
    record.WriteTotalTimeoutConstant = timeouts.WriteTotalTimeoutConstant;
    return ::SetCommTimeouts(AsHandle(FHandle), &record) != 0;
}

void TComPort::PlatformPurge() {
    // Output is dropped first, so that bytes still queued cannot go out and draw a reply into an
    // input buffer already emptied.
    PurgeComm(AsHandle(FHandle), PURGE_TXCLEAR);
    PurgeComm(AsHandle(FHandle), PURGE_RXCLEAR);
}

uint32_t TComPort::PlatformWrite(const uint8_t *bytes, uint32_t count) {
    DWORD written = 0;
    // A write that times out can still succeed with fewer bytes, so the caller has to compare the
    // result with count. A failed call reports 0.
    if (!WriteFile(AsHandle(FHandle), bytes, count, &written, nullptr))
        return 0;
    return written;
}

bool TComPort::PlatformRead(uint8_t &byte) {
    DWORD count = 0;
    // A read that times out succeeds with a count of 0, so success alone does not prove that byte
    // was filled. False covers both time-out and error.
    return ReadFile(AsHandle(FHandle), &byte, 1, &count, nullptr) && count == 1;
}

TDeviceFound FindSerialDevice(const std::string &device) {
    // The DOS device name, without the device namespace prefix the open adds.
    const std::string prefix = "\\\\.\\";
    const std::string name =
        device.compare(0, prefix.size(), prefix) == 0 ? device.substr(prefix.size()) : device;
    // The colon test also keeps out drives: "C:" is a DOS device name too and would otherwise be
    // found.
    if (name.empty() || name.find_first_of("\\/:") != std::string::npos)
        return TDeviceFound::None;
    // Widens byte by byte, which is exact for ASCII names such as COM1.
    const std::wstring wide(name.begin(), name.end());
    wchar_t target[1024];
    // Only the result matters, not the target text. The query does not open the port, so one held
    // by another program is found as well.
    return QueryDosDeviceW(wide.c_str(), target, 1024) != 0 ? TDeviceFound::NamedPort
                                                            : TDeviceFound::None;
}

std::vector<std::string> SerialDevicesPresent() {
    // Every serial port driver enters its port here, "\Device\Serial0" = "COM1".
    std::vector<std::pair<unsigned long, std::string>> found;
    HKEY key = nullptr;
    // The key can be absent when no driver has entered a port; the list is then empty.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return {};
    for (DWORD index = 0;; ++index) {
        wchar_t valueName[256];
        // Set anew in each round, because RegEnumValueW overwrites both lengths with the sizes it
        // found.
        DWORD nameLength = 256;
        wchar_t data[64] = {};
        // Registry strings need not end in a null. Offering 126 of the 128 zeroed bytes leaves the
        // last character as a terminator for the loop below.
        DWORD dataSize = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LONG status = RegEnumValueW(key, index, valueName, &nameLength, nullptr, &type,
                                          reinterpret_cast<BYTE *>(data), &dataSize);
        // A value too long for the buffers is skipped; the loop's own increment moves on to the
        // next.
        if (status == ERROR_MORE_DATA)
            continue;
        if (status != ERROR_SUCCESS)
            break;
        if (type != REG_SZ)
            continue;
        std::string port;
        for (const wchar_t *c = data; *c != L'\0' && *c < 0x80; ++c)
            port += static_cast<char>(*c);
        // The length test keeps data + 3 inside the string. "COM10" gives 10; names of three
        // characters or fewer get 0 and sort first.
        const unsigned long number =
            port.size() > 3 ? std::wcstoul(data + 3, nullptr, 10) : 0; // COM10 after COM9
        if (!port.empty())
            found.emplace_back(number, port);
    }
    RegCloseKey(key);
    // Pairs compare by number, then by name: COM2 comes before COM10, which plain text order would
    // reverse.
    std::sort(found.begin(), found.end());
    std::vector<std::string> ports;
    for (auto &f : found)
        ports.push_back(std::move(f.second));
    return ports;
}
