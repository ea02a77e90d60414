// The simulator served on a real pseudo-terminal, driven by a client on the slave device.

#include "PtyDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A raw serial client on the slave device, as a terminal program would open it.
class Client {
public:
    // gtest's ASSERT macros cannot return from a constructor, so a failed open is only recorded
    // and the object lives on with FFd at -1. O_NOCTTY keeps the device from becoming the test's
    // controlling terminal.
    explicit Client(const std::string &path) {
        FFd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(FFd, 0) << "cannot open " << path;
        termios tio{};
        tcgetattr(FFd, &tio);
        // In the terminal's usual cooked mode, replies could be held until a line end, echoed back
        // to the driver, or changed when a byte such as 0x0A or 0x03 has a special meaning.
        cfmakeraw(&tio);
        tcsetattr(FFd, TCSANOW, &tio);
    }
    ~Client() {
        if (FFd >= 0)
            close(FFd);
    }
    int Fd() const { return FFd; }

    // A write may take only part of the bytes, so the loop goes on from `done`. A failed ASSERT_GT
    // leaves Send alone, not the calling test.
    void Send(const Bytes &bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(FFd, bytes.data() + done, bytes.size() - done);
            ASSERT_GT(n, 0) << "write to the slave failed";
            done += static_cast<size_t>(n);
        }
    }

    // Up to `count` bytes, each within `timeout`; one byte per read when `singly`.
    Bytes Receive(size_t count, std::chrono::milliseconds timeout = 2000ms, bool singly = false) {
        Bytes got;
        uint8_t buffer[4096];
        while (got.size() < count) {
            pollfd p{FFd, POLLIN, 0};
            // Each pass starts the timeout anew, so it limits the silence between reads, not the
            // whole call. Silence or an error returns what has arrived, and callers notice the
            // short result.
            if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
                break;
            const size_t want = singly ? 1 : std::min(sizeof buffer, count - got.size());
            const ssize_t n = read(FFd, buffer, want);
            if (n <= 0)
                break;
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

private:
    int FFd = -1;
};

// Tests declare it before the driver, so the directory outlives the driver that uses it. mkdtemp
// replaces the X's in place and therefore needs a modifiable string.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "velmora-sim-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

PtyOptions Chip(uint32_t size) {
    PtyOptions o;
    o.adapter.size = size;
    return o;
}

// The last four bytes hold the start address and the byte count, high byte first: 00 10 00 03
// means 3 bytes from address 16. ReadFrame carries the same four, so it fetches what WriteData
// stored.
const Bytes WriteFrame{0xF0, 0xA0, 0x08, 0x00, 0x10, 0x00, 0x03};
const Bytes WriteData{0x41, 0x42, 0x43};
const Bytes ReadFrame{0x5C, 0xA0, 0x08, 0x00, 0x10, 0x00, 0x03};
// 01 2C is 300 bytes from address 0, a count that needs both of its bytes.
const Bytes EraseFrame{0x10, 0xA0, 0x08, 0x00, 0x00, 0x01, 0x2C};

TEST(PtyDriver, servesClientsOnTheSlaveDeviceOneAfterAnother) {
    PtyDriver driver(Chip(512));
    driver.Start();
    {
        Client first(driver.SlavePath());
        first.Send(WriteFrame);
        EXPECT_EQ(first.Receive(1), Bytes{0xFF});
        first.Send(WriteData);
        EXPECT_EQ(first.Receive(1), Bytes{0xFF});
    }
    // The first client has closed the device; the line must still serve the next one.
    Client second(driver.SlavePath());
    second.Send(ReadFrame);
    EXPECT_EQ(second.Receive(3), WriteData);
    second.Send(EraseFrame);
    EXPECT_EQ(second.Receive(3), (Bytes{0xFF, 0xFF, 0xFF}));
    EXPECT_TRUE(second.Receive(1, 100ms).empty()) << "a reply beyond the three erase blocks";

    Bytes received = WriteFrame;
    for (const Bytes *b : {&WriteData, &ReadFrame, &EraseFrame})
        received.insert(received.end(), b->begin(), b->end());
    EXPECT_EQ(driver.Received(), received);
    EXPECT_EQ(driver.Sent(), (Bytes{0xFF, 0xFF, 0x41, 0x42, 0x43, 0xFF, 0xFF, 0xFF}));
    const Bytes image = driver.Image();
    EXPECT_EQ(std::count(image.begin(), image.begin() + 300, 0xFF), 300);
    // Byte 300 is the first one past the erased range 0 to 299; the check relies on a starting
    // image that does not hold 0xFF there.
    EXPECT_NE(image[300], 0xFF);
    EXPECT_TRUE(driver.Faults().empty());
}

TEST(PtyDriver, logRecordsBothDirectionsInOrderWithTheirTimes) {
    TempDir dir;
    PtyOptions options = Chip(256);
    options.logPath = (dir.path / "line.log").string();
    PtyDriver driver(options);
    driver.Start();
    Client client(driver.SlavePath());
    client.Send(WriteFrame);
    ASSERT_EQ(client.Receive(1), Bytes{0xFF});
    std::this_thread::sleep_for(20ms);
    client.Send(WriteData);
    ASSERT_EQ(client.Receive(1), Bytes{0xFF});
    driver.Stop();

    const std::vector<LogEntry> log = driver.Log();
    ASSERT_EQ(log.size(), 12u);
    std::string directions;
    Bytes bytes;
    for (size_t i = 0; i < log.size(); ++i) {
        directions += log[i].received ? 'r' : 's';
        bytes.push_back(log[i].byte);
        if (i > 0) {
            EXPECT_GE(log[i].time, log[i - 1].time) << "entry " << i;
        }
    }
    EXPECT_EQ(directions, "rrrrrrrsrrrs");
    EXPECT_EQ(bytes,
              (Bytes{0xF0, 0xA0, 0x08, 0x00, 0x10, 0x00, 0x03, 0xFF, 0x41, 0x42, 0x43, 0xFF}));
    // Entry 6 is the last frame byte, 7 the reply and 8 the first data byte. The client slept
    // after the reply and before the data, so the span from 6 to 8 contains the whole pause.
    EXPECT_GE(log[8].time - log[6].time, 20ms) << "the client's pause is not in the log";

    std::ifstream file(options.logPath);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 12u);
    double previous = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        double seconds = -1;
        char direction[8] = {};
        unsigned value = 0;
        ASSERT_EQ(std::sscanf(lines[i].c_str(), "%lf %7s %x", &seconds, direction, &value), 3)
            << lines[i];
        EXPECT_GE(seconds, previous) << lines[i];
        EXPECT_EQ(direction, std::string(log[i].received ? "recv" : "sent")) << lines[i];
        EXPECT_EQ(value, log[i].byte) << lines[i];
        previous = seconds;
    }
}

TEST(PtyDriver, replyDelayHoldsBackEveryByteSent) {
    PtyOptions options = Chip(256);
    options.replyDelayMs = 40;
    PtyDriver driver(options);
    driver.Start();
    Client client(driver.SlavePath());
    const auto start = Clock::now();
    client.Send({0x5C, 0xA0, 0x08, 0x00, 0x00, 0x00, 0x03});
    EXPECT_EQ(client.Receive(3).size(), 3u);
    // Three bytes at 40 ms each. A delay applied once per reply would finish after about 40 ms and
    // fail here; a slow machine only adds time.
    EXPECT_GE(Clock::now() - start, 120ms);
}

TEST(PtyDriver, hangUpAfterKBytesShowsTheClientAHangUp) {
    PtyOptions options = Chip(256);
    // Seven is the length of WriteFrame, so the line drops with the byte that completes the
    // command, before its reply.
    options.hangupAfter = 7;
    PtyDriver driver(options);
    driver.Start();
    Client client(driver.SlavePath());
    client.Send(WriteFrame);
    pollfd p{client.Fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    // poll reports POLLHUP without being asked for it, but its return value of 1 could also mean
    // plain input.
    EXPECT_TRUE(p.revents & POLLHUP);
    EXPECT_TRUE(driver.HungUp());
    EXPECT_EQ(driver.Received(), WriteFrame);
    EXPECT_TRUE(driver.Sent().empty());
}

TEST(PtyDriver, pacingHoldsBothDirectionsToTheLineRate) {
    PtyOptions options = Chip(256);
    options.paceBaud = 9600; // 960 bytes a second: 100 bytes take at least 104 ms
    PtyDriver driver(options);
    driver.Start();
    Client client(driver.SlavePath());

    const auto start = Clock::now();
    client.Send({0x5C, 0xA0, 0x08, 0x00, 0x00, 0x00, 100});
    EXPECT_EQ(client.Receive(100).size(), 100u);
    EXPECT_GE(Clock::now() - start, 90ms) << "sending is not paced";

    driver.ClearLog();
    client.Send({0xF0, 0xA0, 0x08, 0x00, 0x00, 0x00, 100});
    ASSERT_EQ(client.Receive(1), Bytes{0xFF});
    client.Send(Bytes(100, 0x5A)); // in one burst; the line must still take it at its pace
    // The adapter answers after each 32 bytes and after the rest: 32 + 32 + 32 + 4 gives four
    // replies. The last one comes after all the data has been taken in.
    EXPECT_EQ(client.Receive(4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    std::vector<Clock::time_point> dataTimes;
    for (const LogEntry &e : driver.Log())
        if (e.received)
            dataTimes.push_back(e.time);
    ASSERT_EQ(dataTimes.size(), 107u);
    // Index 7 is the first data byte. From there to the last are 99 byte times, about 103 ms, so
    // 90 ms leaves some margin.
    EXPECT_GE(dataTimes.back() - dataTimes[7], 90ms) << "receiving is not paced";
}

// However late its thread takes a byte in, the adapter answers only once the byte has crossed the
// paced line, and its answer then takes a byte time of its own: never sooner than the line allows
// after the client handed its bytes over.
TEST(PtyDriver, aReplyComesNoSoonerThanItsBytesAndItselfCrossTheLine) {
    PtyOptions options = Chip(256);
    options.paceBaud = 9600; // 1.04 ms a byte
    PtyDriver driver(options);
    driver.Start();
    Client client(driver.SlavePath());
    // A byte takes ten bit times on the line. 10,000,000 / 9600 is cut to 1041 microseconds, and
    // rounding down keeps the limit from exceeding the true time.
    const int64_t byteTimeUs = 10'000'000LL / options.paceBaud;
    struct Step {
        const char *what;
        Bytes sent;
        int lineBytes; // the bytes sent and the reply
    };
    // The steps are parts of one 40-byte write and depend on their order. Their least times are 8,
    // 33 and 9 byte times: 8328, 34353 and 9369 microseconds.
    const Step steps[] = {{"write frame", {0xF0, 0xA0, 0x08, 0x00, 0x00, 0x00, 40}, 7 + 1},
                          {"group of 32", Bytes(32, 0x5A), 32 + 1},
                          {"last 8 bytes", Bytes(8, 0xA5), 8 + 1}};
    for (const Step &s : steps) {
        const auto start = Clock::now();
        client.Send(s.sent);
        ASSERT_EQ(client.Receive(1), Bytes{0xFF}) << s.what;
        const auto tookUs =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
        EXPECT_GE(tookUs, s.lineBytes * byteTimeUs) << s.what << ", in microseconds";
    }
}

TEST(PtyDriver, streamsA64KiBReadToAClientReadingByteByByte) {
    PtyDriver driver(Chip(65536));
    driver.Start();
    Client client(driver.SlavePath());
    // A 16-bit count cannot hold 65536; a count of 0 asks for that many.
    client.Send({0x5C, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x00});
    // Taking one byte per read makes the client slow, so the terminal's limited buffer can fill.
    // Bytes lost then would show as a short or shifted result.
    const Bytes got = client.Receive(65536, 2000ms, true);
    EXPECT_EQ(got.size(), 65536u);
    EXPECT_TRUE(got == driver.Image()) << "the data differ from the chip image";
}

TEST(PtyDriver, idleServingSleepsInsteadOfSpinning) {
    PtyDriver driver(Chip(256));
    Client client(driver.SlavePath());
    driver.Start();
    // std::clock counts the processor time of all threads in the process. This thread sleeps, so a
    // spinning server would show up as nearly 0.3 s against the limit of 0.1 s.
    const std::clock_t before = std::clock();
    std::this_thread::sleep_for(300ms);
    const double cpuSeconds = double(std::clock() - before) / CLOCKS_PER_SEC;
    EXPECT_LT(cpuSeconds, 0.1) << "the serving thread busy-waits";
}

TEST(PtyDriver, optionsSetWhileServingApplyToTheNextCommandAndKeepTheImage) {
    PtyDriver driver(Chip(256));
    driver.Start();
    Bytes image(256, 0x11);
    driver.SetImage(image);
    // Starting from the current options keeps the chip size and the rest. The write's first reply
    // then is 0xFE instead of 0xFF, and as no data follows, the image must stay as set.
    PtyOptions options = driver.Options();
    options.adapter.errorAt = 1;
    options.adapter.errorValue = 0xFE;
    driver.SetOptions(options);
    Client client(driver.SlavePath());
    client.Send(WriteFrame);
    EXPECT_EQ(client.Receive(1), Bytes{0xFE});
    EXPECT_EQ(driver.Image(), image);
}

TEST(PtyDriver, linkPointsAtTheSlaveAndGoesWithTheDriver) {
    TempDir dir;
    const fs::path link = dir.path / "ttyVelmora";
    fs::create_symlink("/nonexistent/stale", link); // left behind by an earlier run
    {
        PtyOptions options = Chip(256);
        options.linkPath = link.string();
        PtyDriver driver(options);
        driver.Start();
        EXPECT_EQ(fs::read_symlink(link).string(), driver.SlavePath());
        Client client(link.string());
        client.Send({0x5C, 0xA0, 0x08, 0x00, 0x00, 0x00, 0x02});
        EXPECT_EQ(client.Receive(2).size(), 2u);
    }
    // symlink_status looks at the link itself. Following it would report a dangling link as
    // absent, and the check would pass with the link left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

} // namespace
