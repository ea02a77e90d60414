// velmora-cli program: production runs through the real serial layer against simulators on
// pseudo-terminals, one per port; what each chip received is read back from the simulators' logs.

#include "CliFixture.h"
#include "ProductionWire.h"

#include <csignal>
#include <functional>
#include <map>
#include <random>
#include <set>

namespace {

// A state file's lines with the check value velmora-cli ends them with: CRC-32 over every byte
// before the check line, computed here apart from the program.
std::string Checked(const std::string &lines) {
    char check[32];
    std::snprintf(check, sizeof check, "check=%08x\n",
                  BitwiseCrc32(Bytes(lines.begin(), lines.end())));
    return lines + check;
}

std::string WithoutLine(std::string text, const std::string &prefix) {
    const size_t at = text.find("\n" + prefix);
    return text.erase(at + 1, text.find('\n', at + 1) - at);
}

uint64_t NextInState(const std::string &text) {
    const size_t at = text.find("\nnext=");
    return at == std::string::npos ? 0 : std::stoull(text.substr(at + 6));
}

// 24C02 without pins: 256 bytes at 0xA0.
const std::vector<std::string> C02 = {"--device", "24C02", "--pins", "none"};

class ProgramTest : public CliTest {
protected:
    // The first port is the fixture's simulator; the others are started here.
    void ServePorts(size_t count, const std::map<size_t, PtyOptions> &faults = {}) {
        others.clear();
        Serve(256, 0xA0, faults.count(0) ? faults.at(0) : PtyOptions{});
        ports = {sim.get()};
        for (size_t i = 1; i < count; ++i) {
            PtyOptions o = faults.count(i) ? faults.at(i) : PtyOptions{};
            o.adapter.size = 256;
            o.adapter.address = 0xA0;
            others.push_back(std::make_unique<PtyDriver>(o));
            others.back()->Start();
            ports.push_back(others.back().get());
        }
    }
    std::vector<std::string> PortArgs() const {
        std::vector<std::string> a;
        for (const PtyDriver *p : ports)
            a.insert(a.end(), {"--port", p->SlavePath()});
        return a;
    }
    Bytes ReceivedBy(PtyDriver *p) {
        EXPECT_TRUE(p->WaitUntilReceivedAll(std::chrono::seconds(10)));
        return p->Received();
    }

    std::vector<PtyDriver *> ports;
    std::vector<std::unique_ptr<PtyDriver>> others;
};

TEST_F(ProgramTest, eachStampFormatPutsItsExactBytesOnTheChip) {
    Serve(256);
    WriteFile("image.bin", Pattern(64));
    WriteFile("macs.txt", "00:1A:2B:3C:4D:5E\n");
    struct Case {
        const char *format;
        std::vector<std::string> values;
        Bytes bytes;
    };
    const Case cases[] = {
        {"u8", {"--serial", "0xAB"}, {0xAB}},
        {"u16le", {"--serial", "0x1234"}, {0x34, 0x12}},
        {"u32be", {"--serial", "3735928559"}, {0xDE, 0xAD, 0xBE, 0xEF}},
        {"u48be", {"--serial-list", Path("macs.txt")}, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
        {"u64le", {"--serial", "0x0102030405060708"}, {8, 7, 6, 5, 4, 3, 2, 1}},
        {"dec:8", {"--serial", "4711"}, {'0', '0', '0', '0', '4', '7', '1', '1'}},
        {"hex:6", {"--serial", "0xBEEF"}, {'0', '0', 'B', 'E', 'E', 'F'}},
    };
    int n = 0;
    for (const Case &c : cases) {
        // Inside the file's bytes at 0x10 and beyond them at 0xF0, a state of its own each.
        for (uint32_t at : {0x10u, 0xF0u}) {
            const std::string state = Path("s" + std::to_string(n++) + ".state");
            const Result r = Cli(
                With(With(C02, {"program", Path("image.bin"), "--count", "1", "--serial-at",
                                std::to_string(at), "--serial-format", c.format, "--state", state}),
                     c.values));
            ASSERT_EQ(r.code, 0) << c.format << "\n" << r.err;
            const Bytes image = sim->Image();
            EXPECT_EQ(Slice(image, at, c.bytes.size()), c.bytes) << c.format << " at " << at;
            Bytes file = Pattern(64);
            if (at < 64)
                std::copy(c.bytes.begin(), c.bytes.end(), file.begin() + at);
            EXPECT_EQ(Slice(image, 0, 64), file) << c.format << " at " << at;
        }
    }
}

// Every chip got the file with its own number in it, the numbers follow one another without a
// gap or a repeat over all ports, and the record holds one line per chip with its CRC.
TEST_F(ProgramTest, aRunOnOnePortOrSeveralStampsEveryChipWithTheNextNumberAndRecordsIt) {
    const struct {
        size_t ports;
        int chips;
    } cases[] = {{1, 5}, {3, 6}};
    const Bytes file = Pattern(64, 9);
    WriteFile("image.bin", file);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.ports) + " ports");
        ServePorts(c.ports);
        const std::string log = Path("run" + std::to_string(c.ports) + ".csv");
        const std::string state = Path("run" + std::to_string(c.ports) + ".state");
        const Result r =
            Cli(With(With(C02, PortArgs()),
                     {"program", Path("image.bin"), "--serial-at", "0x20", "--serial", "1000",
                      "--count", std::to_string(c.chips), "--state", state, "--log", log}));
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(Lines(r.out).at(0).find(state), std::string::npos) << r.out;

        std::map<uint64_t, Bytes> chipByNumber; // what each number's chip received
        for (PtyDriver *p : ports) {
            const std::vector<ChipWrites> chips = ChipsIn(ReceivedBy(p));
            for (const ChipWrites &chip : chips) {
                ASSERT_EQ(chip.size(), 1u);
                ASSERT_EQ(chip[0].address, 0u);
                const uint64_t number = *StampIn(chip, 0x20, 4);
                EXPECT_TRUE(chipByNumber.emplace(number, chip[0].data).second) << number;
            }
            if (!chips.empty()) {
                EXPECT_EQ(Slice(p->Image(), 0, 64), chips.back()[0].data);
            }
        }
        ASSERT_EQ(chipByNumber.size(), size_t(c.chips));
        EXPECT_EQ(chipByNumber.begin()->first, 1000u);
        EXPECT_EQ(chipByNumber.rbegin()->first, 1000u + c.chips - 1);
        for (const auto &[number, data] : chipByNumber) {
            Bytes expected = file;
            for (int k = 0; k < 4; ++k)
                expected[0x20 + k] = static_cast<uint8_t>(number >> (8 * k));
            EXPECT_EQ(data, expected) << number;
        }

        const std::vector<std::string> lines = Lines(ReadFile(log.substr(log.rfind('/') + 1)));
        ASSERT_EQ(lines.size(), size_t(c.chips) + 1);
        EXPECT_EQ(lines[0], "time,port,chip,stamp_hex,stamp,crc32,result,seconds");
        std::set<std::string> portsSeen;
        for (size_t i = 1; i < lines.size(); ++i) {
            const std::vector<std::string> f = Fields(lines[i]);
            ASSERT_EQ(f.size(), 8u) << lines[i];
            EXPECT_TRUE(std::regex_match(
                f[0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
                << f[0];
            portsSeen.insert(f[1]);
            EXPECT_EQ(f[2], "24C02");
            const uint64_t number = std::stoull(f[4]);
            ASSERT_TRUE(chipByNumber.count(number)) << lines[i];
            const Bytes &data = chipByNumber[number];
            char hex[16];
            std::snprintf(hex, sizeof hex, "%02X %02X %02X %02X", data[0x20], data[0x21],
                          data[0x22], data[0x23]);
            EXPECT_EQ(f[3], hex);
            char crc[9];
            std::snprintf(crc, sizeof crc, "%08x", BitwiseCrc32(data));
            EXPECT_EQ(f[5], crc) << lines[i];
            EXPECT_EQ(f[6], "ok");
        }
        EXPECT_EQ(portsSeen.size(), c.ports);
        EXPECT_EQ(NextInState(ReadFile(state.substr(state.rfind('/') + 1))), 1000u + c.chips);
    }
}

// The third of three adapters fails: its chips fail their verify (a worn cell: that port goes
// on, exit 1), or its line goes away (that port stops, exit 3). The others finish the run.
TEST_F(ProgramTest, aFailingPortIsRecordedTheOthersFinishAndNoNumberComesBack) {
    const struct {
        const char *what;
        PtyOptions fault;
        int code;
        const char *result;
        const char *summary;
    } cases[] = {
        {"worn cell", WornCellAt(0x05), 1,
         "failed: 1 byte differs after the write, the first "
         "at 0x0005",
         ""},
        {"hang-up", HangUpAfterReceived(20), 3, "failed: the port went away",
         "; stopped: the port went away"},
    };
    WriteFile("image.bin", Pattern(32));
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ServePorts(3, {{2, c.fault}});
        const std::string state = Path("s" + std::to_string(n) + ".state");
        const std::string log = "log" + std::to_string(n++) + ".csv";
        const std::vector<std::string> run =
            With(With(C02, PortArgs()), {"program", Path("image.bin"), "--serial-at", "0x40",
                                         "--serial", "7", "--state", state, "--log", Path(log)});
        const Result r = Cli(With(run, {"--count", "6"}));
        EXPECT_EQ(r.code, c.code) << r.err;

        std::set<std::string> numbers;
        size_t failed = 0;
        const std::string bad = ports[2]->SlavePath();
        for (const std::string &line : Lines(ReadFile(log))) {
            const std::vector<std::string> f = Fields(line);
            if (f[0] == "time")
                continue;
            EXPECT_TRUE(numbers.insert(f[4]).second) << line;
            EXPECT_EQ(f[6].rfind(f[1] == bad ? c.result : "ok", 0), 0u) << line;
            failed += f[1] == bad;
        }
        EXPECT_EQ(numbers.size(), 6u);
        EXPECT_GE(failed, 1u);
        EXPECT_NE(r.out.find(bad + ": 0 ok, " + std::to_string(failed) + " failed" + c.summary),
                  std::string::npos)
            << r.out;
        // The next run goes on after the failed numbers too.
        Cli(With(run, {"--count", "1"}));
        EXPECT_EQ(NextInState(ReadFile(state.substr(state.rfind('/') + 1))), 14u);
    }
}

TEST_F(ProgramTest, aStampThatCannotBeWrittenIsRefusedBeforeAnyByteIsSent) {
    Serve(256);
    WriteFile("image.bin", Pattern(64));
    WriteFile("two.txt", "# two values\n1\n2\n");
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--serial-list", Path("two.txt"), "--count", "3"},
         "has only 2 values left (lines 2 to 3) for 3 chips"},
        {{"--serial", "250", "--serial-format", "u8", "--count", "7"},
         "u8 holds at most 255, and 7 chips from 250 in steps of 1 pass it"},
        {{"--serial", "1000", "--serial-format", "dec:3"}, "dec:3 holds at most 999"},
        {{"--serial", "1", "--serial-at", "0xFE"}, "passes the end of the 256-byte chip"},
        {{"--serial", "1", "--serial-at", "0x3E"}, "covers only part of the file's bytes"},
        {{"--serial", "1", "--serial-format", "u32"}, "--serial-format takes"},
        {{"--serial", "5:0"}, "--serial takes START or START:STEP"},
        {{"--serial-list", Path("missing.txt")}, "missing.txt"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args =
            With(C02, {"program", Path("image.bin"), "--state", Path("s.state")});
        if (std::find(c.args.begin(), c.args.end(), "--serial-at") == c.args.end())
            args = With(args, {"--serial-at", "0x20"});
        const Result r = Cli(With(args, c.args));
        EXPECT_NE(r.code, 0) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(Path("s.state"))) << c.message;
    }
    EXPECT_TRUE(Received().empty());

    // A list that runs out in the middle of a run ends it cleanly, naming its last value.
    const Result r =
        Cli(With(C02, {"program", Path("image.bin"), "--serial-at", "0x20", "--serial-list",
                       Path("two.txt"), "--yes", "--state", Path("s.state")}));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("has no more values: its last, \"2\" on line 3"), std::string::npos)
        << r.err;
    EXPECT_EQ(ChipsIn(Received()).size(), 2u);
    const Result again =
        Cli(With(C02, {"program", Path("image.bin"), "--serial-at", "0x20", "--serial-list",
                       Path("two.txt"), "--yes", "--state", Path("s.state")}));
    EXPECT_EQ(again.code, 2);
    EXPECT_NE(again.err.find("no value left: all 2 have been handed out"), std::string::npos)
        << again.err;
}

// A production run programs blank or scrapped chips: no backup unless asked; with --backup each
// chip's range is kept before its first write, and a folder that takes no file stops the run
// before any frame.
TEST_F(ProgramTest, aBackupOnlyWhenAskedAndThenOfEveryChipBeforeItsWrite) {
    Serve(256);
    const Bytes file = Pattern(64, 5);
    WriteFile("image.bin", file);
    const auto run = [&](std::vector<std::string> more) {
        return Cli(With(With(C02, {"program", Path("image.bin"), "--serial-at", "0x08", "--serial",
                                   "1", "--serial-format", "u8", "--state", Path("s.state")}),
                        more));
    };
    ASSERT_EQ(run({"--count", "1"}).code, 0);
    EXPECT_FALSE(std::filesystem::exists(BackupFolder()));

    const Bytes before = Slice(sim->Image(), 0, 64);
    const Result r = run({"--count", "2", "--backup"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> bins;
    for (const auto &e : std::filesystem::directory_iterator(BackupFolder()))
        if (e.path().extension() == ".bin")
            bins.push_back(e.path().string());
    std::sort(bins.begin(), bins.end());
    ASSERT_EQ(bins.size(), 2u);
    const auto bytesOf = [](const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(bytesOf(bins[0]), before); // as the first run left the chip: stamp 1
    Bytes second = file;
    second[8] = 2;
    EXPECT_EQ(bytesOf(bins[1]), second); // as this run's first chip left it: stamp 2

    // A chip that already holds the image changes no byte: no backup, none pushed out.
    WriteFile("same.bin", Slice(sim->Image(), 0, 64));
    const Result same = Cli(With(C02, {"program", Path("same.bin"), "--count", "1", "--backup",
                                       "--state", Path("plain.state")}));
    ASSERT_EQ(same.code, 0) << same.err;
    size_t binsNow = 0;
    for (const auto &e : std::filesystem::directory_iterator(BackupFolder()))
        binsNow += e.path().extension() == ".bin";
    EXPECT_EQ(binsNow, 2u);

    // A file where the backups' folder should be made.
    const std::string velmora = dataHome.path().toStdString() + "/velmora";
    std::filesystem::remove_all(velmora);
    std::ofstream(velmora) << "not a folder";
    const size_t sent = Received().size();
    const Result blocked = run({"--count", "1", "--backup"});
    EXPECT_EQ(blocked.code, 4) << blocked.err;
    EXPECT_EQ(Received().size(), sent);
}

// The image options shape the image as write's do; --count still counts chips.
TEST_F(ProgramTest, imageOptionsShapeTheImageOfEveryChip) {
    Serve(256);
    WriteFile("image.bin", Pattern(64, 7));
    const Result r = Cli(With(C02, {"program", Path("image.bin"), "--offset", "0x40", "--range",
                                    "0x48+16", "--count", "2", "--state", Path("s.state")}));
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<ChipWrites> chips = ChipsIn(Received());
    ASSERT_EQ(chips.size(), 2u);
    for (const ChipWrites &chip : chips) {
        ASSERT_EQ(chip.size(), 1u);
        EXPECT_EQ(chip[0].address, 0x48u);
        EXPECT_EQ(chip[0].data, Slice(Pattern(64, 7), 8, 16));
    }
}

// Enter programs the next chip, the end of the input stops; the state in the per-user folder
// carries the counter into the next run, which never goes back to --serial's start.
TEST_F(ProgramTest, theAskingLoopAndTheNextRunGoOnFromTheDefaultStateFile) {
    Serve(256);
    WriteFile("image.bin", Pattern(16));
    const std::vector<std::string> run =
        With(C02, {"program", Path("image.bin"), "--serial-at", "0", "--serial", "1000"});
    const Result first = Cli(run, "\n\nwhat\n");
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_NE(first.out.find("programmed 2 chips: 2 ok, 0 failed"), std::string::npos) << first.out;
    const std::string folder = stateHome.path().toStdString() + "/velmora/production/";
    const std::string firstLine = Lines(first.out).at(0);
    EXPECT_EQ(firstLine.rfind("state " + folder + "format-u32le.state ", 0), 0u) << firstLine;
    EXPECT_NE(first.err.find("next: a chip, stamp 1000; Enter programs it"), std::string::npos);
    EXPECT_NE(first.err.find("next: a chip, stamp 1002"), std::string::npos) << first.err;

    const Result second = Cli(With(run, {"--count", "1"}));
    ASSERT_EQ(second.code, 0) << second.err;
    EXPECT_NE(second.err.find("the counter goes on from 1002"), std::string::npos) << second.err;
    std::vector<uint64_t> numbers;
    for (const ChipWrites &chip : ChipsIn(Received()))
        numbers.push_back(*StampIn(chip, 0, 4));
    EXPECT_EQ(numbers, (std::vector<uint64_t>{1000, 1001, 1002}));
    const std::string record = firstLine.substr(firstLine.find(", record ") + 9);
    EXPECT_EQ(record.rfind(folder, 0), 0u) << record;
    std::ifstream log(record);
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_EQ(Lines(text.str()).size(), 4u) << text.str();
}

// Ctrl+C during a chip: that chip is finished and recorded, then the run ends with 130.
TEST_F(ProgramTest, ctrlCFinishesTheChipUnderWayThenStops) {
    Serve(256, 0xA0, Paced());
    WriteFile("image.bin", Pattern(128));
    const pid_t cli =
        Start(With(C02, {"program", Path("image.bin"), "--serial-at", "0", "--serial", "1",
                         "--count", "50", "--log", Path("log.csv"), "--state", Path("s.state")}));
    ASSERT_TRUE(sim->WaitForLog(7 + 40, 0, std::chrono::seconds(60)));
    ASSERT_EQ(kill(cli, SIGINT), 0);
    const Result r = Finish(cli);
    EXPECT_EQ(r.code, 130) << r.err;
    // However late the signal came, every chip begun was finished and recorded, the last one
    // is on the chip whole, and no number was reserved beyond them.
    const std::vector<std::string> lines = Lines(ReadFile("log.csv"));
    ASSERT_GE(lines.size(), 2u);
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(Fields(lines[i])[6], "ok") << lines[i];
    Bytes expected = Pattern(128);
    const uint64_t last = std::stoull(Fields(lines.back())[4]);
    for (int k = 0; k < 4; ++k)
        expected[k] = static_cast<uint8_t>(last >> (8 * k));
    EXPECT_EQ(Slice(sim->Image(), 0, 128), expected);
    EXPECT_EQ(NextInState(ReadFile("s.state")), lines.size());
}

// Two runs on one number space at once, each on its own adapter and line, take their numbers
// from the one counter in turn: no number reaches two chips or two records.
TEST_F(ProgramTest, twoRunsOnOneCounterAtOnceNeverStampTheSameNumber) {
    const int chips = 10;
    ServePorts(2, {{0, Paced()}, {1, Paced()}}); // slow lines, so the runs overlap
    WriteFile("image.bin", Pattern(32));
    std::vector<pid_t> runs;
    for (size_t i = 0; i < 2; ++i)
        runs.push_back(Start(
            With(C02, {"--port", ports[i]->SlavePath(), "program", Path("image.bin"), "--serial-at",
                       "0", "--serial", "1000", "--count", std::to_string(chips), "--yes", "--log",
                       Path("run" + std::to_string(i) + ".csv")})));
    for (pid_t run : runs)
        EXPECT_EQ(Finish(run).code, 0);

    std::set<uint64_t> stamped, recorded;
    for (size_t i = 0; i < 2; ++i) {
        for (const ChipWrites &chip : ChipsIn(ReceivedBy(ports[i]))) {
            const uint64_t number = StampIn(chip, 0, 4).value_or(0);
            EXPECT_TRUE(stamped.insert(number).second) << "port " << i << ": " << number;
        }
        for (const std::string &line : Lines(ReadFile("run" + std::to_string(i) + ".csv")))
            if (line.rfind("time,", 0) != 0) {
                EXPECT_EQ(Fields(line).at(6), "ok") << line;
                EXPECT_TRUE(recorded.insert(std::stoull(Fields(line).at(4))).second) << line;
            }
    }
    EXPECT_EQ(stamped.size(), 2u * chips);
    EXPECT_EQ(recorded, stamped);
    std::ifstream state(stateHome.path().toStdString() + "/velmora/production/format-u32le.state");
    std::stringstream text;
    text << state.rdbuf();
    EXPECT_GT(NextInState(text.str()), *stamped.rbegin()) << text.str();
}

// Between two chips the state is read again: one changed by hand or removed is never used, and
// the run ends there with exit 4 naming it, the file left as it is.
TEST_F(ProgramTest, aStateChangedBetweenTwoChipsEndsTheRunNamingIt) {
    Serve(256);
    WriteFile("image.bin", Pattern(16));
    const struct {
        const char *name;
        std::function<void(const std::string &name)> change;
        const char *message;
    } cases[] = {
        {"edited",
         [this](const std::string &name) {
             WriteFile(name, std::regex_replace(ReadFile(name), std::regex("next=1001"), "next=5"));
         },
         " changed while the run went on (line 9): check="},
        {"removed", [this](const std::string &name) { std::filesystem::remove(Path(name)); },
         " changed while the run went on: it is gone"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string state = std::string(c.name) + ".state";
        const std::string log = std::string(c.name) + ".csv";
        sim->ClearLog();
        int input[2];
        ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
        // Without --count the run asks before every chip: a line here lets the next one go.
        const pid_t cli =
            Start(With(C02, {"program", Path("image.bin"), "--serial-at", "0", "--serial", "1000",
                             "--state", Path(state), "--log", Path(log)}),
                  {}, input[0]);
        close(input[0]);
        ASSERT_EQ(write(input[1], "\n", 1), 1);
        ASSERT_TRUE(
            WaitFor([&] { return Lines(ReadFile(log)).size() == 2; }, std::chrono::seconds(60)));
        c.change(state);
        const std::string changed = ReadFile(state);
        ASSERT_EQ(write(input[1], "\n", 1), 1);
        close(input[1]);
        const Result r = Finish(cli);
        EXPECT_EQ(r.code, 4) << r.err;
        EXPECT_NE(r.err.find("the state file " + Path(state) + c.message), std::string::npos)
            << r.err;
        EXPECT_EQ(ReadFile(state), changed);
        EXPECT_EQ(ChipsIn(Received()).size(), 1u);
    }
}

// Killed at any moment, a run never hands a number out twice, and the state file is always
// ahead of every number that reached a chip.
TEST_F(ProgramTest, aRunKilledAtRandomMomentsNeverRepeatsANumber) {
    WriteFile("image.bin", Pattern(24));
    std::mt19937 random(20261217);
    std::map<uint64_t, int> chipsPerNumber; // numbers whose stamp a chip received whole
    const std::string stateFile = Path("s.state");
    const auto args =
        With(C02, {"program", Path("image.bin"), "--serial-at", "0", "--serial", "0x10000",
                   "--count", "100000", "--state", stateFile, "--log", Path("log.csv")});
    for (int run = 0; run < 24; ++run) {
        Serve(256);
        const pid_t cli = Start(args);
        ASSERT_GT(cli, 0);
        // Half the runs die at a byte count on the line, half once the state has moved on.
        if (run % 2 == 0) {
            const size_t bytes = std::uniform_int_distribution<size_t>(0, 3 * (7 + 24 + 7))(random);
            ASSERT_TRUE(sim->WaitForLog(bytes, 0, std::chrono::seconds(60))) << run;
        } else {
            const uint64_t before = std::max<uint64_t>(NextInState(ReadFile("s.state")), 0x10000);
            const uint64_t ahead = std::uniform_int_distribution<uint64_t>(1, 3)(random);
            ASSERT_TRUE(WaitFor([&] { return NextInState(ReadFile("s.state")) >= before + ahead; },
                                std::chrono::seconds(60)))
                << run;
        }
        ASSERT_EQ(kill(cli, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(cli, &status, 0), cli);
        EXPECT_TRUE(WIFSIGNALED(status)) << run;
        for (const ChipWrites &chip : ChipsIn(Received()))
            if (const std::optional<uint64_t> number = StampIn(chip, 0, 4))
                ++chipsPerNumber[*number];
    }
    ASSERT_FALSE(chipsPerNumber.empty());
    for (const auto &[number, chips] : chipsPerNumber)
        EXPECT_EQ(chips, 1) << "number " << number << " went into " << chips << " chips";
    EXPECT_GT(NextInState(ReadFile("s.state")), chipsPerNumber.rbegin()->first);
    std::set<std::string> logged;
    for (const std::string &line : Lines(ReadFile("log.csv")))
        if (line.rfind("time,", 0) != 0) {
            EXPECT_TRUE(logged.insert(Fields(line).at(4)).second) << line;
        }
}

// The counter belongs to the stamp's format, not to the image: a copy, a link or another image
// with that format draws from the same one; another format or a pool has its own.
TEST_F(ProgramTest, everyImageOfAFormatDrawsFromOneCounterThatStartOnlyRaises) {
    Serve(256);
    WriteFile("image.bin", Pattern(64));
    WriteFile("copy.bin", Pattern(64));
    WriteFile("other.bin", Pattern(32, 9));
    std::filesystem::create_symlink(Path("image.bin"), Path("link.bin"));
    const std::string folder = stateHome.path().toStdString() + "/velmora/production/";
    const struct {
        const char *image;
        std::vector<std::string> more;
        Bytes field;       // of the run's last chip at 0x80
        const char *state; // in the per-user folder
    } runs[] = {
        {"image.bin", {"--serial", "1", "--count", "2"}, {2, 0, 0, 0}, "format-u32le.state"},
        {"copy.bin", {"--serial", "1"}, {3, 0, 0, 0}, "format-u32le.state"},
        {"link.bin", {"--serial", "1"}, {4, 0, 0, 0}, "format-u32le.state"},
        {"other.bin",
         {"--serial", "1", "--serial-format", "u32le"},
         {5, 0, 0, 0},
         "format-u32le.state"},
        {"image.bin", {"--serial", "1", "--serial-format", "u16le"}, {1, 0}, "format-u16le.state"},
        {"image.bin",
         {"--serial", "1", "--serial-format", "dec:4"},
         {'0', '0', '0', '1'},
         "format-dec-4.state"},
        {"image.bin",
         {"--serial", "1", "--pool", "line-A_2.x"},
         {1, 0, 0, 0},
         "pool-line-A_2.x.state"},
        {"image.bin", {"--serial", "100"}, {100, 0, 0, 0}, "format-u32le.state"},
        {"copy.bin", {"--serial", "1"}, {101, 0, 0, 0}, "format-u32le.state"},
        {"image.bin",
         {"--serial", "7", "--pool", "line-A_2.x"},
         {7, 0, 0, 0},
         "pool-line-A_2.x.state"},
    };
    for (const auto &c : runs) {
        std::vector<std::string> args = {"program", Path(c.image), "--serial-at", "0x80"};
        if (std::find(c.more.begin(), c.more.end(), "--count") == c.more.end())
            args = With(args, {"--count", "1"});
        std::string shown = c.image;
        for (const std::string &word : c.more)
            shown += " " + word;
        const Result r = Cli(With(With(C02, args), c.more));
        ASSERT_EQ(r.code, 0) << shown << "\n" << r.err;
        EXPECT_EQ(Lines(r.out).at(0).rfind("state " + folder + c.state + " ", 0), 0u)
            << shown << "\n"
            << r.out;
        EXPECT_EQ(Slice(sim->Image(), 0x80, c.field.size()), c.field) << shown;
    }

    // A pool's name becomes a file name: nothing else is taken.
    for (const char *bad : {"../up", "a/b", ".hidden", "", "a b", "x\\y", "caf\xC3\xA9"}) {
        const Result r = Cli(With(C02, {"program", Path("image.bin"), "--serial-at", "0x80",
                                        "--serial", "1", "--count", "1", "--pool", bad}));
        EXPECT_EQ(r.code, 2) << bad;
        EXPECT_NE(r.err.find("--pool takes a name"), std::string::npos) << r.err;
    }
    EXPECT_EQ(ChipsIn(Received()).size(), 11u);
}

// An entry is handed out once for its format, whichever list gives it later: one with entries
// added, reordered or spelled another way.
TEST_F(ProgramTest, aListEntryIsNeverHandedOutAgainWhateverListGivesItLater) {
    Serve(256);
    WriteFile("image.bin", Pattern(16));
    WriteFile("first.txt", "10\n11\n12\n");
    WriteFile("second.txt", "# reordered, one added\n11\n20\n10\n12\n");
    WriteFile("third.txt", "0x0A\n0x14\n");
    const auto run = [&](const char *list, const char *count) {
        return Cli(With(C02, {"program", Path("image.bin"), "--serial-at", "0x20", "--serial-list",
                              Path(list), "--count", count}));
    };
    const Result first = run("first.txt", "2");
    ASSERT_EQ(first.code, 0) << first.err;
    const Result second = run("second.txt", "2");
    ASSERT_EQ(second.code, 0) << second.err;
    const Result third = run("third.txt", "1");
    EXPECT_EQ(third.code, 2);
    EXPECT_NE(third.err.find("no value left: all 2 have been handed out"), std::string::npos)
        << third.err;
    std::vector<uint64_t> stamps;
    for (const ChipWrites &chip : ChipsIn(Received()))
        stamps.push_back(*StampIn(chip, 0x20, 4));
    EXPECT_EQ(stamps, (std::vector<uint64_t>{10, 11, 20, 12}));

    // A counter of that format would repeat the list's values: it needs a pool of its own.
    const Result counter = Cli(With(C02, {"program", Path("image.bin"), "--serial-at", "0x20",
                                          "--serial", "1", "--count", "1"}));
    EXPECT_EQ(counter.code, 4);
    EXPECT_NE(counter.err.find("handed out by a list, so a counter could repeat them"),
              std::string::npos)
        << counter.err;
    EXPECT_EQ(ChipsIn(Received()).size(), 4u);
}

// A list that gives a value twice, or an entry of another length than the field, is malformed:
// refused before the first chip with exit 4, naming the lines.
TEST_F(ProgramTest, aListThatRepeatsAValueOrMissesTheFieldsLengthIsRefusedWithExit4) {
    Serve(256);
    WriteFile("image.bin", Pattern(16));
    const struct {
        const char *list, *format, *message;
    } cases[] = {
        {"00:1A:2B:3C:4D:5E\n00:1A:2B:3C:4D:5F\n00:1a:2b:3c:4d:5e\n", "u48be",
         "line 3: \"00:1a:2b:3c:4d:5e\" gives the value of line 1 again"},
        {"1\n# two\n2\n0x1\n", "u32le", "line 4: \"0x1\" gives the value of line 1 again"},
        {"00:1A:2B:3C:4D:5E\n1A:2B:3C:4D:5F\n", "u48be",
         "line 2: \"1A:2B:3C:4D:5F\" is 5 bytes, but u48be takes 6"},
        {"255\n256\n", "u8", "line 2: \"256\" is more than u8 holds"},
    };
    for (const auto &c : cases) {
        WriteFile("list.txt", c.list);
        const Result r =
            Cli(With(C02, {"program", Path("image.bin"), "--serial-at", "0x20", "--serial-format",
                           c.format, "--serial-list", Path("list.txt"), "--yes"}));
        EXPECT_EQ(r.code, 4) << c.message;
        EXPECT_NE(r.err.find(Path("list.txt") + ": " + c.message), std::string::npos) << r.err;
    }
    EXPECT_TRUE(Received().empty());
}

// The state is exactly what the program wrote or nothing is sent: a key twice, a key it does not
// write, a value that is no number, no next=, a next below the highest number handed out, and
// any line changed by hand (its check value no longer matches). Each is named with its line.
TEST_F(ProgramTest, aStateFileNotExactlyAsWrittenIsRefusedBeforeAnyChip) {
    Serve(256);
    WriteFile("image.bin", Pattern(16));
    const std::vector<std::string> run =
        With(C02, {"program", Path("image.bin"), "--serial-at", "0", "--count", "1", "--state",
                   Path("s.state"), "--log", Path("log.csv")});
    ASSERT_EQ(Cli(With(run, {"--serial", "1000"})).code, 0);
    const std::string written = ReadFile("s.state");
    ASSERT_EQ(NextInState(written), 1001u);
    const std::string lines = WithoutLine(written, "check=");
    const std::string edited = std::regex_replace(written, std::regex("next=1001"), "next=5");
    const struct {
        const char *what;
        std::string text;
        const char *message;
    } cases[] = {
        {"next lowered by hand", edited, " (line 9): check="},
        {"no next", Checked(WithoutLine(lines, "next=")), ": it holds no next="},
        {"next twice", Checked(lines + "next=1001\n"),
         " (line 9): next= is given twice, on lines 3 and 9"},
        {"unknown key", Checked(lines + "colour=blue\n"), " (line 9): \"colour\" is no key"},
        {"no number", Checked(std::regex_replace(lines, std::regex("chips=1"), "chips=one")),
         " (line 5): chips holds \"one\", not a number"},
        {"next below the highest",
         Checked(std::regex_replace(lines, std::regex("next=1001"), "next=1000")),
         " (line 3): next=1000 is not above the highest number handed out, 1000"},
        {"no check", lines, ": it has no check= line"},
        {"an earlier form's file with a key twice",
         "# velmora-cli production run\nnext=1001\nnext=1001\nlist-position=0\nchips=1\n",
         " (line 3): next= is given twice, on lines 2 and 3"},
        {"a line after the check", written + "next=1\n", " (line 10): a line follows check="},
        // velmora-cli writes bare line feeds; a carriage return is a byte of the value.
        {"line ends changed to CRLF", Checked(std::regex_replace(lines, std::regex("\n"), "\r\n")),
         " (line 2): source holds \"counter"},
    };
    for (const auto &c : cases) {
        WriteFile("s.state", c.text);
        const Result r = Cli(With(run, {"--serial", "1000"}));
        EXPECT_EQ(r.code, 4) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find("the state file " + Path("s.state") + " cannot be used" + c.message),
                  std::string::npos)
            << c.what << "\n"
            << r.err;
        EXPECT_NE(r.err.find("give --serial START above 100"), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile("s.state"), c.text) << c.what;
    }
    EXPECT_EQ(ChipsIn(Received()).size(), 1u);

    // The way on the message names: a START above every number the state and record name.
    WriteFile("s.state", edited);
    const Result on = Cli(With(run, {"--serial", "1001"}));
    ASSERT_EQ(on.code, 0) << on.err;
    EXPECT_NE(on.err.find("cannot be used"), std::string::npos) << on.err;
    EXPECT_EQ(StampIn(ChipsIn(Received()).back(), 0, 4), 1001u);
    EXPECT_EQ(NextInState(ReadFile("s.state")), 1002u);
}

// A state put back from an older copy would hand out again what the record says went into
// chips: the record beside the state, and the one --log names, are checked against it.
TEST_F(ProgramTest, aStateOlderThanItsRecordIsRefused) {
    Serve(256);
    WriteFile("image.bin", Pattern(16));
    const struct {
        const char *what;
        std::vector<std::string> files;
        const char *record;
    } cases[] = {
        {"the record beside the state", {"--state", Path("a.state")}, "a.csv"},
        {"the --log record", {"--state", Path("b.state"), "--log", Path("b-log.csv")}, "b-log.csv"},
    };
    for (const auto &c : cases) {
        const std::vector<std::string> run =
            With(With(C02, {"program", Path("image.bin"), "--serial-at", "0", "--count", "1",
                            "--serial", "1000"}),
                 c.files);
        const std::string state = c.files[1].substr(c.files[1].rfind('/') + 1);
        ASSERT_EQ(Cli(run).code, 0) << c.what;
        const std::string older = ReadFile(state);
        ASSERT_EQ(Cli(run).code, 0) << c.what;
        WriteFile(state, older);
        const Result r = Cli(run);
        EXPECT_EQ(r.code, 4) << c.what << "\n" << r.err;
        EXPECT_NE(
            r.err.find("the record " + Path(c.record) + " (line 3) names \"1001\" as handed out"),
            std::string::npos)
            << c.what << "\n"
            << r.err;
        EXPECT_NE(r.err.find("give --serial START above 1001"), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(state), older);
    }
    EXPECT_EQ(ChipsIn(Received()).size(), 4u);

    // Fields are read as RFC 4180 has them: quoted commas and quotes do not shift the stamp.
    const std::vector<std::string> run =
        With(C02, {"program", Path("image.bin"), "--serial-at", "0", "--count", "1", "--state",
                   Path("c.state")});
    ASSERT_EQ(Cli(With(run, {"--serial", "1"})).code, 0);
    std::ofstream(Path("c.csv"), std::ios::app | std::ios::binary)
        << "2026-12-17T10:00:00Z,\"/dev/odd,\"\"port\"\"\",24C02,88 13 00 00,5000,1a2b3c4d,"
           "\"failed: a, \"\"b\"\"\",0.100\r\n";
    const Result r = Cli(With(run, {"--serial", "1"}));
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_NE(r.err.find("(line 3) names \"5000\" as handed out"), std::string::npos) << r.err;
    const Result on = Cli(With(run, {"--serial", "5001"}));
    EXPECT_EQ(on.code, 0) << on.err;
    EXPECT_EQ(StampIn(ChipsIn(Received()).back(), 0, 4), 5001u);
}

// The first run after states were kept per image carries over the counters of its format; a
// list's state that counted positions cannot say which values went out, and is named.
TEST_F(ProgramTest, statesOfTheEarlierFormAreCarriedOverOnceOrNamed) {
    Serve(256);
    WriteFile("image.bin", Pattern(16));
    const std::string folder = stateHome.path().toStdString() + "/velmora/production/";
    std::filesystem::create_directories(folder);
    const auto legacy = [](uint64_t next, uint64_t position, const char *format) {
        return "# velmora-cli production run: the counter's next number, never handed out "
               "twice\nnext=" +
               std::to_string(next) + "\nlist-position=" + std::to_string(position) +
               "\nchips=3\nimage-crc=1a2b3c4d\nstamp-address=0x0000\nstamp-format=" + format + "\n";
    };
    const auto put = [&](const std::string &name, const std::string &text) {
        std::ofstream(folder + name, std::ios::binary) << text;
    };
    put("image-0000-1a2b3c4d.state", legacy(77, 0, "u32le"));
    put("board-0010-99887766.state", legacy(120, 0, "u32le"));
    put("board-0010-55555555.state", legacy(900, 0, "u16le"));
    put("macs-00FA-01020304.state", legacy(3, 2, "u48be"));
    const std::vector<std::string> counter = With(
        C02, {"program", Path("image.bin"), "--serial-at", "0", "--serial", "1", "--count", "1"});
    const Result first = Cli(counter);
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_NE(first.err.find("the counter of u32le goes on from 120, carried over from the state "
                             "files of earlier runs: " +
                             folder + "board-0010-99887766.state, " + folder +
                             "image-0000-1a2b3c4d.state"),
              std::string::npos)
        << first.err;
    const Result second = Cli(counter);
    ASSERT_EQ(second.code, 0) << second.err;
    EXPECT_EQ(second.err.find("carried over"), std::string::npos) << second.err;

    WriteFile("macs.txt", "00:1A:2B:3C:4D:5E\n00:1A:2B:3C:4D:5F\n00:1A:2B:3C:4D:60\n");
    const Result list =
        Cli(With(C02, {"program", Path("image.bin"), "--serial-at", "0x20", "--serial-format",
                       "u48be", "--serial-list", Path("macs.txt"), "--count", "1"}));
    EXPECT_EQ(list.code, 4);
    EXPECT_NE(list.err.find("u48be lists, counted from the top of each list rather than by "
                            "value, in " +
                            folder + "macs-00FA-01020304.state"),
              std::string::npos)
        << list.err;

    // --state naming such a file: read once, then kept in the checked form.
    WriteFile("old.state", legacy(50, 0, "u32le"));
    const Result named = Cli(With(counter, {"--state", Path("old.state")}));
    ASSERT_EQ(named.code, 0) << named.err;
    EXPECT_NE(named.err.find("is of an earlier velmora-cli: its counter is carried over"),
              std::string::npos)
        << named.err;
    EXPECT_NE(ReadFile("old.state").find("\ncheck="), std::string::npos);

    std::vector<uint64_t> stamps;
    for (const ChipWrites &chip : ChipsIn(Received()))
        stamps.push_back(*StampIn(chip, 0, 4));
    EXPECT_EQ(stamps, (std::vector<uint64_t>{120, 121, 50}));
}

// The largest number a format holds is a number like any other: a run may end on it, and one
// without --count stops after it, not before.
TEST_F(ProgramTest, aRunMayHandOutTheLargestNumberItsFormatHolds) {
    WriteFile("image.bin", Pattern(16));
    const struct {
        const char *format, *start, *count; // count: nullptr for --yes
        unsigned width;
        std::vector<uint64_t> stamps;
    } cases[] = {
        {"u8", "250", "6", 1, {250, 251, 252, 253, 254, 255}},
        {"u8", "253", nullptr, 1, {253, 254, 255}},
        {"u16le", "0xFFFE", nullptr, 2, {0xFFFE, 0xFFFF}},
        {"u64le", "0xFFFFFFFFFFFFFFFE", nullptr, 8, {UINT64_MAX - 1, UINT64_MAX}},
    };
    int n = 0;
    for (const auto &c : cases) {
        Serve(256);
        std::vector<std::string> args = With(
            C02, {"program", Path("image.bin"), "--serial-at", "0x40", "--serial-format", c.format,
                  "--serial", c.start, "--state", Path("s" + std::to_string(n++) + ".state")});
        args = With(args, c.count ? std::vector<std::string>{"--count", c.count}
                                  : std::vector<std::string>{"--yes"});
        const Result r = Cli(args);
        EXPECT_EQ(r.code, 0) << c.format << " from " << c.start << "\n" << r.err;
        std::vector<uint64_t> stamps;
        for (const ChipWrites &chip : ChipsIn(Received()))
            stamps.push_back(StampIn(chip, 0x40, c.width).value_or(0));
        EXPECT_EQ(stamps, c.stamps) << c.format << " from " << c.start;
    }
}

// The record is the run's account: one that cannot be written stops the run after the chip
// under way, and the run fails.
TEST_F(ProgramTest, aRecordThatCannotBeWrittenStopsTheRunWithExit4) {
    Serve(256);
    WriteFile("image.bin", Pattern(16));
    const Result r =
        Cli(With(C02, {"program", Path("image.bin"), "--serial-at", "0", "--serial", "1", "--count",
                       "3", "--state", Path("s.state"), "--log", Path("no-such-folder/log.csv")}));
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_NE(r.err.find("no-such-folder/log.csv"), std::string::npos) << r.err;
    EXPECT_EQ(ChipsIn(Received()).size(), 1u);
}

// Of several ports' failures the adapter's decides the exit code, whichever port comes first.
TEST_F(ProgramTest, anAdapterFailureDecidesTheExitCodeOverAPortThatDidNotOpen) {
    WriteFile("image.bin", Pattern(32));
    for (bool adapterFirst : {true, false}) {
        SCOPED_TRACE(adapterFirst ? "the adapter's port first" : "the adapter's port last");
        ServePorts(1, {{0, HangUpAfterReceived(20)}});
        std::vector<std::string> portArgs = {"--port", Path("no-such-port")};
        portArgs = adapterFirst ? With(PortArgs(), portArgs) : With(portArgs, PortArgs());
        const Result r =
            Cli(With(With(C02, portArgs),
                     {"program", Path("image.bin"), "--serial-at", "0x40", "--serial", "7",
                      "--count", "4", "--state", Path(adapterFirst ? "a.state" : "b.state")}));
        EXPECT_EQ(r.code, 3) << r.err;
        EXPECT_NE(r.err.find("no-such-port"), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("stopped: the port went away"), std::string::npos) << r.out;
    }
}

} // namespace
