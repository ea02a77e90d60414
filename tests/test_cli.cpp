// velmora-cli as a user runs it: the real program against the adapter simulator on a
// pseudo-terminal, files in a temporary folder, settings in another. Wire constants are written
// out on purpose.

#include "CliFixture.h"
#include "ProcessWaits.h"

#include <QFile>
#include <csignal>

namespace {

TEST_F(CliTest, eachFormatWrittenAndReadBackGivesTheFileAgain) {
    Serve(2048);
    const Bytes data = Pattern(300, 11);
    // The 300 bytes run from 0x105 to 0x230, so both ends fall inside a block and the neighbours
    // checked below share a block with the data.
    const uint32_t start = 0x105; // not on a group or block border
    struct Case {
        const char *name;
        std::vector<std::string> startOption; // binary has no address of its own
        std::string file;
    };
    const Case cases[] = {
        {"chip.bin", {"--start", "0x105"}, std::string(data.begin(), data.end())},
        {"chip.ihx", {}, formats::SaveImage(formats::FileFormat::IntelHex, start, data, "", "")},
        {"chip.hex", {}, formats::SaveImage(formats::FileFormat::Dump, start, data, "d", "t")},
    };
    for (const Case &c : cases) {
        // Wipes the previous case's bytes. All three cases write the same data to the same place,
        // so a write that did nothing would otherwise pass.
        sim->SetImage(fresh);
        WriteFile(c.name, c.file);
        const Result w = Cli(With(With(C16, {"write", Path(c.name)}), c.startOption));
        ASSERT_EQ(w.code, 0) << c.name << ": " << w.err;
        const Bytes image = sim->Image();
        EXPECT_EQ(Slice(image, start, 300), data) << c.name;
        EXPECT_EQ(image[start - 1], fresh[start - 1]) << c.name;
        EXPECT_EQ(image[start + 300], fresh[start + 300]) << c.name;

        const std::string back = std::string("back-") + c.name;
        const Result r =
            Cli(With(C16, {"read", "--start", "261", "--count", "300", "-o", Path(back)}));
        ASSERT_EQ(r.code, 0) << c.name << ": " << r.err;
        std::string expected = c.file, actual = ReadFile(back);
        if (std::string(c.name) == "chip.hex") { // line 2 holds the time of the read
            expected = WithoutSecondLine(expected);
            actual = WithoutSecondLine(actual);
        }
        EXPECT_EQ(actual, expected) << c.name;
    }
}

TEST_F(CliTest, standardInputAndOutputCarryRawBytesAndTheSummaryGoesToStandardError) {
    Serve(2048);
    const Bytes data = Pattern(70);
    const Result w =
        Cli(With(C16, {"write", "--start", "16", "-"}), std::string(data.begin(), data.end()));
    ASSERT_EQ(w.code, 0) << w.err;
    EXPECT_EQ(Slice(sim->Image(), 16, 70), data);
    const Result r = Cli(With(C16, {"read", "--start", "16", "--count", "70", "-o", "-"}));
    ASSERT_EQ(r.code, 0) << r.err;
    // The comparison is exact, so a single word of the summary on standard output would fail it
    // and would corrupt data piped to another program.
    EXPECT_EQ(r.out, std::string(data.begin(), data.end()));
    EXPECT_NE(r.err.find("read 70 bytes"), std::string::npos) << r.err;
}

TEST_F(CliTest, intelHexRunsAreWrittenInExchangesOfTheirOwnAndTheGapStaysUntouched) {
    Serve(2048);
    // The runs cover 0x10 to 0x23 and 0x80 to 0xA7, which leaves a gap of 92 bytes from 0x24 to
    // 0x7F.
    const Bytes first = Pattern(20, 1), second = Pattern(40, 2);
    WriteFile("gaps.ihx",
              formats::SaveImage(formats::FileFormat::IntelHex, 0x10, first, "", "") +
                  formats::SaveImage(formats::FileFormat::IntelHex, 0x80, second, "", ""));
    // Two end records: the second run must come before the first one's end record.
    std::string text = ReadFile("gaps.ihx");
    // 13 characters are the 11 of the record plus its CR and LF. find() returns the first match,
    // so the end record after the second run stays and closes the file.
    text.erase(text.find(":00000001FF\r\n"), 13);
    WriteFile("gaps.ihx", text);

    // With verify and backup off, only write frames and their data reach the adapter, so the
    // length and the offsets below can be exact.
    const Result w = Cli(With(C16, {"write", Path("gaps.ihx"), "--no-verify", "--no-backup"}));
    ASSERT_EQ(w.code, 0) << w.err;
    const Bytes got = Received();
    ASSERT_EQ(got.size(), 7u + 20 + 7 + 40);
    EXPECT_EQ(Slice(got, 0, 7), (Bytes{0xF0, 0xA0, 0x10, 0x00, 0x10, 0x00, 0x14}));
    // Offset 27 is the first frame's 7 bytes plus its 20 data bytes. After command, device address
    // and bank come address and count, each with the high byte first: 0x0080 and 0x0028, which is
    // 40.
    EXPECT_EQ(Slice(got, 27, 7), (Bytes{0xF0, 0xA0, 0x10, 0x00, 0x80, 0x00, 0x28}));
    const Bytes image = sim->Image();
    EXPECT_EQ(Slice(image, 0x10, 20), first);
    EXPECT_EQ(Slice(image, 0x80, 40), second);
    EXPECT_EQ(Slice(image, 0x24, 0x80 - 0x24), Slice(fresh, 0x24, 0x80 - 0x24));
}

TEST_F(CliTest, verifyFindsOnePlantedByteAndNamesItsAddress) {
    Serve(2048);
    const Bytes data = Pattern(256);
    WriteFile("chip.bin", data);
    Bytes image = fresh;
    std::copy(data.begin(), data.end(), image.begin() + 0x200);
    sim->SetImage(image);
    EXPECT_EQ(Cli(With(C16, {"verify", "--start", "0x200", Path("chip.bin")})).code, 0);

    // 0x247 is offset 0x47 of the file, since the file is laid at 0x200. 71 * 7 + 3 = 500 = 0x1F4,
    // of which the low byte 0xF4 is stored.
    image[0x247] = 0x5A; // the file holds 0x47 * 7 + 3 = 0xF4 there
    sim->SetImage(image);
    const Result v = Cli(With(C16, {"verify", "--start", "0x200", Path("chip.bin")}));
    // Exit code 1 means the job ran and found a difference; usage, adapter and file failures have
    // codes of their own, so a script can tell them apart.
    EXPECT_EQ(v.code, 1) << v.err;
    EXPECT_NE(v.out.find("1 byte differs"), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("0x0247   0xF4      0x5A"), std::string::npos) << v.out;

    // write --verify puts the byte right again and says so.
    const Result w = Cli(With(C16, {"write", "--start", "0x200", Path("chip.bin"), "--verify"}));
    EXPECT_EQ(w.code, 0) << w.err;
    EXPECT_EQ(sim->Image()[0x247], 0xF4);
}

TEST_F(CliTest, aRangeIsBlankOnlyAfterItsErase) {
    Serve(2048);
    // Count 300 from 100 covers 100 to 399, which makes 99 and 400 the neighbours that the erase
    // must leave alone.
    const std::vector<std::string> range = {"--start", "100", "--count", "300"};
    const Result before = Cli(With(With(C16, {"blank"}), range));
    EXPECT_EQ(before.code, 1);
    EXPECT_NE(before.out.find("300 bytes are not blank"), std::string::npos) << before.out;
    // The columns are address, expected and read: 0x64 is address 100, 0xFF is the blank value,
    // and the chip happens to hold 0x64 there too.
    EXPECT_NE(before.out.find("0x0064   0xFF      0x64"), std::string::npos) << before.out;

    ASSERT_EQ(Cli(With(With(C16, {"erase"}), range)).code, 0);
    EXPECT_EQ(Cli(With(With(C16, {"blank"}), range)).code, 0);
    const Bytes image = sim->Image();
    EXPECT_EQ(image[99], fresh[99]);
    EXPECT_EQ(image[400], fresh[400]);
    // Without a range the check takes in the whole chip, so the erased 300 bytes are not enough
    // for it to pass.
    EXPECT_EQ(Cli(With(C16, {"blank"})).code, 1); // the rest of the chip is not
}

TEST_F(CliTest, wholeChipJobsOnA24C512GoInTwoExchangesOfHalfTheChip) {
    Serve(65536);
    const std::vector<std::string> c512 = {"--device", "24c512", "--pins", "none"};
    const Result crc = Cli(With(c512, {"crc"}));
    ASSERT_EQ(crc.code, 0) << crc.err;
    char expected[16];
    std::snprintf(expected, sizeof expected, "%08x\n", BitwiseCrc32(fresh));
    EXPECT_EQ(crc.out, expected);
    // The count field has two bytes and so ends at 65535; the 65536 bytes of the chip cannot go in
    // one frame. Two reads of 0x8000 bytes, at 0x0000 and 0x8000, cover it, and the CRC must run
    // on across the border between them.
    EXPECT_EQ(Received(), (Bytes{0x5C, 0xA0, 0x80, 0x00, 0x00, 0x80, 0x00, //
                                 0x5C, 0xA0, 0x80, 0x80, 0x00, 0x80, 0x00}));

    sim->ClearLog();
    // The refusal comes before any traffic, as the empty log on the next line shows. The log was
    // cleared first, or the CRC's frames would still be in it.
    EXPECT_EQ(Cli(With(c512, {"erase"})).code, 2) << "the whole chip needs --yes";
    EXPECT_TRUE(Received().empty());
    ASSERT_EQ(Cli(With(c512, {"erase", "--yes", "--no-backup"})).code, 0);
    EXPECT_EQ(Received(), (Bytes{0x10, 0xA0, 0x80, 0x00, 0x00, 0x80, 0x00, //
                                 0x10, 0xA0, 0x80, 0x80, 0x00, 0x80, 0x00}));
    EXPECT_EQ(Cli(With(c512, {"blank"})).code, 0);
}

TEST_F(CliTest, theWindowsStoredDevicePinsAndPortMappingAreTheDefaults) {
    Serve(256, 0xAA);
    // The pins add to the base address 0xA0: E2 is 8, E1 is 4 and E0 is 2. The stored E2 and E1
    // give 0xAC, while the simulated chip answers at 0xAA, which is E2 and E0.
    TStoredSettings stored;
    stored.E2 = true;
    stored.E1 = true; // a 24C02 offers all three pins: E2 + E1 + E0 would be 0xAE
    stored.E0 = false;
    stored.Geraet = 1; // 24C02
    settings::Store(stored);
    MapPort("COM2", DevicePath());
    MapPort("COM3", Path("no-such-device"));

    // E2 and E1 give 0xAC, where the chip does not answer; E2 and E0 give its 0xAA.
    Result r = Cli({"--port", "COM2", "--pins", "E2,E0", "crc", "--count", "4"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Received(), (Bytes{0x5C, 0xAA, 0x08, 0x00, 0x00, 0x00, 0x04}));

    stored.E1 = false;
    stored.E0 = true;
    settings::Store(stored);
    sim->ClearLog();
    // No pins this time: the stored ones, now E2 and E0, must give the same frame. The port name
    // in lower case must still find the mapping stored as COM2.
    r = Cli({"--port", "com2", "crc", "--count", "4"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Received(), (Bytes{0x5C, 0xAA, 0x08, 0x00, 0x00, 0x00, 0x04}));

    r = Cli({"--port", "COM3", "crc"});
    EXPECT_EQ(r.code, 4);
    // The message has to show the path that COM3 is mapped to, since that is what failed to open.
    EXPECT_NE(r.err.find("no-such-device"), std::string::npos) << r.err;

    r = Cli({"ports"});
    EXPECT_NE(r.out.find("COM2  " + DevicePath()), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("no-such-device"), std::string::npos) << r.out;
    r = Cli({"devices"});
    // The star marks the stored type, which is the one a command without --device takes.
    EXPECT_NE(r.out.find("* 24C02"), std::string::npos) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\\n  24C512 +65536 +E1 E0 +128\\n"))) << r.out;
}

TEST_F(CliTest, exitCodesTellAdapterPortAndFileFailuresApart) {
    WriteFile("chip.bin", Pattern(40));
    const std::vector<std::string> c02 = {"--device", "24C02", "--pins", "none"};

    Serve(256, 0xA0, ErrorAt(1)); // the write frame's go-ahead
    Result r = Cli(With(c02, {"write", "--no-backup", Path("chip.bin")}));
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("reported an error"), std::string::npos) << r.err;
    // Seven bytes are the frame alone. The adapter refused it, so data sent after it would not be
    // taken as data.
    EXPECT_EQ(Received().size(), 7u) << "nothing after the refused frame";

    Serve(256, 0xA0, Silent());
    r = Cli(With(c02, {"crc", "--count", "1"})); // one byte: one time-out of 2 s
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("did not answer"), std::string::npos) << r.err;

    // A line that hangs up is told apart from one that falls silent.
    Serve(256, 0xA0, HangUpAfterSent(100));
    r = Cli(With(c02, {"read", "--count", "200", "-o", Path("part.bin")}));
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("the port went away"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("confirmed 100 bytes of 200"), std::string::npos) << r.err;

    Serve(256);
    r = Cli(With(c02, {"--port", Path("missing-tty"), "crc"}));
    EXPECT_EQ(r.code, 4);
    r = Cli(With(c02, {"write", Path("missing.bin")}));
    EXPECT_EQ(r.code, 4);

    const struct {
        const char *what, *text, *says;
    } badFiles[] = {
        {"bad checksum", ":0200100041426C\n:00000001FF\n", "line 1: checksum"},
        {"odd digits", ":0200100041426B\n:00000001F\n", "line 2: odd number"},
        {"beyond the chip", ":0200100041426B\n:0201000041427A\n:00000001FF\n", "line 2: bytes"},
    };
    for (const auto &bad : badFiles) {
        WriteFile("bad.ihx", bad.text);
        r = Cli(With(c02, {"write", Path("bad.ihx")}));
        EXPECT_EQ(r.code, 4) << bad.what;
        EXPECT_NE(r.err.find(bad.says), std::string::npos) << bad.what << ": " << r.err;
    }
    // The third file starts with a good record, so an empty log also shows that the whole file is
    // checked before the first frame is sent.
    EXPECT_TRUE(Received().empty()) << "a bad file sends nothing";

    // Some rows sit just past a limit: 200 + 57 = 257 is one byte too many for 256, and an erase
    // of 0 to 255 is the whole chip, which needs --yes even when the range is spelled out.
    const std::vector<std::vector<std::string>> usage = {
        {"crc", "--count", "0"},
        {"crc", "--start", "200", "--count", "57"},
        {"erase", "--start", "0", "--count", "256"},
        {"--device", "24C99", "crc"},
        {"--device", "24C08", "--pins", "E1", "crc"},
        {"read", "--count", "4"},
        {"frobnicate"},
    };
    for (const auto &args : usage) {
        r = Cli(With(c02, args));
        EXPECT_EQ(r.code, 2) << args.front() << " " << args.back() << ": " << r.err;
    }
    EXPECT_TRUE(Received().empty()) << "a usage error sends nothing";
}

// The adapter may take up to 2000 ms for any one byte: a reply 1700 ms late still belongs to its
// job, one 2300 ms late ends the job with exit code 3. 300 ms either side of the bound, so a
// process that a busy machine runs late does not decide the outcome.
TEST_F(CliTest, aByteUpTo2000MsLateIsWaitedForAndOneLaterEndsTheJob) {
    const Bytes data = Pattern(40);
    WriteFile("chip.bin", data);
    struct Case {
        const char *name;
        std::vector<std::string> args;
        int64_t lateByte; // 1-based among the bytes the adapter sends
        uint32_t delayMs;
        int code;
        // Stays empty in the cases that succeed, where it is not looked at; a search for an empty
        // string would match anything.
        const char *confirmed = ""; // after a time-out: what the adapter had confirmed
    };
    // What is confirmed follows from the late byte. A read's bytes are data, so a late sixth
    // leaves 5. A write gets a go-ahead, then one reply per group of up to 32 bytes: a late third
    // byte leaves 32 of 40. An erase has no go-ahead, only a reply per block of 128: a late second
    // leaves 128 of 300.
    const Case cases[] = {
        {"read: sixth data byte", {"crc", "--start", "0", "--count", "10"}, 6, 1700, 0},
        {"read: sixth data byte",
         {"crc", "--start", "0", "--count", "10"},
         6,
         2300,
         3,
         "confirmed 5 bytes of 10"},
        {"write: go-ahead",
         {"write", "--no-backup", "--start", "0x10", Path("chip.bin")},
         1,
         1700,
         0},
        {"write: go-ahead",
         {"write", "--no-backup", "--start", "0x10", Path("chip.bin")},
         1,
         2300,
         3,
         "confirmed 0 bytes of 40"},
        // The second group was sent whole, but only the first was acknowledged.
        {"write: second group's reply",
         {"write", "--no-backup", "--start", "0x10", Path("chip.bin")},
         3,
         1700,
         0},
        {"write: second group's reply",
         {"write", "--no-backup", "--start", "0x10", Path("chip.bin")},
         3,
         2300,
         3,
         "confirmed 32 bytes of 40"},
        {"erase: second block's reply",
         {"erase", "--no-backup", "--start", "0", "--count", "300"},
         2,
         1700,
         0},
        {"erase: second block's reply",
         {"erase", "--no-backup", "--start", "0", "--count", "300"},
         2,
         2300,
         3,
         "confirmed 128 bytes of 300"},
    };
    for (const Case &c : cases) {
        const std::string label = std::string(c.name) + " " + std::to_string(c.delayMs) + " ms";
        // Starts the simulator anew for each case, so that lateByte counts from the first byte
        // sent to this command and no earlier write or erase shows in the image.
        Serve(2048, 0xA0, DelayAt(c.lateByte, c.delayMs));
        const Result r = Cli(With(C16, c.args));
        EXPECT_EQ(r.code, c.code) << label << ": " << r.err;
        const Bytes image = sim->Image();
        // Success is judged where each command leaves its result: crc on standard output, write
        // and erase in the chip. A job that timed out must name both the silence and the amount
        // confirmed.
        if (c.code == 0 && c.args[0] == "crc") {
            char expected[16];
            std::snprintf(expected, sizeof expected, "%08x\n", BitwiseCrc32(Slice(fresh, 0, 10)));
            EXPECT_EQ(r.out, expected) << label;
        } else if (c.code == 0 && c.args[0] == "write") {
            EXPECT_EQ(Slice(image, 0x10, 40), data) << label;
        } else if (c.code == 0) {
            EXPECT_EQ(Slice(image, 0, 300), Bytes(300, 0xFF)) << label;
        } else {
            EXPECT_NE(r.err.find("did not answer"), std::string::npos) << label << ": " << r.err;
            EXPECT_NE(r.err.find(c.confirmed), std::string::npos) << label << ": " << r.err;
        }
    }
}

// Stray bytes ahead of the data shift it, and the data's last bytes come after the count: the
// read fails with exit 3 and nothing is written, for a pass of one exchange and for the first of
// two.
TEST_F(CliTest, bytesAfterAReadsLastByteEndItWithExitThreeAndWriteNothing) {
    const std::vector<std::string> c512 = {"--device", "24C512", "--pins", "none"};
    for (uint32_t stray : {1u, 3u}) {
        const std::string label = std::to_string(stray) + " stray";
        Serve(65536, 0xA0, StrayBeforeRead(stray));
        // The file exists beforehand, so a read that opened or emptied its target before it was
        // sure of the data would be caught by the comparison below.
        WriteFile("old.bin", std::string("the old file"));
        Result r = Cli(With(c512, {"read", "--count", "64", "-o", Path("old.bin")}));
        EXPECT_EQ(r.code, 3) << label << ": " << r.err;
        EXPECT_NE(r.err.find("more bytes arrived than were asked for"), std::string::npos)
            << label << ": " << r.err;
        EXPECT_EQ(ReadFile("old.bin"), "the old file") << label;

        // The whole chip goes in two exchanges: the first one's check ends the job.
        sim->ClearLog();
        r = Cli(With(c512, {"crc"}));
        EXPECT_EQ(r.code, 3) << label << ": " << r.err;
        // A CRC of the first half alone would look like a valid answer, so standard output must
        // stay empty.
        EXPECT_EQ(r.out, "") << label;
        EXPECT_EQ(Received(), (Bytes{0x5C, 0xA0, 0x80, 0x00, 0x00, 0x80, 0x00}))
            << label << ": no frame for the second half";
    }
}

} // namespace

namespace {

// 24C64: 8192 bytes.
const std::vector<std::string> C64 = {"--device", "24C64", "--pins", "none"};

using CliStopTest = CliTest;

TEST_F(CliStopTest, ctrlCDuringAReadDrainsTheStreamExits130AndTheNextCommandIsExact) {
    // At 19200 baud and 10 bits a byte the line carries 1920 bytes a second: 8192 / 1920 is about
    // 4.3 s, long enough for the signal to arrive in mid-stream.
    Serve(8192, 0xA0, Paced(19200)); // 4.3 s of data
    const pid_t cli = Start(With(C64, {"read", "-o", Path("chip.bin")}));
    // 1000 bytes sent prove that the transfer is under way, with more than 7000 still to come. A
    // fixed sleep could fire before the program had started.
    ASSERT_TRUE(WaitFor([&] { return sim->Sent().size() >= 1000; }, std::chrono::seconds(20)));
    ASSERT_EQ(kill(cli, SIGINT), 0);
    const Result r = Finish(cli);
    EXPECT_EQ(r.code, 130) << r.err;
    EXPECT_NE(r.err.find("stopping"), std::string::npos) << r.err;
    EXPECT_EQ(sim->Sent().size(), 8192u) << "the adapter finished its stream: it is idle";
    // A stopped read must leave no partial file that could be taken for a full copy of the chip.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(Path("chip.bin"))));

    sim->ClearLog();
    // Bytes left over from the stopped stream would shift these 16, so an exact match shows that
    // the program had taken in the rest before it ended.
    const Result next = Cli(With(C64, {"read", "--start", "100", "--count", "16", "-o", "-"}));
    EXPECT_EQ(next.code, 0) << next.err;
    EXPECT_EQ(next.out, std::string(fresh.begin() + 100, fresh.begin() + 116));
}

TEST_F(CliStopTest, ctrlCDuringAWriteFinishesTheExchangeSoTheAdapterIsNotLeftWaiting) {
    Serve(8192, 0xA0, Paced(19200)); // 2.3 s for the 4 KiB
    WriteFile("data.bin", Pattern(4096));
    const pid_t cli =
        Start(With(C64, {"write", "--no-backup", "--start", "0x100", Path("data.bin")}));
    // The 7 bytes of the frame and 500 of the 4096 data bytes: the adapter is then in the middle
    // of a write and would wait for the rest if the program simply quit.
    ASSERT_TRUE(
        WaitFor([&] { return sim->Received().size() >= 7 + 500; }, std::chrono::seconds(20)));
    // SIGTERM is sent here where the read test sends SIGINT; both must end in the same orderly
    // stop with exit code 130.
    ASSERT_EQ(kill(cli, SIGTERM), 0);
    const Result r = Finish(cli);
    EXPECT_EQ(r.code, 130) << r.err;
    EXPECT_NE(r.err.find("adapter is idle"), std::string::npos) << r.err;
    EXPECT_EQ(Slice(sim->Image(), 0x100, 4096), Pattern(4096)) << "the exchange ran to its end";
    // A verify would have added at least one more frame of 7 bytes, so the exact length rules it
    // out.
    EXPECT_EQ(sim->Received().size(), 7u + 4096) << "no verify after the stop";

    sim->ClearLog();
    const Result next = Cli(With(C64, {"crc", "--start", "0x100", "--count", "4096"}));
    EXPECT_EQ(next.code, 0) << next.err;
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x\n", BitwiseCrc32(Pattern(4096)));
    EXPECT_EQ(next.out, crc);
}

TEST_F(CliTest, aByteTheAdapterSendsAfterAFailedCommandNeverReachesTheNextOne) {
    Serve(2048);
    SetFaults(ReplyDelay(2300)); // later than the 2000 ms the program waits
    Result r = Cli(With(C16, {"read", "--count", "1", "-o", Path("old.bin")}));
    EXPECT_EQ(r.code, 3) << r.err;
    // The first command's byte comes 2.3 s after its frame: it must not pass for this one's.
    r = Cli(With(C16, {"read", "--start", "1000", "--count", "1", "-o", Path("new.bin")}));
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_FALSE(QFile::exists(QString::fromStdString(Path("new.bin"))));

    // Default options remove the delay, and the same adapter must then give exact bytes: the two
    // failures leave nothing on the line that shifts a later read.
    SetFaults(PtyOptions{});
    r = Cli(With(C16, {"read", "--start", "1000", "--count", "8", "-o", "-"}));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, std::string(fresh.begin() + 1000, fresh.begin() + 1008));
}

TEST_F(CliTest, aTransferNamesItsChipPinsAndPortAndNoTypeIsGuessed) {
    Serve(2048);
    Result r = Cli({"crc", "--count", "4"});
    EXPECT_EQ(r.code, 2) << r.err;
    // The message must name the missing option, and the empty log shows that no type was tried on
    // the chip first.
    EXPECT_NE(r.err.find("--device"), std::string::npos) << r.err;
    EXPECT_TRUE(Received().empty());

    r = Cli(With(C16, {"crc", "--count", "4"}));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("24C16, 2048 bytes, device address 0xA0 (pins strapped: none; the chip "
                         "offers none), on " +
                         DevicePath()),
              std::string::npos)
        << r.err;
    r = Cli(With(C16, {"--quiet", "crc", "--count", "4"}));
    EXPECT_EQ(r.code, 0) << r.err;
    // On success --quiet silences standard error completely, the line naming chip and port
    // included; the CRC still goes to standard output.
    EXPECT_EQ(r.err, "");
}

} // namespace

namespace {

TEST_F(CliTest, devicesMarksNoTypeWhenTheWindowHasChosenNone) {
    TStoredSettings none;
    none.Geraet = -1;
    // The order matters: the first pass runs before anything is stored, the second with -1 stored,
    // and both must look the same to the user.
    for (const bool stored : {false, true}) {
        if (stored)
            settings::Store(none);
        const Result r = Cli({"devices"});
        EXPECT_EQ(r.code, 0) << r.err;
        // Looks for a star at the start of any line, the place where the chosen type is marked, so
        // a star elsewhere in the text does not count.
        EXPECT_FALSE(std::regex_search(r.out, std::regex("(^|\\n)\\*"))) << r.out;
        EXPECT_NE(r.out.find("a transfer needs --device"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\n  24C01 "), std::string::npos) << r.out;
    }
}

TEST_F(CliTest, anOptionGivenTwiceOrAPinNamedTwiceIsAUsageErrorAndNothingIsSent) {
    Serve(256);
    const std::vector<std::string> c02 = {"--device", "24C02"};
    // The repeats are spelled differently on purpose: before and after the command, with a space
    // or an equals sign, short and long form. Pin names are compared without regard to case or
    // spaces, so "E2,e2" is a repeat, and so is E0 with E1 between.
    const struct {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {With(c02, {"--start", "0x10", "crc", "--start", "0x20"}), "--start is given twice"},
        {With(c02, {"--pins", "E0", "--pins=E1", "crc"}), "--pins is given twice"},
        {With(c02, {"-o", "a.bin", "read", "--output", "b.bin"}),
         "--output is given twice (also as -o)"},
        {With(c02, {"-q", "crc", "--quiet"}), "--quiet is given twice (also as -q)"},
        {With(c02, {"--pins", "E2,e2", "crc"}), "--pins names E2 twice: \"E2,e2\""},
        {With(c02, {"--pins", "E0, E1 ,E0", "crc"}), "--pins names E0 twice"},
        // Given once, the device and the pins are judged on their own.
        {{"--device", "24C99", "crc"}, "no EEPROM type \"24C99\""},
        {{"--device", "24C08", "--pins", "E1", "crc"}, "24C08 has no address pin E1"},
    };
    for (const auto &c : cases) {
        const Result r = Cli(c.args);
        EXPECT_EQ(r.code, 2) << c.says << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_TRUE(Received().empty()) << "a usage error sends nothing";
}

} // namespace

TEST_F(CliTest, aPortThatIsNoSerialDeviceIsNamedAsSuch) {
    WriteFile("plain.txt", "not a port");
    const std::vector<std::string> c02 = {"--device", "24C02", "--pins", "none"};
    // The three paths fail at different steps: the first does not exist, the second exists but is
    // a plain file, and the third is a device without a terminal line.
    const struct {
        std::string port, says;
    } cases[] = {
        {Path("missing-tty"), ": no such device"},
        {Path("plain.txt"), ": not a serial device"},
        {"/dev/null", ": not a serial device (a device, but no terminal line)"},
    };
    for (const auto &c : cases) {
        const Result r = Cli(With(c02, {"--port", c.port, "crc"}));
        EXPECT_EQ(r.code, 4) << c.port;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.port << ": " << r.err;
        // dialout is the group that grants access to serial ports on many Linux systems. Advice
        // about it would mislead here, as none of these failures is a matter of permission.
        EXPECT_EQ(r.err.find("dialout"), std::string::npos) << c.port << ": " << r.err;
    }
}
