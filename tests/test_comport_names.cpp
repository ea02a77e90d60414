// The pure parts of the serial layer: the mode syntax and the mapping of "COMn" to a device.

#include "uCOMPort.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

// The four framing fields as one tuple, so a single comparison covers them. Widening the three
// small ones to int matches the int members of Case and makes a failure print plain numbers.
auto Framing(const TLineSettings &s) {
    return std::make_tuple(s.BaudRate, int{s.Parity}, int{s.ByteSize}, int{s.StopBits});
}

// Starting values that no row of the accepted modes expects (4321 baud, 3 data bits, parity 9,
// stop bits 7), so a field the parser did not write shows up. The two flags are set so that their
// survival can be checked.
TLineSettings Marked() {
    TLineSettings s;
    s.BaudRate = 4321;
    s.ByteSize = 3;
    s.Parity = 9;
    s.StopBits = 7;
    s.fOutX = true;
    s.fDtrControl = 1;
    return s;
}

TEST(ParseModeString, takesBaudParityDataAndStopBitsAndLeavesTheFlags) {
    struct Case {
        const char *mode;
        uint32_t baud;
        int parity, byteSize, stopBits;
    };
    // The numbers are codes where the text is not one: parity N, O, E, M, S gives 0 to 4, and stop
    // bits 1, 1.5, 2 give 0, 1, 2. So "COM3:9600,O,7,1.5" expects 1, 7, 1.
    const Case cases[] = {
        {"COM1:19200,N,8,1", 19200, 0, 8, 0},
        {"COM3:9600,O,7,1.5", 9600, 1, 7, 1},
        {"COM2:1200,E,5,2", 1200, 2, 5, 2},
        {"COM4:115200,M,6,1", 115200, 3, 6, 0},
        {"COM5:300,S,8,2", 300, 4, 8, 2},
        {"COM6:19200,e,8,1", 19200, 2, 8, 0},
        {" COM1 : 19200 , N , 8 , 1 ", 19200, 0, 8, 0},
        {"\\\\.\\COM12:4800,n,7,2", 4800, 0, 7, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        TLineSettings s = Marked();
        ASSERT_TRUE(ParseModeString(c.mode, s));
        EXPECT_EQ(Framing(s), std::make_tuple(c.baud, c.parity, c.byteSize, c.stopBits));
        EXPECT_TRUE(s.fOutX);
        EXPECT_EQ(s.fDtrControl, 1);
    }
}

TEST(ParseModeString, rejectsEveryOtherFormAndLeavesTheCopyUntouched) {
    // Blanks may surround a field but not split a number ("1 9200"), "08" is refused although it
    // equals 8, and 99999999999 does not fit in 32 bits.
    const char *const cases[] = {
        "",
        "COM1",
        "COM1:",
        ":19200,N,8,1",
        "COM1 19200,N,8,1",
        "COM1:19200,N,8",
        "COM1:19200,N,8,1,P",
        "COM1:19200,N,8,1,",
        "COM1:19200;N;8;1",
        "COM1:,N,8,1",
        "COM1:0,N,8,1",
        "COM1:-19200,N,8,1",
        "COM1:+19200,N,8,1",
        "COM1:19k2,N,8,1",
        "COM1:1 9200,N,8,1",
        "COM1:99999999999,N,8,1",
        "COM1:19200,X,8,1",
        "COM1:19200,NO,8,1",
        "COM1:19200,,8,1",
        "COM1:19200,N,4,1",
        "COM1:19200,N,9,1",
        "COM1:19200,N,08,1",
        "COM1:19200,N,8,0",
        "COM1:19200,N,8,3",
        "COM1:19200,N,8,1.0",
        "COM1:19200,N,8,1.5.",
    };
    const TLineSettings marked = Marked();
    for (const char *mode : cases) {
        SCOPED_TRACE(mode);
        TLineSettings s = marked;
        EXPECT_FALSE(ParseModeString(mode, s));
        EXPECT_EQ(Framing(s), Framing(marked));
    }
}

class DefaultPortDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
        char folder[] = "/tmp/velmora-dev-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        Folder = folder;
    }
    // The files go first because rmdir removes only an empty directory; a test that adds files
    // without Make would leave the folder behind.
    void TearDown() override {
        for (const std::string &name : Made)
            unlink((Folder + "/" + name).c_str());
        rmdir(Folder.c_str());
    }
    // A failed ASSERT_GE returns from Make only; the calling test still goes on.
    void Make(const std::vector<std::string> &names) {
        for (const std::string &name : names) {
            const int fd = open((Folder + "/" + name).c_str(), O_CREAT | O_WRONLY, 0600);
            ASSERT_GE(fd, 0);
            close(fd);
            Made.push_back(name);
        }
    }
    std::string Folder;
    std::vector<std::string> Made;
};

TEST_F(DefaultPortDeviceTest, countsUsbAdaptersInNumericOrderBeforeOnBoardPorts) {
    // ttyUSB10 is created before ttyUSB2 and also sorts before it as text, so only a numeric order
    // passes. Names without a number after the prefix, such as ttyUSBx and ttyS, must not take up
    // a COM number.
    Make({"ttyS1", "ttyUSB10", "ttyACM0", "ttyS0", "ttyUSB2", "ttyUSBx", "ttyS", "tty1", "console",
          "ttyACM", "ttyprintk"});
    // COM numbers count from 1 through the five usable names, so COM5 is the last with a device.
    // An empty second member stands for an empty result.
    const std::vector<std::pair<const char *, std::string>> cases = {
        {"COM1", "ttyUSB2"}, {"COM2", "ttyUSB10"}, {"COM3", "ttyACM0"}, {"COM4", "ttyS0"},
        {"COM5", "ttyS1"},   {"COM6", ""},         {"COM9", ""},        {"COM0", ""},
        {"COM10", ""},       {"com1", ""},         {"LPT1", ""},        {"COM", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(DefaultPortDeviceIn(Folder, c.first),
                  c.second.empty() ? "" : Folder + "/" + c.second);
    }
}

TEST_F(DefaultPortDeviceTest, givesNoDeviceWhenNoneIsPresent) {
    Make({"tty0", "console"});
    EXPECT_EQ(DefaultPortDeviceIn(Folder, "COM1"), "");
    // A folder that cannot be listed gives the same empty answer as one without ports.
    EXPECT_EQ(DefaultPortDeviceIn(Folder + "/missing", "COM1"), "");
}

} // namespace
