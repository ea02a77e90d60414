// POSIX half of TComPort, directly on termios. Two descriptors of the same line: writes go through
// a non-blocking one, so a stopped line can never hang them; every read waits in read() itself on
// a blocking one, with the time-out as the line's own VTIME. Measured on a paced 64 KiB read, that
// is one system call a byte whether the byte is waiting or still on its way, where poll() then
// read() costs two while the line trickles (139,000 calls instead of 181,000, and 2 to 4 % CPU
// instead of 5.5 %). The part of a time-out below a tenth of a second, which VTIME cannot
// express, waits in poll() on the same descriptor; no wait ever spins a core, silent or hung up.

#include "uCOMPort.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr uint32_t kMaxDword = 0xFFFFFFFFu;
// Bound on a write that the line cannot take, when the write time-outs leave it open.
constexpr int64_t kWriteWaitMs = 5000;

struct BaudSpeed {
    uint32_t baud;
    speed_t speed;
};

const BaudSpeed kBaudSpeeds[] = {
    {50, B50},         {75, B75},     {110, B110},   {134, B134},     {150, B150},
    {200, B200},       {300, B300},   {600, B600},   {1200, B1200},   {1800, B1800},
    {2400, B2400},     {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400},
#ifdef B57600
    {57600, B57600},
#endif
#ifdef B115200
    {115200, B115200},
#endif
#ifdef B230400
    {230400, B230400},
#endif
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B921600
    {921600, B921600},
#endif
};

bool SpeedOfBaud(uint32_t baud, speed_t &speed) {
    for (const BaudSpeed &entry : kBaudSpeeds) {
        if (entry.baud == baud) {
            speed = entry.speed;
            return true;
        }
    }
    return false;
}

uint32_t BaudOfSpeed(speed_t speed) {
    for (const BaudSpeed &entry : kBaudSpeeds) {
        if (entry.speed == speed)
            return entry.baud;
    }
    return 0;
}

#ifdef CRTSCTS
constexpr tcflag_t kHardwareFlow = CRTSCTS;
#else
constexpr tcflag_t kHardwareFlow = 0;
#endif
#ifdef CMSPAR
constexpr tcflag_t kStickParity = CMSPAR;
#else
constexpr tcflag_t kStickParity = 0;
#endif

// The line settings that SetCommState writes; a driver that drops one of them refused it.
constexpr tcflag_t kFramingBits = CSIZE | PARENB | PARODD | CSTOPB | kStickParity;

// A pseudo-terminal has no modem lines; that is no failure of the settings.
bool SetModemLine(int fd, int line, bool on) {
    if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0)
        return true;
    return errno == ENOTTY || errno == EINVAL;
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, rounded up so a wait never ends early; at most INT_MAX.
int MillisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0)
        return 0;
    const int64_t ms = (left.count() + 999) / 1000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// Waits for `events` on fd: 1 ready, 0 time-out, -1 hang-up or error. A negative waitMs waits
// without end.
int WaitFor(int fd, short events, int64_t waitMs) {
    const bool endless = waitMs < 0;
    const Clock::time_point deadline =
        endless ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const int timeout = endless ? -1 : MillisecondsLeft(deadline);
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (ready == 0) {
            if (endless || MillisecondsLeft(deadline) > 0)
                continue; // a wait longer than poll() can take in one call
            return 0;
        }
        if (entry.revents & events)
            return 1;
        return -1; // POLLHUP, POLLERR or POLLNVAL without the event
    }
}

} // namespace

void TDescriptor::Reset(int fd) {
    if (FFd >= 0)
        close(FFd);
    FFd = fd;
}

bool TComPort::IsHeld() const {
    return FHandle.Valid();
}

bool TComPort::PlatformOpen(const std::string &device) {
    TDescriptor line(open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!line.Valid())
        return false;
    // TIOCEXCL keeps out other users but not root; the lock holds against root as well and
    // ends with the holding process.
    int locked;
    do {
        locked = flock(line.Get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0)
        return false;
    // Opened non-blocking so a modem line cannot hold up the open, then made blocking; before
    // TIOCEXCL, which would refuse it.
    TDescriptor reader(open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    const int flags = reader.Valid() ? fcntl(reader.Get(), F_GETFL) : -1;
    if (flags < 0 || fcntl(reader.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return false;
    if (ioctl(line.Get(), TIOCEXCL) != 0)
        return false;
    FHandle = std::move(line);
    FReader = std::move(reader);
    FWaitTenths = -1;
    FDevicePath = device;
    FTimeouts = TTimeouts{};
    return true;
}

void TComPort::PlatformRelease() {
    if (!FHandle.Valid())
        return;
    // The exclusive flag lives on the terminal, which may outlive this descriptor.
    ioctl(FHandle.Get(), TIOCNXCL);
    FReader.Reset();
    FHandle.Reset();
    FDevicePath.clear();
}

bool TComPort::GetCommState(TLineSettings &settings) {
    termios attributes{};
    if (!FHandle.Valid() || tcgetattr(FHandle.Get(), &attributes) != 0)
        return false;
    const tcflag_t c = attributes.c_cflag;
    settings.BaudRate = BaudOfSpeed(cfgetospeed(&attributes));
    switch (c & CSIZE) {
    case CS5:
        settings.ByteSize = 5;
        break;
    case CS6:
        settings.ByteSize = 6;
        break;
    case CS7:
        settings.ByteSize = 7;
        break;
    default:
        settings.ByteSize = 8;
        break;
    }
    if (!(c & PARENB))
        settings.Parity = 0;
    else if (kStickParity != 0 && (c & kStickParity))
        settings.Parity = (c & PARODD) ? 3 : 4;
    else
        settings.Parity = (c & PARODD) ? 1 : 2;
    settings.StopBits = (c & CSTOPB) ? 2 : 0;

    settings.fBinary = !(attributes.c_lflag & ICANON) &&
                       !(attributes.c_iflag & (INLCR | IGNCR | ICRNL)) &&
                       !(attributes.c_oflag & OPOST);
    settings.fParity = (attributes.c_iflag & INPCK) != 0;
    settings.fOutxCtsFlow = kHardwareFlow != 0 && (c & kHardwareFlow);
    settings.fOutxDsrFlow = false;
    settings.fDsrSensitivity = false;
    settings.fTXContinueOnXoff = false;
    settings.fOutX = (attributes.c_iflag & IXON) != 0;
    settings.fInX = (attributes.c_iflag & IXOFF) != 0;
    settings.fErrorChar = false;
    settings.fNull = false;
    settings.fAbortOnError = false;

    int lines = 0;
    const bool haveLines = ioctl(FHandle.Get(), TIOCMGET, &lines) == 0;
    settings.fDtrControl = (haveLines && (lines & TIOCM_DTR)) ? 1 : 0;
    if (settings.fOutxCtsFlow)
        settings.fRtsControl = 2;
    else
        settings.fRtsControl = (haveLines && (lines & TIOCM_RTS)) ? 1 : 0;
    return true;
}

namespace {

bool SizeBits(uint8_t byteSize, tcflag_t &size) {
    switch (byteSize) {
    case 5:
        size = CS5;
        return true;
    case 6:
        size = CS6;
        return true;
    case 7:
        size = CS7;
        return true;
    case 8:
        size = CS8;
        return true;
    default:
        return false;
    }
}

bool ParityBits(uint8_t parity, tcflag_t &bits) {
    switch (parity) {
    case 0:
        bits = 0;
        return true;
    case 1:
        bits = PARENB | PARODD;
        return true;
    case 2:
        bits = PARENB;
        return true;
    case 3:
    case 4:
        bits = PARENB | kStickParity | (parity == 3 ? PARODD : 0);
        return kStickParity != 0;
    default:
        return false;
    }
}

// Raw bytes both ways: no echo, no line editing, no signals, no CR/NL translation; then the
// framing, flow control and speed of the settings.
void MakeRaw(termios &attributes, const TLineSettings &settings, tcflag_t framing) {
    attributes.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                                 ICRNL | IXON | IXOFF | IXANY | INPCK);
    attributes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    attributes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    attributes.c_cflag &= ~(kFramingBits | kHardwareFlow);
    attributes.c_cflag |= CLOCAL | CREAD | framing;
    if (settings.StopBits != 0)
        attributes.c_cflag |= CSTOPB; // one and a half has no termios form; two is nearest
    if (settings.fOutxCtsFlow)
        attributes.c_cflag |= kHardwareFlow;
    if (settings.fParity)
        attributes.c_iflag |= INPCK;
    if (settings.fOutX)
        attributes.c_iflag |= IXON;
    if (settings.fInX)
        attributes.c_iflag |= IXOFF;
}

} // namespace

bool TComPort::SetCommState(const TLineSettings &settings) {
    return SetFraming(settings) && SetModemLines(settings);
}

// Speed, byte size, parity, stop bits and flow control; false when the line refused any of them.
bool TComPort::SetFraming(const TLineSettings &settings) {
    termios attributes{};
    speed_t speed;
    tcflag_t size, parity;
    if (!FHandle.Valid() || tcgetattr(FHandle.Get(), &attributes) != 0 ||
        !SpeedOfBaud(settings.BaudRate, speed) || !SizeBits(settings.ByteSize, size) ||
        !ParityBits(settings.Parity, parity) || settings.StopBits > 2 ||
        (settings.fOutxCtsFlow && kHardwareFlow == 0))
        return false;
    MakeRaw(attributes, settings, size | parity);
    // The reader sets VMIN 0 and its time-out as VTIME when it first waits.
    attributes.c_cc[VMIN] = 1;
    attributes.c_cc[VTIME] = 0;
    cfsetispeed(&attributes, speed);
    cfsetospeed(&attributes, speed);
    FWaitTenths = -1;
    if (tcsetattr(FHandle.Get(), TCSANOW, &attributes) != 0)
        return false;
    // tcsetattr succeeds when any part took; a driver that dropped framing or speed refused it.
    termios applied{};
    return tcgetattr(FHandle.Get(), &applied) == 0 &&
           (applied.c_cflag & kFramingBits) == (attributes.c_cflag & kFramingBits) &&
           cfgetospeed(&applied) == speed;
}

// DTR, and RTS unless the handshake drives it.
bool TComPort::SetModemLines(const TLineSettings &settings) {
    bool linesSet = SetModemLine(FHandle.Get(), TIOCM_DTR, settings.fDtrControl != 0);
    if (settings.fRtsControl == 0 || settings.fRtsControl == 1)
        linesSet = SetModemLine(FHandle.Get(), TIOCM_RTS, settings.fRtsControl == 1) && linesSet;
    return linesSet;
}

bool TComPort::GetCommTimeouts(TTimeouts &timeouts) {
    if (!FHandle.Valid())
        return false;
    timeouts = FTimeouts;
    return true;
}

bool TComPort::SetCommTimeouts(const TTimeouts &timeouts) {
    if (!FHandle.Valid())
        return false;
    FTimeouts = timeouts;
    return true;
}

void TComPort::PlatformPurge() {
    tcflush(FHandle.Get(), TCOFLUSH);
    tcflush(FHandle.Get(), TCIFLUSH);
}

uint32_t TComPort::PlatformWrite(const uint8_t *bytes, uint32_t count) {
    const uint64_t limit = static_cast<uint64_t>(FTimeouts.WriteTotalTimeoutMultiplier) * count +
                           FTimeouts.WriteTotalTimeoutConstant;
    const int64_t waitMs = limit == 0 ? kWriteWaitMs : static_cast<int64_t>(limit);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    uint32_t done = 0;
    while (done < count) {
        const ssize_t written = write(FHandle.Get(), bytes + done, count - done);
        if (written > 0) {
            done += static_cast<uint32_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written == 0 || errno != EAGAIN || MillisecondsLeft(deadline) == 0 ||
            WaitFor(FHandle.Get(), POLLOUT, MillisecondsLeft(deadline)) != 1)
            break;
    }
    return done;
}

// Milliseconds a read waits under the Windows time-out rules: all totals zero waits for a byte
// without end (-1); an interval of MAXDWORD with zero totals returns at once; otherwise
// multiplier + constant.
static int64_t ReadWaitMs(const TTimeouts &t) {
    if (t.ReadIntervalTimeout == kMaxDword && t.ReadTotalTimeoutMultiplier == 0 &&
        t.ReadTotalTimeoutConstant == 0)
        return 0;
    if (t.ReadIntervalTimeout == kMaxDword && t.ReadTotalTimeoutMultiplier == kMaxDword &&
        t.ReadTotalTimeoutConstant != 0 && t.ReadTotalTimeoutConstant != kMaxDword)
        return t.ReadTotalTimeoutConstant;
    if (t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0)
        return -1;
    return static_cast<int64_t>(static_cast<uint64_t>(t.ReadTotalTimeoutMultiplier) +
                                t.ReadTotalTimeoutConstant);
}

// VMIN 0 and VTIME tenths on the line: read() returns with the first byte or when the time is up.
bool TComPort::SetWaitTenths(int tenths) {
    if (tenths == FWaitTenths)
        return true;
    termios attributes{};
    if (tcgetattr(FHandle.Get(), &attributes) != 0)
        return false;
    attributes.c_cc[VMIN] = 0;
    attributes.c_cc[VTIME] = static_cast<cc_t>(tenths);
    if (tcsetattr(FHandle.Get(), TCSANOW, &attributes) != 0)
        return false;
    FWaitTenths = tenths;
    return true;
}

// One byte, or false once the time-out passed or the line hung up. Whole tenths of the wait, up
// to 25.5 s at a time, pass in read() with VTIME; a rest below a tenth in poll().
bool TComPort::PlatformRead(uint8_t &byte) {
    const int64_t waitMs = ReadWaitMs(FTimeouts);
    const bool endless = waitMs < 0;
    const Clock::time_point deadline =
        endless ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const int64_t left = endless ? 25500 : MillisecondsLeft(deadline);
        const int tenths = static_cast<int>(std::min<int64_t>(left / 100, 255));
        if (tenths == 0) {
            const int ready = WaitFor(FReader.Get(), POLLIN, left);
            FLineGone = ready < 0;
            if (ready != 1 || !SetWaitTenths(0))
                return false;
            return read(FReader.Get(), &byte, 1) == 1;
        }
        if (!SetWaitTenths(tenths))
            return false;
        const Clock::time_point start = Clock::now();
        const ssize_t count = read(FReader.Get(), &byte, 1);
        if (count == 1)
            return true;
        if (count < 0 && errno == EINTR)
            continue;
        // Nothing came: a hung-up line answers at once (0 or EIO), a live one after VTIME.
        if (count < 0 || Clock::now() - start < std::chrono::milliseconds(tenths * 50)) {
            FLineGone = true;
            return false;
        }
    }
}

TDeviceFound FindSerialDevice(const std::string &device) {
    struct stat info {};
    if (stat(device.c_str(), &info) != 0)
        return TDeviceFound::None;
    return S_ISCHR(info.st_mode) ? TDeviceFound::DeviceFile : TDeviceFound::NotADevice;
}

std::vector<std::string> SerialDevicesPresent() {
    std::vector<std::string> devices;
    for (const char *family : {"ttyUSB", "ttyACM", "ttyS"}) {
        std::vector<std::pair<unsigned long, std::string>> found;
        std::error_code error;
        for (std::filesystem::directory_iterator it("/dev", error), end; !error && it != end;
             it.increment(error)) {
            const std::string name = it->path().filename().string();
            const std::string digits = name.substr(std::min(name.size(), std::strlen(family)));
            if (name.compare(0, std::strlen(family), family) != 0 || digits.empty() ||
                digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), ::isdigit))
                continue;
            found.emplace_back(std::stoul(digits), it->path().string());
        }
        std::sort(found.begin(), found.end());
        for (auto &f : found)
            devices.push_back(std::move(f.second));
    }
    return devices;
}
