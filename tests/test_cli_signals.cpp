// velmora-cli under signals and on streams other than files: Ctrl+C at the moments that matter,
// a reader that went away, a terminal, the file size limit. The real program against the
// simulator, started as a shell starts a command: every signal at its default.

#include "CliFixture.h"
#include "ProcessWaits.h"

#include <QDir>
#include <algorithm>
#include <csignal>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>

namespace {

bool Contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

std::string WithoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

const std::vector<std::string> C16 = {"--device", "24C16", "--pins", "none"};
const std::vector<std::string> C512 = {"--device", "24C512", "--pins", "none"};

class CliSignalTest : public CliTest {
protected:
    void ServeWith(PtyOptions o) {
        sim = std::make_unique<PtyDriver>(o);
        sim->Start();
        fresh = sim->Image();
    }

    // The program with standard output on `out` (the file "stdout" for -1), standard input empty,
    // standard error in the file "stderr", and every signal it handles at its default, whatever
    // the test program does with them.
    pid_t Launch(std::vector<std::string> args, int out = -1) {
        args.insert(args.begin(), {"--port", sim->SlavePath()});
        WriteFile("stdin", std::string());
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, Path("stdin").c_str(), O_RDONLY, 0);
        if (out >= 0)
            posix_spawn_file_actions_adddup2(&files, out, 1);
        else
            posix_spawn_file_actions_addopen(&files, 1, Path("stdout").c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&files, 2, Path("stderr").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults, none;
        sigemptyset(&defaults);
        for (int signal : {SIGINT, SIGTERM, SIGPIPE, SIGXFSZ})
            sigaddset(&defaults, signal);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

        std::vector<std::string> env;
        for (char **e = environ; *e; ++e)
            if (std::string(*e).rfind("XDG_CONFIG_HOME=", 0) != 0)
                env.push_back(*e);
        env.push_back("XDG_CONFIG_HOME=" + config.path().toStdString());
        std::vector<std::string> argv = launcher;
        argv.push_back(VELMORA_CLI);
        argv.insert(argv.end(), args.begin(), args.end());
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, argv.front().c_str(), &files, &attributes,
                                         ArgvPointers(argv).data(), ArgvPointers(env).data());
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
        return spawned == 0 ? pid : -1;
    }

    // The program's exit code, or 128 + the signal that ended it, as a shell shows it; -1 when
    // it had not ended within `limit` (it is then killed, so the test goes on).
    static int Ended(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(60)) {
        int status = 0;
        const bool ended =
            pid > 0 && WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
        if (!ended) {
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    bool FileExists(const std::string &name) const { return access(Path(name).c_str(), F_OK) == 0; }
};

// The last reply of the first exchange comes 1.5 s late (the program waits 2 s for any byte), so
// Ctrl+C lands while that exchange is surely under way: it runs to its end, the next never starts.
TEST_F(CliSignalTest, ctrlCBetweenTwoExchangesStopsTheJobBeforeTheNextFrame) {
    const Bytes first = Pattern(64, 1), second = Pattern(16, 2);
    // Two runs: the first one's end record goes, so the second run follows its data.
    std::string ihex = formats::SaveImage(formats::FileFormat::IntelHex, 0x10, first, "", "");
    ihex.erase(ihex.find(":00000001FF\r\n"));
    ihex += formats::SaveImage(formats::FileFormat::IntelHex, 0x100, second, "", "");
    struct Case {
        const char *what;
        uint32_t size;
        std::vector<std::string> args;
        size_t received, sent; // the log when the first exchange's last reply is held back
        Bytes wire;            // everything the adapter receives
    };
    const Case cases[] = {
        {"24C512 read in two pieces",
         65536,
         With(C512, {"read", "-o", Path("chip.bin")}),
         7,
         32767,
         {0x5C, 0xA0, 0x80, 0x00, 0x00, 0x80, 0x00}},
        {"Intel HEX write of two runs",
         2048,
         With(C16, {"write", "--no-backup", Path("two.ihx")}),
         7 + 64,
         2,
         {}},
    };
    WriteFile("two.ihx", ihex);
    for (const Case &c : cases) {
        PtyOptions o;
        o.adapter.size = c.size;
        o.replyDelayMs = 1500;
        o.delayAt = static_cast<int64_t>(c.sent) + 1;
        ServeWith(o);
        const pid_t cli = Launch(c.args);
        ASSERT_TRUE(sim->WaitForLog(c.received, c.sent, std::chrono::seconds(60))) << c.what;
        ASSERT_EQ(kill(cli, SIGINT), 0);
        const int code = Ended(cli);
        const std::string err = ReadFile("stderr");
        EXPECT_EQ(code, 130) << c.what << ": " << err;
        EXPECT_TRUE(Contains(err, "stopped")) << c.what << ": " << err;
        const Bytes wire = Received();
        if (c.wire.empty()) { // the write: its first run whole, and no frame after it
            ASSERT_EQ(wire.size(), 7u + 64) << c.what;
            EXPECT_EQ(Slice(wire, 0, 7), (Bytes{0xF0, 0xA0, 0x10, 0x00, 0x10, 0x00, 0x40}));
            EXPECT_EQ(Slice(sim->Image(), 0x10, 64), first);
            EXPECT_EQ(Slice(sim->Image(), 0x100, 16), Slice(fresh, 0x100, 16));
        } else {
            EXPECT_EQ(wire, c.wire) << c.what;
            EXPECT_FALSE(FileExists("chip.bin")) << c.what << ": a stopped read saves nothing";
        }
    }
}

TEST_F(CliSignalTest, aSecondCtrlCAbandonsTheExchangeAtOnceAndSaysWhatThatLeaves) {
    PtyOptions o;
    o.adapter.size = 65536;
    o.paceBaud = 19200; // the first 32 KiB piece streams for 17 s
    ServeWith(o);
    const pid_t cli = Launch(With(C512, {"read", "-o", Path("chip.bin")}));
    ASSERT_TRUE(sim->WaitForLog(7, 500, std::chrono::seconds(60)));
    ASSERT_EQ(kill(cli, SIGINT), 0);
    ASSERT_TRUE(
        WaitFor([&] { return Contains(ReadFile("stderr"), "stopping"); }, std::chrono::seconds(60)))
        << ReadFile("stderr");
    ASSERT_EQ(kill(cli, SIGINT), 0);
    const int code = Ended(cli);
    // Had the second Ctrl+C waited for the exchange, the adapter would have sent all 32 KiB.
    EXPECT_LT(sim->Sent().size(), 32768u) << "the program ended only with the piece";
    EXPECT_EQ(code, 130);
    const std::string err = ReadFile("stderr");
    EXPECT_TRUE(Contains(err, "abandoned")) << err;
    EXPECT_TRUE(Contains(err, "switch it off and on")) << err;
    EXPECT_FALSE(FileExists("chip.bin"));
}

TEST_F(CliSignalTest, ctrlCWhileTheInputIsReadStopsBeforeAnythingIsSent) {
    Serve(2048);
    ASSERT_EQ(mkfifo(Path("input.fifo").c_str(), 0600), 0);
    const pid_t cli = Launch(With(C16, {"write", Path("input.fifo")}));
    // Opening for writing waits until the program has opened the FIFO for reading.
    const int fifo = open(Path("input.fifo").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    ASSERT_EQ(write(fifo, "\x01\x02\x03\x04", 4), 4);
    int unread = -1;
    EXPECT_TRUE(WaitFor([&] { return ioctl(fifo, FIONREAD, &unread) == 0 && unread == 0; },
                        std::chrono::seconds(60)))
        << "the program took the first bytes";
    ASSERT_EQ(kill(cli, SIGINT), 0);
    const int code = Ended(cli);
    close(fifo);
    const std::string err = ReadFile("stderr");
    EXPECT_EQ(code, 130) << err;
    EXPECT_TRUE(Contains(err, "stopped while reading " + Path("input.fifo"))) << err;
    EXPECT_TRUE(Received().empty());
}

TEST_F(CliSignalTest, aReaderThatWentAwayIsAFailedWriteNotASilentDeath) {
    Serve(2048);
    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    close(pipeEnds[0]); // the reader is gone before the first byte
    const pid_t cli = Launch(With(C16, {"read", "--count", "64", "-o", "-"}), pipeEnds[1]);
    close(pipeEnds[1]);
    const int code = Ended(cli);
    const std::string err = ReadFile("stderr");
    EXPECT_EQ(code, 4) << "141 is death by SIGPIPE: " << err;
    EXPECT_TRUE(Contains(err, "cannot write standard output: Broken pipe")) << err;
}

TEST_F(CliSignalTest, anOutputBeyondTheFileSizeLimitEndsWithExit4AndKeepsTheOldFile) {
    Serve(2048);
    // 512 bytes allowed; the shell's own core dumps off in case the signal is not ignored.
    launcher = {"sh", "-c", "ulimit -c 0 && ulimit -f 1 && exec \"$0\" \"$@\""};
    WriteFile("chip.bin", std::string("old"));
    const struct {
        const char *output, *says;
    } cases[] = {
        {"chip.bin", "cannot write "},
        {"-", "cannot write standard output"},
    };
    for (const auto &c : cases) {
        const std::string output = c.output == std::string("-") ? "-" : Path(c.output);
        const int code = Ended(Launch(With(C16, {"read", "-o", output})));
        const std::string err = ReadFile("stderr");
        EXPECT_EQ(code, 4) << c.output << ": 153 is death by SIGXFSZ: " << err;
        EXPECT_TRUE(Contains(err, c.says)) << c.output << ": " << err;
        EXPECT_TRUE(Contains(err, "File too large")) << c.output << ": " << err;
    }
    EXPECT_EQ(ReadFile("chip.bin"), "old");
    EXPECT_EQ(QDir(work.path()).entryList(QDir::Files).filter("chip.bin").size(), 1)
        << "no temporary file is left beside it";
}

TEST_F(CliSignalTest, readOntoATerminalShowsTheDumpNotRawBytes) {
    Serve(2048);
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    std::string shown;
    std::thread reader([&] {
        char buffer[4096];
        // Ends with EIO once the program, the last holder of the terminal, has closed it.
        for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
            shown.append(buffer, static_cast<size_t>(n));
    });
    const pid_t cli =
        Launch(With(C16, {"read", "--start", "0x100", "--count", "40", "-o", "-"}), slave);
    close(slave);
    const int code = Ended(cli);
    reader.join();
    close(master);
    EXPECT_EQ(code, 0) << ReadFile("stderr");
    const std::string dump = WithoutCarriageReturns(
        formats::SaveImage(formats::FileFormat::Dump, 0x100, Slice(fresh, 0x100, 40), "", ""));
    shown = WithoutCarriageReturns(shown);
    EXPECT_EQ(shown.rfind("Velmora: Hexdatei   40 Byte\n", 0), 0u) << shown;
    const std::string rows = dump.substr(dump.find("0100:"));
    EXPECT_TRUE(Contains(shown, rows)) << shown << "\nnot holding\n" << rows;
}

} // namespace
