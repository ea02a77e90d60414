// POSIX half of TComPort, directly on termios. The descriptor stays non-blocking and every wait
// is a poll() with the time left, so a silent or hung-up line never costs a spinning core.

#include "uCOMPort.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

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

// Where the blocking read cannot serve (a wait the line's VTIME cannot express): while bytes
// stream in faster than they are taken, read() alone fetches the next one. While they trickle in
// at line pace, it would come back empty before every poll(); so after an empty read() the next
// bytes are waited for first. A hint only: either order reads the same bytes with the same
// time-outs.
constexpr int kWaitFirstAfterEmptyRead = 16;

} // namespace

bool TComPort::IsHeld() const {
    return FHandle >= 0;
}

bool TComPort::PlatformOpen(const std::string &device) {
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    // TIOCEXCL keeps out other users but not root; the lock holds against root as well and
    // ends with the holding process.
    int locked;
    do {
        locked = flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    // A waiting read blocks in read() itself, with the line's own time-out, instead of in poll()
    // followed by read(): one call per byte less while the line trickles. That needs a blocking
    // descriptor; writes keep the non-blocking one, which never hangs on a stopped line. Opened
    // before TIOCEXCL, which would refuse it.
    int waitFd = -1;
    if (locked == 0) {
        waitFd = open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        const int flags = waitFd >= 0 ? fcntl(waitFd, F_GETFL) : -1;
        if (flags < 0 || fcntl(waitFd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            if (waitFd >= 0)
                close(waitFd);
            waitFd = -1; // reads then wait in poll(), as they can on any descriptor
        }
    }
    if (locked != 0 || ioctl(fd, TIOCEXCL) != 0) {
        if (waitFd >= 0)
            close(waitFd);
        close(fd);
        return false;
    }
    FHandle = fd;
    FWaitHandle = waitFd;
    FWaitTenths = -1;
    FDevicePath = device;
    FTimeouts = TTimeouts{};
    return true;
}

void TComPort::PlatformRelease() {
    if (FHandle < 0)
        return;
    // The exclusive flag lives on the terminal, which may outlive this descriptor.
    ioctl(FHandle, TIOCNXCL);
    if (FWaitHandle >= 0)
        close(FWaitHandle);
    FWaitHandle = -1;
    close(FHandle);
    FHandle = -1;
    FDevicePath.clear();
}

bool TComPort::GetCommState(TLineSettings &settings) {
    termios attributes{};
    if (FHandle < 0 || tcgetattr(FHandle, &attributes) != 0)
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
    const bool haveLines = ioctl(FHandle, TIOCMGET, &lines) == 0;
    settings.fDtrControl = (haveLines && (lines & TIOCM_DTR)) ? 1 : 0;
    if (settings.fOutxCtsFlow)
        settings.fRtsControl = 2;
    else
        settings.fRtsControl = (haveLines && (lines & TIOCM_RTS)) ? 1 : 0;
    return true;
}

bool TComPort::SetCommState(const TLineSettings &settings) {
    termios attributes{};
    if (FHandle < 0 || tcgetattr(FHandle, &attributes) != 0)
        return false;
    speed_t speed;
    if (!SpeedOfBaud(settings.BaudRate, speed))
        return false;
    tcflag_t size;
    switch (settings.ByteSize) {
    case 5:
        size = CS5;
        break;
    case 6:
        size = CS6;
        break;
    case 7:
        size = CS7;
        break;
    case 8:
        size = CS8;
        break;
    default:
        return false;
    }
    tcflag_t parity;
    switch (settings.Parity) {
    case 0:
        parity = 0;
        break;
    case 1:
        parity = PARENB | PARODD;
        break;
    case 2:
        parity = PARENB;
        break;
    case 3:
    case 4:
        if (kStickParity == 0)
            return false;
        parity = PARENB | kStickParity | (settings.Parity == 3 ? PARODD : 0);
        break;
    default:
        return false;
    }
    if (settings.StopBits > 2)
        return false;
    if (settings.fOutxCtsFlow && kHardwareFlow == 0)
        return false;

    // Raw bytes both ways: no echo, no line editing, no signals, no CR/NL translation.
    attributes.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                                 ICRNL | IXON | IXOFF | IXANY | INPCK);
    attributes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    attributes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    attributes.c_cflag &= ~(kFramingBits | kHardwareFlow);
    attributes.c_cflag |= CLOCAL | CREAD | size | parity;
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
    // Non-blocking reads ignore these; a waiting read on the blocking descriptor sets VMIN 0
    // and its time-out as VTIME when it needs them.
    attributes.c_cc[VMIN] = 1;
    attributes.c_cc[VTIME] = 0;
    cfsetispeed(&attributes, speed);
    cfsetospeed(&attributes, speed);
    FWaitTenths = -1;
    if (tcsetattr(FHandle, TCSANOW, &attributes) != 0)
        return false;

    // tcsetattr succeeds when any part took; a driver that dropped framing or speed refused it.
    termios applied{};
    if (tcgetattr(FHandle, &applied) != 0 ||
        (applied.c_cflag & kFramingBits) != (attributes.c_cflag & kFramingBits) ||
        cfgetospeed(&applied) != speed)
        return false;

    bool linesSet = SetModemLine(FHandle, TIOCM_DTR, settings.fDtrControl != 0);
    if (settings.fRtsControl == 0 || settings.fRtsControl == 1)
        linesSet = SetModemLine(FHandle, TIOCM_RTS, settings.fRtsControl == 1) && linesSet;
    return linesSet;
}

bool TComPort::GetCommTimeouts(TTimeouts &timeouts) {
    if (FHandle < 0)
        return false;
    timeouts = FTimeouts;
    return true;
}

bool TComPort::SetCommTimeouts(const TTimeouts &timeouts) {
    if (FHandle < 0)
        return false;
    FTimeouts = timeouts;
    return true;
}

void TComPort::PlatformPurge() {
    tcflush(FHandle, TCOFLUSH);
    tcflush(FHandle, TCIFLUSH);
}

bool TComPort::PlatformWrite(uint8_t byte) {
    const uint64_t limit = static_cast<uint64_t>(FTimeouts.WriteTotalTimeoutMultiplier) +
                           FTimeouts.WriteTotalTimeoutConstant;
    const int64_t waitMs = limit == 0 ? kWriteWaitMs : static_cast<int64_t>(limit);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const ssize_t written = write(FHandle, &byte, 1);
        if (written == 1)
            return true;
        if (written < 0 && errno == EINTR)
            continue;
        if (written == 0 || errno != EAGAIN || MillisecondsLeft(deadline) == 0)
            return false;
        if (WaitFor(FHandle, POLLOUT, MillisecondsLeft(deadline)) != 1)
            return false;
    }
}

// One byte with the Windows time-out rules: all totals zero waits for a byte without end; an
// interval of MAXDWORD with zero totals returns at once; otherwise multiplier + constant ms.
bool TComPort::PlatformRead(uint8_t &byte) {
    const TTimeouts &t = FTimeouts;
    int64_t waitMs;
    if (t.ReadIntervalTimeout == kMaxDword && t.ReadTotalTimeoutMultiplier == 0 &&
        t.ReadTotalTimeoutConstant == 0)
        waitMs = 0;
    else if (t.ReadIntervalTimeout == kMaxDword && t.ReadTotalTimeoutMultiplier == kMaxDword &&
             t.ReadTotalTimeoutConstant != 0 && t.ReadTotalTimeoutConstant != kMaxDword)
        waitMs = t.ReadTotalTimeoutConstant;
    else if (t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0)
        waitMs = -1;
    else
        waitMs = static_cast<int64_t>(static_cast<uint64_t>(t.ReadTotalTimeoutMultiplier) +
                                      t.ReadTotalTimeoutConstant);

    const Clock::time_point deadline =
        waitMs < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(waitMs);
    // One call whether the byte is there already or still on its way.
    const int blocking = BlockingRead(byte, waitMs, deadline);
    if (blocking >= 0)
        return blocking == 1;
    // A byte already waiting needs no poll(). Anything but a byte leaves the decision, hang-up
    // included, to the wait below, which sees the line exactly as before the attempt.
    if (FReadsThatWaitFirst > 0)
        --FReadsThatWaitFirst;
    else if (read(FHandle, &byte, 1) == 1)
        return true;
    else
        FReadsThatWaitFirst = kWaitFirstAfterEmptyRead;
    for (;;) {
        const int ready = WaitFor(FHandle, POLLIN, waitMs < 0 ? -1 : MillisecondsLeft(deadline));
        if (ready != 1)
            return false;
        const ssize_t count = read(FHandle, &byte, 1);
        if (count == 1)
            return true;
        // Readable but nothing to read: end of line (0) or a hang-up (EIO) ends at once.
        if (count == 0 || (errno != EINTR && errno != EAGAIN))
            return false;
        // A byte taken by another reader of the same descriptor must not outlast the time-out.
        if (waitMs >= 0 && MillisecondsLeft(deadline) == 0)
            return false;
    }
}

// The waiting read in one call: read() on the blocking descriptor with the time-out as the
// line's VTIME (tenths of a second, VMIN 0: return with the first byte or when the time is up).
// 1 a byte, 0 nothing (time-out or hang-up), -1 when the poll() path must decide: no blocking
// descriptor, a wait VTIME cannot express, an interrupted call or a wake-up before the deadline.
int TComPort::BlockingRead(uint8_t &byte, int64_t waitMs,
                           std::chrono::steady_clock::time_point deadline) {
    if (FWaitHandle < 0 || waitMs <= 0 || waitMs % 100 != 0 || waitMs / 100 > 255)
        return -1;
    const int tenths = static_cast<int>(waitMs / 100);
    if (tenths != FWaitTenths) {
        termios attributes{};
        if (tcgetattr(FHandle, &attributes) != 0)
            return -1;
        attributes.c_cc[VMIN] = 0;
        attributes.c_cc[VTIME] = static_cast<cc_t>(tenths);
        if (tcsetattr(FHandle, TCSANOW, &attributes) != 0)
            return -1;
        FWaitTenths = tenths;
    }
    const ssize_t count = read(FWaitHandle, &byte, 1);
    if (count == 1)
        return 1;
    if (count < 0 && errno != EIO)
        return -1; // EINTR and the like: the rest of the wait goes through poll()
    // Nothing came: the time is up, or the line is gone (0 or EIO at once), which the poll()
    // path reports without waiting.
    return MillisecondsLeft(deadline) == 0 ? 0 : -1;
}
