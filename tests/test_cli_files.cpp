// velmora-cli and the files people bring: which formats are taken and which refused, round trips
// through the chip, files made by srecord's tools, output onto FIFOs and devices, the verify that
// every write makes, and the help. The real program against the simulator, as in test_cli.cpp.

#include "CliFixture.h"
#include "IntelHex.h"
#include "SRecord.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// An empty part is found at position 0 of any text, so table rows whose `says` is "" put no demand
// on the program's messages.
bool Contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// Lets the shell look the name up on its PATH and goes by the exit status. The name is put into
// the command line unquoted, so pass plain literals without blanks or shell signs.
bool ToolInstalled(const char *name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Each row gives the program one file and states the exit code, a piece of the message and the
// bytes expected in the chip. The image and the log are reset per row, so the rows do not depend
// on their order.
TEST_F(CliTest, filesAreTakenByTheirShapeAndTextOfNoFormatIsRefusedBeforeAnythingIsSent) {
    Serve(2048);
    const Bytes letters = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N'};
    // `at` has a meaning only when `bytes` is filled: an empty `bytes` is the mark of a refused
    // file, so a row cannot express a file that is taken but holds no data.
    struct Case {
        const char *name;
        std::string content;
        std::vector<std::string> options;
        int code;
        const char *says; // part of standard error
        uint32_t at;      // where the bytes land when taken
        Bytes bytes;      // empty: refused, nothing sent
    };
    const Case cases[] = {
        {"tool.s19", // as srec_cat writes it: header, data, count, no end record
         "S00600004844521B\nS1110100"
         "4142434445464748494A4B4C4D4E"
         "04\nS5030001FB\n",
         {},
         0,
         "wrote 14 bytes",
         0x100,
         letters},
        {"dos.ihx", ":0200100041426B\r\n:00000001FF\r\n\x1A", {}, 0, "", 0x10, {'A', 'B'}},
        {"blank-lines.ihx", "\n:0200100041426B\n\n\n:00000001FF\n\n", {}, 0, "", 0x10, {'A', 'B'}},
        {"comment.ihx",
         "; build 7\n:0200100041426B\n:00000001FF\n",
         {},
         4,
         "comment.ihx (ihex): line 1: not an Intel HEX record",
         0,
         {}},
        {"h41.bin",
         std::string("\x00\x01h41 \x02", 7),
         {},
         0,
         "",
         0,
         {0x00, 0x01, 'h', '4', '1', ' ', 0x02}},
        {"backup.hex",
         "Velmora: Hexdatei   3 Byte\r\nAbgespeichert am 1.1.2026 um 10:00 Uhr\r\n"
         "Speicheradresse: Dezimal=32, Hex=0020;\r\n\r\n\r\n0020:  h01 h02 h03\r\n",
         {},
         0,
         "",
         0x20,
         {1, 2, 3}},
        {"notes.txt", "\nhello world\n", {}, 4, "notes.txt: line 2: text in none", 0, {}},
        {"notes.txt", "hello\n", {"--format", "bin"}, 0, "", 0, {'h', 'e', 'l', 'l', 'o', '\n'}},
    };
    for (const Case &c : cases) {
        sim->SetImage(fresh);
        sim->ClearLog();
        WriteFile(c.name, c.content);
        const Result r = Cli(With(With(C16, {"write", Path(c.name)}), c.options));
        EXPECT_EQ(r.code, c.code) << c.name << ": " << r.err;
        // Both streams are searched, since the summary of a successful write and the reason for a
        // refusal need not come out on the same one.
        EXPECT_TRUE(Contains(r.err + r.out, c.says)) << c.name << ": " << r.err << r.out;
        // A refusal must come before the first byte to the adapter, so the log has to be empty as
        // well as the image unchanged; a read sent ahead of the refusal would show only in the
        // log.
        if (c.bytes.empty()) {
            EXPECT_TRUE(Received().empty()) << c.name << ": a refused file sends nothing";
            EXPECT_EQ(sim->Image(), fresh) << c.name;
        } else {
            EXPECT_EQ(Slice(sim->Image(), c.at, c.bytes.size()), c.bytes) << c.name;
        }
    }
}

// Two separate runs go file to chip, then chip to file, once per text format. The write keeps the
// gap between them untouched, while the read covers the gap too, so the file that comes back holds
// one run instead of two.
TEST_F(CliTest, sRecordsAndIntelHexRoundTripThroughTheChipWithTheirGapsAndAMovedStart) {
    Serve(2048);
    const Bytes low = Pattern(40, 1), high = Pattern(70, 2);
    // The runs start 0x1D0 apart (0x200 - 0x30), and the first ends at 0x57, which leaves a real
    // gap. Their patterns are made with different second arguments so that the runs can be told
    // apart.
    const std::vector<formats::MemoryRun> runs = {{0x30, low}, {0x200, high}};
    const struct {
        const char *name, *back;
        std::string text;
    } cases[] = {
        {"gaps.s19", "back.s19", formats::FormatSRecord(runs, "gaps")},
        {"gaps.ihx", "back.ihx", formats::FormatIntelHex(runs)},
    };
    // --start 0x105 moves the lowest byte there; the second run keeps its distance of 0x1D0.
    const uint32_t first = 0x105, second = 0x105 + 0x1D0, end = second + 70;
    // With the start moved, the first run lies at 0x105..0x12C and the second at 0x2D5..0x31A,
    // because 0x105 + 0x1D0 = 0x2D5. The 424 bytes between them belong to the gap.
    for (const auto &c : cases) {
        sim->SetImage(fresh);
        WriteFile(c.name, c.text);
        const Result w = Cli(With(C16, {"write", "--start", "0x105", Path(c.name)}));
        // Fatal, because the comparisons and the read that follow mean nothing if the write
        // failed.
        ASSERT_EQ(w.code, 0) << c.name << ": " << w.err;
        const Bytes image = sim->Image();
        EXPECT_EQ(Slice(image, first, 40), low) << c.name;
        EXPECT_EQ(Slice(image, second, 70), high) << c.name;
        // Compared with the image from before the write: filling the gap with a constant such as
        // 0xFF would be a change to bytes the file never mentioned.
        EXPECT_EQ(Slice(image, first + 40, second - first - 40),
                  Slice(fresh, first + 40, second - first - 40))
            << c.name << ": the gap stays untouched";
        // Verify needs the same --start as the write, as the file still carries its own addresses
        // 0x30 and 0x200.
        EXPECT_EQ(Cli(With(C16, {"verify", "--start", "0x105", Path(c.name)})).code, 0) << c.name;

        // Reads 795 - 261 = 534 bytes, from the first byte of the low run to the last of the high
        // one. No format is given, so the ending of the output name has to select it.
        const Result r = Cli(With(C16, {"read", "--start", std::to_string(first), "--count",
                                        std::to_string(end - first), "-o", Path(c.back)}));
        ASSERT_EQ(r.code, 0) << c.name << ": " << r.err;
        const std::string back = ReadFile(c.back);
        // The format is detected from the text that was written, not from the name, so an output
        // file with the right ending but raw contents fails here.
        EXPECT_EQ(formats::DetectFormat(back), formats::DetectFormat(c.text)) << c.back;
        const std::vector<formats::MemoryRun> read =
            formats::LoadImage(back, formats::DetectFormat(back), 2048);
        // Must hold before read[0] is touched. One run is expected because the gap was read from
        // the chip along with the data and is no longer missing from the file.
        ASSERT_EQ(read.size(), 1u) << c.back;
        EXPECT_EQ(read[0].address, first) << c.back;
        EXPECT_EQ(read[0].bytes, Slice(image, first, end - first)) << c.back;
    }
}

// Here another program judges the formats in both directions: srec_cat makes the files to be
// written, and srec_cmp compares what was read back with the binary they came from. An error that
// the project's own reader and writer have in common would not show in a round trip through them
// alone.
TEST_F(CliTest, filesOfSrecordsToolsWriteAndWhatIsReadCompareEqualWithThem) {
    if (!ToolInstalled("srec_cat") || !ToolInstalled("srec_cmp"))
        GTEST_SKIP()
            << "srecord's srec_cat and srec_cmp are not installed (apt-get install srecord)";
    Serve(2048);
    WriteFile("data.bin", Pattern(300, 5));
    // The 300 bytes are placed at 0x300 and end at 0x42B, inside the 2048 bytes served. The same
    // offset has to appear in srec_cat, in the read and in srec_cmp.
    const std::string data = Path("data.bin");
    const struct {
        const char *name, *toolFormat, *back;
    } cases[] = {
        {"tool.s19", "-motorola", "back.s37"},
        {"tool.s28", "-motorola", "back.srec"}, // with -address-length=3 below: S2 records
        {"tool.ihx", "-intel", "back.ihx"},
    };
    for (const auto &c : cases) {
        sim->SetImage(fresh);
        // The name is made a std::string first, because == on two const char pointers would
        // compare addresses. The option has to follow -motorola, the output format it modifies.
        const std::string extra = std::string(c.name) == "tool.s28" ? " -address-length=3" : "";
        const std::string make = "srec_cat '" + data + "' -binary -offset 0x300 -o '" +
                                 Path(c.name) + "' " + c.toolFormat + extra;
        // std::system returns 0 only if the shell command succeeded, so a file the tool could not
        // make stops the test before the program is blamed for it.
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
        const Result w = Cli(With(C16, {"write", Path(c.name)}));
        ASSERT_EQ(w.code, 0) << c.name << ": " << w.err;
        EXPECT_EQ(Slice(sim->Image(), 0x300, 300), Pattern(300, 5)) << c.name;

        const Result r =
            Cli(With(C16, {"read", "--start", "0x300", "--count", "300", "-o", Path(c.back)}));
        ASSERT_EQ(r.code, 0) << c.back << ": " << r.err;
        // Follows the ending of the file read back. toolFormat describes only the file srec_cat
        // made, and the two are kept apart although they agree in the present rows.
        const std::string backFormat =
            std::string(c.back).find(".ihx") != std::string::npos ? "-intel" : "-motorola";
        const std::string compare = "srec_cmp '" + Path(c.back) + "' " + backFormat + " '" + data +
                                    "' -binary -offset 0x300 >/dev/null 2>&1";
        EXPECT_EQ(std::system(compare.c_str()), 0) << compare;
    }
}

// Saving to an ordinary file may replace it by a new one, which would turn a FIFO or a device into
// a regular file. So each case checks the bytes or the exit code and, for the FIFO and the
// devices, that the node kept its type.
TEST_F(CliTest, outputOntoAFifoOrADeviceWritesIntoItAndLeavesItWhatItWas) {
    Serve(2048);
    const std::vector<std::string> range = {"--start", "0x10", "--count", "100"};
    const Bytes expected = Slice(fresh, 0x10, 100);

    // Opening a FIFO blocks until the other end is opened too, so the reader needs its own thread:
    // in this one, either the reader or the program would wait for the other without end.
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] {
        const int fd = open(Path("fifo").c_str(), O_RDONLY);
        char buffer[4096];
        // The loop ends on 0, when the last writer has closed the FIFO, or on an error. A failed
        // open skips it and leaves `got` empty, which the comparison after the join reports.
        for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;)
            got.append(buffer, static_cast<size_t>(n));
        if (fd >= 0)
            close(fd);
    });
    const Result r = Cli(With(With(C16, {"read", "-o", Path("fifo")}), range));
    // Should the program never have opened the FIFO, this lets the reader go.
    const int release = open(Path("fifo").c_str(), O_WRONLY | O_NONBLOCK);
    // With no reader left, a non-blocking open for writing fails at once, and there is nothing to
    // close. If the reader was still waiting, closing this end without a byte written gives it its
    // end of file.
    if (release >= 0)
        close(release);
    // `got` is filled by the other thread, so it may be read only after the join.
    reader.join();
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(got, std::string(expected.begin(), expected.end()));
    struct stat info {};
    ASSERT_EQ(stat(Path("fifo").c_str(), &info), 0);
    // A program that renamed a finished file over the FIFO would leave a regular file here.
    EXPECT_TRUE(S_ISFIFO(info.st_mode));

    // Standard output named as a file: the bytes there, the summary on standard error.
    for (const char *name : {"/dev/stdout", "/dev/fd/1"}) {
        // Standard output has to equal the 100 bytes exactly, so a summary printed there too would
        // fail the comparison and corrupt a pipeline.
        const Result s = Cli(With(With(C16, {"read", "-o", name}), range));
        EXPECT_EQ(s.code, 0) << name << ": " << s.err;
        EXPECT_EQ(s.out, std::string(expected.begin(), expected.end())) << name;
        EXPECT_TRUE(Contains(s.err, "read 100 bytes")) << name << ": " << s.err;
    }

    // Copies of /dev/null (1, 3) and /dev/full (1, 7): the second refuses every byte.
    if (mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
        mknod(Path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "mknod is not permitted here (" << std::strerror(errno)
                     << "); the device cases need root";
    const int probe = open(Path("null").c_str(), O_WRONLY);
    if (probe < 0)
        GTEST_SKIP() << "devices cannot be opened in " << Path("") << " (" << std::strerror(errno)
                     << "), e.g. a nodev mount";
    close(probe);
    // Writing to a copy of /dev/full fails with "no space left", so the program must report the
    // failed save with code 4 instead of claiming success.
    const struct {
        const char *name;
        int code;
    } devices[] = {{"null", 0}, {"full", 4}};
    for (const auto &d : devices) {
        const Result w = Cli(With(With(C16, {"read", "-o", Path(d.name)}), range));
        EXPECT_EQ(w.code, d.code) << d.name << ": " << w.err;
        ASSERT_EQ(stat(Path(d.name).c_str(), &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode)) << d.name << " is still a character device";
        // The expected minor number is derived from the exit code: 0 belongs to null with minor 3,
        // 4 to full with minor 7. A further device needs its own column here.
        EXPECT_EQ(info.st_rdev, makedev(1, d.code ? 7 : 3)) << d.name;
    }
}

// Root may write anywhere, so the program then runs as nobody; elsewhere the folder is made
// read-only. The file itself stays writable: it is overwritten in place.
TEST_F(CliTest, aFileTheUserMayWriteInAFolderThatTakesNoNewFileIsStillSaved) {
    Serve(2048);
    const std::string folder = Path("locked");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    WriteFile("locked/backup.bin", std::string("old contents"));
    // File permissions do not hold root back, so as root the test would create the new file after
    // all and prove nothing. The folder stays at 0755 in this branch, which already keeps others
    // from adding files.
    if (getuid() == 0) {
        if (!ToolInstalled("setpriv"))
            GTEST_SKIP() << "setpriv (util-linux) is needed to run the program as nobody";
        RunAsNobody();
        // The ordinary user must own the file to overwrite it, and must be able to open the
        // adapter's device, or the read would fail before it came to saving.
        ASSERT_EQ(chown(Path("locked/backup.bin").c_str(), OrdinaryUserId, OrdinaryGroupId), 0);
        ASSERT_EQ(chmod(DevicePath().c_str(), 0666), 0);
    } else {
        ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    }
    struct stat before {
    }, after{};
    ASSERT_EQ(stat(Path("locked/backup.bin").c_str(), &before), 0);
    const Result r = Cli(With(C16, {"read", "--count", "64", "-o", Path("locked/backup.bin")}));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadFile("locked/backup.bin"), std::string(fresh.begin(), fresh.begin() + 64));
    ASSERT_EQ(stat(Path("locked/backup.bin").c_str(), &after), 0);
    // The same inode number means the same file was written into. Only that way works here, as a
    // new file to rename cannot be created in this folder.
    EXPECT_EQ(after.st_ino, before.st_ino) << "overwritten in place";

    // The counterpart: with no existing file to overwrite, the save has to fail, and the message
    // must name the path.
    const Result create = Cli(With(C16, {"read", "--count", "64", "-o", Path("locked/new.bin")}));
    EXPECT_EQ(create.code, 4) << create.err;
    EXPECT_TRUE(Contains(create.err, "locked/new.bin")) << create.err;
    // Gives the owner write permission back, without which an ordinary user could not delete the
    // folder's contents.
    chmod(folder.c_str(), 0755);

    // In a folder that takes new files, the file is replaced whole by a new one.
    launcher.clear();
    WriteFile("open.bin", std::string("old"));
    ASSERT_EQ(stat(Path("open.bin").c_str(), &before), 0);
    ASSERT_EQ(Cli(With(C16, {"read", "--count", "64", "-o", Path("open.bin")})).code, 0);
    ASSERT_EQ(stat(Path("open.bin").c_str(), &after), 0);
    // The inode numbers are sure to differ after a rename, because the old file still exists while
    // the new one is made and its number cannot be reused yet.
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced by renaming a new file over it";
}

// The simulated chip stores one byte wrongly, which only a read-back can discover. The same write
// is run with the check and without it, giving exit code 1 and then 0.
TEST_F(CliTest, writeReadsBackByDefaultAndNamesTheByteTheChipHoldsWrongly) {
    Serve(2048, 0xA0, WornCellAt(0x123));
    const Bytes data = Pattern(64); // 0x100..0x13F; the file holds 0x23 * 7 + 3 = 0xF8 at 0x123
    WriteFile("chip.bin", data);

    const Result checked = Cli(With(C16, {"write", "--start", "0x100", Path("chip.bin")}));
    EXPECT_EQ(checked.code, 1) << checked.err;
    EXPECT_TRUE(Contains(checked.out, "1 byte differs after the write")) << checked.out;
    // The columns are address, byte of the file and byte of the chip. 0x07 is 0xF8 with each bit
    // inverted.
    EXPECT_TRUE(Contains(checked.out, "0x0123   0xF8      0x07")) << checked.out;
    EXPECT_EQ(Received().back(), 0x40) << "the read-back frame ends with its count of 64";

    sim->ClearLog();
    const Result unchecked = Cli(
        With(C16, {"write", "--start", "0x100", Path("chip.bin"), "--no-verify", "--no-backup"}));
    EXPECT_EQ(unchecked.code, 0) << unchecked.err;
    const Bytes sent = Received();
    // 71 bytes leave no room for another 7-byte frame, so neither a backup nor a read-back took
    // place. The exit code is 0 although the byte at 0x123 is still stored wrongly.
    EXPECT_EQ(sent.size(), 7u + 64) << "one write frame and its data, no read";
    EXPECT_EQ(sent.front(), 0xF0);

    // Options that contradict each other, and one that would leave verify with nothing to do, are
    // usage errors with code 2, distinct from the 1 for differing bytes and the 4 for files.
    EXPECT_EQ(Cli(With(C16, {"write", Path("chip.bin"), "--verify", "--no-verify"})).code, 2);
    EXPECT_EQ(Cli(With(C16, {"verify", Path("chip.bin"), "--no-verify"})).code, 2);
}

TEST_F(CliTest, eachCommandsHelpShowsItsOptionsAndAnExampleAndTheUsageNamesTheSettings) {
    const struct {
        const char *command, *option;
    } cases[] = {
        {"read", "-o FILE"},  {"write", "--no-verify"}, {"verify", "--start"},  {"erase", "--yes"},
        {"blank", "--count"}, {"crc", "--count"},       {"devices", "devices"}, {"ports", "COM1"},
    };
    for (const auto &c : cases) {
        const Result r = Cli({c.command, "--help"});
        EXPECT_EQ(r.code, 0) << c.command;
        // Searching backwards from position 0 can match only at the very start, so this asks
        // whether the output begins with the usage line.
        EXPECT_EQ(r.out.rfind(std::string("usage: velmora-cli"), 0), 0u) << r.out;
        EXPECT_TRUE(Contains(r.out, c.option)) << c.command << ": " << r.out;
        EXPECT_TRUE(Contains(r.out, std::string("Example: velmora-cli"))) << r.out;
        EXPECT_FALSE(Contains(r.out, "Exit codes")) << c.command << ": only its own help";
    }
    const Result usage = Cli({"--help"});
    EXPECT_EQ(usage.code, 0);
    // The path is built from the test's own configuration folder, so the help must work it out at
    // run time; a fixed text would not match.
    EXPECT_TRUE(Contains(usage.out, config.path().toStdString() + "/Quendrel/Velmora.conf"))
        << usage.out;
    EXPECT_TRUE(Contains(usage.out, "[Ports]")) << usage.out;
    for (const char *extension :
         {".bin", ".ihx", ".ihex", ".s19", ".s28", ".s37", ".srec", ".mot", ".hex"})
        EXPECT_TRUE(Contains(usage.out, extension)) << extension;
}

} // namespace

namespace {

// A name that says its format decides it; content decides for .hex and names without a format.
TEST_F(CliTest, aNameThatSaysItsFormatDecidesHowTheFileIsWritten) {
    Serve(2048);
    std::string ihexText = ":0400200001020304D2\r\n:00000001FF\r\n";
    // Still valid Intel HEX in shape, with 34 characters of records and 30 blanks. Under the name
    // backup.bin the 64 characters themselves must land at 0, not the four bytes at 0x20.
    const std::string blankPadded = ihexText + std::string(30, ' ');
    struct Case {
        const char *name;
        std::string content;
        int code;
        const char *says; // part of standard error
        uint32_t at;      // where the bytes land when taken
        Bytes bytes;      // empty: refused, nothing sent
    };
    // The same Intel HEX text is stored raw, decoded or refused depending on the name. chip.hex
    // holds bytes that are not text, which its ending does not allow, so it is refused rather than
    // taken as raw data.
    const Case cases[] = {
        {"backup.bin", blankPadded, 0, "", 0, Bytes(blankPadded.begin(), blankPadded.end())},
        {"fw.hex", ihexText, 0, "", 0x20, {1, 2, 3, 4}},
        {"fw.s19", ihexText, 4, "fw.s19 (srec): line 1: not an S-record", 0, {}},
        {"chip.hex", std::string("\x00\x01h41 \xFF", 7), 4, "chip.hex: a .hex file is text", 0, {}},
        {"chip.eep", ihexText, 0, "", 0x20, {1, 2, 3, 4}},
    };
    for (const Case &c : cases) {
        sim->SetImage(fresh);
        sim->ClearLog();
        WriteFile(c.name, c.content);
        const Result r = Cli(With(C16, {"write", Path(c.name)}));
        EXPECT_EQ(r.code, c.code) << c.name << ": " << r.err;
        EXPECT_TRUE(Contains(r.err, c.says)) << c.name << ": " << r.err;
        if (c.bytes.empty()) {
            EXPECT_TRUE(Received().empty()) << c.name << ": a refused file sends nothing";
        } else {
            EXPECT_EQ(Slice(sim->Image(), c.at, c.bytes.size()), c.bytes) << c.name;
            // The byte just behind the data must be as before, so a write that runs on past its
            // end is noticed. This needs rows that end before the last byte of the chip.
            EXPECT_EQ(sim->Image()[c.at + c.bytes.size()], fresh[c.at + c.bytes.size()]) << c.name;
        }
    }
}

// The chip held Intel HEX text padded with blanks: its raw backup restores all of it.
TEST_F(CliTest, aRawBackupThatLooksLikeIntelHexRestoresTheWholeChip) {
    // The chip's size equals the length of the text below, so the backup is a raw image that
    // starts with two valid records, followed by 222 blanks.
    Serve(256);
    std::string text = ":0400000001020304F2\r\n:00000001FF\r\n";
    text.resize(256, ' ');
    sim->SetImage(Bytes(text.begin(), text.end()));
    const std::vector<std::string> c02 = {"--device", "24C02", "--pins", "none"};
    ASSERT_EQ(Cli(With(c02, {"read", "-o", Path("backup.bin")})).code, 0);
    // Without the erase the chip would still hold the text, and the final comparison would pass
    // even if the write did nothing.
    ASSERT_EQ(Cli(With(c02, {"erase", "--yes"})).code, 0);
    const Result w = Cli(With(c02, {"write", Path("backup.bin")}));
    EXPECT_EQ(w.code, 0) << w.err;
    // Decoded as Intel HEX, the file would give only 4 bytes; 256 shows that it was taken raw.
    EXPECT_TRUE(Contains(w.out, "wrote 256 bytes")) << w.out;
    EXPECT_EQ(sim->Image(), Bytes(text.begin(), text.end()));
}

TEST_F(CliTest, aCutOffSRecordFileIsRefusedNamingItsLastLine) {
    if (!ToolInstalled("srec_cat"))
        GTEST_SKIP() << "srecord's srec_cat is not installed (apt-get install srecord)";
    Serve(2048);
    WriteFile("data.bin", Pattern(2048, 9));
    const std::string make =
        "srec_cat '" + Path("data.bin") + "' -binary -o '" + Path("whole.s19") + "' -motorola";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    // The header and 29 of the 64 data records (32 bytes each), as a copy that broke off leaves it.
    const std::string whole = ReadFile("whole.s19");
    // `end` moves to the start of the next line in each round, so after 30 rounds the cut lies
    // just behind a newline. Each remaining line is complete and correct by itself, and only the
    // missing rest can give the cut away. The file must have at least 30 lines, since a search
    // that finds nothing would put `end` back to 0.
    size_t end = 0;
    for (int line = 0; line < 30; ++line)
        end = whole.find('\n', end) + 1;
    WriteFile("cut.s19", whole.substr(0, end));

    const Result r = Cli(With(C16, {"write", Path("cut.s19")}));
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_TRUE(Contains(r.err, "cut.s19 (srec): line 30: ")) << r.err;
    EXPECT_TRUE(Contains(r.err, "may have been cut off")) << r.err;
    // The 29 records left hold 29 * 32 = 928 valid bytes. Writing them before noticing the cut
    // would leave the chip half old and half new.
    EXPECT_TRUE(Received().empty()) << "nothing of it is written";
    // The uncut file is accepted, so the refusal above was due to the cut and not to the way
    // srec_cat writes its records.
    const Result w = Cli(With(C16, {"write", Path("whole.s19")}));
    EXPECT_EQ(w.code, 0) << w.err;
    EXPECT_EQ(sim->Image(), Pattern(2048, 9));
}

// /dev/zero never reports an end of file, so the program must count while it reads and give up at
// a limit; waiting for the end would hang this test.
TEST_F(CliTest, inputWithoutEndIsRefusedOnceItPassesAnyFileForAChip) {
    Serve(2048);
    const Result r = Cli(With(C16, {"write", "/dev/zero"}));
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_TRUE(Contains(r.err, "cannot read /dev/zero: it holds more than 16 MiB")) << r.err;
    EXPECT_TRUE(Received().empty());
}

// Root gives the new file the old one's owner; a user who may not is told. Elsewhere only the
// mode is checked.
TEST_F(CliTest, aReplacedOutputFileKeepsItsOwnerAndModeOrTheProgramSaysWhy) {
    Serve(2048);
    const bool root = getuid() == 0;
    WriteFile("kept.bin", std::string("old"));
    // 0604 is an unusual mode on purpose: a new file made with common defaults such as 0644 or
    // 0600 would not match it by chance.
    ASSERT_EQ(chmod(Path("kept.bin").c_str(), 0604), 0);
    if (root) {
        ASSERT_EQ(chown(Path("kept.bin").c_str(), OrdinaryUserId, OrdinaryGroupId), 0);
    }
    struct stat before {
    }, after{};
    ASSERT_EQ(stat(Path("kept.bin").c_str(), &before), 0);
    const Result r = Cli(With(C16, {"read", "--count", "16", "-o", Path("kept.bin")}));
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(stat(Path("kept.bin").c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced by a new file";
    // The mask drops the file type from st_mode and keeps the permission bits together with
    // setuid, setgid and sticky.
    EXPECT_EQ(after.st_mode & 07777, 0604u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_FALSE(Contains(r.err, "belongs to")) << r.err;

    if (!root)
        GTEST_SKIP() << "giving a file away needs root, so the refused case needs another user";
    if (!ToolInstalled("setpriv"))
        GTEST_SKIP() << "setpriv (util-linux) is needed to run the program as nobody";
    RunAsNobody(std::filesystem::perms(0777));
    ASSERT_EQ(chmod(sim->SlavePath().c_str(), 0666), 0);
    WriteFile("roots.bin", std::string("old"));
    // The test runs as root here, so root owns this file. The program, running as nobody, can
    // replace it but may not give the new file to root, which is the case it has to report.
    ASSERT_EQ(chmod(Path("roots.bin").c_str(), 0666), 0);
    const Result n = Cli(With(C16, {"read", "--count", "16", "-o", Path("roots.bin")}));
    EXPECT_EQ(n.code, 0) << n.err;
    EXPECT_TRUE(Contains(n.err, "the new " + Path("roots.bin") +
                                    " belongs to user nobody and group nogroup, not to user root "
                                    "and group root"))
        << n.err;
    ASSERT_EQ(stat(Path("roots.bin").c_str(), &after), 0);
    // Only the owner is lost: the mode is still carried over and the contents are saved, which is
    // why the exit code stays 0 and the message is just a notice.
    EXPECT_EQ(after.st_mode & 07777, 0666u);
    EXPECT_EQ(ReadFile("roots.bin"), std::string(fresh.begin(), fresh.begin() + 16));
}

} // namespace
