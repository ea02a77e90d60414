// The backup store on a temporary folder of the real file system: numbering, the sidecar, prune
// to the limits, loading with its check, and the checks before a restore.

#include "BackupStore.h"
#include "Sidecar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <tuple>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using backups::Backup;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::system_clock;

// 2026-12-18T01:02:03Z, counted out by hand: 20805 days from 1970-01-01, then 3723 seconds.
const Clock::time_point kTaken = Clock::time_point(std::chrono::seconds(20805LL * 86400 + 3723));

// These values appear again as literal text in the sidecar test, which has to change with them.
const backups::Origin kOrigin{"write", "COM1", "24C256", 0xA2};

// Binary mode keeps the line ends as stored, so comparisons are byte for byte. A file that can't
// be opened reads as empty text.
std::string ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Values wrap at 256: seed 3 gives 3, 10, 17 and so on. As 7 is odd, no value repeats within 256
// bytes, and two different seeds differ at every position.
Bytes Pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// Keeps the list's order, so comparing the result checks the sorting as well as the selection.
std::vector<uint64_t> Numbers(const std::vector<Backup> &list) {
    std::vector<uint64_t> numbers;
    for (const Backup &b : list)
        numbers.push_back(b.number);
    return numbers;
}

class BackupStore : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        // The random name keeps test processes running at the same time out of each other's
        // folders. Only the root is created; the backups folder below it is left to the store, and
        // one test puts a file in its place.
        root = fs::temp_directory_path() /
               ("velmora-backups-" + std::to_string(random()) + std::to_string(random()));
        ASSERT_TRUE(fs::create_directories(root));
        folder = (root / "backups").u8string();
    }
    void TearDown() override { fs::remove_all(root); }

    // Each call makes a new store on the same folder. Tests use this to store with one object and
    // list or prune with another, so what they see has come from the files and not from an
    // object's memory.
    backups::Store StoreWith(int32_t keep, int32_t maxMiB) const {
        return backups::Store(folder, backups::Limits{keep, maxMiB});
    }
    // `count` backups of `size` bytes each, one second apart, kept whatever the limits.
    void TakeMany(size_t count, size_t size) const {
        // Take prunes to its own store's limits, so these are set far above what the tests need. A
        // test then prunes the full set with a second store of tighter limits.
        const backups::Store store = StoreWith(100000, 100000);
        for (size_t i = 0; i < count; ++i)
            store.Take(kOrigin, 0, Pattern(size, static_cast<uint8_t>(i)),
                       kTaken + std::chrono::seconds(i));
    }

    fs::path root;
    std::string folder;
};

TEST(BackupTime, isWrittenInUtcToTheSecondAsIsoAndAsTheNameStart) {
    struct Case {
        int64_t secondsSince1970;
        int milliseconds;
        const char *iso, *name;
    };
    // The cases sit on edges: 999 ms are dropped and not rounded up, 2000 and 2024 have a 29
    // February while 2100 has none, and -1 must round down to the day before. Dividing -1 by 86400
    // towards zero would give day 0 and so 1970.
    const Case cases[] = {
        {0, 0, "1970-01-01T00:00:00Z", "19700101-000000"},
        {20805LL * 86400 + 3723, 999, "2026-12-18T01:02:03Z", "20261218-010203"},
        {951782399, 500, "2000-02-28T23:59:59Z", "20000228-235959"},
        {951782400, 0, "2000-02-29T00:00:00Z", "20000229-000000"},
        {1709251199, 0, "2024-02-29T23:59:59Z", "20240229-235959"},
        {4107542400, 0, "2100-03-01T00:00:00Z", "21000301-000000"},
        {-1, 0, "1969-12-31T23:59:59Z", "19691231-235959"},
    };
    for (const Case &c : cases) {
        const backups::TakenAt taken = backups::TimeTaken(Clock::time_point(
            std::chrono::seconds(c.secondsSince1970) + std::chrono::milliseconds(c.milliseconds)));
        EXPECT_EQ(taken.iso, c.iso) << c.secondsSince1970;
        EXPECT_EQ(taken.name, c.name) << c.secondsSince1970;
    }
}

TEST_F(BackupStore, takesTheBytesAndASidecarNamedByTimeAndNumber) {
    // "123456789" has the CRC-32 cbf43926 in every common tool.
    const std::string check = "123456789";
    const Bytes bytes(check.begin(), check.end());
    const Backup b = StoreWith(10, 10).Take(kOrigin, 0x0100, bytes, kTaken);
    EXPECT_EQ(b.number, 1u);
    EXPECT_EQ(b.name, "20261218-010203-000001");
    EXPECT_EQ(ReadFile(fs::u8path(folder) / "20261218-010203-000001.bin"), check);
    // The whole text is compared, which fixes the order of the keys and the form of the numbers:
    // address and start in hex with a prefix, the count in decimal, the CRC as eight lower-case
    // digits without one.
    EXPECT_EQ(ReadFile(fs::u8path(folder) / "20261218-010203-000001.ini"),
              "time=2026-12-18T01:02:03Z\ncommand=write\nport=COM1\ndevice=24C256\n"
              "address=0xA2\nstart=0x0100\ncount=9\ncrc32=cbf43926\n");
    // A second store object lists the backup, so the fields compared below were read back from the
    // sidecar.
    const std::vector<Backup> listed = StoreWith(10, 10).List();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].BinPath(), b.BinPath());
    EXPECT_EQ(std::tie(listed[0].time, listed[0].device, listed[0].deviceAddress, listed[0].start,
                       listed[0].count, listed[0].crc),
              std::tie(b.time, b.device, b.deviceAddress, b.start, b.count, b.crc));
    EXPECT_EQ(StoreWith(10, 10).Load(listed[0]), bytes);
}

TEST_F(BackupStore, pruneKeepsTheNewestWithinBothLimitsAndAlwaysTheCurrentOne) {
    struct Case {
        const char *what;
        size_t taken, size;
        int32_t keep, maxMiB;
        uint64_t current;
        std::vector<uint64_t> left; // newest first
    };
    const std::vector<uint64_t> sixteenNewest = {17, 16, 15, 14, 13, 12, 11, 10,
                                                 9,  8,  7,  6,  5,  4,  3,  2};
    // 16 x 65536 bytes are 1048576, exactly 1 MiB, and all stay; a 17th makes 1114112 and the
    // oldest goes. The current backup is kept beyond the limit: keep 2 with current 1 leaves 5, 4
    // and 1. With both limits at 0 and current 2, number 2 stays although 3 is newer.
    const Case cases[] = {
        {"keep 3 of 5", 5, 16, 3, 1, 5, {5, 4, 3}},
        {"keep as many as there are", 5, 16, 5, 1, 5, {5, 4, 3, 2, 1}},
        {"keep 0: the current one stays", 5, 16, 0, 1, 5, {5}},
        {"the current one stays when it is the oldest", 5, 16, 2, 1, 1, {5, 4, 1}},
        {"16 x 64 KiB fill 1 MiB exactly",
         16,
         0x10000,
         100,
         1,
         16,
         {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
        {"the 17th 64 KiB passes 1 MiB", 17, 0x10000, 100, 1, 17, sixteenNewest},
        {"0 MiB: the current one stays", 3, 16, 100, 0, 3, {3}},
        {"both limits at 0", 3, 16, 0, 0, 2, {2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // An empty start makes the numbering begin at 1 again, which the expected lists rely on.
        fs::remove_all(folder);
        TakeMany(c.taken, c.size);
        const backups::Store store = StoreWith(c.keep, c.maxMiB);
        store.Prune(c.current);
        EXPECT_EQ(Numbers(store.List()), c.left);
        // A pruned backup leaves no file behind.
        size_t files = 0;
        for (const fs::directory_entry &e : fs::directory_iterator(fs::u8path(folder)))
            files += e.path().extension() == ".bin" || e.path().extension() == ".ini";
        // A backup is two files, the bytes and the sidecar. List would not show a single file left
        // over from a pruned one, so the folder itself is counted.
        EXPECT_EQ(files, 2 * c.left.size());
    }
}

TEST_F(BackupStore, takingPrunesToItsLimitsAndNumberingGoesOnAfterTheHighest) {
    const backups::Store store = StoreWith(2, 1);
    // The time is the same for all, so only the number tells the names apart and puts the backups
    // in order. With a limit of 2, the fourth Take leaves 4 and 3.
    for (uint64_t expected = 1; expected <= 4; ++expected)
        EXPECT_EQ(store.Take(kOrigin, 0, Pattern(8, 1), kTaken).number, expected);
    EXPECT_EQ(Numbers(store.List()), (std::vector<uint64_t>{4, 3}));
    // The oldest are gone; the next is numbered after the highest, not after the count.
    const Backup next = store.Take(kOrigin, 0, Pattern(8, 1), kTaken);
    // Two backups are left at this point, so numbering by count would give 3 again.
    EXPECT_EQ(next.number, 5u);
    EXPECT_EQ(next.name, "20261218-010203-000005");
    EXPECT_EQ(Numbers(store.List()), (std::vector<uint64_t>{5, 4}));
}

TEST_F(BackupStore, aBinWithoutSidecarIsIgnoredButItsNumberIsNotTakenAgain) {
    TakeMany(2, 16);
    // Cut off while it was stored: the bytes, no sidecar. And a sidecar whose bytes are gone.
    std::ofstream(fs::u8path(folder) / "20261218-010203-000041.bin", std::ios::binary) << "cut";
    // A valid sidecar's text is reused for the files below, so they are passed over for their
    // missing bytes or their name and not for what they contain.
    const std::string lone = ReadFile(fs::u8path(folder) / "20261218-010203-000001.ini");
    std::ofstream(fs::u8path(folder) / "20261218-010203-000030.ini", std::ios::binary) << lone;
    // Names of another form are no backups.
    std::ofstream(fs::u8path(folder) / "20261218-010203-00004x.ini", std::ios::binary) << lone;
    std::ofstream(fs::u8path(folder) / "notes.ini", std::ios::binary) << lone;
    const backups::Store store = StoreWith(100, 100);
    EXPECT_EQ(Numbers(store.List()), (std::vector<uint64_t>{2, 1}));
    // The highest number in any well-formed name counts, even that of the lone .bin: 41 gives 42,
    // although the newest listed backup is 2.
    EXPECT_EQ(store.Take(kOrigin, 0, Pattern(4, 9), kTaken).number, 42u);
}

TEST_F(BackupStore, aDamagedBinIsRefusedOnLoad) {
    struct Case {
        const char *what;
        std::function<void(std::string &)> damage;
    };
    // The changed byte leaves the length as it was, so only the CRC can show it; the other three
    // change the length as well.
    const Case cases[] = {
        {"one byte changed", [](std::string &b) { b[10] = static_cast<char>(b[10] ^ 0x01); }},
        {"one byte cut", [](std::string &b) { b.pop_back(); }},
        {"one byte more", [](std::string &b) { b.push_back('\xFF'); }},
        {"empty", [](std::string &b) { b.clear(); }},
    };
    const Bytes bytes = Pattern(64, 3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        const backups::Store store = StoreWith(10, 10);
        const Backup b = store.Take(kOrigin, 0, bytes, kTaken);
        std::string content(bytes.begin(), bytes.end());
        c.damage(content);
        std::ofstream(fs::u8path(b.BinPath()), std::ios::binary | std::ios::trunc) << content;
        try {
            // The damaged backup must still be listed, as the sidecar is untouched: were it not,
            // at(0) would throw std::out_of_range, which the handler below doesn't take, and the
            // test would fail.
            store.Load(store.List().at(0));
            ADD_FAILURE() << "loaded";
        } catch (const backups::Damaged &e) {
            EXPECT_EQ(e.File(), b.BinPath());
        }
    }
}

TEST_F(BackupStore, aFolderThatTakesNoFileStoresNothingAndSaysWhy) {
    // A file where the folder should be.
    std::ofstream(fs::u8path(folder)) << "in the way";
    const backups::Store store = StoreWith(10, 10);
    try {
        store.Take(kOrigin, 0, Pattern(4, 1), kTaken);
        ADD_FAILURE() << "stored";
    } catch (const backups::StoreError &e) {
        EXPECT_EQ(e.code(), backups::StoreError::Code::Folder);
        EXPECT_EQ(e.Folder(), folder);
        EXPECT_FALSE(e.Reason().empty());
    }
    // Listing the same unusable path gives an empty list and no exception, unlike Take.
    EXPECT_TRUE(store.List().empty());
}

TEST(BackupSidecar, readsBackWhatItWritesAndRefusesValuesOutOfRange) {
    // Start, count and CRC are the largest values accepted; the list of bad lines below goes one
    // past each. Start and count together run beyond 64 KiB, so the reader checks them one by one
    // and not their sum. The number is left out because the sidecar doesn't hold it; it is in the
    // file name.
    Backup b;
    b.time = "2026-12-18T01:02:03Z";
    b.command = "erase";
    b.port = "/dev/pts/7";
    b.device = "24C512";
    b.deviceAddress = 0xAE;
    b.start = 0xFFFF;
    b.count = 0x10000;
    b.crc = 0xFFFFFFFF;
    const std::optional<Backup> again = backups::ReadSidecar(backups::SidecarText(b));
    ASSERT_TRUE(again);
    EXPECT_EQ(std::tie(again->time, again->command, again->port, again->device),
              std::tie(b.time, b.command, b.port, b.device));
    EXPECT_EQ(std::tie(again->deviceAddress, again->start, again->count, again->crc),
              std::tie(b.deviceAddress, b.start, b.count, b.crc));

    // Time, command and port are absent and the text is still accepted: only the five keys here
    // are required. The CRC may be shorter than eight digits.
    const std::string good = "device=24C02\naddress=0xA0\nstart=0x0000\ncount=256\ncrc32=0\n";
    EXPECT_TRUE(backups::ReadSidecar(good));
    // Each bad line is added after a good one with the same key, so the reader must not stop at
    // the first value it finds.
    for (const char *bad : {"address=0x100", "start=0x10000", "count=0", "count=65537",
                            "crc32=100000000", "crc32=0x1", "device=", "count=", "start=-1"})
        EXPECT_FALSE(backups::ReadSidecar(good + bad + "\n")) << bad;
    for (const char *missing : {"device", "address", "start", "count", "crc32"}) {
        // Cuts one whole line out of the good text, from the key up to and including its line end;
        // for "count" that is "count=256" and the newline.
        std::string text = good;
        text.erase(text.find(missing),
                   text.find('\n', text.find(missing)) + 1 - text.find(missing));
        EXPECT_FALSE(backups::ReadSidecar(text)) << missing;
    }
}

TEST(RestoreChecks, aBackupGoesBackOnlyOntoTheChipAndRangeItCameFrom) {
    Backup b;
    b.number = 7;
    b.device = "24C256";
    b.deviceAddress = 0xA2;
    b.start = 0x0100;
    b.count = 0x80;
    using Code = backups::Mismatch::Code;
    struct Case {
        const char *what;
        backups::RestoreTarget target;
        std::optional<Code> refused;
    };
    // An empty `refused` means the restore is allowed. Start and count are optional and each is
    // compared only when given, so 0x81 against the stored 0x80 is refused even with no start.
    const Case cases[] = {
        {"same chip, no range given", {"24C256", 0xA2, {}, {}}, {}},
        {"same chip, the name in other case, its range", {"24c256", 0xA2, 0x0100, 0x80}, {}},
        {"another chip type", {"24C512", 0xA2, {}, {}}, Code::Device},
        {"another device address", {"24C256", 0xA0, {}, {}}, Code::DeviceAddress},
        {"another start", {"24C256", 0xA2, 0x0000, {}}, Code::Range},
        {"another count", {"24C256", 0xA2, {}, 0x81}, Code::Range},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Stays empty unless CheckRestore throws, so the comparison after the handler covers
        // allowed and refused cases alike.
        std::optional<Code> refused;
        try {
            backups::CheckRestore(b, c.target);
        } catch (const backups::Mismatch &e) {
            refused = e.code;
            EXPECT_EQ(e.backup.number, 7u);
            EXPECT_EQ(e.target.device, c.target.device);
        }
        EXPECT_EQ(refused, c.refused);
    }
}

TEST(RestoreChecks, theNewestIsChosenUnlessANumberIsGiven) {
    // Newest first, the order List returns.
    std::vector<Backup> list(3);
    list[0].number = 9;
    list[1].number = 4;
    list[2].number = 2;
    EXPECT_EQ(backups::ChooseBackup(list, "F", std::nullopt).number, 9u);
    EXPECT_EQ(backups::ChooseBackup(list, "F", 4).number, 4u);
    try {
        // 3 lies between the existing 4 and 2: a number that isn't there must be reported, not
        // replaced by a neighbour.
        backups::ChooseBackup(list, "F", 3);
        ADD_FAILURE() << "chose";
    } catch (const backups::NotFound &e) {
        EXPECT_EQ(e.Number(), std::optional<uint64_t>(3));
    }
    try {
        backups::ChooseBackup({}, "F", std::nullopt);
        ADD_FAILURE() << "chose";
    } catch (const backups::NotFound &e) {
        EXPECT_EQ(e.Folder(), "F");
        EXPECT_FALSE(e.Number());
    }
}

#ifndef _WIN32
TEST_F(BackupStore, twoProcessesStoringAtOnceNeverShareANumber) {
    constexpr int kEach = 40;
    // Limits well above the 80 backups of both processes, so pruning can't remove one and hide a
    // lost number.
    const backups::Store store = StoreWith(1000, 1000);
    store.CheckFolder();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child can't report a failed check to the parent's test run, so an exception becomes
        // its exit status, which the parent checks after waitpid.
        int status = 0;
        try {
            for (int i = 0; i < kEach; ++i)
                store.Take(kOrigin, 0, Pattern(32, 100), kTaken);
        } catch (...) {
            status = 1;
        }
        // _exit ends the child without returning into the test framework. A return would run the
        // child's TearDown and delete the folder the parent is still storing in.
        _exit(status);
    }
    for (int i = 0; i < kEach; ++i)
        store.Take(kOrigin, 0, Pattern(32, 200), kTaken);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::vector<Backup> list = store.List();
    // Two backups under one number would share their file names, so fewer than 80 would be listed.
    EXPECT_EQ(list.size(), 2u * kEach);
    // The processes store different patterns, 100 and 200, so one's bytes beside the other's
    // sidecar would fail the check in Load.
    for (const Backup &b : list)
        EXPECT_NO_THROW(store.Load(b)) << b.name;
}
#endif

} // namespace
