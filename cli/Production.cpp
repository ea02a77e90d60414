#include "Production.h"

#include "BatchState.h"
#include "CliError.h"
#include "Console.h"
#include "Crc32.h"
#include "FileIo.h"
#include "Lexical.h"
#include "SerialStamp.h"
#include "Session.h"
#include "StopSignals.h"
#include "TextCodec.h"
#include "Transfers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

using formats::MemoryRun;
using Clock = std::chrono::steady_clock;

namespace {

struct Stamp {
    bool used = false;
    uint32_t at = 0;
    formats::StampFormat format;
    formats::StampCounter counter;
    bool fromList = false;
    std::vector<formats::ListedStamp> list;
    std::string listName;
};

struct Reservation {
    uint64_t chip = 0;  // this run's chips, from 1
    uint64_t value = 0; // the stamp's value; without a stamp the chip's number in the state
    std::string text;   // the number, or the list's entry as written
    std::vector<uint8_t> bytes;
};

std::string Spaced(const std::vector<uint8_t> &bytes) {
    std::string text;
    for (uint8_t b : bytes)
        text += (text.empty() ? "" : " ") + HexText(b, 2).substr(2);
    return text;
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

Stamp ReadStamp(const Arguments &args, const std::vector<MemoryRun> &runs, int64_t chipSize) {
    Stamp s;
    if (!args.serialAt && !args.serial && !args.serialList && !args.serialFormat)
        return s;
    if (args.serial && args.serialList)
        throw UsageError("give --serial or --serial-list, not both");
    if (!args.serial && !args.serialList)
        throw UsageError("the stamp needs its values: --serial START[:STEP] or --serial-list FILE");
    if (!args.serialAt)
        throw UsageError("the stamp needs its place on the chip: --serial-at ADDR");
    const std::optional<formats::StampFormat> format =
        formats::ParseStampFormat(args.serialFormat.value_or("u32le"));
    if (!format)
        throw UsageError("--serial-format takes u8, u16le .. u64le, u16be .. u64be (whole bytes), "
                         "dec:N (N 1 to 20) or hex:N (N 1 to 16), not \"" +
                         *args.serialFormat + "\"");
    s.used = true;
    s.format = *format;
    s.at = static_cast<uint32_t>(*args.serialAt);
    const std::string where = Span(s.at, s.format.width) + " (" +
                              formats::StampFormatName(s.format) + ", " +
                              ByteCount(s.format.width) + ")";
    switch (formats::CheckStampPlace(runs, s.at, s.format.width, chipSize)) {
    case formats::StampPlace::OutsideChip:
        throw UsageError("the stamp at " + where + " passes the end of the " +
                         std::to_string(chipSize) + "-byte chip");
    case formats::StampPlace::PartlyOverFile:
        throw UsageError("the stamp at " + where + " covers only part of the file's bytes (" +
                         RunsText(runs) +
                         "): put it wholly inside them, where it replaces them, or wholly "
                         "outside");
    case formats::StampPlace::Fits:
        break;
    }
    if (args.serial) {
        const std::optional<formats::StampCounter> counter =
            formats::ParseStampCounter(*args.serial);
        if (!counter)
            throw UsageError("--serial takes START or START:STEP, decimal or 0x hexadecimal, "
                             "STEP at least 1; not \"" +
                             *args.serial + "\"");
        s.counter = *counter;
        return s;
    }
    s.fromList = true;
    s.listName = *args.serialList;
    try {
        s.list = formats::ParseStampList(ReadInput(s.listName));
    } catch (const formats::FileFormatError &e) {
        throw CliError(ExitFileOrPort, s.listName + ": " + e.what());
    }
    if (s.list.empty())
        throw UsageError("the list " + s.listName + " holds no value");
    return s;
}

// What every port shares: the state, the record and the chips still wanted.
class Batch {
public:
    Batch(const Stamp &stamp, BatchState state, std::string statePath, std::string logPath,
          std::optional<uint64_t> count)
        : FStamp(stamp), FState(std::move(state)), FStatePath(std::move(statePath)),
          FLogPath(std::move(logPath)), FCount(count) {}

    // The next chip's stamp, stored in the state file before it is handed out; nothing when the
    // run has ended (the count reached, the list or counter at its end, a state file that cannot
    // be written).
    std::optional<Reservation> Reserve() {
        std::lock_guard<std::mutex> hold(FLock);
        if (FEnded || (FCount && FTaken >= *FCount))
            return std::nullopt;
        Reservation r;
        BatchState next = FState;
        if (FStamp.used && FStamp.fromList) {
            if (next.listPosition >= FStamp.list.size()) {
                const formats::ListedStamp &last = FStamp.list.back();
                End("the list " + FStamp.listName + " has no more values: its last, \"" +
                    last.text + "\" on line " + std::to_string(last.line) +
                    ", has been handed out");
                return std::nullopt;
            }
            const formats::ListedStamp &entry = FStamp.list[next.listPosition++];
            r.value = entry.value;
            r.text = entry.text;
            ++next.next;
        } else {
            r.value = next.next;
            r.text = std::to_string(r.value);
            const uint64_t step = FStamp.used ? FStamp.counter.step : 1;
            if ((FStamp.used && r.value > formats::LargestStamp(FStamp.format)) ||
                r.value == UINT64_MAX) {
                End("the counter has reached " + r.text + ", more than " +
                    formats::StampFormatName(FStamp.format) + " holds");
                return std::nullopt;
            }
            next.next = r.value > UINT64_MAX - step ? UINT64_MAX : r.value + step;
        }
        if (FStamp.used)
            r.bytes = formats::StampBytes(r.value, FStamp.format);
        ++next.chips;
        try {
            StoreState(FStatePath, next);
        } catch (const CliError &e) {
            FFatal = std::make_unique<CliError>(e);
            End("");
            return std::nullopt;
        }
        FState = next;
        r.chip = ++FTaken;
        FHandedOut.push_back(r.text);
        return r;
    }

    // What Reserve() would hand out next, for the question before a chip.
    std::string Peek() const {
        std::lock_guard<std::mutex> hold(FLock);
        if (FStamp.used && FStamp.fromList)
            return FState.listPosition < FStamp.list.size() ? FStamp.list[FState.listPosition].text
                                                            : std::string();
        return std::to_string(FState.next);
    }

    void Record(const ChipRecord &record) {
        std::lock_guard<std::mutex> hold(FLock);
        try {
            AppendRecord(FLogPath, RecordHeader, RecordLine(record));
        } catch (const CliError &e) {
            if (!FFatal)
                FFatal = std::make_unique<CliError>(e);
            End("");
        }
    }

    bool Ended() const {
        std::lock_guard<std::mutex> hold(FLock);
        return FEnded || (FCount && FTaken >= *FCount);
    }
    // Once the threads have ended.
    const std::string &EndNote() const { return FEndNote; }
    const CliError *Fatal() const { return FFatal.get(); }
    const std::vector<std::string> &HandedOut() const { return FHandedOut; }
    const BatchState &State() const { return FState; }

private:
    void End(const std::string &note) {
        FEnded = true;
        if (FEndNote.empty())
            FEndNote = note;
    }

    const Stamp &FStamp;
    BatchState FState;
    const std::string FStatePath, FLogPath;
    const std::optional<uint64_t> FCount;
    uint64_t FTaken = 0;
    bool FEnded = false;
    std::string FEndNote;
    std::unique_ptr<CliError> FFatal;
    std::vector<std::string> FHandedOut;
    mutable std::mutex FLock;
};

// One line per port: on a terminal redrawn in place on standard error; elsewhere one line per
// finished chip on standard output.
class Board {
public:
    Board(bool live, bool quiet, std::vector<std::string> lines)
        : FLive(live), FQuiet(quiet), FLines(std::move(lines)) {
        if (FLive)
            UseCursorMoves();
    }
    void Begin() {
        std::lock_guard<std::mutex> hold(FLock);
        if (!FLive)
            return;
        for (const std::string &line : FLines)
            std::fprintf(stderr, "%s\n", line.c_str());
        FDrawn = true;
    }
    void Set(size_t index, const std::string &text) {
        std::lock_guard<std::mutex> hold(FLock);
        if (!FLive || FLines[index] == text)
            return;
        FLines[index] = text;
        if (!FDrawn)
            return;
        std::fprintf(stderr, "\x1b[%zuA", FLines.size());
        for (const std::string &line : FLines)
            std::fprintf(stderr, "\r\x1b[K%s\n", line.c_str());
        std::fflush(stderr);
    }
    void Finished(const std::string &text) {
        std::lock_guard<std::mutex> hold(FLock);
        if (FLive || FQuiet)
            return;
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    }
    void End() {
        std::lock_guard<std::mutex> hold(FLock);
        FDrawn = false;
    }

private:
    bool FLive, FQuiet;
    std::vector<std::string> FLines;
    bool FDrawn = false;
    std::mutex FLock;
};

struct PortRun {
    std::string given, name;
    std::unique_ptr<AdapterConnection> adapter;
    uint64_t ok = 0, failed = 0;
    double seconds = 0;
    int code = ExitSuccess; // the adapter or port error that stopped this port's loop
    std::string outcome;
};

struct Run {
    const Arguments &args;
    const DeviceChoice &device;
    const std::vector<MemoryRun> &image;
    const Stamp &stamp;
    Batch &batch;
    Board &board;
};

// A job's failure as the other commands word it; success is not checked for Ctrl+C here, as
// the chip under way is finished before the run stops.
void Checked(const chipjobs::JobResult &result, const std::string &doing, int64_t start,
             uint64_t count) {
    if (result.outcome != protocol::Outcome::Success)
        Check(result, doing, start, count);
}

void ProgramChip(Run &run, PortRun &port, size_t index, const Reservation &r) {
    const auto began = Clock::now();
    const std::vector<MemoryRun> runs =
        run.stamp.used ? formats::WithStamp(run.image, run.stamp.at, r.bytes) : run.image;
    const std::string label = port.name + ": chip " + std::to_string(r.chip) +
                              (run.stamp.used ? ", " + r.text : std::string());
    const bool verify = !run.args.noVerify;
    const uint64_t total = TotalBytes(runs) * (verify ? 2 : 1);
    uint64_t before = 0;
    const auto steps = [&](const char *what) {
        protocol::Progress p;
        p.step = [&run, index, label, what, total, &before](uint64_t done) {
            run.board.Set(index, label + ": " + what + " " +
                                     std::to_string((before + done) * 100 / total) + "%");
        };
        return p;
    };
    chipjobs::AdapterLine &line = port.adapter->line;
    const chipjobs::Chip &chip = run.device.chip;
    std::string result = "ok";
    std::optional<uint32_t> crc;
    try {
        uint32_t sum = 0;
        for (const MemoryRun &m : runs) {
            const auto count = static_cast<uint32_t>(m.bytes.size());
            Checked(chipjobs::WriteRange(line, chip, m.address, m.bytes.data(), count,
                                         steps("write"), chipjobs::JobOptions{}),
                    "writing", m.address, count);
            before += count;
            sum = formats::Crc32(m.bytes.data(), m.bytes.size(), sum);
        }
        Differences differences;
        if (verify) {
            sum = 0;
            for (const MemoryRun &m : runs) {
                std::vector<uint8_t> read;
                const auto count = static_cast<int64_t>(m.bytes.size());
                Checked(chipjobs::ReadRange(line, chip, m.address, count, read, steps("verify"),
                                            chipjobs::JobOptions{}),
                        "reading", m.address, m.bytes.size());
                before += m.bytes.size();
                sum = formats::Crc32(read.data(), read.size(), sum);
                for (size_t i = 0; i < m.bytes.size(); ++i)
                    if (read[i] != m.bytes[i])
                        differences.Add(m.address + static_cast<uint32_t>(i), m.bytes[i], read[i]);
            }
        }
        crc = sum;
        if (differences.count) {
            const Difference &d = differences.first.front();
            result = "failed: " + std::to_string(differences.count) +
                     (differences.count == 1 ? " byte differs" : " bytes differ") +
                     " after the write, the first at " + HexText(d.address, 4) + " (wrote " +
                     HexText(d.expected, 2) + ", read " + HexText(d.read, 2) + ")";
        }
    } catch (const CliError &e) {
        result = std::string("failed: ") + e.what();
        port.code = e.code();
        port.outcome = e.what();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    port.seconds += seconds;
    (result == "ok" ? port.ok : port.failed)++;
    ChipRecord record;
    record.time = IsoTimeNow();
    record.port = port.name;
    record.chip = DecodeToUtf8(run.device.device.name);
    record.stampHex = Spaced(r.bytes);
    record.stampText = run.stamp.used ? r.text : std::string();
    record.crc = crc;
    record.result = result;
    record.seconds = seconds;
    run.batch.Record(record);
    run.board.Set(index, label + ": " + (result == "ok" ? "ok" : "failed") + " (" +
                             Seconds(seconds) + "); " + std::to_string(port.ok) + " ok, " +
                             std::to_string(port.failed) + " failed");
    run.board.Finished(label + ": " + result + " (" + Seconds(seconds) + ")");
}

// Chips on one port until `chips` are done, the batch ends, the port fails or Ctrl+C.
void Work(Run &run, PortRun &port, size_t index, uint64_t chips) {
    for (uint64_t done = 0; done < chips; ++done) {
        if (port.code != ExitSuccess || StopRequested())
            return;
        const std::optional<Reservation> r = run.batch.Reserve();
        if (!r)
            return;
        ProgramChip(run, port, index, *r);
    }
}

// Every open port at once, one thread each.
void Parallel(Run &run, std::vector<PortRun> &ports, uint64_t chips) {
    run.board.Begin();
    std::vector<std::thread> threads;
    for (size_t i = 0; i < ports.size(); ++i)
        if (ports[i].adapter && ports[i].code == ExitSuccess)
            threads.emplace_back(Work, std::ref(run), std::ref(ports[i]), i, chips);
    for (std::thread &t : threads)
        t.join();
    run.board.End();
}

size_t OpenPorts(std::vector<PortRun> &ports) {
    size_t open = 0;
    for (PortRun &p : ports)
        open += p.adapter && p.code == ExitSuccess;
    return open;
}

uint32_t ImageCrc(const std::vector<MemoryRun> &runs) {
    uint32_t crc = 0;
    for (const MemoryRun &m : runs)
        crc = formats::Crc32(m.bytes.data(), m.bytes.size(), crc);
    return crc;
}

} // namespace

int RunProgram(const Arguments &args) {
    if (args.count && *args.count == 0)
        throw UsageError("--count 0: nothing to do");
    std::vector<std::string> given = args.ports;
    if (given.empty())
        given.push_back("COM1");
    for (size_t i = 1; i < given.size(); ++i)
        if (std::find(given.begin(), given.begin() + static_cast<long>(i), given[i]) !=
            given.begin() + static_cast<long>(i))
            throw UsageError("--port " + given[i] + " is given twice: one adapter serves one loop");
    const DeviceChoice device = ChooseDevice(args.device, args.pins);
    const std::vector<MemoryRun> image = LoadFile(args, device.chip.size);
    const Stamp stamp = ReadStamp(args, image, device.chip.size);

    const std::string statePath =
        args.state ? *args.state
                   : DefaultStatePath(args.file, args.file == "-" ? RunsText(image) : "",
                                      stamp.used ? std::optional<int64_t>(stamp.at) : std::nullopt);
    const std::string logPath = args.log ? *args.log : RecordPathBeside(statePath);
    const std::optional<BatchState> stored = LoadState(statePath);
    BatchState state = stored.value_or(BatchState{});
    if (!stored)
        state.next = stamp.used && !stamp.fromList ? stamp.counter.start : 1;
    if (stamp.used && !stamp.fromList && stamp.counter.start > state.next)
        state.next = stamp.counter.start; // ahead of the state: never behind it
    state.imageCrc = ImageCrc(image);
    state.stampAddress = stamp.used ? HexText(stamp.at, 4) : "none";
    state.stampFormat = stamp.used ? formats::StampFormatName(stamp.format) : "none";

    // Everything that could stop the run part-way through is refused before the first chip.
    const uint64_t wanted = args.count ? static_cast<uint64_t>(*args.count) : 1;
    if (stamp.used && stamp.fromList) {
        const uint64_t left =
            stamp.list.size() - std::min<uint64_t>(state.listPosition, stamp.list.size());
        if (left < wanted)
            throw UsageError("the list " + stamp.listName + " has " +
                             (left == 0
                                  ? "no value left: all " + std::to_string(stamp.list.size()) +
                                        " have been handed out (see " + statePath + ")"
                                  : "only " + std::to_string(left) + " values left (lines " +
                                        std::to_string(stamp.list[stamp.list.size() - left].line) +
                                        " to " + std::to_string(stamp.list.back().line) + ") for " +
                                        std::to_string(wanted) + " chips"));
        for (size_t i = static_cast<size_t>(state.listPosition); i < stamp.list.size(); ++i)
            if (stamp.list[i].value > formats::LargestStamp(stamp.format))
                throw UsageError("the list " + stamp.listName + " gives \"" + stamp.list[i].text +
                                 "\" on line " + std::to_string(stamp.list[i].line) +
                                 ", more than " + formats::StampFormatName(stamp.format) +
                                 " holds");
    } else if (stamp.used) {
        const uint64_t largest = formats::LargestStamp(stamp.format);
        const uint64_t steps = wanted - 1;
        const bool fits = state.next <= largest &&
                          (steps == 0 || (largest - state.next) / steps >= stamp.counter.step) &&
                          state.next < UINT64_MAX;
        if (!fits)
            throw UsageError(
                "the stamp does not fit: " + formats::StampFormatName(stamp.format) +
                " holds at most " + std::to_string(largest) + ", and " + std::to_string(wanted) +
                (wanted == 1 ? " chip" : " chips") + " from " + std::to_string(state.next) +
                " in steps of " + std::to_string(stamp.counter.step) + " pass it" +
                (stored ? " (the counter continues from " + statePath + ")" : std::string()));
    }
    const bool asking = !args.count && !args.yes;

    Summary(args, "state " + statePath + " (next " +
                      (stamp.used && stamp.fromList
                           ? "value: line " + std::to_string(stamp.list[state.listPosition].line) +
                                 " of " + stamp.listName
                           : "number " + std::to_string(state.next)) +
                      "), record " + logPath);
    if (stored && stamp.used && !stamp.fromList && state.next > stamp.counter.start && !args.quiet)
        std::fprintf(stderr,
                     "velmora-cli: the counter goes on from %s, not from --serial %s: that "
                     "number has been handed out before\n",
                     std::to_string(state.next).c_str(),
                     std::to_string(stamp.counter.start).c_str());

    std::vector<PortRun> ports(given.size());
    for (size_t i = 0; i < given.size(); ++i) {
        PortRun &p = ports[i];
        p.given = p.name = given[i];
        p.adapter = std::make_unique<AdapterConnection>();
        try {
            const std::string shown = OpenPort(*p.adapter, given[i]);
            Announce(args, DescribeTarget(device, shown));
        } catch (const CliError &e) {
            if (given.size() == 1)
                throw;
            std::fprintf(stderr, "velmora-cli: %s\n", e.what());
            p.code = e.code();
            p.outcome = e.what();
            p.adapter.reset();
        }
    }

    Batch batch(stamp, state, statePath, logPath,
                args.count ? std::optional<uint64_t>(static_cast<uint64_t>(*args.count))
                           : std::nullopt);
    std::vector<std::string> lines;
    for (const PortRun &p : ports)
        lines.push_back(p.name + ": " + (p.adapter ? "waiting" : "not open"));
    Board board(!args.quiet && IsTerminal(ConsoleStream::Error), args.quiet, lines);
    Run run{args, device, image, stamp, batch, board};
    const auto began = Clock::now();
    bool interrupted = false;
    if (!asking) {
        Parallel(run, ports, UINT64_MAX);
    } else {
        while (OpenPorts(ports) > 0 && !batch.Ended() && !batch.Fatal()) {
            const size_t open = OpenPorts(ports);
            const std::string next = batch.Peek();
            std::string question =
                "next: " + (open == 1 ? "a chip" : std::to_string(open) + " chips, one a port");
            if (stamp.used)
                question += (open == 1 ? ", stamp " : ", stamps from ") + next;
            question +=
                open == 1 ? "; Enter programs it, q stops" : "; Enter programs them, q stops";
            std::fprintf(stderr, "%s\n", question.c_str());
            const Answer answer = AwaitAnswer(StopRequested);
            if (answer != Answer::Go)
                break;
            Parallel(run, ports, 1);
            if (StopRequested())
                break;
        }
    }
    interrupted = StopRequested();
    const double wall = std::chrono::duration<double>(Clock::now() - began).count();

    uint64_t ok = 0, failed = 0;
    double chipSeconds = 0;
    int code = ExitSuccess;
    for (const PortRun &p : ports) {
        ok += p.ok;
        failed += p.failed;
        chipSeconds += p.seconds;
        if (p.code == ExitAdapter || (p.code != ExitSuccess && code != ExitAdapter))
            code = p.code;
    }
    if (code == ExitSuccess && failed > 0)
        code = ExitMismatch;
    if (!args.quiet) {
        const std::vector<std::string> &numbers = batch.HandedOut();
        const uint64_t chips = ok + failed;
        std::string text = "programmed " + std::to_string(chips) +
                           (chips == 1 ? " chip: " : " chips: ") + std::to_string(ok) + " ok, " +
                           std::to_string(failed) + " failed";
        if (stamp.used && !numbers.empty())
            text += "; " + std::to_string(numbers.size()) +
                    (numbers.size() == 1
                         ? " stamp used: " + numbers.front()
                         : " stamps used: " + numbers.front() + " to " + numbers.back());
        if (chips)
            text += "; " + Seconds(chipSeconds / static_cast<double>(chips)) +
                    " a chip on its port, " + Seconds(wall / static_cast<double>(chips)) +
                    " a chip over the run";
        std::printf("%s\n", text.c_str());
        for (const PortRun &p : ports)
            std::printf("  %s: %llu ok, %llu failed%s\n", p.name.c_str(),
                        static_cast<unsigned long long>(p.ok),
                        static_cast<unsigned long long>(p.failed),
                        p.outcome.empty() ? "" : ("; stopped: " + p.outcome).c_str());
        std::fflush(stdout);
        if (!batch.EndNote().empty())
            std::fprintf(stderr, "velmora-cli: %s\n", batch.EndNote().c_str());
    }
    if (const CliError *fatal = batch.Fatal())
        throw *fatal;
    if (interrupted) {
        std::fprintf(stderr, "velmora-cli: stopped by Ctrl+C once the chip under way was done; "
                             "the adapters are idle\n");
        return ExitInterrupted;
    }
    return code;
}
