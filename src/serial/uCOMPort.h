#pragma once
// TComPort: one serial device, bytes written singly or a group at a time and read one at a time,
// with read time-outs. No buffer, no thread, no event: every call blocks until the platform call
// returns.

#include <cstdint>
#include <string>
#include <vector>

// The object's copy of the line settings, modelled on the Windows line settings record so that
// both platform halves share one meaning.
struct TLineSettings {
    uint32_t BaudRate = 0;
    uint8_t ByteSize = 0;
    uint8_t Parity = 0;   // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint8_t StopBits = 0; // 0 one, 1 one and a half, 2 two
    bool fBinary = false;
    bool fParity = false;
    bool fOutxCtsFlow = false;
    bool fOutxDsrFlow = false;
    uint8_t fDtrControl = 0; // 0 off, 1 on, 2 handshake
    bool fDsrSensitivity = false;
    bool fTXContinueOnXoff = false;
    bool fOutX = false;
    bool fInX = false;
    bool fErrorChar = false;
    bool fNull = false;
    uint8_t fRtsControl = 0; // 0 off, 1 on, 2 handshake, 3 toggle
    bool fAbortOnError = false;
};

struct TTimeouts {
    uint32_t ReadIntervalTimeout = 0;
    uint32_t ReadTotalTimeoutMultiplier = 0;
    uint32_t ReadTotalTimeoutConstant = 0;
    uint32_t WriteTotalTimeoutMultiplier = 0;
    uint32_t WriteTotalTimeoutConstant = 0;
};

// Parses the platform's mode syntax "NAME:BAUD,P,D,S" into the settings copy. Returns false and
// leaves the copy untouched when the text is not of that form.
bool ParseModeString(const std::string &mode, TLineSettings &settings);

// The built-in mapping of a port name without any setting. On Linux "COMn" is the n-th serial
// device present, USB adapters (ttyUSB*, ttyACM*) first, then the on-board ports (ttyS*); on
// Windows the name itself. Empty when no device stands for the name.
std::string DefaultPortDevice(const std::string &name);
// The same mapping over the device entries of another folder than /dev.
std::string DefaultPortDeviceIn(const std::string &deviceFolder, const std::string &name);

// What stands where a port is looked for, so a front end can say why a port did not open.
enum class TDeviceFound {
    None,       // nothing by that path or name
    NotADevice, // a file, but no character device
    DeviceFile, // a device file, which file permissions guard (Linux)
    NamedPort,  // a port the system knows by its name, such as COM1 (Windows)
};
TDeviceFound FindSerialDevice(const std::string &device);
// The serial devices of this machine, as a user names them: on Linux /dev/ttyUSB*, ttyACM* and
// ttyS* in the order the default mapping counts them; on Windows the COM ports the system lists.
std::vector<std::string> SerialDevicesPresent();

#ifndef _WIN32
// A POSIX file descriptor that closes itself: moved, never copied.
class TDescriptor {
public:
    TDescriptor() = default;
    explicit TDescriptor(int fd) : FFd(fd) {}
    ~TDescriptor() { Reset(); }
    TDescriptor(TDescriptor &&other) noexcept : FFd(other.Release()) {}
    TDescriptor &operator=(TDescriptor &&other) noexcept {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    TDescriptor(const TDescriptor &) = delete;
    TDescriptor &operator=(const TDescriptor &) = delete;

    int Get() const { return FFd; }
    bool Valid() const { return FFd >= 0; }
    int Release() {
        const int fd = FFd;
        FFd = -1;
        return fd;
    }
    void Reset(int fd = -1); // closes the descriptor held, then holds fd

private:
    int FFd = -1;
};
#endif

class TComPort {
public:
    TComPort();
    ~TComPort(); // Destroy
    TComPort(const TComPort &) = delete;
    TComPort &operator=(const TComPort &) = delete;

    // The device path ("/dev/ttyUSB0"; on Windows the port's name, "COM1") with the settings
    // "BAUD,P,D,S".
    bool OpenDevice(const std::string &path, const std::string &settings);
    void Close();
    void SetParity(uint8_t parity);
    void SetBaudRate(uint16_t baud);
    void SetStopBits(uint8_t stopBits);
    void SetByteSize(uint8_t byteSize);
    void Purge();
    int32_t WriteByte(int32_t value);
    // The bytes in one hand-over to the system, as the line sends them back to back; the count
    // the port took.
    uint32_t WriteBytes(const uint8_t *bytes, uint32_t count);
    int32_t ReadByte();
    void SetReadTimeouts(int32_t timeoutMs);
    void RefreshState();

    bool IsHeld() const;
    // The last read found the line gone (hung up, unplugged) rather than silent.
    bool LineGone() const { return FLineGone; }
    const TLineSettings &Settings() const { return FSettings; }
    const std::string &DevicePath() const { return FDevicePath; }

private:
    // Platform half: each returns false where the platform call failed.
    bool PlatformOpen(const std::string &device);
    void PlatformRelease();
    bool GetCommState(TLineSettings &settings);
    bool SetCommState(const TLineSettings &settings);
    bool GetCommTimeouts(TTimeouts &timeouts);
    bool SetCommTimeouts(const TTimeouts &timeouts);
    void PlatformPurge();
    uint32_t PlatformWrite(const uint8_t *bytes, uint32_t count); // the count taken
    bool PlatformRead(uint8_t &byte); // false when no byte came within the time-outs
#ifndef _WIN32
    bool SetFraming(const TLineSettings &settings);
    bool SetModemLines(const TLineSettings &settings);
    bool SetWaitTenths(int tenths);
#endif

#ifdef _WIN32
    void *FHandle = nullptr;
#else
    TDescriptor FHandle;  // non-blocking: settings, lock, purge, writes
    TDescriptor FReader;  // a blocking descriptor of the same line: every read
    TTimeouts FTimeouts;  // POSIX has no time-out record of its own; ReadByte honours this one
    int FWaitTenths = -1; // the VTIME the line holds for the reader; -1 when unknown
#endif
    TLineSettings FSettings;
    bool FLineGone = false;
    std::string FDevicePath;
};
