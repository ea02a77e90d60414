// velmora-cli's backups before a change, restore, writes of only the bytes that differ, and the
// image options: the real program against the simulator, backups in a temporary data folder.

#include "CliFixture.h"

#include <QSettings>

namespace {

bool Contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// A 24C16's frame: device address 0xA0, bank 16.
Bytes Frame(uint8_t op, uint32_t start, uint32_t count) {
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

class BackupTest : public CliTest {
protected:
    // The backups' files by name, without the folder.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto &e : std::filesystem::directory_iterator(BackupFolder(), error))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    Bytes BackupBytes(const std::string &stem) const {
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
        return names.empty() ? "" : names.back().substr(0, names.back().size() - 4);
    }
};

TEST_F(BackupTest, writeAndEraseLeaveTheEarlierBytesAndRestorePutsThemBackByteForByte) {
    Serve(2048);
    const Bytes file = Pattern(100, 40);
    WriteFile("new.bin", file);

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
    EXPECT_EQ(BackupBytes(erasedStem), Slice(afterWrite, 0xC0, 0x80));

    const Result list = Cli({"backups"});
    ASSERT_EQ(list.code, 0) << list.err;
    const size_t first = list.out.find("0x00C0-0x013F"), second = list.out.find("0x0100-0x0163");
    EXPECT_TRUE(first != std::string::npos && second != std::string::npos && first < second)
        << "newest first: " << list.out;

    // The newest (the erase's) by default, then the write's by its number.
    Result r = Cli(With(C16, {"restore"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(sim->Image(), afterWrite);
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
    EXPECT_EQ(Received(), Frame(0x5C, 0x100, 100)) << "a dry run only reads";
    EXPECT_EQ(sim->Image(), fresh);
}

TEST_F(BackupTest, aRestoreOntoAnotherChipOrRangeIsRefusedWithNothingSent) {
    Serve(2048);
    ASSERT_EQ(Cli(With(C16, {"erase", "--start", "0x40", "--count", "0x40"})).code, 0);
    const Bytes erased = sim->Image();
    const struct {
        const char *name;
        std::vector<std::string> args;
    } cases[] = {
        {"another chip type", {"--device", "24C08", "--pins", "none", "restore"}},
        {"another device address", {"--device", "24C02", "--pins", "E0", "restore"}},
        {"another start", With(C16, {"restore", "--start", "0x41", "--count", "0x40"})},
        {"another count", With(C16, {"restore", "--start", "0x40", "--count", "0x3F"})},
        {"another window", With(C16, {"restore", "--range", "0x40:0x90"})},
        {"a number no backup has", With(C16, {"restore", "7"})},
    };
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
    const Case cases[] = {
        {"no change", {}, {}},
        {"one byte", {0x10}, {{0x10, 1}}},
        {"runs close together", {0x10, 0x11, 0x30}, {{0x10, 0x21}}},
        {"runs far apart", {0x10, 0x80, 0x81}, {{0x10, 1}, {0x80, 2}}},
        {"all changed", {}, {{0, 256}}},
    };
    for (const Case &c : cases) {
        sim->SetImage(fresh);
        Bytes image = old;
        for (uint32_t at : c.changedAt)
            image[at] ^= 0xFF;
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
        for (const auto &[at, count] : c.runs)
            Append(wire, Frame(0x5C, 0x100 + at, count));
        EXPECT_EQ(Received(), wire) << c.name;
        Bytes expected = fresh;
        std::copy(image.begin(), image.end(), expected.begin() + 0x100);
        EXPECT_EQ(sim->Image(), expected) << c.name;
        uint64_t written = 0;
        for (const auto &run : c.runs)
            written += run.second;
        const uint64_t changed = std::string(c.name) == "all changed" ? 256 : c.changedAt.size();
        EXPECT_TRUE(Contains(r.out, "wrote " + std::to_string(written) + " byte")) << r.out;
        EXPECT_TRUE(Contains(r.out, std::to_string(256 - changed) + " byte")) << r.out;
    }

    // --full-write writes every byte, and --verify-all reads the whole range back.
    sim->ClearLog();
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
    for (int keep : {2, 1}) {
        {
            QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quendrel"),
                        QStringLiteral("Velmora"));
            s.setValue(QStringLiteral("Backups/Keep"), keep);
        }
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(
                Cli(With(C16, {"erase", "--start", std::to_string(i * 16), "--count", "16"})).code,
                0);
        const std::vector<std::string> files = Files();
        ASSERT_EQ(files.size(), 2u * static_cast<size_t>(keep)) << keep;
        // The newest ones stay: the last erase started at 32, the one before at 16.
        EXPECT_TRUE(Contains(Sidecar(NewestStem()), "start=0x0020\n"));
        if (keep == 2) {
            EXPECT_TRUE(
                Contains(Sidecar(files[0].substr(0, files[0].size() - 4)), "start=0x0010\n"));
        }
    }
}

TEST_F(BackupTest, theSizeLimitRemovesTheOldestAndABinWithoutItsSidecarIsNoBackup) {
    Serve(2048);
    {
        QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quendrel"),
                    QStringLiteral("Velmora"));
        s.setValue(QStringLiteral("Backups/MaxMiB"), 1);
    }
    // Twenty whole 24C512s of 64 KiB, numbers 1 to 20, and a .bin cut off before its sidecar.
    std::filesystem::create_directories(BackupFolder());
    const std::string whole(65536, '\x5A');
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", BitwiseCrc32(Bytes(whole.begin(), whole.end())));
    const auto stem = [](int number) {
        char name[32];
        std::snprintf(name, sizeof name, "20260101-000000-%06d", number);
        return std::string(name);
    };
    for (int number = 1; number <= 20; ++number) {
        std::ofstream(BackupFolder() + "/" + stem(number) + ".bin", std::ios::binary) << whole;
        std::ofstream(BackupFolder() + "/" + stem(number) + ".ini")
            << "time=2026-01-01T00:00:00Z\ncommand=write\nport=COM1\ndevice=24C512\n"
               "address=0xA0\nstart=0x0000\ncount=65536\ncrc32="
            << crc << "\n";
    }
    std::ofstream(BackupFolder() + "/" + stem(21) + ".bin") << "cut";

    ASSERT_EQ(Cli(With(C16, {"erase", "--start", "0", "--count", "16"})).code, 0);
    // 1 MiB holds the new 16 bytes and fifteen of 64 KiB: 1 to 5 go, 6 to 20 and the new one stay.
    for (int number = 1; number <= 20; ++number)
        EXPECT_EQ(std::filesystem::exists(BackupFolder() + "/" + stem(number) + ".ini"), number > 5)
            << number;
    const Result list = Cli({"backups"});
    EXPECT_TRUE(Contains(list.out, "    22  "))
        << "the erase's, after the cut-off 21: " << list.out;
    EXPECT_FALSE(Contains(list.out, "    21  ")) << list.out;
    EXPECT_TRUE(Contains(list.out, "     6  ")) << list.out;
}

// srec_cat's own -offset, -crop and -fill on the same file give the bytes velmora-cli writes.
TEST_F(BackupTest, fillOffsetAndRangeWriteWhatSrecCatMakesOfTheSameFile) {
    if (std::system("command -v srec_cat >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "srecord's srec_cat is not installed";
    Serve(2048);
    // Two blocks built for 0x8010 and 0x8100 of a larger memory, by srec_cat itself.
    WriteFile("a.bin", Pattern(0x30, 1));
    WriteFile("b.bin", Pattern(0x40, 2));
    ASSERT_EQ(std::system(("srec_cat " + Path("a.bin") + " -binary -offset 0x8010 " +
                           Path("b.bin") + " -binary -offset 0x8100 -o " + Path("in.s19"))
                              .c_str()),
              0);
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
        const Result v = Cli(With(C16, {"verify", Path("want.ihx")}));
        EXPECT_EQ(v.code, 0) << c.name << ": " << v.out << v.err;
        const Bytes image = sim->Image();
        Bytes untouched = fresh;
        const std::string want = ReadFile("want.ihx");
        std::vector<formats::MemoryRun> runs =
            formats::LoadImage(want, formats::FileFormat::IntelHex, 2048);
        for (const formats::MemoryRun &run : runs)
            std::copy(run.bytes.begin(), run.bytes.end(), untouched.begin() + run.address);
        EXPECT_EQ(image, untouched) << c.name << ": the file's bytes and nothing else";

        // crc FILE takes the same options: srec_cat's bytes' CRC-32, or a refusal of the gaps.
        const Result crc = Cli(With({"crc", Path("in.s19")}, c.options));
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
    EXPECT_EQ(std::system(("srec_cmp " + Path("back.s19") + " -crop 0x8010 0x8040 0x8100 0x8140 " +
                           Path("in.s19") + " >/dev/null")
                              .c_str()),
              0);
}

} // namespace
