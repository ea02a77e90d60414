// The production library called directly: the state file as written and read, what it refuses,
// the counter stored before a chip is begun, list entries handed out once, the CSV record, and
// the chips of one port stamped and recorded against the simulator on a pseudo-terminal.

#include "AdapterHarness.h"
#include "BatchState.h"
#include "ChipLoop.h"
#include "Files.h"
#include "ProductionBatch.h"
#include "ProductionErrors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

using Bytes = std::vector<uint8_t>;
using formats::MemoryRun;
using namespace production;
namespace fs = std::filesystem;

namespace {

// A state with every key in use, as a run leaves it after a few chips.
BatchState SomeState() {
    // next stands one above highest, as the reader demands. chips may differ from the number of
    // issued entries, here 5 against 3, and the state still reads back without a problem.
    BatchState s;
    s.source = "list";
    s.next = 1005;
    s.highest = 1004;
    s.chips = 5;
    s.imageCrc = 0x1a2b3c4d;
    s.stampAddress = "0x00FA";
    s.stampFormat = "u48be";
    s.issued = {1000, 1002, 1004};
    return s;
}

std::string Replaced(std::string text, const std::string &from, const std::string &to) {
    // Changes the first occurrence only. A pattern that isn't found marks the test as failed but
    // hands the text back unchanged, so a case can't go on quietly testing an unedited file.
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// "2026-01-02T03:04:05" followed by "Z", "+01:00" or "-03:30".
bool IsoTime(const std::string &text) {
    const std::string shape = "dddd-dd-ddTdd:dd:dd";
    const std::string offset = "+dd:dd";
    // The shape has 19 characters, so only 20 (with "Z") or 25 (with an offset) can be right. This
    // also keeps the loop below from indexing past the end of expected.
    if (text.size() != shape.size() + 1 && text.size() != shape.size() + offset.size())
        return false;
    const std::string expected =
        shape + (text.size() == shape.size() + 1 ? std::string("Z") : offset);
    for (size_t i = 0; i < text.size(); ++i) {
        const char want = expected[i], got = text[i];
        // In the pattern a 'd' stands for one digit and '+' for either sign; every other character
        // must match itself. Only the form is compared, not whether a month or an hour is in
        // range.
        const bool fits = want == 'd'   ? got >= '0' && got <= '9'
                          : want == '+' ? got == '+' || got == '-'
                                        : got == want;
        if (!fits)
            return false;
    }
    return true;
}

std::string ReadBack(const std::string &path) {
    return platform::ReadWholeFile(path, size_t{1} << 20);
}

class ProductionFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the six X characters in place, so the path has to be
        // in a writable string. Each test gets a folder of its own and can't meet a state file
        // another test left.
        std::string made = (fs::temp_directory_path() / "velmora-production-XXXXXX").string();
        ASSERT_NE(mkdtemp(made.data()), nullptr) << std::strerror(errno);
        folder = made;
        state = (fs::path(folder) / "format-u32le.state").string();
        record = RecordPathBeside(state);
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string folder, state, record;
};

// Stamps four bytes, low byte first, at 0x10 to 0x13. The space has the same name as the fixture's
// state file without its extension.
Stamp CounterStamp(uint64_t start, uint64_t step = 1) {
    Stamp s;
    s.used = true;
    s.at = 0x10;
    s.format = *formats::ParseStampFormat("u32le");
    s.counter = {start, step};
    s.space = "format-u32le";
    return s;
}

Stamp ListStamp(const std::string &list) {
    // Starts from a counter stamp, so both kinds share address, format and space. That lets a test
    // put a list and a counter on the same state file and differ in nothing but the source.
    Stamp s = CounterStamp(0);
    s.fromList = true;
    s.listName = "serials.txt";
    s.list = formats::ParseStampList(list);
    return s;
}

} // namespace

TEST(StateText, readsBackEqualAndWithoutAProblem) {
    const BatchState written = SomeState();
    const StateReading r = ReadStateText(StateText(written));
    EXPECT_EQ(r.problem, "");
    EXPECT_FALSE(r.legacy);
    EXPECT_EQ(r.state.source, written.source);
    EXPECT_EQ(r.state.next, written.next);
    EXPECT_EQ(r.state.highest, written.highest);
    EXPECT_EQ(r.state.chips, written.chips);
    EXPECT_EQ(r.state.imageCrc, written.imageCrc);
    EXPECT_EQ(r.state.stampAddress, written.stampAddress);
    EXPECT_EQ(r.state.stampFormat, written.stampFormat);
    EXPECT_EQ(r.state.issued, written.issued);
    // Comparing the two texts as well covers what the field checks can't: the order of the keys,
    // the form of the numbers and the check value must come out the same a second time.
    EXPECT_EQ(StateText(r.state), StateText(written));
}

TEST(StateText, refusesEveryFileVelmoraDidNotWriteAsItIs) {
    const std::string good = StateText(SomeState());
    const std::string check = good.substr(good.find("check="));
    BatchState behind = SomeState();
    // Equal to highest, which is already too low. StateText computes a fitting check for this
    // state, so the refusal has to come from the rule that next lies above highest, not from the
    // checksum.
    behind.next = 1004;
    struct Case {
        const char *name;
        std::string text;
        const char *problem; // a part of the problem's text
        size_t line;
    };
    const Case cases[] = {
        {"a value edited", Replaced(good, "next=1005", "next=1006"), "does not match", 12},
        {"the check wrong", Replaced(good, check, "check=00000000\n"), "does not match", 12},
        {"a key twice", Replaced(good, "chips=5\n", "chips=5\nchips=5\n"), "given twice", 6},
        {"an issued entry twice", Replaced(good, "issued=1002\n", "issued=1002\nissued=1002\n"),
         "given twice", 11},
        {"a line after the check", good + "next=2000\n", "a line follows check=", 13},
        {"an unknown key", Replaced(good, "chips=5\n", "chips=5\ncolour=blue\n"),
         "no key of a state file", 6},
        {"a value no number", Replaced(good, "chips=5", "chips=five"), "not a number", 5},
        {"no check", good.substr(0, good.find("check=")), "no check= line", 0},
        {"next not above the highest", StateText(behind), "not above the highest", 3},
    };
    for (const Case &c : cases) {
        const StateReading r = ReadStateText(c.text);
        EXPECT_NE(r.problem.find(c.problem), std::string::npos) << c.name << ": " << r.problem;
        EXPECT_EQ(r.line, c.line) << c.name;
    }
}

TEST(Record, quotesOnlyFieldsThatNeedItAndEndsLinesInCrLf) {
    // A comma, a quote, a line feed or a carriage return brings quotes around the field, and a
    // quote inside is doubled. Spaces alone don't, and an empty field stays empty instead of
    // becoming a pair of quotes.
    const std::pair<std::string, std::string> fields[] = {
        {"plain text", "plain text"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {"", ""},
    };
    for (const auto &[text, field] : fields)
        EXPECT_EQ(CsvField(text), field) << text;

    ChipRecord r;
    r.time = "2026-01-02T03:04:05+01:00";
    r.port = "COM1";
    r.chip = "24C02";
    r.stampHex = "E8 03 00 00";
    r.stampText = "1000";
    r.crc = 0x0badf00d;
    // The comma in this result makes it the one field of the line that gets quoted.
    r.result = "failed: 1 byte differs, the first at 0x0010";
    // Rounded to three decimals in the line, 1.235. The CRC-32 above likewise shows its fixed
    // width: eight lower-case digits with the leading zero kept.
    r.seconds = 1.23456;
    EXPECT_EQ(RecordLine(r), "2026-01-02T03:04:05+01:00,COM1,24C02,E8 03 00 00,1000,0badf00d,"
                             "\"failed: 1 byte differs, the first at 0x0010\",1.235\r\n");
}

TEST_F(ProductionFiles, aRecordNamingANumberTheStateWouldHandOutAgainIsRefused) {
    BatchState s;
    // The state would hand out 10, 11 and 12 next, but the record below already names 12. Its
    // other line, 9, agrees with the state and is no reason to refuse.
    s.next = 10;
    s.highest = 9;
    s.chips = 9;
    StoreState(state, s);
    platform::AppendRecord(record, RecordHeader,
                           "t,COM1,24C02,,9,,ok,1.000\r\nt,COM1,24C02,,12,,ok,1.000\r\n");
    try {
        OpenState(CounterStamp(1), state, false, {record});
        FAIL() << "opened";
    } catch (const StateError &e) {
        EXPECT_EQ(e.code(), StateError::Code::RecordAhead);
        EXPECT_EQ(e.record, record);
        EXPECT_EQ(e.line, 3u);
        EXPECT_EQ(e.entry, "12");
        EXPECT_EQ(e.highest, 12u);
    }
    // A start above every number the state and the record name goes on from there.
    const OpenedState opened = OpenState(CounterStamp(13), state, false, {record});
    // 13 is above both the state's 9 and the record's 12, so the stamp's start wins over the
    // stored next of 10.
    EXPECT_EQ(opened.state.next, 13u);
}

TEST_F(ProductionFiles, reserveStoresTheStateBeforeItHandsTheNumberOut) {
    // A step other than 1 shows that next moves on by the step while highest stays at the number
    // just given.
    const Stamp stamp = CounterStamp(1000, 5);
    OpenedState opened = OpenState(stamp, state, false, {record});
    Batch batch(stamp, opened.state, state, record, std::nullopt);
    for (uint64_t expected : {1000u, 1005u}) {
        const std::optional<Reservation> r = batch.Reserve();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->value, expected);
        EXPECT_EQ(r->bytes, formats::StampBytes(expected, stamp.format));
        // Reads the file itself, not the batch's own copy, as soon as Reserve returns. After 1000
        // it must hold next 1005 and highest 1000. A run cut off at this point then loses a number
        // at worst and never gives it out a second time.
        const StateReading stored = ReadStateText(ReadBack(state));
        EXPECT_EQ(stored.problem, "");
        EXPECT_EQ(stored.state.next, expected + 5);
        EXPECT_EQ(stored.state.highest, expected);
    }
}

TEST_F(ProductionFiles, aListEntryHandedOutIsNeverHandedOutAgain) {
    const Stamp stamp = ListStamp("100\n200\n300\n");
    {
        // This block is the first run. Its batch is gone before the list is opened again, so what
        // was issued can reach the second run only through the state file.
        OpenedState opened = OpenState(stamp, state, false, {record});
        Batch batch(stamp, opened.state, state, record, 1);
        ASSERT_EQ(batch.Reserve()->text, "100");
        EXPECT_FALSE(batch.Reserve()) << "the count of one is reached";
    }
    // A later run, and a list that puts the issued entry last: it goes on with the others.
    const Stamp reordered = ListStamp("200\n300\n100\n");
    // Issued entries are remembered by value and not by position. A position of 1 would skip 200
    // in the reordered list and later hand out 100 again.
    OpenedState opened = OpenState(reordered, state, false, {record});
    EXPECT_EQ(opened.state.issued, std::set<uint64_t>{100});
    // Three chips are asked for but only 200 and 300 are left, so this is refused before a chip is
    // begun.
    EXPECT_THROW(RefuseWhatCannotFinish(reordered, opened.state, 3, state, true), StampError);
    Batch batch(reordered, opened.state, state, record, std::nullopt);
    std::vector<std::string> handed;
    for (int chip = 0; chip < 4; ++chip) // more chips than the list has entries left
        if (const std::optional<Reservation> r = batch.Reserve())
            handed.push_back(r->text);
    EXPECT_EQ(handed, (std::vector<std::string>{"200", "300"}));
    EXPECT_NE(batch.EndNote().find("no more values"), std::string::npos) << batch.EndNote();
}

// Two batches on one state file, as two runs in two processes have them, each opened before
// either has handed anything out: taking turns, neither hands out what the other has, and each
// tells beforehand what it will hand out.
TEST_F(ProductionFiles, twoBatchesOnOneStateTakeTurnsAndNeverHandOutAValueTwice) {
    // Two batches with eight turns each make 16 reservations. The counter therefore gives 1000 to
    // 1015, while the list runs dry after five and the remaining eleven turns must come back empty
    // without counting as a failure.
    const struct {
        const char *what;
        Stamp stamp;
        std::set<uint64_t> handed; // all the two hand out in eight turns each
    } cases[] = {
        {"counter",
         CounterStamp(1000),
         {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014,
          1015}},
        {"list", ListStamp("100\n200\n300\n400\n500\n"), {100, 200, 300, 400, 500}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the list case would open the state that the counter case left behind.
        fs::remove(state);
        // Both are opened while no number is out, so each batch starts from the same picture. What
        // the other takes afterwards can be learnt only by reading the file again.
        const OpenedState first = OpenState(c.stamp, state, false, {record});
        const OpenedState second = OpenState(c.stamp, state, false, {record});
        Batch a(c.stamp, first.state, state, record, std::nullopt);
        Batch b(c.stamp, second.state, state, record, std::nullopt);
        std::set<uint64_t> handed;
        for (int turn = 0; turn < 8; ++turn)
            for (Batch *batch : {&a, &b}) {
                const std::string next = batch->Peek(); // what the other left it
                if (const std::optional<Reservation> r = batch->Reserve()) {
                    // Holds because the turns run one after another in a single thread: nothing
                    // can reserve between the Peek and the Reserve.
                    EXPECT_EQ(r->text, next);
                    // The insert reports false for a value already in the set, whichever of the
                    // two batches gave it out.
                    EXPECT_TRUE(handed.insert(r->value).second) << r->text << " twice";
                }
            }
        EXPECT_EQ(handed, c.handed);
        const StateReading stored = ReadStateText(ReadBack(state));
        EXPECT_EQ(stored.problem, "");
        EXPECT_GT(stored.state.next, *handed.rbegin());
        // The file counts the chips of both batches together, 16 for the counter and 5 for the
        // list.
        EXPECT_EQ(stored.state.chips, handed.size());
        EXPECT_FALSE(a.Fatal() || b.Fatal() || a.Refused() || b.Refused());
    }
}

// Reserving at the same moment, two batches wait for each other's turn with the lock: none
// fails, and no value comes out twice.
TEST_F(ProductionFiles, batchesReservingAtOnceWaitForTheLockAndNeverCollide) {
    // The threads share the stamp and the opened state for reading only. Each has its own batch
    // and its own vector, so the state file is the one thing they compete for.
    const Stamp stamp = CounterStamp(1);
    const OpenedState opened = OpenState(stamp, state, false, {record});
    constexpr int each = 40;
    std::vector<uint64_t> values[2];
    std::vector<std::thread> threads;
    for (std::vector<uint64_t> &mine : values)
        threads.emplace_back([&] {
            Batch batch(stamp, opened.state, state, record, each);
            // Ends when the batch has given its 40 values, or early on a failure, which the size
            // check after the join would also show.
            while (const std::optional<Reservation> r = batch.Reserve())
                mine.push_back(r->value);
            // The message is evaluated only if the expectation fails, so the pointer isn't
            // followed while it is null.
            EXPECT_EQ(batch.Fatal(), nullptr) << batch.Fatal()->what();
        });
    for (std::thread &t : threads)
        t.join();
    std::set<uint64_t> all(values[0].begin(), values[0].end());
    all.insert(values[1].begin(), values[1].end());
    // The sum of both sizes shows that no reservation was lost, and the size of the merged set
    // that none was doubled. Together they use 1 to 80, which leaves next at 81.
    EXPECT_EQ(values[0].size() + values[1].size(), 2u * each);
    EXPECT_EQ(all.size(), 2u * each) << "a value handed out twice";
    EXPECT_EQ(ReadStateText(ReadBack(state)).state.next, 2u * each + 1);
}

// A lock held past the wait is a failure that says so, not a wait without end.
TEST_F(ProductionFiles, aStateLockHeldElsewhereIsWaitedForOnlyAsLongAsAsked) {
    // Kept in an optional so that the lock can be released in the middle of the test, before the
    // last check takes it again.
    std::optional<StateLock> held(std::in_place, state, "held");
    try {
        StateLock waiting(state, "the state stayed locked", std::chrono::milliseconds(50));
        FAIL() << "taken while held";
    } catch (const platform::FileError &e) {
        EXPECT_EQ(e.Step(), platform::FileStep::InUse);
        EXPECT_STREQ(e.what(), "the state stayed locked");
    }
    held.reset();
    // With no waiting time at all, a free lock must still be taken at the first try.
    EXPECT_NO_THROW(StateLock(state, "free", std::chrono::milliseconds(0)));
}

// Read again for every reservation, a state changed since the last one is refused: the batch
// ends naming it, and leaves it as it found it.
TEST_F(ProductionFiles, aStateChangedBetweenTwoReservationsEndsTheBatchAndIsLeftAlone) {
    const Stamp stamp = CounterStamp(1000);
    BatchState list;
    // A different source is the point of this state. It is written with a valid check, so it is
    // refused for belonging to a list and not as damaged.
    list.source = "list";
    list.next = 2000;
    using Change = std::function<std::optional<std::string>(const std::string &written)>;
    const struct {
        const char *what;
        Change change; // the file's new bytes; nothing: the file removed
        const char *reason;
    } cases[] = {
        {"edited by hand", [](const std::string &w) { return Replaced(w, "next=1001", "next=5"); },
         "does not match"},
        {"removed", [](const std::string &) { return std::optional<std::string>(); }, "it is gone"},
        {"taken by a list", [&](const std::string &) { return StateText(list); },
         "handed out by a list"},
        {"of the earlier form",
         [](const std::string &) { return "next=1001\nlist-position=0\nchips=1\n"; },
         "earlier velmora-cli"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(state);
        Batch batch(stamp, OpenState(stamp, state, false, {record}).state, state, record,
                    std::nullopt);
        // Leaves a state file with next=1001, the text that the hand edit above looks for.
        ASSERT_EQ(batch.Reserve()->value, 1000u);
        const std::optional<std::string> text = c.change(ReadBack(state));
        fs::remove(state);
        if (text) {
            platform::ReplaceContents(state, *text, platform::Durability::Unsynced);
        }
        // Peek still names the number the batch would have given next, whatever the file now says.
        // It is no promise: the Reserve after it gives nothing.
        EXPECT_EQ(batch.Peek(), "1001");
        EXPECT_FALSE(batch.Reserve());
        ASSERT_NE(batch.Refused(), nullptr);
        EXPECT_EQ(batch.Refused()->code(), StateError::Code::Changed);
        EXPECT_EQ(batch.Refused()->file, state);
        EXPECT_NE(batch.Refused()->reason.find(c.reason), std::string::npos)
            << batch.Refused()->reason;
        EXPECT_EQ(batch.EndNote(), batch.Refused()->what());
        EXPECT_TRUE(batch.Ended());
        // A removed state isn't created anew, and below, a changed one keeps its exact bytes.
        // Writing the batch's own view back would destroy the evidence of what happened to the
        // file.
        EXPECT_EQ(fs::exists(state), text.has_value());
        if (text) {
            EXPECT_EQ(ReadBack(state), *text);
        }
    }
}

// The chips of one port against the simulator: each stamped, written, read back and recorded.
class PortLoopTest : public ProductionFiles, protected AdapterHarness {};

TEST_F(PortLoopTest, stampsTwoChipsAndRecordsBoth) {
    StartSimulator(256);
    TComPort port;
    chipjobs::AdapterLine line{port};
    ASSERT_TRUE(line.Open(DevicePath()));
    // The 32 bytes cover 0x00 to 0x1F, so the stamp at 0x10 to 0x13 falls inside the image, with
    // filler on both sides to show a write that strays.
    const std::vector<MemoryRun> image = {MemoryRun{0, Bytes(32, 0x5A)}};
    // Four different bytes make the byte order visible: 0x01020304 is 16909060 and goes to the
    // chip as 04 03 02 01.
    const Stamp stamp = CounterStamp(0x01020304);
    OpenedState opened = OpenState(stamp, state, false, {record});
    Batch batch(stamp, opened.state, state, record, std::nullopt);

    PortRequest request;
    request.port = "COM1";
    request.line = &line;
    request.chip.bank = 8;
    request.chip.size = 256;
    request.chipName = "24C02";
    request.image = &image;
    request.failureText = [](std::exception_ptr) { return std::string("unexpected"); };
    std::vector<std::string> finished;
    std::vector<Bytes> chips; // the chip's bytes once each is done
    request.finished = [&](const ChipUnderWay &chip, const std::string &result, double,
                           const PortTally &) {
        finished.push_back(chip.stampText + " " + result);
        // Copied at once, because both chips are the same simulated memory and the second one
        // overwrites the stamp of the first.
        chips.push_back(sim->Image());
    };
    PortTally tally;
    // The batch has no limit of its own, so the 2 given here is what ends the loop.
    RunPort(batch, stamp, request, tally, 2);

    EXPECT_EQ(tally.ok, 2u);
    EXPECT_EQ(tally.failed, 0u);
    EXPECT_EQ(finished, (std::vector<std::string>{"16909060 ok", "16909061 ok"}));
    ASSERT_EQ(chips.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        Bytes expected(32, 0x5A);
        // Cuts the filler to the 16 bytes before the stamp. The four stamp bytes follow, starting
        // with 04 for the first chip and 05 for the second.
        expected.resize(0x10);
        for (uint8_t b : Bytes{static_cast<uint8_t>(0x04 + i), 0x03, 0x02, 0x01})
            expected.push_back(b);
        EXPECT_EQ(Bytes(chips[i].begin(), chips[i].begin() + 0x14), expected) << "chip " << i;
        EXPECT_EQ(Bytes(chips[i].begin() + 0x14, chips[i].begin() + 0x20), Bytes(12, 0x5A));
    }
    const std::string csv = ReadBack(record);
    char crc[16];
    // Works out the CRC-32 of the second chip's stamped image on its own and looks for it next to
    // the result field. The text takes 13 characters and the closing null, which fits the 16.
    std::snprintf(crc, sizeof crc, ",%08x,ok,",
                  ImageCrc(formats::WithStamp(image, stamp.at, {0x05, 0x03, 0x02, 0x01})));
    EXPECT_NE(csv.find(crc), std::string::npos) << "the CRC-32 of the bytes read back: " << csv;
    // A search from the back that may only match at position 0, so it asks whether the file begins
    // with the header.
    EXPECT_EQ(csv.rfind(RecordHeader, 0), 0u) << csv;
    // The local time with its offset from UTC, as ISO 8601 writes it: "Z" for none.
    EXPECT_TRUE(
        IsoTime(csv.substr(std::strlen(RecordHeader),
                           csv.find(',', std::strlen(RecordHeader)) - std::strlen(RecordHeader))))
        << csv;
    EXPECT_NE(csv.find(",COM1,24C02,04 03 02 01,16909060,"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",COM1,24C02,05 03 02 01,16909061,"), std::string::npos) << csv;
    std::vector<RecordedStamp> recorded = RecordedStamps(record);
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[1].value, 16909061u);
    // One past the second chip's number, 16909061.
    EXPECT_EQ(ReadStateText(ReadBack(state)).state.next, 16909062u);
}
