// velmora-cli program: production runs through the real serial layer against simulators on
// pseudo-terminals, one per port; what each chip received is read back from the simulators' logs.

#include "CliFixture.h"

#include <csignal>
#include <map>
#include <random>
#include <set>

namespace {

// A write as the simulator received it: the frame's start and the data bytes that followed.
struct Written {
    uint32_t address = 0;
    Bytes data;
};
// The writes of one chip: those before the reads of its verify.
using ChipWrites = std::vector<Written>;

// Splits a simulator's received bytes into chips: a write after a read begins the next chip. A
// write cut off keeps the data bytes that arrived.
std::vector<ChipWrites> ChipsIn(const Bytes &wire) {
    std::vector<ChipWrites> chips;
    bool readSince = true;
    for (size_t i = 0; i + 7 <= wire.size();) {
        const uint8_t command = wire[i];
        const uint32_t start = wire[i + 3] << 8 | wire[i + 4];
        const size_t count = wire[i + 5] << 8 | wire[i + 6];
        i += 7;
        if (command == 0xF0) {
            if (readSince)
                chips.emplace_back();
            readSince = false;
            const size_t taken = std::min(count, wire.size() - i);
            chips.back().push_back({start, Slice(wire, i, taken)});
            i += taken;
        } else if (command == 0x5C) {
            readSince = true;
        } else {
            ADD_FAILURE() << "unexpected command byte " << int(command) << " at " << i - 7;
            break;
        }
    }
    return chips;
}

// The stamp a chip received at `at`, read as a little-endian number of `width` bytes; nothing
// when the chip's writes did not carry all of its bytes.
std::optional<uint64_t> StampIn(const ChipWrites &chip, uint32_t at, unsigned width) {
    for (const Written &w : chip)
        if (at >= w.address && at + width <= w.address + w.data.size()) {
            uint64_t value = 0;
            for (unsigned k = width; k-- > 0;)
                value = value << 8 | w.data[at - w.address + k];
            return value;
        }
    return std::nullopt;
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(0, line.find('\r')));
    return lines;
}

// A line of the record split into its fields as a spreadsheet reads RFC 4180: a quoted field
// may hold commas, and "" stands for a quote.
std::vector<std::string> Fields(const std::string &line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"')
            fields.back() += line[++i];
        else if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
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
    EXPECT_EQ(firstLine.rfind("state " + folder + "image-0000-", 0), 0u) << firstLine;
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

// Two runs drawing from one counter would hand out the same numbers: the second is refused.
TEST_F(ProgramTest, aSecondRunOnTheSameStateIsRefusedWhileTheFirstGoesOn) {
    Serve(256, 0xA0, Paced());
    WriteFile("image.bin", Pattern(128));
    const std::vector<std::string> run =
        With(C02, {"program", Path("image.bin"), "--serial-at", "0", "--serial", "1", "--count",
                   "50", "--state", Path("s.state"), "--log", Path("log.csv")});
    const pid_t first = Start(run);
    ASSERT_TRUE(sim->WaitForLog(7 + 10, 0, std::chrono::seconds(60)));
    const Result second = Cli(With({"--port", "/dev/null"}, run));
    EXPECT_EQ(second.code, 4);
    EXPECT_NE(second.err.find("s.state is in use by another run"), std::string::npos) << second.err;
    ASSERT_EQ(kill(first, SIGINT), 0);
    EXPECT_EQ(Finish(first).code, 130);
    EXPECT_EQ(NextInState(ReadFile("s.state")), Lines(ReadFile("log.csv")).size());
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

} // namespace
