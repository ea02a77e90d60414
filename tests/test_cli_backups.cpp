// velmora-cli's backups before a change, restore, writes of only the bytes that differ, and the
// image options: the real program against the simulator, backups in a temporary data folder.

#include "CliFixture.h"

#include "IntelHex.h"

#include <QSettings>
#include <sys/file.h>
#include <sys/inotify.h>

namespace {

bool Contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// A 24C16's frame: device address 0xA0, bank 16.
Bytes Frame(uint8_t op, uint32_t start, uint32_t count) {
    // The seven bytes the simulator receives at the head of a request, with the high byte of start
    // and count first: start 0x100 and count 256 both travel as 01 00. The tests use op 0x5C for
    // reads and 0xF0 for writes, whose data bytes follow the frame.
    return {op,
            0xA0,
            0x10,
            static_cast<uint8_t>(start >> 8),
            static_cast<uint8_t>(start),
            static_cast<uint8_t>(count >> 8),
            static_cast<uint8_t>(count)};
}

void Append(Bytes &to, const Bytes &more) {
    to.insert(to.end(), more.begin(), more.end());
}

// Looks at the backup folder from outside the program. One backup is a pair of files with a common
// stem, date-time-number: the .bin holds the raw bytes, the .ini beside it says where they came
// from and gives their CRC-32. The helpers take and return stems, so a test can reach both halves.
class BackupTest : public CliTest {
protected:
    // The backups' files by name, without the folder.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        // With an error code the iterator doesn't throw for a folder that doesn't exist yet, so
        // the result is simply an empty list.
        std::error_code error;
        for (const auto &e : std::filesystem::directory_iterator(BackupFolder(), error))
            names.push_back(e.path().filename().string());
        // A directory is walked in no fixed order. Sorting puts the names in order of their time
        // stamp, then number, and within one pair the .bin before the .ini.
        std::sort(names.begin(), names.end());
        return names;
    }
    Bytes BackupBytes(const std::string &stem) const {
        // A file that cannot be opened gives empty bytes, which then fail the comparison in the
        // calling test.
        std::ifstream in(BackupFolder() + "/" + stem + ".bin", std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    std::string Sidecar(const std::string &stem) const {
        std::ifstream in(BackupFolder() + "/" + stem + ".ini", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string NewestStem() const {
        const std::vector<std::string> names = Files();
        // The last name in sort order belongs to the newest backup. Both extensions, .bin and
        // .ini, are four characters long, so cutting four leaves the stem; without files the stem
        // is empty.
        return names.empty() ? "" : names.back().substr(0, names.back().size() - 4);
    }
    static std::string Stem(int number) {
        char name[32];
        // The number is padded to six digits so that names sort as numbers do: 000009 comes before
        // 000010.
        std::snprintf(name, sizeof name, "20260101-000000-%06d", number);
        return name;
    }
    // A complete backup of `size` bytes as an earlier run left it.
    void PlantBackup(int number, size_t size) {
        // The program may not have run yet in this test, so the folder may still be absent;
        // creating one that exists does no harm.
        std::filesystem::create_directories(BackupFolder());
        const std::string bytes(size, '\x5A');
        char crc[16];
        // The checksum is worked out from the planted bytes, so the sidecar matches its .bin
        // whatever size was asked for.
        std::snprintf(crc, sizeof crc, "%08x", BitwiseCrc32(Bytes(bytes.begin(), bytes.end())));
        // Both streams are temporaries that close at the end of their statement, so the files are
        // complete on disk before the program is started.
        std::ofstream(BackupFolder() + "/" + Stem(number) + ".bin", std::ios::binary) << bytes;
        std::ofstream(BackupFolder() + "/" + Stem(number) + ".ini")
            << "time=2026-01-01T00:00:00Z\ncommand=write\nport=COM1\ndevice=24C512\n"
               "address=0xA0\nstart=0x0000\ncount="
            << size << "\ncrc32=" << crc << "\n";
    }
    bool HasBackup(int number) const {
        // Looks for the sidecar only, since a .bin without one doesn't count as a backup.
        return std::filesystem::exists(BackupFolder() + "/" + Stem(number) + ".ini");
    }
    void SetSetting(const char *key, const QVariant &value) {
        // The settings object writes its value out when it is destroyed at the end of this
        // function, so a program started afterwards reads it from the file.
        QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quendrel"),
                    QStringLiteral("Velmora"));
        s.setValue(QString::fromUtf8(key), value);
    }
};

TEST_F(BackupTest, writeAndEraseLeaveTheEarlierBytesAndRestorePutsThemBackByteForByte) {
    Serve(2048);
    const Bytes file = Pattern(100, 40);
    WriteFile("new.bin", file);

    // The write covers 0x100 to 0x163 and the erase below 0xC0 to 0x13F. Because they overlap, the
    // erase's backup holds part of the new file, and only undoing the newer change first leads
    // back to the original chip.
    ASSERT_EQ(Cli(With(C16, {"write", "--start", "0x100", Path("new.bin")})).code, 0);
    const std::string written = NewestStem();
    EXPECT_EQ(BackupBytes(written), Slice(fresh, 0x100, 100));
    const std::string sidecar = Sidecar(written);
    for (const char *line :
         {"command=write\n", "device=24C16\n", "address=0xA0\n", "start=0x0100\n", "count=100\n"})
        EXPECT_TRUE(Contains(sidecar, line)) << line << " in " << sidecar;
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", BitwiseCrc32(Slice(fresh, 0x100, 100)));
    EXPECT_TRUE(Contains(sidecar, std::string("crc32=") + crc + "\n")) << sidecar;
    const Bytes afterWrite = sim->Image();

    const Result erased = Cli(With(C16, {"erase", "--start", "0xC0", "--count", "0x80"}));
    ASSERT_EQ(erased.code, 0) << erased.err;
    const std::string erasedStem = NewestStem();
    // Compared with the image after the write, not with the fresh one: a backup holds what its own
    // command was about to overwrite.
    EXPECT_EQ(BackupBytes(erasedStem), Slice(afterWrite, 0xC0, 0x80));

    const Result list = Cli({"backups"});
    ASSERT_EQ(list.code, 0) << list.err;
    // The list shows the last address itself, not the one after it: 0xC0 + 0x80 - 1 is 0x13F, and
    // 0x100 + 100 - 1 is 0x163.
    const size_t first = list.out.find("0x00C0-0x013F"), second = list.out.find("0x0100-0x0163");
    EXPECT_TRUE(first != std::string::npos && second != std::string::npos && first < second)
        << "newest first: " << list.out;

    // The newest (the erase's) by default, then the write's by its number.
    Result r = Cli(With(C16, {"restore"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(sim->Image(), afterWrite);
    // The date, the time and their two dashes take 16 characters, so the number starts there.
    // Passing it through an integer drops the leading zeros, as a user would type it.
    const std::string number = std::to_string(std::stoul(written.substr(16)));
    r = Cli(With(C16, {"restore", number}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(sim->Image(), fresh);
    EXPECT_TRUE(Contains(r.out, "verified")) << r.out;

    // The restore backed up what it overwrote: restoring that brings the file's bytes back.
    sim->ClearLog();
    r = Cli(With(C16, {"restore", "--dry-run"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "would change")) << r.out;
    // The newest backup is now the one stored by the second restore: 100 bytes at 0x100. The one
    // frame seen is the read that finds out what would change.
    EXPECT_EQ(Received(), Frame(0x5C, 0x100, 100)) << "a dry run only reads";
    EXPECT_EQ(sim->Image(), fresh);
}

TEST_F(BackupTest, aRestoreOntoAnotherChipOrRangeIsRefusedWithNothingSent) {
    Serve(2048);
    // Leaves a single backup, 0x40 bytes from 0x40 of a 24C16, which each case below misses in one
    // respect.
    ASSERT_EQ(Cli(With(C16, {"erase", "--start", "0x40", "--count", "0x40"})).code, 0);
    const Bytes erased = sim->Image();
    const struct {
        const char *name;
        std::vector<std::string> args;
    } cases[] = {
        {"another chip type", {"--device", "24C08", "--pins", "none", "restore"}},
        {"another type at another address", {"--device", "24C02", "--pins", "E0", "restore"}},
        {"another start", With(C16, {"restore", "--start", "0x41", "--count", "0x40"})},
        {"another count", With(C16, {"restore", "--start", "0x40", "--count", "0x3F"})},
        {"another window", With(C16, {"restore", "--range", "0x40:0x90"})},
        {"a number no backup has", With(C16, {"restore", "7"})},
    };
    // The log is cleared for each case, so an empty one afterwards shows that this command was
    // refused before it talked to the programmer at all. Exit code 2 marks the refusal.
    for (const auto &c : cases) {
        sim->ClearLog();
        const Result r = Cli(c.args);
        EXPECT_EQ(r.code, 2) << c.name << ": " << r.err;
        EXPECT_TRUE(Received().empty()) << c.name;
    }
    EXPECT_EQ(sim->Image(), erased);
}

TEST_F(BackupTest, aBackupFolderThatTakesNoFileStopsTheCommandBeforeAnyFrame) {
    Serve(2048);
    WriteFile("new.bin", Pattern(16));
    // A file where the program's folder should be: no user, root included, can make it.
    std::ofstream(dataHome.path().toStdString() + "/velmora") << "in the way";
    // Storing a backup normally begins with a read of the range. Here even that read must not be
    // sent, so the folder has to be tried first.
    for (const std::vector<std::string> &command :
         {With(C16, {"write", Path("new.bin")}),
          With(C16, {"erase", "--start", "0", "--count", "16"})}) {
        const Result r = Cli(command);
        EXPECT_EQ(r.code, 4) << command[4] << ": " << r.err;
        EXPECT_TRUE(Contains(r.err, "backup could not be stored")) << r.err;
        EXPECT_TRUE(Received().empty()) << command[4];
        EXPECT_EQ(sim->Image(), fresh) << command[4];
    }
    // --no-backup says so first and goes on.
    const Result r = Cli(With(C16, {"write", "--no-backup", Path("new.bin")}));
    EXPECT_EQ(r.code, 0) << r.err;
    // Searching backwards from position 0 can match only at position 0, so this checks that the
    // notice is the very first thing on stderr.
    EXPECT_EQ(r.err.rfind("no backup", 0), 0u) << r.err;
    EXPECT_EQ(Slice(sim->Image(), 0, 16), Pattern(16));
}

TEST_F(BackupTest, aWriteSendsOnlyTheRunsThatDifferAndVerifiesThem) {
    Serve(2048);
    const Bytes old = Slice(fresh, 0x100, 256);
    struct Case {
        const char *name;
        std::vector<uint32_t> changedAt;                 // offsets into the 256 bytes
        std::vector<std::pair<uint32_t, uint32_t>> runs; // written: offset, count
    };
    // Close changes share one frame: 0x10 to 0x30 is 0x21 bytes, though the 30 between 0x11 and
    // 0x30 are already right. The 111 unchanged bytes between 0x10 and 0x80 are too many to send
    // along, so that case needs two frames.
    const Case cases[] = {
        {"no change", {}, {}},
        {"one byte", {0x10}, {{0x10, 1}}},
        {"runs close together", {0x10, 0x11, 0x30}, {{0x10, 0x21}}},
        {"runs far apart", {0x10, 0x80, 0x81}, {{0x10, 1}, {0x80, 2}}},
        {"all changed", {}, {{0, 256}}},
    };
    for (const Case &c : cases) {
        // Each case starts from the same chip contents; otherwise the differences would be counted
        // against what the case before had written.
        sim->SetImage(fresh);
        Bytes image = old;
        for (uint32_t at : c.changedAt)
            image[at] ^= 0xFF;
        // This case lists no offsets and is picked out by its name. XOR with a value other than
        // zero changes each byte, so the whole range becomes one run.
        if (std::string(c.name) == "all changed")
            for (uint8_t &b : image)
                b ^= 0x5A;
        WriteFile("new.bin", image);
        sim->ClearLog();
        const Result r = Cli(With(C16, {"write", "--start", "0x100", Path("new.bin")}));
        ASSERT_EQ(r.code, 0) << c.name << ": " << r.err;

        Bytes wire = Frame(0x5C, 0x100, 256); // the backup
        for (const auto &[at, count] : c.runs) {
            Append(wire, Frame(0xF0, 0x100 + at, count));
            Append(wire, Slice(image, at, count));
        }
        // A second loop, because the order on the wire matters: first the writes of the runs with
        // their data, then the reads that verify them. With no runs only the backup's read
        // remains.
        for (const auto &[at, count] : c.runs)
            Append(wire, Frame(0x5C, 0x100 + at, count));
        EXPECT_EQ(Received(), wire) << c.name;
        Bytes expected = fresh;
        std::copy(image.begin(), image.end(), expected.begin() + 0x100);
        // The whole chip is compared, so a byte changed outside the 256 would show as well.
        EXPECT_EQ(sim->Image(), expected) << c.name;
        // The bytes written and those already right make up the file, whatever runs merged.
        const uint64_t changed = std::string(c.name) == "all changed" ? 256 : c.changedAt.size();
        // The report counts bytes that differed, not bytes sent: for the runs close together it
        // says 3 written and 253 already right, although 33 went over the wire.
        std::smatch counts;
        ASSERT_TRUE(std::regex_search(
            r.out, counts, std::regex(R"(wrote (\d+) bytes?\b.*; (\d+) bytes? already right)")))
            << c.name << ": " << r.out;
        EXPECT_EQ(std::stoull(counts[1]), changed) << c.name << ": " << r.out;
        EXPECT_EQ(std::stoull(counts[2]), 256 - changed) << c.name << ": " << r.out;
    }

    // --full-write writes every byte, and --verify-all reads the whole range back.
    sim->ClearLog();
    // The chip already holds new.bin from the last case, so a plain write would send nothing but
    // the first read. The 256 bytes seen here are therefore due to the option.
    ASSERT_EQ(Cli(With(C16, {"write", "--start", "0x100", "--full-write", "--verify-all",
                             Path("new.bin")}))
                  .code,
              0);
    Bytes wire = Frame(0x5C, 0x100, 256);
    Append(wire, Frame(0xF0, 0x100, 256));
    const std::string last = ReadFile("new.bin");
    Append(wire, Bytes(last.begin(), last.end()));
    Append(wire, Frame(0x5C, 0x100, 256));
    EXPECT_EQ(Received(), wire);
}

TEST_F(BackupTest, theOldestBackupsGoBeyondTheLimitAndTheCurrentOneNever) {
    Serve(2048);
    // The second round starts with the two backups the first one left, so lowering the limit has
    // to clear out older ones too.
    for (int keep : {2, 1}) {
        SetSetting("Backups/Keep", keep);
        sim->SetImage(fresh); // an erase of a blank range would store none
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(
                Cli(With(C16, {"erase", "--start", std::to_string(i * 16), "--count", "16"})).code,
                0);
        const std::vector<std::string> files = Files();
        // Two files for each backup kept, the .bin and its sidecar.
        ASSERT_EQ(files.size(), 2u * static_cast<size_t>(keep)) << keep;
        // The newest ones stay: the last erase started at 32, the one before at 16.
        EXPECT_TRUE(Contains(Sidecar(NewestStem()), "start=0x0020\n"));
        if (keep == 2) {
            // The first name in sort order is the older backup's .bin. Its start of 16 shows that
            // the erase at 0 was the one removed.
            EXPECT_TRUE(
                Contains(Sidecar(files[0].substr(0, files[0].size() - 4)), "start=0x0010\n"));
        }
    }
}

TEST_F(BackupTest, theSizeLimitRemovesTheOldestAndABinWithoutItsSidecarIsNoBackup) {
    Serve(2048);
    // Twenty-one backups are well below the default count limit of 100, so a removal here can only
    // come from the size limit.
    SetSetting("Backups/MaxMiB", 1);
    // Twenty whole 24C512s of 64 KiB, numbers 1 to 20, and a .bin cut off before its sidecar.
    for (int number = 1; number <= 20; ++number)
        PlantBackup(number, 65536);
    // It takes part in the numbering though it is not listed: the next backup becomes 22, so a
    // half-stored name is not used again.
    std::ofstream(BackupFolder() + "/" + Stem(21) + ".bin") << "cut";

    ASSERT_EQ(Cli(With(C16, {"erase", "--start", "0", "--count", "16"})).code, 0);
    // 1 MiB holds the new 16 bytes and fifteen of 64 KiB: 1 to 5 go, 6 to 20 and the new one stay.
    for (int number = 1; number <= 20; ++number)
        EXPECT_EQ(HasBackup(number), number > 5) << number;
    const Result list = Cli({"backups"});
    // The spaces around the number tie the match to the number's own column, so the same digits
    // inside a time, address or count don't satisfy it.
    EXPECT_TRUE(Contains(list.out, "    22  "))
        << "the erase's, after the cut-off 21: " << list.out;
    EXPECT_FALSE(Contains(list.out, "    21  ")) << list.out;
    EXPECT_TRUE(Contains(list.out, "     6  ")) << list.out;
}

TEST_F(BackupTest, aCommandThatChangesNoByteStoresNoBackupAndPrunesNone) {
    Serve(2048);
    SetSetting("Backups/Keep", 1);
    WriteFile("new.bin", Pattern(100, 40));
    ASSERT_EQ(Cli(With(C16, {"write", "--start", "0x100", Path("new.bin")})).code, 0);
    // Blanks a second range without leaving a backup of it, so the folder still holds just the
    // write's, and the erase case below finds nothing to change.
    ASSERT_EQ(Cli(With(C16, {"erase", "--no-backup", "--start", "0x400", "--count", "0x40"})).code,
              0);
    const std::vector<std::string> kept = Files();
    ASSERT_EQ(kept.size(), 2u);
    const std::string first = NewestStem();
    const Bytes written = sim->Image();
    // The chip as it would be with the write undone: the original 100 bytes at 0x100, the range at
    // 0x400 still blank. Restoring the backup onto this changes nothing.
    Bytes backedUp = written;
    std::copy(fresh.begin() + 0x100, fresh.begin() + 0x100 + 100, backedUp.begin() + 0x100);

    const struct {
        const char *name;
        std::vector<std::string> args;
        Bytes chip;
        Bytes firstFrame; // the range is still read, to know that nothing changes
    } cases[] = {
        {"the same file again", With(C16, {"write", "--start", "0x100", Path("new.bin")}), written,
         Frame(0x5C, 0x100, 100)},
        {"every byte of the same file again",
         With(C16, {"write", "--start", "0x100", "--full-write", Path("new.bin")}), written,
         Frame(0x5C, 0x100, 100)},
        {"an erase of a blank range", With(C16, {"erase", "--start", "0x400", "--count", "0x40"}),
         written, Frame(0x5C, 0x400, 0x40)},
        {"a restore onto the bytes it holds", With(C16, {"restore"}), backedUp,
         Frame(0x5C, 0x100, 100)},
    };
    // With a limit of one, storing even a needless backup would push out the only copy of the
    // original bytes. That is why both the names and the contents of the files are checked after
    // each command.
    for (const auto &c : cases) {
        sim->SetImage(c.chip);
        sim->ClearLog();
        const Result r = Cli(c.args);
        ASSERT_EQ(r.code, 0) << c.name << ": " << r.err;
        EXPECT_TRUE(Contains(r.err, "no backup")) << c.name << ": " << r.err;
        const Bytes wire = Received();
        // Only the first frame, seven bytes long, is compared, as --full-write may send more after
        // it. The minimum keeps the slice within a log that came out shorter.
        EXPECT_EQ(Slice(wire, 0, std::min<size_t>(7, wire.size())), c.firstFrame) << c.name;
        EXPECT_EQ(sim->Image(), c.chip) << c.name;
        // Keep=1, and still the backup of what the chip held before the first write.
        EXPECT_EQ(Files(), kept) << c.name;
        EXPECT_EQ(BackupBytes(first), Slice(fresh, 0x100, 100)) << c.name;
    }
}

TEST_F(BackupTest, aRestoreOntoTheSameTypeAtAnotherDeviceAddressIsRefusedNamingItOnce) {
    // A 24C02 has 256 bytes and answers at one device address, so the type and the range fit both
    // chips here and the address alone tells them apart.
    Serve(256, 0xA0);
    ASSERT_EQ(
        Cli({"--device", "24C02", "--pins", "none", "erase", "--start", "0x10", "--count", "0x20"})
            .code,
        0);
    // Another 24C02 on the bus, its E0 pin high.
    Serve(256, 0xA2);
    const Result r = Cli({"--device", "24C02", "--pins", "E0", "restore"});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_TRUE(Contains(r.err, "of a 24C02 at device address 0xA0, not at 0xA2;")) << r.err;
    // Catches an address given its 0x prefix twice.
    EXPECT_FALSE(Contains(r.err, "0x0x")) << r.err;
    EXPECT_TRUE(Received().empty());
    EXPECT_EQ(sim->Image(), fresh);
}

TEST_F(BackupTest, aBackupWhoseBytesDoNotMatchItsSidecarIsNotRestored) {
    Serve(2048);
    ASSERT_EQ(Cli(With(C16, {"erase", "--start", "0x40", "--count", "0x40"})).code, 0);
    const std::string stem = NewestStem();
    const Bytes kept = BackupBytes(stem);
    const Bytes erased = sim->Image();
    // The two damages differ in what could reveal them: the flipped bit leaves 64 bytes, so only
    // the checksum tells, while the cut file has 63.
    Bytes flipped = kept;
    flipped[7] ^= 0x01;
    const struct {
        const char *name;
        Bytes bytes;
    } cases[] = {
        {"one bit flipped, the count still right", flipped},
        {"the last byte cut off", Slice(kept, 0, kept.size() - 1)},
    };
    for (const auto &c : cases) {
        std::ofstream(BackupFolder() + "/" + stem + ".bin", std::ios::binary | std::ios::trunc)
            << std::string(c.bytes.begin(), c.bytes.end());
        sim->ClearLog();
        const Result r = Cli(With(C16, {"restore"}));
        // Exit code 4, as for the folder that takes no file, and not the 2 of a restore that
        // doesn't fit the chip.
        EXPECT_EQ(r.code, 4) << c.name << ": " << r.err;
        EXPECT_TRUE(Contains(r.err, "CRC-32")) << c.name << ": " << r.err;
        EXPECT_TRUE(Received().empty()) << c.name;
        EXPECT_EQ(sim->Image(), erased) << c.name;
    }
}

TEST_F(BackupTest, backupsThatExactlyFillTheSizeLimitAllStay) {
    Serve(2048);
    SetSetting("Backups/MaxMiB", 1);
    // The erase's 16 bytes, fifteen of 64 KiB (numbers 2 to 16) and the oldest (number 1) of
    // 65520 bytes make 1 MiB exactly.
    const struct {
        const char *name;
        size_t oldest;
        bool stays;
    } cases[] = {
        {"exactly 1 MiB", 65520, true},
        {"one byte more", 65521, false},
    };
    for (const auto &c : cases) {
        // Clears what the case before left, which would otherwise add to the total.
        std::filesystem::remove_all(BackupFolder());
        PlantBackup(1, c.oldest);
        for (int number = 2; number <= 16; ++number)
            PlantBackup(number, 65536);
        // The erase of the case before blanked these 16 bytes. Without the fresh image there would
        // be nothing to change, and no backup would be stored.
        sim->SetImage(fresh);
        ASSERT_EQ(Cli(With(C16, {"erase", "--start", "0", "--count", "16"})).code, 0) << c.name;
        EXPECT_EQ(HasBackup(1), c.stays) << c.name;
        for (int number = 2; number <= 16; ++number)
            EXPECT_TRUE(HasBackup(number)) << c.name << ": " << number;
        EXPECT_EQ(BackupBytes(NewestStem()), Slice(fresh, 0, 16)) << c.name;
    }
}

TEST_F(BackupTest, verifyAllReadsBackTheWholeRangeAcrossTheGapsOfASparseFile) {
    Serve(2048);
    // Two blocks 0x70 bytes apart, every byte different from the chip's.
    Bytes low = Slice(fresh, 0x100, 16), high = Slice(fresh, 0x180, 16);
    for (uint8_t &b : low)
        b ^= 0xFF;
    for (uint8_t &b : high)
        b ^= 0xFF;
    WriteFile("sparse.ihx", formats::FormatIntelHex({{0x100, low}, {0x180, high}}));
    for (const bool whole : {false, true}) {
        sim->SetImage(fresh);
        sim->ClearLog();
        std::vector<std::string> args = With(C16, {"write", Path("sparse.ihx")});
        if (whole)
            args.push_back("--verify-all");
        const Result r = Cli(args);
        ASSERT_EQ(r.code, 0) << r.err;
        Bytes wire = Frame(0x5C, 0x100, 0x90); // the backup: first byte to last
        Append(wire, Frame(0xF0, 0x100, 16));
        Append(wire, low);
        Append(wire, Frame(0xF0, 0x180, 16));
        Append(wire, high);
        if (whole) {
            // One read over the gap as well, in place of one for each run written.
            Append(wire, Frame(0x5C, 0x100, 0x90));
        } else {
            Append(wire, Frame(0x5C, 0x100, 16));
            Append(wire, Frame(0x5C, 0x180, 16));
        }
        EXPECT_EQ(Received(), wire) << (whole ? "--verify-all" : "the runs written");
    }
}

// Another velmora-cli storing a backup holds the folder's lock: this one reads its range, waits
// for the lock, and only then picks its number, so both backups stay under their own names.
TEST_F(BackupTest, aStoreWaitsForTheFolderLockAndTakesTheNumberAfterTheOtherStore) {
    Serve(2048);
    std::filesystem::create_directories(BackupFolder());
    const std::string lockPath = dataHome.path().toStdString() + "/velmora/backups.lock";
    // Close-on-exec matters here: a flock belongs to the open file, so a copy of the descriptor
    // inherited by the program would keep the lock held after this test closes its own, and the
    // program would wait on itself.
    const int held = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    // Every try to take the lock opens its file.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, lockPath.c_str(), IN_OPEN), 0);

    const pid_t pid = Start(With(C16, {"erase", "--start", "0x40", "--count", "0x40"}));
    ASSERT_GT(pid, 0);
    bool triedLock = false;
    const auto ended = [pid] {
        // Zeroed first, because waitid also returns 0 when the child is still running and then
        // reports no process id. WNOWAIT leaves the ended child to be collected by Finish, which
        // needs its exit code.
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid;
    };
    ASSERT_TRUE(WaitFor(
        [&] {
            alignas(inotify_event) char events[512];
            triedLock = read(watch, events, sizeof events) > 0;
            // Also stops when the program ends, so one that takes no lock fails the next check at
            // once and not after a minute.
            return triedLock || ended();
        },
        std::chrono::seconds(60)));
    EXPECT_TRUE(triedLock) << "the backup was stored without the folder's lock";
    EXPECT_EQ(Received(), Frame(0x5C, 0x40, 0x40)) << "only the backup's read while it waits";

    // The other process stores its backup with the next number and lets go.
    PlantBackup(1, 16);
    close(held);
    close(watch);
    const Result r = Finish(pid);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(HasBackup(1));
    const std::vector<std::string> files = Files();
    ASSERT_EQ(files.size(), 4u);
    // The planted stem has a fixed date and the program's has the current one, so either may sort
    // first. The four names are two pairs; if the first belongs to the planted backup, the last
    // belongs to ours.
    const std::string ours = files[0].substr(0, files[0].size() - 4) == Stem(1)
                                 ? files[3].substr(0, files[3].size() - 4)
                                 : files[0].substr(0, files[0].size() - 4);
    EXPECT_EQ(ours.substr(ours.size() - 7), "-000002") << ours;
    EXPECT_EQ(BackupBytes(ours), Slice(fresh, 0x40, 0x40));
    EXPECT_TRUE(Contains(Sidecar(ours), "start=0x0040\n")) << Sidecar(ours);
}

TEST_F(BackupTest, aBackupLimitThatIsNoWholeNumberOfAtLeastOneIsNamedWithTheValueUsed) {
    const std::string folder = config.path().toStdString() + "/Quendrel";
    const std::string file = folder + "/Velmora.conf";
    std::filesystem::create_directories(folder);
    // Writes the file as plain text, to get values into it just as a user might mistype them. Each
    // call replaces the whole file, so a key that isn't given falls back to its default.
    const auto settings = [&file](const std::string &lines) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << "[Backups]\n" << lines;
    };
    const struct {
        const char *key;
        int used;
    } keys[] = {{"Keep", 100}, {"MaxMiB", 256}};
    for (const auto &key : keys)
        for (const char *value : {"abc", "0", "-3", "1.5", "", "2,3", "99999999999"}) {
            settings(std::string(key.key) + "=" + value + "\n");
            const Result r = Cli({"backups"});
            EXPECT_EQ(r.code, 0) << key.key << "=" << value << ": " << r.err;
            EXPECT_TRUE(Contains(r.err, std::string(key.key) + "=" + value +
                                            " under [Backups] in " + file +
                                            " is not a whole number of at least 1; " +
                                            std::to_string(key.used) + " is used instead"))
                << key.key << "=" << value << ": " << r.err;
        }
    settings("Keep=1\nMaxMiB=1\n");
    EXPECT_EQ(Cli({"backups"}).err, "") << "usable values are no news";

    // A command that stores backups says it once, and keeps the default: Keep=0 removes none.
    Serve(2048);
    settings("Keep=0\n");
    for (const char *start : {"0", "16"}) {
        const Result r = Cli(With(C16, {"erase", "--start", start, "--count", "16"}));
        ASSERT_EQ(r.code, 0) << r.err;
        // Looks for the text once and then again from the next character on; the second search
        // must find nothing.
        const size_t at = r.err.find("Keep=0 under [Backups]");
        EXPECT_TRUE(at != std::string::npos && r.err.find("Keep=0", at + 1) == std::string::npos)
            << r.err;
    }
    // Two erases, two files each. Taken at its word, a limit of 0 would not have left both
    // backups.
    EXPECT_EQ(Files().size(), 4u);
}

// srec_cat's own -offset, -crop and -fill on the same file give the bytes velmora-cli writes.
TEST_F(BackupTest, fillOffsetAndRangeWriteWhatSrecCatMakesOfTheSameFile) {
    if (std::system("command -v srec_cat >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "srecord's srec_cat is not installed";
    Serve(2048);
    // Two blocks built for 0x8010 and 0x8100 of a larger memory, by srec_cat itself.
    WriteFile("a.bin", Pattern(0x30, 1));
    WriteFile("b.bin", Pattern(0x40, 2));
    // The first block lies at 0x8010 to 0x803F, the second at 0x8100 to 0x813F, both far above the
    // 2048 bytes of the chip until an offset brings them down.
    ASSERT_EQ(std::system(("srec_cat " + Path("a.bin") + " -binary -offset 0x8010 " +
                           Path("b.bin") + " -binary -offset 0x8100 -o " + Path("in.s19"))
                              .c_str()),
              0);
    // srec_cat has to be told which range to fill, while --fill takes it from the data or from
    // --range. With -0x8000 the data runs from 0x10 up to 0x140. With -0x7F00 the blocks move to
    // 0x110 and 0x200, and the range 0x200+0x20 keeps the first half of the second one.
    const struct {
        const char *name;
        std::vector<std::string> options, srecCat;
    } cases[] = {
        {"offset", {"--offset", "-0x8000"}, {"-offset", "-0x8000"}},
        {"offset and fill",
         {"--offset=-0x8000", "--fill", "0xA5"},
         {"-offset", "-0x8000", "-fill", "0xA5", "0x10", "0x140"}},
        {"offset, range and fill",
         {"--offset=-0x8000", "--range", "0x20:0x120", "--fill", "0x00"},
         {"-offset", "-0x8000", "-crop", "0x20", "0x120", "-fill", "0x00", "0x20", "0x120"}},
        {"range as start and count",
         {"--offset=-0x7F00", "--range", "0x200+0x20"},
         {"-offset", "-0x7F00", "-crop", "0x200", "0x220"}},
    };
    for (const auto &c : cases) {
        std::string command = "srec_cat " + Path("in.s19");
        for (const std::string &word : c.srecCat)
            command += " " + word;
        command += " -o " + Path("want.ihx") + " -intel";
        ASSERT_EQ(std::system(command.c_str()), 0) << c.name;
        sim->SetImage(fresh);
        const Result r = Cli(With(With(C16, {"write", Path("in.s19")}), c.options));
        ASSERT_EQ(r.code, 0) << c.name << ": " << r.err;
        // The chip is checked against srec_cat's file twice: by the program's own verify, and
        // below by comparing the whole image, which also shows up bytes written outside the
        // file's.
        const Result v = Cli(With(C16, {"verify", Path("want.ihx")}));
        EXPECT_EQ(v.code, 0) << c.name << ": " << v.out << v.err;
        const Bytes image = sim->Image();
        // Starts as the fresh chip and gets srec_cat's runs laid over it, so in the end it is the
        // full image expected.
        Bytes untouched = fresh;
        const std::string want = ReadFile("want.ihx");
        std::vector<formats::MemoryRun> runs =
            formats::LoadImage(want, formats::FileFormat::IntelHex, 2048);
        for (const formats::MemoryRun &run : runs)
            std::copy(run.bytes.begin(), run.bytes.end(), untouched.begin() + run.address);
        EXPECT_EQ(image, untouched) << c.name << ": the file's bytes and nothing else";

        // crc FILE takes the same options: srec_cat's bytes' CRC-32, or a refusal of the gaps.
        const Result crc = Cli(With({"crc", Path("in.s19")}, c.options));
        // Of the four cases only the plain offset leaves two runs, 0x10 to 0x3F and 0x100 to
        // 0x13F. A checksum over them would depend on what is in between, so the program refuses
        // and points to --fill.
        if (runs.size() == 1) {
            char text[16];
            std::snprintf(text, sizeof text, "%08x\n", BitwiseCrc32(runs[0].bytes));
            EXPECT_EQ(crc.out, text) << c.name << ": " << crc.err;
        } else {
            EXPECT_EQ(crc.code, 4) << c.name;
            EXPECT_TRUE(Contains(crc.err, "--fill")) << c.name << ": " << crc.err;
        }
    }

    // A read with an offset names the file's own addresses again: srec_cmp finds them equal.
    sim->SetImage(fresh);
    ASSERT_EQ(Cli(With(C16, {"write", "--offset=-0x8000", Path("in.s19")})).code, 0);
    ASSERT_EQ(Cli(With(C16, {"read", "--range", "0x10:0x140", "--offset", "0x8000", "--format",
                             "srec", "-o", Path("back.s19")}))
                  .code,
              0);
    // The read also returns the chip's bytes between the blocks, which in.s19 doesn't have.
    // Cropping to 0x8010-0x8040 and 0x8100-0x8140 leaves just the two blocks to compare.
    EXPECT_EQ(std::system(("srec_cmp " + Path("back.s19") + " -crop 0x8010 0x8040 0x8100 0x8140 " +
                           Path("in.s19") + " >/dev/null")
                              .c_str()),
              0);
}

} // namespace
