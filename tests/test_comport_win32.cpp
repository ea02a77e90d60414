// The Win32 half of the serial layer, run under Wine against velmora-sim on a pseudo-terminal
// (scripts/wine-tests.sh starts the simulators, maps their devices to COM ports in Wine's registry
// and names them here through the environment). Wire constants are written out on purpose.
// Exclusive open and the modem lines are left to the Linux tests: on a pseudo-terminal Wine
// enforces neither.

#include "Protocol.h"
#include "uCOMPort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

int64_t MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string Env(const char *name) {
    const char *value = std::getenv(name);
    return value ? value : "";
}

// The bytes the simulator logged in one direction ("<seconds> recv XX", "... sent XX"), in order.
Bytes Logged(const std::string &logPath, const char *which) {
    Bytes bytes;
    std::FILE *f = std::fopen(logPath.c_str(), "r");
    if (!f)
        return bytes;
    char line[128];
    while (std::fgets(line, sizeof line, f)) {
        double seconds;
        char direction[8];
        unsigned value;
        if (std::sscanf(line, "%lf %7s %x", &seconds, direction, &value) == 3 &&
            std::strcmp(direction, which) == 0)
            bytes.push_back(static_cast<uint8_t>(value));
    }
    std::fclose(f);
    return bytes;
}

protocol::FrameArgs Args(int64_t start, int64_t count) {
    protocol::FrameArgs a;
    a.deviceAddress = 0xA0;
    a.bank = 8;
    a.start = start;
    a.count = count;
    return a;
}

class Win32PortTest : public ::testing::Test {
protected:
    void SetUp() override {
        com = Env("VELMORA_WINE_COM");
        log = Env("VELMORA_WINE_LOG");
        if (com.empty() || log.empty())
            GTEST_SKIP() << "run through scripts/wine-tests.sh, which maps the simulators' ports";
        ASSERT_TRUE(port.OpenDevice(com, "19200,N,8,1")) << com;
        port.Purge();
        // The program's own 2000 ms a byte: Wine and the simulator may be slow on a busy machine.
        port.SetReadTimeouts(1000);
        received = Logged(log, "recv").size();
        sent = Logged(log, "sent").size();
    }

    // What the simulator received (or sent) since the test began, once there are `count` bytes;
    // the log is written as bytes pass, so this waits for that event (or gives up after 10 s).
    Bytes SinceStart(const char *which, size_t count) {
        const size_t baseline = std::strcmp(which, "recv") == 0 ? received : sent;
        const Clock::time_point start = Clock::now();
        Bytes all = Logged(log, which);
        while (all.size() < baseline + count && MillisecondsSince(start) < 10000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            all = Logged(log, which);
        }
        return Bytes(all.begin() + static_cast<std::ptrdiff_t>(std::min(baseline, all.size())),
                     all.end());
    }

    std::string com, log;
    size_t received = 0, sent = 0;
    TComPort port;
};

TEST_F(Win32PortTest, openSetsTheLineTo19200EightNoneOneWithoutFlowControl) {
    port.RefreshState();
    const TLineSettings &s = port.Settings();
    EXPECT_EQ(std::make_tuple(s.BaudRate, s.ByteSize, s.Parity, s.StopBits),
              std::make_tuple(19200u, uint8_t{8}, uint8_t{0}, uint8_t{0}));
    EXPECT_FALSE(s.fOutxCtsFlow || s.fOutxDsrFlow || s.fOutX || s.fInX);
    EXPECT_EQ(port.DevicePath(), com);

    port.SetBaudRate(9600);
    port.SetStopBits(2);
    port.RefreshState();
    EXPECT_EQ(port.Settings().BaudRate, 9600u);
    EXPECT_EQ(port.Settings().StopBits, 2);

    port.Close();
    EXPECT_FALSE(port.IsHeld());
    TComPort next;
    EXPECT_TRUE(next.OpenDevice(com, "19200,N,8,1")) << "the port is released on Close";
}

TEST_F(Win32PortTest, bytesCrossTheLineExactlyAndAReadEndsWithMinusOne) {
    const Bytes data = {0x00, 0xFF, 0x1A, 0x0D, 0x0A, 0x11, 0x13, 0x7F};
    ASSERT_EQ(protocol::WriteExchange(port, Args(0x40, 8), data.data(), 8, false),
              protocol::Outcome::Success);
    Bytes expected = {0xF0, 0xA0, 0x08, 0x00, 0x40, 0x00, 0x08};
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(SinceStart("recv", expected.size()), expected);

    // A read frame sent byte by byte; the reply read byte by byte, then nothing more.
    for (int byte : {0x5C, 0xA0, 0x08, 0x00, 0x40, 0x00, 0x08})
        EXPECT_EQ(port.WriteByte(byte), 1);
    Bytes back;
    for (int i = 0; i < 8; ++i)
        back.push_back(static_cast<uint8_t>(port.ReadByte()));
    EXPECT_EQ(back, data);
    EXPECT_EQ(port.ReadByte(), -1);
}

TEST_F(Win32PortTest, writeReadAndEraseExchangesRoundTripAcrossGroupsAndBlocks) {
    Bytes data(300);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    ASSERT_EQ(protocol::WriteExchange(port, Args(0x100, 300), data.data(), 300, true),
              protocol::Outcome::Success);
    Bytes back;
    ASSERT_EQ(protocol::ReadExchange(port, Args(0x100, 300), 300, back),
              protocol::Outcome::Success);
    EXPECT_EQ(back, data);

    std::vector<uint32_t> steps;
    protocol::Progress progress;
    progress.step = [&](uint32_t done) { steps.push_back(done); };
    ASSERT_EQ(protocol::EraseExchange(port, Args(0x100, 300), 300, progress),
              protocol::Outcome::Success);
    EXPECT_EQ(steps.size(), 3u) << "one reply per 128-byte block and one for the tail";
    ASSERT_EQ(protocol::ReadExchange(port, Args(0x100, 300), 300, back),
              protocol::Outcome::Success);
    EXPECT_EQ(back, Bytes(300, 0xFF));
}

TEST_F(Win32PortTest, purgeDropsAReplyThatWasNotReadYet) {
    for (int byte : {0x5C, 0xA0, 0x08, 0x00, 0x00, 0x00, 0x10})
        port.WriteByte(byte);
    // All 16 bytes of the reply wait in the line once the simulator has logged them as sent.
    ASSERT_EQ(SinceStart("sent", 16).size(), 16u);
    port.Purge();
    port.SetReadTimeouts(50);
    EXPECT_EQ(port.ReadByte(), -1);
}

TEST(Win32SilentPortTest, aReadWaitsTheProgramsTwoSecondsAndAnExchangeTimesOut) {
    const std::string com = Env("VELMORA_WINE_SILENT_COM");
    if (com.empty())
        GTEST_SKIP() << "run through scripts/wine-tests.sh";
    TComPort port;
    ASSERT_TRUE(port.OpenDevice(com, "19200,N,8,1"));
    port.SetReadTimeouts(1000); // the connect path's value: 2000 ms for one byte
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(port.ReadByte(), -1);
    const int64_t elapsed = MillisecondsSince(start);
    EXPECT_GE(elapsed, 1990);
    EXPECT_LT(elapsed, 2000 + 3000);

    port.SetReadTimeouts(100);
    Bytes data;
    EXPECT_EQ(protocol::ReadExchange(port, Args(0, 16), 16, data), protocol::Outcome::Timeout);
    EXPECT_TRUE(data.empty());
}

TEST(Win32ErrorPortTest, anErrorReplyEndsTheWriteAsAnAdapterError) {
    const std::string com = Env("VELMORA_WINE_ERROR_COM"); // answers 0x00 as its second reply
    if (com.empty())
        GTEST_SKIP() << "run through scripts/wine-tests.sh";
    TComPort port;
    ASSERT_TRUE(port.OpenDevice(com, "19200,N,8,1"));
    port.SetReadTimeouts(1000);
    const Bytes data(64, 0x55);
    EXPECT_EQ(protocol::WriteExchange(port, Args(0, 16), data.data(), 64, false),
              protocol::Outcome::AdapterError);
}

TEST(Win32AbsentPortTest, aPortNobodyMappedDoesNotOpen) {
    const std::string com = Env("VELMORA_WINE_ABSENT_COM");
    if (com.empty())
        GTEST_SKIP() << "no COM number is free of both the registry and a host /dev/ttyS device";
    TComPort port;
    EXPECT_FALSE(port.OpenDevice(com, "19200,N,8,1"));
    EXPECT_FALSE(port.IsHeld());
    EXPECT_EQ(port.ReadByte(), -1);
}

// What the command line's port list and its reasons for a failed open rest on: the ports Windows
// knows by name, in the order of their numbers.
TEST(Win32PortNamesTest, mappedPortsAreFoundAndListedInOrderAndAnAbsentOneIsNeither) {
    const std::string com = Env("VELMORA_WINE_COM");
    if (com.empty())
        GTEST_SKIP() << "run through scripts/wine-tests.sh";
    EXPECT_EQ(FindSerialDevice(com), TDeviceFound::NamedPort);
    EXPECT_EQ(FindSerialDevice("\\\\.\\" + com), TDeviceFound::NamedPort);
    const std::vector<std::string> present = SerialDevicesPresent();
    std::vector<size_t> places;
    for (const char *name :
         {"VELMORA_WINE_COM", "VELMORA_WINE_SILENT_COM", "VELMORA_WINE_ERROR_COM"}) {
        const auto at = std::find(present.begin(), present.end(), Env(name));
        ASSERT_NE(at, present.end()) << Env(name) << " is not listed";
        places.push_back(static_cast<size_t>(at - present.begin()));
    }
    EXPECT_TRUE(std::is_sorted(places.begin(), places.end()));
    const std::string absent = Env("VELMORA_WINE_ABSENT_COM");
    if (!absent.empty()) {
        EXPECT_EQ(FindSerialDevice(absent), TDeviceFound::None);
        EXPECT_EQ(std::find(present.begin(), present.end(), absent), present.end());
    }
    EXPECT_EQ(FindSerialDevice("C:\\no\\such\\port"), TDeviceFound::None);
}

} // namespace
