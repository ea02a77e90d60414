// The port journal: what a command leaves for the next one on its port, and what the next one
// does with it. Commands are cut off as a user cuts them off, with SIGKILL to the real
// velmora-cli at a moment the simulator reports, and followed by the real program.

#include "ChipJobs.h"
#include "CliFixture.h"
#include "Lexical.h"
#include "PortJournal.h"
#include "Process.h"
#include "ProcessWaits.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <tuple>

namespace {

using chipjobs::Command;
using chipjobs::JournalRecord;

// 24C64: 8192 bytes.
const std::vector<std::string> C64 = {"--device", "24C64", "--pins", "none"};

void KillNow(pid_t pid) {
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
}

std::string CrcText(const Bytes &bytes) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x\n", BitwiseCrc32(bytes));
    return text;
}

bool Contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

void Put(Bytes &image, size_t at, const Bytes &bytes) {
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<long>(at));
}

TEST(PortJournalFile, everyDevicePathHasAFileOfItsOwn) {
    EXPECT_EQ(chipjobs::JournalFileName("/dev/ttyUSB0"), "%2Fdev%2FttyUSB0.journal");
    // Windows opens the port itself for a file named "COM1.journal", in any folder.
    for (const char *port :
         {"COM0", "COM1", "com9", "LPT0", "lpt1", "LPT9", "NUL", "con", "AUX.x", "PRN", "com0.x"}) {
        const std::string name = chipjobs::JournalFileName(port);
        EXPECT_EQ(name[0], '%') << port << " gives " << name;
    }
    EXPECT_EQ(chipjobs::JournalFileName("COM10"), "COM10.journal");
    const std::string longPath = "/dev/serial/by-path/" + std::string(300, 'x');
    // A name changed by an update would miss the record a cut-off command left before it.
    EXPECT_EQ(chipjobs::JournalFileName(longPath),
              "%2Fdev%2Fserial%2Fby-path%2F" + std::string(155, 'x') + "~D39B0212A4855BD3.journal");
    const std::vector<std::string> paths = {"/dev/ttyUSB0",    "/dev/ttyUSB1", "/dev/tty/USB0",
                                            "/dev/tty%2FUSB0", "/dev/ttyusb0", "COM1",
                                            "/dev/pts/1",      "/dev/pts1",    "..",
                                            "/dev/tty USB0",   longPath + "a", longPath + "b",
                                            longPath,          "/dev/ttyÄ",    "/dev/tty\n0"};
    std::set<std::string> names;
    for (const std::string &path : paths) {
        const std::string name = chipjobs::JournalFileName(path);
        EXPECT_TRUE(names.insert(name).second) << path << " shares " << name;
        EXPECT_EQ(name.find('/'), std::string::npos) << name;
        EXPECT_EQ(name.find('\n'), std::string::npos) << path;
        EXPECT_LE(name.size(), 255u) << path;
        EXPECT_NE(name.rfind(".journal"), std::string::npos) << name;
    }
}

TEST(PortJournalFile, aRecordIsTextAPersonCanReadAndOnlyAWholeRecordCounts) {
    JournalRecord r;
    r.pid = 4711;
    r.started = "5e0c4b1a/123456";
    r.time = "2025-03-01 14:02:03 +0100";
    r.port = "/dev/ttyUSB0";
    r.command = Command::Write;
    r.start = 0x1000;
    r.count = 4096;
    r.confirmed = 96;
    r.sent = 128;
    const std::string text = "pid=4711\nstarted=5e0c4b1a/123456\n"
                             "time=2025-03-01 14:02:03 +0100\nport=/dev/ttyUSB0\n"
                             "command=write\nstart=0x1000\ncount=4096\nconfirmed=96\nsent=128\n";
    EXPECT_EQ(chipjobs::RecordText(r), text);
    const std::optional<JournalRecord> back = chipjobs::ParseRecord(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(chipjobs::RecordText(*back), text);
    EXPECT_TRUE(back->WriteCutInData());
    r.sent = 4096;
    EXPECT_FALSE(r.WriteCutInData()) << "all data sent: the adapter wants none";

    const std::string read = "pid=9\ncommand=read\nstart=0\ncount=65536\nconfirmed=4096\n";
    ASSERT_TRUE(chipjobs::ParseRecord(read));
    EXPECT_FALSE(chipjobs::ParseRecord(read)->WriteCutInData());
    const char *broken[] = {
        "",
        "pid=9\ncommand=write\nstart=0\ncount=64\nconfirmed=0\n", // a write without sent
        "pid=9\ncommand=read\nstart=0\ncount=0\nconfirmed=0\n",
        "pid=9\ncommand=read\nstart=0xFFFF\ncount=2\nconfirmed=0\n", // beyond the frame's reach
        "pid=9\ncommand=erase\nstart=0\ncount=64\nconfirmed=65\n",
        "pid=0\ncommand=erase\nstart=0\ncount=64\nconfirmed=0\n",
        "pid=9\ncommand=verify\nstart=0\ncount=64\nconfirmed=0\n",
        "pid=9\ncommand=read\nstart=0\ncount=64\n",
    };
    for (const char *bad : broken)
        EXPECT_FALSE(chipjobs::ParseRecord(bad)) << bad;
}

// How long the next command waits at most for a cut-off exchange to end, plus the 2.5 s of
// silence it needs on top.
TEST(JournalBounds, aCutOffExchangeMayKeepTheLineBusyForWhatItHadLeft) {
    struct Case {
        Command command;
        uint32_t count;
        uint64_t confirmed;
        int64_t boundMs;
    } cases[] = {
        {Command::Erase, 8192, 0, 64 * 2000 + 2500}, // 64 blocks of 128 bytes, 2 s each
        {Command::Erase, 8192, 4096, 32 * 2000 + 2500},
        {Command::Erase, 1000, 0, 8 * 2000 + 2500}, // a short last block counts whole
        {Command::Erase, 8192, 8064, 3000 + 2500},  // one block: the busy limit is longer
        {Command::Read, 65536, 0, 34134 + 2500},    // 10 bit times a byte at 19200 baud
        {Command::Read, 65536, 65536 - 1920, 3000 + 2500},
        {Command::Write, 4096, 96, 3000 + 2500}, // only the last reply may still come
    };
    for (const Case &c : cases) {
        JournalRecord r;
        r.command = c.command;
        r.count = c.count;
        r.confirmed = c.confirmed;
        r.sent = c.count;
        EXPECT_EQ(chipjobs::AdapterLine::CutOffBoundMs(r), c.boundMs)
            << chipjobs::CommandName(c.command) << " " << c.count << " " << c.confirmed;
    }
}

class JournalTest : public CliTest {
protected:
    std::string JournalFile() const {
        return JournalFolder() + "/" +
               chipjobs::JournalFileName(std::filesystem::canonical(DevicePath()).string());
    }
    bool JournalThere() const { return std::filesystem::exists(JournalFile()); }
    std::optional<JournalRecord> Record() const {
        std::ifstream in(JournalFile(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return chipjobs::ParseRecord(text.str());
    }
    void PutRecord(const std::string &text) {
        std::filesystem::create_directories(JournalFolder());
        std::ofstream(JournalFile(), std::ios::binary) << text;
    }
    void PutRecord(const JournalRecord &r) { PutRecord(chipjobs::RecordText(r)); }
    // A frame sent from a port let go at once, as by a process killed right after it: the
    // adapter goes on with the command while the next process opens the line.
    void SendAndAbandon(std::initializer_list<uint8_t> frame) {
        {
            TComPort other;
            ASSERT_TRUE(OpenPort(other));
            for (uint8_t b : frame)
                other.WriteByte(b);
            other.Close();
        }
        ASSERT_TRUE(sim->WaitForLog(frame.size(), 1, std::chrono::seconds(10)));
    }
};

TEST_F(JournalTest, theRecordLastsFromTheFrameUntilTheAdapterIsIdle) {
    Serve(8192, 0xA0, Paced(19200));
    const pid_t cli =
        Start(With(C64, {"read", "--start", "0x100", "--count", "6000", "-o", Path("chip.bin")}));
    ASSERT_TRUE(WaitFor([&] { return JournalThere(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto r = Record();
            return r && r->confirmed == 4096;
        },
        std::chrono::seconds(30)))
        << "a read records its bytes every 4 KiB";
    const JournalRecord during = *Record();
    EXPECT_EQ(during.pid, cli);
    EXPECT_EQ(during.command, Command::Read);
    EXPECT_EQ(during.start, 0x100);
    EXPECT_EQ(during.count, 6000u);
    EXPECT_EQ(during.port, std::filesystem::canonical(DevicePath()).string());
    EXPECT_GE(sim->Sent().size(), 4096u) << "never ahead of the adapter";
    const Result done = Finish(cli);
    EXPECT_EQ(done.code, 0) << done.err;
    EXPECT_FALSE(JournalThere()) << "gone after the last byte";

    // A read that stops short ends in a time-out; the line then falls quiet, so the adapter is
    // idle and the record goes.
    SetFaults(StopAfter(100));
    const Result cut = Cli(With(C64, {"crc", "--count", "300"}));
    EXPECT_EQ(cut.code, 3) << cut.err;
    EXPECT_FALSE(JournalThere()) << "gone once the line fell quiet";

    // An error reply ends the command in the adapter too.
    SetFaults(ErrorAt(2));
    WriteFile("data.bin", Pattern(100));
    const Result refused =
        Cli(With(C64, {"write", "--no-backup", "--start", "0x20", Path("data.bin")}));
    EXPECT_EQ(refused.code, 3) << refused.err;
    EXPECT_FALSE(JournalThere()) << "gone after the error reply";
}

// The port is held exclusively once it is open, so no live process can be in an exchange on it:
// a record found names a process cut off, whatever runs under its number now (here the test
// itself, stamp and all).
TEST_F(JournalTest, aRecordNamingARunningProcessIsStillACutOffExchange) {
    Serve(2048);
    JournalRecord r;
    r.pid = getpid();
    r.started = platform::ProcessStamp(getpid());
    r.command = Command::Write;
    r.start = 0x40;
    r.count = 64;
    r.sent = 10;
    PutRecord(r);
    Result next = Cli(With(C16, {"crc", "--count", "4"}));
    EXPECT_EQ(next.code, 3) << next.err;
    EXPECT_TRUE(Contains(next.err, "cut off in its data")) << next.err;
    EXPECT_TRUE(Contains(next.err, "by process " + std::to_string(getpid()))) << next.err;
    EXPECT_EQ(next.out, "");
    EXPECT_TRUE(Received().empty()) << "no frame to an adapter that waits for data";
    const std::optional<JournalRecord> kept = Record();
    ASSERT_TRUE(kept) << "the record stays";
    EXPECT_EQ(chipjobs::RecordText(*kept), chipjobs::RecordText(r));

    for (Command command : {Command::Read, Command::Erase}) {
        const std::string label = chipjobs::CommandName(command);
        r.command = command;
        r.sent = 0;
        PutRecord(r);
        next = Cli(With(C16, {"crc", "--start", "8", "--count", "16"}));
        EXPECT_EQ(next.code, 0) << label << next.err;
        EXPECT_EQ(next.out, CrcText(Slice(fresh, 8, 16))) << label;
        EXPECT_TRUE(Contains(next.err, "was cut off")) << label << next.err;
        EXPECT_FALSE(JournalThere()) << label;
    }
}

// An erase cut off early keeps the adapter answering block after block; the next command waits
// for all the blocks it had left, far beyond the plain busy limit.
TEST_F(JournalTest, theNextCommandWaitsForEveryBlockACutOffEraseHadLeft) {
    Serve(8192, 0xA0, ReplyDelay(150)); // 64 blocks: 9.6 s of replies
    ASSERT_NO_FATAL_FAILURE(SendAndAbandon({0x10, 0xA0, 0x20, 0x00, 0x00, 0x20, 0x00}));
    JournalRecord r;
    r.pid = EndedProcess();
    r.command = Command::Erase;
    r.count = 8192;
    PutRecord(r);
    TComPort port;
    chipjobs::AdapterLine line(port);
    line.KeepJournalIn(JournalFolder());
    ASSERT_TRUE(line.Open(DevicePath()));
    const chipjobs::JournalCheck check = line.CheckJournal();
    EXPECT_EQ(check.finding, chipjobs::JournalFinding::Settled);
    EXPECT_EQ(sim->Sent().size(), 64u) << "every block's reply came before the check ended";
    EXPECT_EQ(sim->Image(), Bytes(8192, 0xFF));
    EXPECT_FALSE(JournalThere());
}

// A record that cannot be updated cannot stop the exchange under way: the adapter would be left
// waiting for data. The exchange ends, its record goes, and the next exchange is not begun.
TEST_F(JournalTest, aFailedUpdateLetsTheExchangeEndAndStopsTheJobBeforeItsNextFrame) {
    Serve(2048);
    TComPort port;
    chipjobs::AdapterLine line(port);
    line.KeepJournalIn(JournalFolder());
    ASSERT_TRUE(line.Open(DevicePath()));
    ASSERT_EQ(line.CheckJournal().finding, chipjobs::JournalFinding::None);
    protocol::Progress progress;
    progress.step = [&](uint64_t done) {
        if (done == 40) // the file system is full from here on
            std::filesystem::create_symlink("/dev/full", JournalFile() + ".tmp");
    };
    chipjobs::JobOptions options;
    options.singleLimit = options.pieceSize = 64;
    const Bytes data = Pattern(128, 9);
    const chipjobs::Chip chip{0xA0, 16, 2048};
    const chipjobs::JobResult result =
        chipjobs::WriteRange(line, chip, 0x100, data.data(), 128, progress, options);
    EXPECT_EQ(result.outcome, protocol::Outcome::NotRecorded);
    EXPECT_EQ(result.done, 64u);
    EXPECT_EQ(result.journalFolder, JournalFolder());
    EXPECT_EQ(result.journalProblem, std::strerror(ENOSPC));
    EXPECT_EQ(Received().size(), 7u + 64u) << "the first exchange whole, no second frame";
    Bytes expected = fresh;
    Put(expected, 0x100, Slice(data, 0, 64));
    EXPECT_EQ(sim->Image(), expected);
    EXPECT_FALSE(JournalThere()) << "the first exchange ended with the adapter idle";
}

// A group reaches the line as a whole and its pause starts at once, so that the pause passes
// while the group crosses the line: by then the record counts the group as sent (the adapter
// wants no more data after the last one), and the group's progress waits until the pause is over.
TEST_F(JournalTest, eachWriteGroupIsOnTheLineAndRecordedAsSentWhenItsPauseStarts) {
    Serve(2048);
    using AtPause = std::tuple<size_t, uint64_t, uint64_t>; // taken in, sent recorded, shown
    std::vector<AtPause> pauses;
    uint64_t shown = 0;
    const protocol::LineClock clock{[] { return std::chrono::steady_clock::now(); },
                                    [&](std::chrono::milliseconds) {
                                        sim->WaitUntilReceivedAll(std::chrono::seconds(10));
                                        const std::optional<JournalRecord> r = Record();
                                        pauses.emplace_back(Received().size(),
                                                            r ? r->sent : UINT64_MAX, shown);
                                    }};
    TComPort port;
    chipjobs::AdapterLine line(port, chipjobs::ByteTimeoutMs, chipjobs::AdapterLine::QuietMs,
                               clock);
    line.KeepJournalIn(JournalFolder());
    ASSERT_TRUE(line.Open(DevicePath()));
    ASSERT_EQ(line.CheckJournal().finding, chipjobs::JournalFinding::None);
    protocol::Progress progress;
    progress.step = [&](uint64_t done) { shown = done; };
    chipjobs::JobOptions options;
    options.pauseBeforeData = false;
    const Bytes data = Pattern(70, 9);
    const chipjobs::Chip chip{0xA0, 16, 2048};
    EXPECT_EQ(chipjobs::WriteRange(line, chip, 0x100, data.data(), 70, progress, options).outcome,
              protocol::Outcome::Success);
    EXPECT_EQ(pauses, (std::vector<AtPause>{{7 + 32, 32, 0}, {7 + 64, 64, 32}, {7 + 70, 70, 64}}));
    EXPECT_EQ(shown, 70u);
    EXPECT_FALSE(JournalThere());
}

// Without its record a cut-off write or erase would go unnoticed, so none is sent: a folder that
// cannot be made (its parent is a file) and a file system that is full (the record's temporary
// file is /dev/full).
TEST_F(JournalTest, aWriteOrEraseWhoseRecordCannotBeStoredSendsNothing) {
    struct Case {
        const char *name;
        std::string reason;
    };
    const Case cases[] = {{"folderUnderAFile", std::strerror(ENOTDIR)},
                          {"fullFileSystem", std::strerror(ENOSPC)}};
    WriteFile("data.bin", Pattern(100, 9));
    WriteFile("not-a-folder", "x");
    const std::vector<std::vector<std::string>> changes = {
        {"write", "--no-backup", "--start", "0x20", Path("data.bin")},
        {"write", "--start", "0x20", Path("data.bin")},
        {"erase", "--no-backup", "--start", "0x100", "--count", "300"},
    };
    const std::string ownRuntime = runtimePath;
    for (const Case &c : cases) {
        Serve(2048);
        const bool full = c.name == std::string("fullFileSystem");
        runtimePath = full ? ownRuntime : Path("not-a-folder") + "/run";
        const auto fill = [&] {
            if (!full)
                return;
            std::filesystem::create_directories(JournalFolder());
            std::filesystem::remove(JournalFile() + ".tmp");
            std::filesystem::create_symlink("/dev/full", JournalFile() + ".tmp");
        };
        for (const std::vector<std::string> &change : changes) {
            const std::string label = std::string(c.name) + ", " + change[0] + " " + change[1];
            fill();
            sim->ClearLog();
            const Result r = Cli(With(C16, change));
            EXPECT_EQ(r.code, 4) << label << r.err;
            EXPECT_TRUE(Contains(r.err, JournalFolder())) << label << r.err;
            EXPECT_TRUE(Contains(r.err, c.reason)) << label << r.err;
            EXPECT_TRUE(Contains(r.err, "nothing was sent")) << label << r.err;
            const std::vector<uint8_t> received = Received();
            for (size_t at = 0; at < received.size(); at += 7)
                EXPECT_EQ(received[at], 0x5C) << label << "only the backup's read frames";
            EXPECT_EQ(received.empty(), change[1] == "--no-backup") << label;
            EXPECT_EQ(sim->Image(), fresh) << label;
        }
        // A read goes on: a cut-off read costs the next command only its wait.
        fill();
        const Result read = Cli(With(C16, {"crc", "--start", "8", "--count", "16"}));
        EXPECT_EQ(read.code, 0) << c.name << read.err;
        EXPECT_EQ(read.out, CrcText(Slice(fresh, 8, 16))) << c.name;
        if (!full) {
            EXPECT_TRUE(Contains(read.err, "warning")) << read.err;
        }
    }
    runtimePath = ownRuntime;
}

// A cut-off read leaves the adapter streaming; the next command waits for the settle first.
TEST_F(JournalTest, aReadCutOffByAProcessThatHasEndedCostsTheNextCommandTheSettle) {
    Serve(2048);
    JournalRecord r;
    r.pid = EndedProcess();
    ASSERT_GT(r.pid, 0);
    r.command = Command::Read;
    r.count = 2048;
    r.confirmed = 0;
    PutRecord(r);
    Result next = Cli(With(C16, {"crc", "--start", "8", "--count", "16"}));
    EXPECT_EQ(next.code, 0) << next.err;
    EXPECT_EQ(next.out, CrcText(Slice(fresh, 8, 16)));
    EXPECT_TRUE(Contains(next.err, "was cut off")) << next.err;
    double waited = 0;
    const size_t at = next.err.find("waited ");
    ASSERT_NE(at, std::string::npos) << next.err;
    waited = std::stod(next.err.substr(at + 7));
    EXPECT_GE(waited, 2.5) << "the line must be silent longer than any gap of a running command";
    EXPECT_FALSE(JournalThere());

    next = Cli(With(C16, {"crc", "--start", "8", "--count", "16"}));
    EXPECT_EQ(next.code, 0) << next.err;
    EXPECT_FALSE(Contains(next.err, "cut off")) << "only once: " << next.err;
}

// The wait is bounded by what was left of the cut-off command: here a 16-byte read, while the
// adapter streams a whole 24C512.
TEST_F(JournalTest, aLineThatTalksLongerThanTheCutOffCommandCouldIsRefused) {
    Serve(65536, 0xA0, Paced(19200));
    ASSERT_NO_FATAL_FAILURE(SendAndAbandon({0x5C, 0xA0, 0x80, 0x00, 0x00, 0x00, 0x00}));
    JournalRecord r;
    r.pid = EndedProcess();
    r.command = Command::Read;
    r.count = 16;
    PutRecord(r);
    const Result next = Cli(With(C16, {"crc", "--count", "4"}));
    EXPECT_EQ(next.code, 3) << next.err;
    EXPECT_TRUE(Contains(next.err, "kept sending")) << next.err;
    EXPECT_EQ(Received().size(), 7u) << "no frame of its own";
    EXPECT_TRUE(JournalThere()) << "the record stays for the next try";
}

// A write whose reply came too late leaves an adapter that waits for the next group; a quiet line
// does not tell that apart from an idle one, so its record stays.
TEST_F(JournalTest, aWriteThatTimedOutInItsDataKeepsTheNextCommandsOffTheChip) {
    Serve(2048, 0xA0, DelayAt(2, 2100)); // the reply to the first group
    WriteFile("data.bin", Pattern(100, 9));
    Result r = Cli(With(C16, {"write", "--no-backup", "--start", "0x20", Path("data.bin")}));
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_TRUE(Contains(r.err, "did not answer")) << r.err;
    ASSERT_TRUE(JournalThere());
    const size_t received = Received().size();

    SetFaults(PtyOptions{});
    r = Cli(With(C16, {"read", "--start", "0x400", "--count", "8", "-o", "-"}));
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_TRUE(Contains(r.err, "cut off in its data")) << r.err;
    EXPECT_TRUE(Contains(r.err, "0x0020-0x0083")) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Received().size(), received) << "nothing sent to an adapter that waits for data";
    Bytes expected = fresh;
    Put(expected, 0x20, Slice(Pattern(100, 9), 0, 32));
    EXPECT_EQ(sim->Image(), expected) << "the late-confirmed first group, nothing else";

    // A record that cannot be read may be such a write as well.
    PutRecord("pid=12\ncommand=wri");
    r = Cli(With(C16, {"crc", "--count", "4"}));
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_TRUE(Contains(r.err, "no record that can be read")) << r.err;

    sim->ResetAdapter();
    r = Cli(
        With(C16, {"--adapter-restarted", "read", "--start", "0x20", "--count", "100", "-o", "-"}));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, std::string(expected.begin() + 0x20, expected.begin() + 0x84));
    EXPECT_FALSE(JournalThere());
}

// One Ctrl+C lets the exchange end, so the adapter is idle and the record gone; a second abandons
// it at once and leaves the record for the next command.
TEST_F(JournalTest, aSecondCtrlCLeavesTheAbandonedWriteForTheNextCommand) {
    Serve(8192, 0xA0, Paced(19200)); // 2.3 s for the 4 KiB
    WriteFile("data.bin", Pattern(4096));
    for (int presses : {1, 2}) {
        const std::string label = std::to_string(presses) + " Ctrl+C: ";
        sim->ClearLog();
        const pid_t cli =
            Start(With(C64, {"write", "--no-backup", "--start", "0x100", Path("data.bin")}));
        ASSERT_TRUE(sim->WaitForLog(7 + 500, 0, std::chrono::seconds(20))) << label;
        ASSERT_EQ(kill(cli, SIGINT), 0);
        if (presses == 2) {
            // The second only once the first has been taken: two pending signals are one.
            ASSERT_TRUE(WaitFor([&] { return Contains(ReadFile("stderr"), "stopping"); },
                                std::chrono::seconds(20)));
            ASSERT_EQ(kill(cli, SIGINT), 0);
        }
        const Result r = Finish(cli);
        EXPECT_EQ(r.code, 130) << label << r.err;
        if (presses == 1) {
            EXPECT_FALSE(JournalThere()) << label;
            continue;
        }
        EXPECT_TRUE(Contains(r.err, "abandoned")) << label << r.err;
        const std::optional<JournalRecord> left = Record();
        ASSERT_TRUE(left) << label;
        EXPECT_EQ(left->pid, cli);
        EXPECT_LT(left->sent, 4096u) << label;
        const Result next = Cli(With(C64, {"crc", "--count", "4"}));
        EXPECT_EQ(next.code, 3) << label << next.err;
        EXPECT_TRUE(Contains(next.err, "cut off in its data")) << label << next.err;
    }
}

// Cut-off commands and the commands after them: each follow-up either does exactly what it says
// or is refused with the journal's reason, and nothing ever lands elsewhere on the chip.
struct CutOff {
    const char *name;
    PtyOptions faults;
    std::vector<std::string> args; // "*.bin" names a file of the test's folder
    size_t received, sent;         // the simulator's log when the command is killed
    bool refuses;                  // the adapter waits for data: every follow-up refused
};

const Bytes WriteData = Pattern(4096, 5);
const Bytes SmallData = Pattern(8, 77);

const CutOff CutOffs[] = {
    // 4.3 s of data: what is left outlasts the 3 s a clean line waits for a talking adapter.
    {"read", Paced(19200), {"read", "-o", "cut.bin"}, 7, 100, false},
    {"slowErase",
     ReplyDelay(80),
     {"erase", "--no-backup", "--start", "0", "--count", "4096"},
     7,
     3,
     false},
    {"writeInItsData",
     {},
     {"write", "--no-verify", "--no-backup", "--start", "0x400", "data.bin"},
     7 + 300,
     1,
     true},
};

const std::vector<std::vector<std::string>> FollowUps = {
    {"read", "--start", "0x1800", "--count", "16", "-o", "-"},
    {"blank", "--start", "0x1800", "--count", "4"},
    {"crc", "--start", "0x1800", "--count", "4"},
    {"write", "--format", "bin", "--start", "0x1800", "small.bin"},
    {"erase", "--start", "0x1900", "--count", "4"},
};

class CutOffTest : public JournalTest, public ::testing::WithParamInterface<CutOff> {
protected:
    std::vector<std::string> Args(std::vector<std::string> args) {
        for (std::string &a : args)
            if (a.size() > 4 && a.compare(a.size() - 4, 4, ".bin") == 0)
                a = Path(a);
        return With(C64, args);
    }

    // Runs the command until the simulator's log holds what the cut asks, then kills it.
    void CutOffNow(const CutOff &c) {
        const pid_t cli = Start(Args(c.args));
        ASSERT_GT(cli, 0);
        ASSERT_TRUE(sim->WaitForLog(c.received, c.sent, std::chrono::seconds(30))) << c.name;
        KillNow(cli);
        ASSERT_TRUE(sim->WaitUntilReceivedAll(std::chrono::seconds(10)));
    }

    // Checks what a follow-up printed against the chip it should have found, and changes
    // `expected` as the follow-up changes the chip.
    static void CheckFollowUp(const std::vector<std::string> &f, const Result &r, Bytes &expected,
                              const std::string &label) {
        const std::string &command = f.front();
        if (command == "read") {
            EXPECT_EQ(r.code, 0) << label << r.err;
            EXPECT_EQ(r.out, std::string(expected.begin() + 0x1800, expected.begin() + 0x1810))
                << label;
        } else if (command == "blank") {
            const Bytes range = Slice(expected, 0x1800, 4);
            const auto first =
                std::find_if(range.begin(), range.end(), [](uint8_t b) { return b != 0xFF; });
            if (first == range.end()) {
                EXPECT_EQ(r.code, 0) << label << r.err;
            } else {
                EXPECT_EQ(r.code, 1) << label << r.err;
                EXPECT_TRUE(Contains(r.out, HexText(0x1800 + (first - range.begin()), 4)))
                    << label << r.out;
            }
        } else if (command == "crc") {
            EXPECT_EQ(r.code, 0) << label << r.err;
            EXPECT_EQ(r.out, CrcText(Slice(expected, 0x1800, 4))) << label;
        } else if (command == "write") {
            EXPECT_EQ(r.code, 0) << label << r.err;
            Put(expected, 0x1800, SmallData);
        } else {
            EXPECT_EQ(r.code, 0) << label << r.err;
            Put(expected, 0x1900, Bytes(4, 0xFF));
        }
    }
};

TEST_P(CutOffTest, everyFollowUpIsExactOrRefusedAndNothingLandsElsewhere) {
    const CutOff &c = GetParam();
    WriteFile("data.bin", WriteData);
    WriteFile("small.bin", SmallData);
    if (!c.refuses) {
        // Each follow-up finds the adapter still busy with the cut-off command.
        for (const std::vector<std::string> &f : FollowUps) {
            const std::string label = std::string(c.name) + ", then " + f.front() + ": ";
            Serve(8192, 0xA0, c.faults);
            ASSERT_NO_FATAL_FAILURE(CutOffNow(c));
            Bytes expected = fresh;
            if (c.args.front() == "erase")
                Put(expected, 0, Bytes(4096, 0xFF)); // the adapter finishes what it began
            const Result r = Cli(Args(f));
            CheckFollowUp(f, r, expected, label);
            EXPECT_TRUE(Contains(r.err, "was cut off")) << label << r.err;
            EXPECT_EQ(sim->Image(), expected) << label;
            EXPECT_FALSE(JournalThere()) << label;
        }
        return;
    }

    Serve(8192, 0xA0, c.faults);
    ASSERT_NO_FATAL_FAILURE(CutOffNow(c));
    const Bytes cut = sim->Image();
    const size_t acknowledged = sim->Sent().size() - 1; // after the go-ahead, one per group
    Bytes expected = fresh;
    Put(expected, 0x400, Slice(WriteData, 0, 32 * acknowledged));
    ASSERT_EQ(cut, expected) << "the acknowledged groups, where they belong";
    const std::optional<JournalRecord> record = Record();
    ASSERT_TRUE(record) << "the killed write left its record";
    EXPECT_EQ(record->command, Command::Write);
    EXPECT_EQ(record->start, 0x400);
    EXPECT_EQ(record->count, 4096u);
    EXPECT_LT(record->sent, 4096u);
    EXPECT_LE(record->confirmed, 32 * acknowledged);
    const std::string partial = HexText(0x400 + record->confirmed, 4) + "-0x13FF";

    const size_t received = Received().size();
    for (const std::vector<std::string> &f : FollowUps) {
        const std::string label = std::string(c.name) + ", then " + f.front() + ": ";
        const Result r = Cli(Args(f));
        EXPECT_EQ(r.code, 3) << label << r.err;
        EXPECT_TRUE(Contains(r.err, "cut off in its data")) << label << r.err;
        EXPECT_TRUE(Contains(r.err, partial)) << label << r.err;
        EXPECT_TRUE(Contains(r.err, "--adapter-restarted")) << label << r.err;
        EXPECT_EQ(r.out, "") << label;
        EXPECT_EQ(Received().size(), received) << label << "not one byte sent";
        EXPECT_EQ(sim->Image(), cut) << label;
    }

    // Switched off and on, and said so: all is exact again.
    sim->ResetAdapter();
    for (const std::vector<std::string> &f : FollowUps) {
        const std::string label = std::string(c.name) + ", restarted, then " + f.front() + ": ";
        std::vector<std::string> args = Args(f);
        args.insert(args.begin(), "--adapter-restarted");
        const Result r = Cli(args);
        CheckFollowUp(f, r, expected, label);
        EXPECT_EQ(sim->Image(), expected) << label;
        EXPECT_FALSE(JournalThere()) << label;
    }
}

INSTANTIATE_TEST_SUITE_P(JournalTest, CutOffTest, ::testing::ValuesIn(CutOffs),
                         [](const ::testing::TestParamInfo<CutOff> &cut) {
                             return std::string(cut.param.name);
                         });

} // namespace
