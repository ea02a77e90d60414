// The change job against the adapter simulator on a pseudo-terminal, through the real serial
// layer: what it reads, keeps, writes and reads back, and how it ends when something fails. Wire
// constants are written out on purpose.

#include "AdapterHarness.h"
#include "ChangeJob.h"
#include "ChipBytes.h"

#include <gtest/gtest.h>

#include <stdexcept>

using formats::MemoryRun;

namespace {

// A frame as the adapter takes it: device address 0xA0, bank 16.
Bytes Frame(uint8_t command, uint16_t address, uint16_t count) {
    // In the expectations below, command 0x5C reads, 0xF0 writes and 0x10 erases. A write frame is
    // followed by its data bytes; the other two stand alone.
    return CommandFrame(command, 0xA0, 0x10, address, count);
}

// Keeps the backups it is given in memory, or refuses each with `refusal`.
class RecordingKeeper : public changes::BackupKeeper {
public:
    changes::KeptBackup Keep(int64_t start, const Bytes &bytes) override {
        // The refusal is thrown before anything is recorded, so `kept` holds only backups that
        // were accepted and stays empty after a refused one.
        if (!refusal.empty())
            throw std::runtime_error(refusal);
        kept.push_back(MemoryRun{static_cast<uint32_t>(start), bytes});
        // The size is taken after the push, so the first backup is number 1 and named backup-1.
        return changes::KeptBackup{kept.size(), "backup-" + std::to_string(kept.size())};
    }
    std::vector<MemoryRun> kept;
    std::string refusal;
};

class ChangeJobTest : public ::testing::Test, protected AdapterHarness {
protected:
    // The order matters: the simulator must run before its device path can be opened, and the
    // image is set before any command can read it. The ASSERT keeps a test body from running on a
    // line that never opened.
    void SetUp() override {
        StartSimulator(2048);
        sim->SetImage(before);
        ASSERT_TRUE(line.Open(DevicePath()));
        chip.bank = 16;
        chip.size = 2048;
    }

    // Leaves changedOnly and verify at their defaults, which the tests below show to be a
    // changed-only write followed by a read of what was written. The keeper is the fixture's own;
    // a test that wants no backup sets the pointer to null.
    changes::ChangeRequest Request(std::vector<MemoryRun> image) {
        changes::ChangeRequest request;
        request.chip = chip;
        request.image = std::move(image);
        request.keeper = &keeper;
        return request;
    }

    // The chip's bytes before the change, with `bytes` put at `address`.
    Bytes Changed(std::initializer_list<std::pair<uint32_t, Bytes>> changes) const {
        // Starts from a copy of `before`, so a comparison with the result also proves that the
        // bytes not listed kept their values. Each entry must fit inside the 2048 bytes, as the
        // copy does not check; where entries overlap, the later one wins.
        Bytes after = before;
        for (const auto &[address, bytes] : changes)
            std::copy(bytes.begin(), bytes.end(), after.begin() + address);
        return after;
    }

    const Bytes before = Pattern(2048);
    // Members are built in the order they are declared, so the port must stand before the line
    // built on it; it also outlives that line on teardown.
    TComPort port;
    chipjobs::AdapterLine line{port};
    chipjobs::Chip chip;
    RecordingKeeper keeper;
};

// 0x0100-0x01FF with one byte changed at 0x110 and two at 0x1F0: apart by more than a merge.
std::vector<MemoryRun> TwoChanges(const Bytes &before) {
    Bytes image = Slice(before, 0x100, 0x100);
    // Flipping every bit makes a difference whatever the pattern holds. The two fixed values at
    // 0x1F0 count as changes only because the pattern holds others there. Between 0x110 and 0x1F0
    // lie 223 equal bytes, so two runs are planned, of 1 and 2 bytes.
    image[0x10] ^= 0xFF;
    image[0xF0] = 0x11;
    image[0xF1] = 0x22;
    return {MemoryRun{0x100, image}};
}

TEST_F(ChangeJobTest, aChangedOnlyWriteSendsTheDifferingRunsAndReadsBackWhatTheVerifyAsks) {
    const Bytes writes = Joined({Frame(0xF0, 0x110, 1),
                                 {static_cast<uint8_t>(before[0x110] ^ 0xFF)},
                                 Frame(0xF0, 0x1F0, 2),
                                 {0x11, 0x22}});
    struct Case {
        const char *name;
        changes::Verify verify;
        Bytes readBack; // the frames after the writes
    };
    const Case cases[] = {
        {"no verify", changes::Verify::None, {}},
        {"what was written", changes::Verify::Written,
         Joined({Frame(0x5C, 0x110, 1), Frame(0x5C, 0x1F0, 2)})},
        {"the whole span", changes::Verify::WholeRange, Frame(0x5C, 0x100, 0x100)},
        {"the whole span, once written", changes::Verify::WholeRangeIfWritten,
         Frame(0x5C, 0x100, 0x100)},
    };
    for (const Case &c : cases) {
        // The previous case has written to the chip, so the image is put back. Without that, the
        // next case would find nothing to change and send no write; the log and the kept backups
        // are emptied for the exact comparisons below.
        sim->SetImage(before);
        sim->ClearLog();
        keeper.kept.clear();
        changes::ChangeRequest request = Request(TwoChanges(before));
        request.verify = c.verify;
        const changes::ChangeResult result = changes::Change(line, request);

        // A single read of the span precedes the writes: it supplies both the backup and the bytes
        // the plan is compared with. Reading twice would show up here as a second 0x5C frame.
        EXPECT_EQ(Received(), Joined({Frame(0x5C, 0x100, 0x100), writes, c.readBack})) << c.name;
        EXPECT_EQ(sim->Image(), Changed({{0x110, {static_cast<uint8_t>(before[0x110] ^ 0xFF)}},
                                         {0x1F0, {0x11, 0x22}}}))
            << c.name;
        ASSERT_EQ(keeper.kept.size(), 1u) << c.name;
        EXPECT_EQ(keeper.kept[0].address, 0x100u);
        EXPECT_EQ(keeper.kept[0].bytes, Slice(before, 0x100, 0x100)) << c.name;
        EXPECT_TRUE(result.changedOnly);
        EXPECT_EQ(result.plan.changed, 3u);
        EXPECT_EQ(result.plan.alreadyRight, 0x100u - 3);
        EXPECT_EQ(result.differences.count, 0u) << c.name;
        // Only the two whole-span modes are held to `checked`, which must then hold one run with
        // the chip's bytes after the write, the unchanged ones included.
        if (c.verify == changes::Verify::WholeRange ||
            c.verify == changes::Verify::WholeRangeIfWritten) {
            ASSERT_EQ(result.checked.size(), 1u);
            EXPECT_EQ(result.checked[0].bytes, Slice(sim->Image(), 0x100, 0x100));
        }
    }
}

TEST_F(ChangeJobTest, aFullWriteSendsTheWholeImageAndTheBytesBetweenItsRunsStayUntouched) {
    const std::vector<MemoryRun> image = {MemoryRun{0x20, {1, 2, 3}}, MemoryRun{0x40, {4, 5}}};
    changes::ChangeRequest request = Request(image);
    // With no keeper and no comparison there is no reason to read first, so the expected traffic
    // starts with a write frame.
    request.keeper = nullptr;
    request.changedOnly = false; // nothing known of the chip: every byte goes
    request.verify = changes::Verify::WholeRange;
    const changes::ChangeResult result = changes::Change(line, request);
    EXPECT_FALSE(result.changedOnly);
    // Although the verify is for the whole range, each image run is read back on its own: the gap
    // from 0x23 to 0x3F is neither written nor read.
    EXPECT_EQ(Received(), Joined({Frame(0xF0, 0x20, 3),
                                  {1, 2, 3},
                                  Frame(0xF0, 0x40, 2),
                                  {4, 5},
                                  Frame(0x5C, 0x20, 3),
                                  Frame(0x5C, 0x40, 2)}));
    EXPECT_EQ(sim->Image(), Changed({{0x20, {1, 2, 3}}, {0x40, {4, 5}}}));
    EXPECT_EQ(result.differences.count, 0u);
}

TEST_F(ChangeJobTest, aChangedOnlyWriteWithoutABackupReadsFirstAndKeepsNothing) {
    changes::ChangeRequest request = Request(TwoChanges(before));
    request.keeper = nullptr;
    request.verify = changes::Verify::None;
    std::vector<std::string> phases;
    // Only `begin` is set; the job must run with `step` and `end` left empty.
    changes::Progress progress;
    progress.begin = [&phases](const std::string &phase, uint64_t) { phases.push_back(phase); };
    const changes::ChangeResult result = changes::Change(line, request, progress);
    EXPECT_TRUE(result.changedOnly);
    EXPECT_EQ(Received(), Joined({Frame(0x5C, 0x100, 0x100),
                                  Frame(0xF0, 0x110, 1),
                                  {static_cast<uint8_t>(before[0x110] ^ 0xFF)},
                                  Frame(0xF0, 0x1F0, 2),
                                  {0x11, 0x22}}));
    // Without a keeper the first phase is called "read" instead of "backup", though the frame on
    // the wire is the same.
    EXPECT_EQ(phases, (std::vector<std::string>{"read", "write"}));
    EXPECT_TRUE(keeper.kept.empty());
}

TEST_F(ChangeJobTest, aCellThatStoresAByteWrongIsReportedWithAddressExpectedAndRead) {
    // The worn cell gives back 0xA5 for 0x5A, each bit inverted. The other 15 bytes are stored
    // correctly, so exactly one difference is due.
    SetFaults(WornCellAt(0x105));
    changes::ChangeRequest request = Request({MemoryRun{0x100, Bytes(16, 0x5A)}});
    const changes::ChangeResult result = changes::Change(line, request);
    ASSERT_EQ(result.differences.count, 1u);
    ASSERT_EQ(result.differences.first.size(), 1u);
    EXPECT_EQ(result.differences.first[0].address, 0x105u);
    EXPECT_EQ(result.differences.first[0].expected, 0x5A);
    EXPECT_EQ(result.differences.first[0].read, 0xA5);
    // Index 5 is address 0x105 because the run read back begins at 0x100. A mismatch does not
    // throw: the result carries both the differences and the bytes read.
    EXPECT_EQ(result.readBack.at(0).bytes[5], 0xA5);
}

TEST_F(ChangeJobTest, aCompareKeepsTheFirstTenDifferencesAndCountsThemAll) {
    Bytes expected = Slice(before, 0x300, 40);
    // The changed offsets are 3, 6, 9 and so on to 39, which makes 13. The tenth is offset 30,
    // hence the address 0x300 + 30 expected for first[9]; the last three are counted but not
    // listed.
    for (size_t i = 3; i < 40; i += 3) // 13 bytes differ
        expected[i] ^= 0x01;
    const changes::ChipAccess access{line, chip, {}, {}, {}};
    const changes::Differences d = changes::CompareWithChip(access, {MemoryRun{0x300, expected}});
    EXPECT_EQ(d.count, 13u);
    ASSERT_EQ(d.first.size(), 10u);
    EXPECT_EQ(d.first[0].address, 0x303u);
    EXPECT_EQ(d.first[9].address, 0x300u + 30);
    EXPECT_EQ(d.first[9].read, before[0x300 + 30]);
    EXPECT_EQ(d.first[9].expected, before[0x300 + 30] ^ 0x01);
}

TEST_F(ChangeJobTest, noBackupIsKeptAndNothingWrittenWhenTheChipHoldsTheResultAlready) {
    // Counts both jobs, as the same events serve the change and the erase; the two use the same
    // range, so one pair of expected values fits both.
    int told = 0;
    changes::ChangeEvents events;
    events.nothingChanges = [&](int64_t start, uint64_t count) {
        ++told;
        EXPECT_EQ(start, 0x80);
        EXPECT_EQ(count, 0x40u);
    };
    events.backupKept = [&](const changes::KeptBackup &, int64_t, uint64_t) { ADD_FAILURE(); };

    changes::ChangeRequest same = Request({MemoryRun{0x80, Slice(before, 0x80, 0x40)}});
    same.verify = changes::Verify::WholeRangeIfWritten; // that read showed the chip holds it
    changes::Change(line, same, {}, events);
    EXPECT_EQ(Received(), Frame(0x5C, 0x80, 0x40)); // the backup's read alone

    // The range 0x80 to 0xBF is filled with 0xFF, the value an erase leaves, so the erase below
    // has nothing to alter.
    Bytes blank = before;
    std::fill(blank.begin() + 0x80, blank.begin() + 0xC0, uint8_t{0xFF});
    sim->SetImage(blank);
    sim->ClearLog();
    changes::EraseRequest erase;
    erase.chip = chip;
    erase.start = 0x80;
    erase.count = 0x40;
    erase.keeper = &keeper;
    changes::Erase(line, erase, {}, events);
    // The erase frame goes out even on a blank range; what is left out is the backup.
    EXPECT_EQ(Received(), Joined({Frame(0x5C, 0x80, 0x40), Frame(0x10, 0x80, 0x40)}));
    EXPECT_EQ(told, 2);
    EXPECT_TRUE(keeper.kept.empty());
}

TEST_F(ChangeJobTest, anEraseKeepsTheRangeFirstThenErasesIt) {
    changes::EraseRequest erase;
    erase.chip = chip;
    erase.start = 0x200;
    erase.count = 0x100;
    erase.keeper = &keeper;
    changes::Erase(line, erase);
    ASSERT_EQ(keeper.kept.size(), 1u);
    // The kept bytes are the old ones, which proves that the read came before the erase.
    EXPECT_EQ(keeper.kept[0].bytes, Slice(before, 0x200, 0x100));
    EXPECT_EQ(Slice(sim->Image(), 0x200, 0x100), Bytes(0x100, 0xFF));
    // The byte just below the range must survive, so an erase that starts one address early fails
    // here.
    EXPECT_EQ(Slice(sim->Image(), 0x1FF, 1), Slice(before, 0x1FF, 1));
}

TEST_F(ChangeJobTest, aKeeperThatCannotStoreTheBackupLeavesTheChipUnwritten) {
    // The keeper is called after the read and before the first write, so its exception ends the
    // change at the one point where the chip is still as it was.
    keeper.refusal = "the backup folder is full";
    EXPECT_THROW(changes::Change(line, Request(TwoChanges(before))), std::runtime_error);
    EXPECT_EQ(Received(), Frame(0x5C, 0x100, 0x100)); // no write frame follows the read
    EXPECT_EQ(sim->Image(), before);
}

TEST_F(ChangeJobTest, aStopAskedForDuringTheBackupsReadEndsTheChangeBeforeAnyWrite) {
    int asked = 0;
    changes::ChangeRequest request = Request(TwoChanges(before));
    // The post-increment compares the old value: 0 > 0 is false on the first call, 1 > 0 is true
    // on the second.
    request.stop = [&asked] { return asked++ > 0; }; // no before the read, yes once it ran
    try {
        changes::Change(line, request);
        FAIL() << "the change went on";
    } catch (const changes::StoppedAfterExchange &e) {
        EXPECT_EQ(e.activity, changes::Activity::BackupRead);
        EXPECT_EQ(e.start, 0x100);
        EXPECT_EQ(e.count, 0x100u);
    }
    EXPECT_EQ(Received(), Frame(0x5C, 0x100, 0x100));
    // The read ran to its end, but the stop is obeyed before the keeper is called, so a stopped
    // change leaves no backup behind.
    EXPECT_TRUE(keeper.kept.empty());
}

TEST_F(ChangeJobTest, aWriteTheAdapterRefusesIsATypedErrorAndEveryPhaseBegunEnds) {
    SetFaults(ErrorAt(2)); // the first group's reply of every write
    std::vector<std::string> phases;
    int ended = 0;
    changes::Progress progress;
    progress.begin = [&](const std::string &phase, uint64_t) { phases.push_back(phase); };
    progress.end = [&] { ++ended; };
    changes::ChangeRequest request = Request({MemoryRun{0x400, Bytes(64, 0x00)}});
    try {
        changes::Change(line, request, progress);
        FAIL() << "the change went on";
    } catch (const changes::ExchangeFailed &e) {
        EXPECT_EQ(e.result.outcome, protocol::Outcome::AdapterError);
        EXPECT_EQ(e.activity, changes::Activity::Writing);
        EXPECT_EQ(e.start, 0x400);
        EXPECT_EQ(e.count, 64u);
        // `count` is the size of the exchange that failed and `done` the part confirmed, so a
        // caller can tell how far the write got.
        EXPECT_LT(e.result.done, 64u);
    }
    EXPECT_EQ(phases, (std::vector<std::string>{"backup", "write"}));
    // `end` must come for the failed write as well as for the backup, or a display opened by
    // `begin` would stay open after the exception. The backup kept before the write survives the
    // failure.
    EXPECT_EQ(ended, 2);
    EXPECT_EQ(keeper.kept.size(), 1u);
}

TEST_F(ChangeJobTest, progressComesInNamedPhasesEachCountingToItsTotal) {
    struct Phase {
        std::string name;
        uint64_t total = 0, last = 0;
        bool ended = false;
    };
    std::vector<Phase> phases;
    changes::Progress progress;
    progress.begin = [&](const std::string &name, uint64_t total) {
        phases.push_back({name, total, 0, false});
    };
    // Relies on `begin` having come first: back() on an empty vector is undefined. A step that
    // came after the next `begin` would be booked to the wrong phase and spoil the totals below.
    progress.step = [&](uint64_t done) { phases.back().last = done; };
    progress.end = [&] { phases.back().ended = true; };
    changes::Change(line, Request(TwoChanges(before)), progress);
    ASSERT_EQ(phases.size(), 3u);
    const char *names[] = {"backup", "write", "verify"};
    // The backup counts the whole span of 256 bytes, while the write and the verify count only the
    // 1 + 2 bytes of the two runs.
    const uint64_t totals[] = {0x100, 3, 3};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(phases[i].name, names[i]);
        EXPECT_EQ(phases[i].total, totals[i]) << names[i];
        EXPECT_EQ(phases[i].last, totals[i]) << names[i];
        EXPECT_TRUE(phases[i].ended) << names[i];
    }
}

TEST_F(ChangeJobTest, aPlanReadsTheSpanAndWritesNothing) {
    const chipjobs::ChangePlan plan = changes::PlanChange(line, Request(TwoChanges(before)));
    EXPECT_EQ(plan.changed, 3u);
    ASSERT_EQ(plan.writes.size(), 2u);
    EXPECT_EQ(plan.writes[0].address, 0x110u);
    EXPECT_EQ(plan.writes[1].address, 0x1F0u);
    // A plan stops after the read: the request carries a keeper and an image with changes, yet
    // neither a backup nor a write frame follows.
    EXPECT_EQ(Received(), Frame(0x5C, 0x100, 0x100));
    EXPECT_TRUE(keeper.kept.empty());
    EXPECT_EQ(sim->Image(), before);
}

} // namespace
