// TComPort through its real termios half, against the adapter simulator on a pseudo-terminal.
// Line settings are checked as the driver reports them, on a separate descriptor of the device.

#include "AdapterHarness.h"
#include "uCOMPort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int64_t MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

int64_t ThreadCpuMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A descriptor of the device that takes no lock, opened before the port so that the terminal's
// exclusive flag never keeps it out.
int OpenObserver(const std::string &path) {
    return open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

termios Attributes(int fd) {
    termios t{};
    EXPECT_EQ(tcgetattr(fd, &t), 0);
    return t;
}

speed_t OutputSpeed(int fd) {
    const termios t = Attributes(fd);
    return cfgetospeed(&t);
}

auto Comparable(const termios &t) {
    return std::make_tuple(t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag, cfgetispeed(&t),
                           cfgetospeed(&t));
}

auto Comparable(const TLineSettings &s) {
    return std::make_tuple(s.BaudRate, s.ByteSize, s.Parity, s.StopBits, s.fBinary, s.fParity,
                           s.fOutxCtsFlow, s.fDtrControl, s.fOutX, s.fInX, s.fRtsControl);
}

class ComPortTest : public ::testing::Test, protected AdapterHarness {
protected:
    void SetUp() override {
        StartSimulator();
        Observer = OpenObserver(DevicePath());
        ASSERT_GE(Observer, 0);
    }
    void TearDown() override { close(Observer); }

    int Observer = -1;
};

TEST_F(ComPortTest, openSetsTheLineTo19200RawWithoutFlowControlWhateverItWasBefore) {
    termios dirty = Attributes(Observer);
    cfsetispeed(&dirty, B9600);
    cfsetospeed(&dirty, B9600);
    dirty.c_cflag |= CSTOPB | CRTSCTS;
    dirty.c_iflag |= IXON | IXOFF | ICRNL;
    dirty.c_oflag |= OPOST;
    dirty.c_lflag |= ICANON | ECHO | ISIG;
    ASSERT_EQ(tcsetattr(Observer, TCSANOW, &dirty), 0);

    TComPort port;
    ASSERT_TRUE(OpenPort(port));
    EXPECT_TRUE(port.IsHeld());
    EXPECT_EQ(port.DevicePath(), DevicePath());

    const termios t = Attributes(Observer);
    EXPECT_EQ(cfgetospeed(&t), B19200);
    EXPECT_EQ(cfgetispeed(&t), B19200);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);

    const TLineSettings &s = port.Settings();
    EXPECT_EQ(std::make_tuple(s.BaudRate, s.ByteSize, s.Parity, s.StopBits),
              std::make_tuple(19200u, uint8_t{8}, uint8_t{0}, uint8_t{0}));
    EXPECT_TRUE(s.fBinary);
    EXPECT_FALSE(s.fOutxCtsFlow || s.fOutX || s.fInX || s.fParity);
    EXPECT_EQ(s.fDtrControl, 0);
    EXPECT_EQ(s.fRtsControl, 0);
}

TEST_F(ComPortTest, openDeviceTakesThePathAsItIsWithTheSettingsGiven) {
    TComPort port;
    // A pseudo-terminal keeps 8 bits without parity, so speed and stop bits show the settings.
    ASSERT_TRUE(port.OpenDevice(DevicePath(), "9600,N,8,2"));
    EXPECT_EQ(port.DevicePath(), DevicePath());
    const termios t = Attributes(Observer);
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8 | CSTOPB));
    const TLineSettings &s = port.Settings();
    EXPECT_EQ(std::make_tuple(s.BaudRate, s.ByteSize, s.Parity, s.StopBits),
              std::make_tuple(9600u, uint8_t{8}, uint8_t{0}, uint8_t{2}));

    // The line works both ways, and a second device path is refused while this one is held.
    port.SetReadTimeouts(100);
    port.WriteByte(0x5C);
    ASSERT_TRUE(sim->WaitForLog(1, 0, std::chrono::seconds(10)));
    EXPECT_EQ(sim->Received(), (std::vector<uint8_t>{0x5C}));
    TComPort second;
    EXPECT_FALSE(second.OpenDevice(DevicePath(), "19200,N,8,1"));
    EXPECT_FALSE(second.IsHeld());

    // A path that does not exist holds nothing, and leaves a device held before released.
    EXPECT_FALSE(port.OpenDevice("/dev/velmora-no-such-tty", "19200,N,8,1"));
    EXPECT_FALSE(port.IsHeld());
    EXPECT_TRUE(second.OpenDevice(DevicePath(), "19200,N,8,1"));
}

TEST_F(ComPortTest, closeLeavesTheLineAt1200Baud8N1AndReleasesTheDevice) {
    TComPort port;
    ASSERT_TRUE(OpenPort(port));
    port.SetStopBits(2);
    ASSERT_NE(Attributes(Observer).c_cflag & CSTOPB, 0u);

    port.Close();
    EXPECT_FALSE(port.IsHeld());
    const termios t = Attributes(Observer);
    EXPECT_EQ(cfgetospeed(&t), B1200);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);

    port.Close(); // a second Close has nothing left to reset
    EXPECT_EQ(Comparable(Attributes(Observer)), Comparable(t));
    TComPort next;
    EXPECT_TRUE(OpenPort(next));
}

TEST_F(ComPortTest, readByteGivesZeroAnd255AsSentAndMinusOneWhenNothingMoreComes) {
    std::vector<uint8_t> image = sim->Image();
    image[0] = 0x00;
    image[1] = 0xFF;
    sim->SetImage(image);
    TComPort port;
    ASSERT_TRUE(OpenPort(port));
    // The simulator's thread may be late on a busy machine: the program's own time-out for the
    // bytes that come, a short one to show that nothing more does.
    port.SetReadTimeouts(1000);
    for (int byte : {0x5C, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x02})
        port.WriteByte(byte);
    EXPECT_EQ(port.ReadByte(), 0);
    EXPECT_EQ(port.ReadByte(), 255);
    port.SetReadTimeouts(100);
    EXPECT_EQ(port.ReadByte(), -1);
}

TEST_F(ComPortTest, readByteWaitsTheFullTimeOutAndDoesNotSpin) {
    // t gives a wait of t + t ms: 1000 is the program's own (2000 ms, a blocking read with the
    // line's time-out); 75 makes a wait the line's tenths of a second cannot express (poll()).
    for (const uint32_t t : {1000u, 75u, 50u}) {
        SCOPED_TRACE(t);
        TComPort port;
        ASSERT_TRUE(OpenPort(port));
        port.SetReadTimeouts(t);
        for (int attempt = 0; attempt < 2; ++attempt) { // the second finds the line set for it
            const Clock::time_point start = Clock::now();
            const int64_t cpuBefore = ThreadCpuMilliseconds();
            EXPECT_EQ(port.ReadByte(), -1);
            const int64_t elapsed = MillisecondsSince(start);
            EXPECT_GE(elapsed, 2 * int64_t{t});
            EXPECT_LT(elapsed, 2 * int64_t{t} + 1000);
            EXPECT_LT(ThreadCpuMilliseconds() - cpuBefore, 200);
        }
    }
}

TEST_F(ComPortTest, writeByteSendsTheLowEightBitsAsOneByte) {
    TComPort port;
    ASSERT_TRUE(OpenPort(port));
    port.WriteByte(0x1A5);
    port.WriteByte(-1);
    ASSERT_TRUE(sim->WaitUntilReceivedAll(std::chrono::seconds(10))); // a stray third byte too
    EXPECT_EQ(sim->Received(), (std::vector<uint8_t>{0xA5, 0xFF}));
}

TEST_F(ComPortTest, aDeviceHeldByAnotherProcessCannotBeOpenedUntilThatProcessExits) {
    int toParent[2];
    int toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The holder: opens, reports, and dies without Close once told to.
        TComPort holder;
        const char opened = OpenPort(holder) ? '1' : '0';
        char go = 0;
        if (write(toParent[1], &opened, 1) != 1 || read(toChild[0], &go, 1) != 1)
            _exit(2);
        _exit(0);
    }
    close(toParent[1]);
    close(toChild[0]);
    char opened = 0;
    ASSERT_EQ(read(toParent[0], &opened, 1), 1);
    ASSERT_EQ(opened, '1');

    TComPort port;
    EXPECT_FALSE(OpenPort(port));
    EXPECT_FALSE(port.IsHeld());
    port.Close(); // must not reset the holder's line
    EXPECT_EQ(OutputSpeed(Observer), B19200);

    ASSERT_EQ(write(toChild[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(toParent[0]);
    close(toChild[1]);
    // The simulator keeps the terminal open, so a holder's exclusive flag outlives it; only root
    // passes that flag. A real device drops it with its last close.
    if (geteuid() != 0)
        ioctl(Observer, TIOCNXCL);

    EXPECT_TRUE(OpenPort(port));
    EXPECT_TRUE(port.IsHeld());
}

TEST_F(ComPortTest, aSecondObjectOfTheSameProcessCannotOpenAHeldDeviceUntilItIsClosed) {
    TComPort first;
    TComPort second;
    ASSERT_TRUE(OpenPort(first));
    EXPECT_FALSE(OpenPort(second));
    EXPECT_FALSE(second.IsHeld());
    first.Close();
    EXPECT_TRUE(OpenPort(second));
}

TEST_F(ComPortTest, aSecondOpenReleasesTheFirstDeviceWithoutResettingIt) {
    AdapterHarness other;
    other.StartSimulator();

    TComPort port;
    ASSERT_TRUE(OpenPort(port));
    ASSERT_TRUE(other.OpenPort(port));
    EXPECT_EQ(port.DevicePath(), other.DevicePath());
    EXPECT_EQ(OutputSpeed(Observer), B19200);

    TComPort third;
    EXPECT_TRUE(OpenPort(third));
    TComPort fourth;
    EXPECT_FALSE(other.OpenPort(fourth));
}

TEST_F(ComPortTest, settersApplyValuesInRangeAndIgnoreOthers) {
    // A pseudo-terminal forces 8 data bits and no parity, so in-range values of those two cannot
    // show on this line; their out-of-range values must not even reach the settings copy.
    struct Case {
        const char *what;
        std::function<void(TComPort &)> set;
        bool changes;
        std::function<bool(const termios &)> shows;
    };
    const std::vector<Case> cases = {
        {"SetParity(5)", [](TComPort &p) { p.SetParity(5); }, false, nullptr},
        {"SetStopBits(3)", [](TComPort &p) { p.SetStopBits(3); }, false, nullptr},
        {"SetByteSize(0)", [](TComPort &p) { p.SetByteSize(0); }, false, nullptr},
        {"SetByteSize(9)", [](TComPort &p) { p.SetByteSize(9); }, false, nullptr},
        {"SetStopBits(2)", [](TComPort &p) { p.SetStopBits(2); }, true,
         [](const termios &t) { return (t.c_cflag & CSTOPB) != 0; }},
        {"SetStopBits(1)", [](TComPort &p) { p.SetStopBits(1); }, true,
         [](const termios &t) { return (t.c_cflag & CSTOPB) != 0; }},
        {"SetBaudRate(9600)", [](TComPort &p) { p.SetBaudRate(9600); }, true,
         [](const termios &t) { return cfgetospeed(&t) == B9600 && cfgetispeed(&t) == B9600; }},
        {"SetBaudRate(57600)", [](TComPort &p) { p.SetBaudRate(57600); }, true,
         [](const termios &t) { return cfgetospeed(&t) == B57600; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TComPort port;
        ASSERT_TRUE(OpenPort(port));
        const termios before = Attributes(Observer);
        const TLineSettings settingsBefore = port.Settings();
        c.set(port);
        const termios after = Attributes(Observer);
        if (c.changes) {
            EXPECT_NE(Comparable(after), Comparable(before));
            EXPECT_TRUE(c.shows(after));
        } else {
            EXPECT_EQ(Comparable(after), Comparable(before));
            EXPECT_EQ(Comparable(port.Settings()), Comparable(settingsBefore));
        }
    }
}

TEST_F(ComPortTest, aHungUpLineEndsEveryCallAtOnceAndNeverSpins) {
    PtyOptions options;
    options.hangupAfter = 1;
    sim->SetOptions(options);
    TComPort port;
    ASSERT_TRUE(OpenPort(port));
    port.SetReadTimeouts(1000);
    port.WriteByte(0x10);

    const Clock::time_point start = Clock::now();
    const int64_t cpuBefore = ThreadCpuMilliseconds();
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(port.ReadByte(), -1);
        port.WriteByte(0x10);
        port.Purge();
    }
    EXPECT_TRUE(sim->HungUp());
    // One read that waited for its time-out would take 2000 ms alone.
    EXPECT_LT(MillisecondsSince(start), 1000);
    EXPECT_LT(ThreadCpuMilliseconds() - cpuBefore, 200);
}

TEST_F(ComPortTest, openFailsWithNoDeviceHeldForAMissingDeviceAPlainFileOrNoPath) {
    char plainFile[] = "/tmp/velmora-not-a-tty-XXXXXX";
    const int plain = mkstemp(plainFile);
    ASSERT_GE(plain, 0);
    for (const std::string &path :
         {std::string("/dev/velmora-no-such-tty"), std::string(plainFile), std::string()}) {
        SCOPED_TRACE(path);
        TComPort port;
        EXPECT_FALSE(port.OpenDevice(path, "19200,N,8,1"));
        EXPECT_FALSE(port.IsHeld());
        EXPECT_EQ(port.DevicePath(), "");
    }
    close(plain);
    unlink(plainFile);
}

TEST_F(ComPortTest, openKeepsTheDeviceWhenTheLineRefusesItsSettingsUntilClose) {
    TComPort port;
    EXPECT_FALSE(OpenPort(port, "14400,N,8,1")); // a Windows rate that termios does not have
    EXPECT_TRUE(port.IsHeld());
    TComPort other;
    EXPECT_FALSE(OpenPort(other));
    port.Close();
    EXPECT_FALSE(port.IsHeld());
    EXPECT_EQ(OutputSpeed(Observer), B1200);
    EXPECT_TRUE(OpenPort(other));
}

TEST_F(ComPortTest, withoutADeviceEveryCallDoesNothingAndReadGivesMinusOne) {
    const termios before = Attributes(Observer);
    TComPort port;
    port.Close();
    EXPECT_FALSE(port.IsHeld());
    port.SetReadTimeouts(1000);
    port.Purge();
    port.WriteByte(0x5C);
    port.SetParity(2);
    port.SetBaudRate(9600);
    port.SetStopBits(2);
    port.SetByteSize(7);
    port.RefreshState();
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(port.ReadByte(), -1);
    EXPECT_LT(MillisecondsSince(start), 500);
    EXPECT_EQ(Comparable(port.Settings()), Comparable(TLineSettings{}));
    EXPECT_EQ(Comparable(Attributes(Observer)), Comparable(before));
    ASSERT_TRUE(sim->WaitUntilReceivedAll(std::chrono::seconds(10)));
    EXPECT_TRUE(sim->Received().empty());
}

} // namespace
