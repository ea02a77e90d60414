#include "Production.h"

#include "Backups.h"
#include "BatchState.h"
#include "ChangeJob.h"
#include "Changes.h"
#include "CliError.h"
#include "Console.h"
#include "Crc32.h"
#include "Errors.h"
#include "FileIo.h"
#include "ImageOptions.h"
#include "Lexical.h"
#include "ProductionBatch.h"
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
    std::string name;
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

// The chip's progress on its port's line: the write and the verify as one count; the backup's
// read is not shown.
changes::Progress ChipSteps(Run &run, size_t index, const std::string &label, uint64_t total) {
    struct Count {
        std::string what;
        uint64_t before = 0, phase = 0;
    };
    auto count = std::make_shared<Count>();
    changes::Progress progress;
    progress.begin = [count](const std::string &phase, uint64_t bytes) {
        count->what = phase;
        count->phase = bytes;
    };
    progress.step = [&run, index, label, total, count](uint64_t done) {
        if (count->what != "backup")
            run.board.Set(index, label + ": " + count->what + " " +
                                     std::to_string((count->before + done) * 100 / total) + "%");
    };
    progress.end = [count] {
        if (count->what != "backup")
            count->before += count->phase;
    };
    return progress;
}

// Writes every byte of the image and reads it back unless --no-verify; with --backup the chip's
// bytes of the image's span are kept first, so a backup that cannot be stored fails the chip
// before a byte of it is changed. The CRC-32 of what the chip holds, read back or written.
uint32_t WriteChip(Run &run, const PortRun &port, const std::vector<MemoryRun> &runs,
                   const changes::Progress &progress, changes::Differences &differences) {
    StoreKeeper keeper("program", port.name, run.device.device.name, run.device.chip.deviceAddress);
    changes::ChangeRequest request;
    request.chip = run.device.chip;
    request.image = runs;
    request.keeper = run.args.backup ? &keeper : nullptr;
    request.changedOnly = false;
    request.verify = run.args.noVerify ? changes::Verify::None : changes::Verify::Written;
    // No stop between exchanges: the chip under way is finished before the run stops.
    changes::ChangeResult result;
    try {
        result = changes::Change(port.adapter->line, request, progress);
    } catch (const changes::ExchangeFailed &e) {
        throw AsCliError(e, "reading the backup of");
    }
    differences = result.differences;
    uint32_t sum = 0;
    for (const MemoryRun &m : request.verify == changes::Verify::None ? runs : result.readBack)
        sum = formats::Crc32(m.bytes.data(), m.bytes.size(), sum);
    return sum;
}

void ProgramChip(Run &run, PortRun &port, size_t index, const Reservation &r) {
    const auto began = Clock::now();
    const std::vector<MemoryRun> runs =
        run.stamp.used ? formats::WithStamp(run.image, run.stamp.at, r.bytes) : run.image;
    const std::string label = port.name + ": chip " + std::to_string(r.chip) +
                              (run.stamp.used ? ", " + r.text : std::string());
    const uint64_t total = changes::TotalBytes(runs) * (run.args.noVerify ? 1 : 2);
    std::string result = "ok";
    std::optional<uint32_t> crc;
    try {
        changes::Differences differences;
        crc = WriteChip(run, port, runs, ChipSteps(run, index, label, total), differences);
        if (differences.count) {
            const changes::Difference &d = differences.first.front();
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

// The ports to run, COM1 when none is named. Checked with the rest of the command line, before
// the image is read.
std::vector<std::string> PortsToRun(const Arguments &args) {
    if (args.count && *args.count == 0)
        throw UsageError("--count 0: nothing to do");
    if (args.file == "-" && !args.count && !args.yes)
        throw UsageError("program - reads the image from standard input, which then cannot "
                         "answer between chips: add --count N or --yes");
    std::vector<std::string> given = args.ports;
    if (given.empty())
        given.push_back("COM1");
    for (size_t i = 1; i < given.size(); ++i)
        if (std::find(given.begin(), given.begin() + static_cast<long>(i), given[i]) !=
            given.begin() + static_cast<long>(i))
            throw UsageError("--port " + given[i] + " is given twice: one adapter serves one loop");
    return given;
}

// The files that keep the counter and the record of the chips.
struct StateFiles {
    std::string state, log;
};

StateFiles StateFilesFor(const Arguments &args, const Stamp &stamp) {
    StateFiles files;
    files.state = args.state ? *args.state : SpaceStatePath(stamp.space);
    files.log = args.log ? *args.log : RecordPathBeside(files.state);
    return files;
}

// Two runs drawing from one counter would each hand out the same numbers.
FileLock LockState(const std::string &statePath) {
    return FileLock(statePath + ".lock",
                    "the state file " + statePath +
                        " is in use by another run of velmora-cli program; for several "
                        "adapters on one counter give that run one --port for each");
}

// The state as stored, or a fresh one, made out for this image and stamp. Everything that could
// stop the run part-way through is refused before the first chip.
OpenedState OpenRunState(const Arguments &args, const Stamp &stamp, const StateFiles &files,
                         const std::vector<MemoryRun> &image) {
    std::vector<std::string> records = {RecordPathBeside(files.state)};
    if (files.log != records.front())
        records.push_back(files.log);
    OpenedState opened = OpenState(stamp, files.state, !args.state, records);
    BatchState &state = opened.state;
    state.imageCrc = ImageCrc(image);
    state.stampAddress = stamp.used ? HexText(stamp.at, 4) : "none";
    state.stampFormat = stamp.used ? formats::StampFormatName(stamp.format) : "none";
    RefuseWhatCannotFinish(stamp, state, args.count, files.state, opened.stored);
    return opened;
}

// Where the run keeps its state and what it hands out next, and what the opening found.
void ShowState(const Arguments &args, const Stamp &stamp, const StateFiles &files,
               const OpenedState &opened) {
    const BatchState &state = opened.state;
    Summary(args, "state " + files.state + " (next " +
                      (stamp.used && stamp.fromList
                           ? "value: line " + std::to_string(NextListed(stamp, state)->line) +
                                 " of " + stamp.listName
                           : "number " + std::to_string(state.next)) +
                      "), record " + files.log);
    if (!args.quiet)
        for (const std::string &note : opened.notes)
            std::fprintf(stderr, "velmora-cli: %s\n", note.c_str());
    if (opened.stored && stamp.used && !stamp.fromList && state.next > stamp.counter.start &&
        !args.quiet)
        std::fprintf(stderr,
                     "velmora-cli: the counter goes on from %s, not from --serial %s: that "
                     "number has been handed out before\n",
                     std::to_string(state.next).c_str(),
                     std::to_string(stamp.counter.start).c_str());
}

// One adapter a port. With several ports one that does not open is left out of the run; with one
// it ends the command.
std::vector<PortRun> OpenAllPorts(const Arguments &args, const std::vector<std::string> &given,
                                  const DeviceChoice &device) {
    std::vector<PortRun> ports(given.size());
    for (size_t i = 0; i < given.size(); ++i) {
        PortRun &p = ports[i];
        p.name = given[i];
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
    return ports;
}

std::vector<std::string> BoardLines(const std::vector<PortRun> &ports) {
    std::vector<std::string> lines;
    for (const PortRun &p : ports)
        lines.push_back(p.name + ": " + (p.adapter ? "waiting" : "not open"));
    return lines;
}

// Without --count or --yes: a chip a port each time the user presses Enter, until q, Ctrl+C, the
// batch's end or no port left.
void RunAsking(Run &run, std::vector<PortRun> &ports) {
    while (OpenPorts(ports) > 0 && !run.batch.Ended() && !run.batch.Fatal()) {
        const size_t open = OpenPorts(ports);
        const std::string next = run.batch.Peek();
        std::string question =
            "next: " + (open == 1 ? "a chip" : std::to_string(open) + " chips, one a port");
        if (run.stamp.used)
            question += (open == 1 ? ", stamp " : ", stamps from ") + next;
        question += open == 1 ? "; Enter programs it, q stops" : "; Enter programs them, q stops";
        std::fprintf(stderr, "%s\n", question.c_str());
        const Answer answer = AwaitAnswer(StopRequested);
        if (answer != Answer::Go)
            break;
        Parallel(run, ports, 1);
        if (StopRequested())
            break;
    }
}

struct Totals {
    uint64_t ok = 0, failed = 0;
    double chipSeconds = 0;
};

Totals Sum(const std::vector<PortRun> &ports) {
    Totals t;
    for (const PortRun &p : ports) {
        t.ok += p.ok;
        t.failed += p.failed;
        t.chipSeconds += p.seconds;
    }
    return t;
}

// The ports' exit code: an adapter's failure first, then a port's, then a chip that failed.
int PortsCode(const std::vector<PortRun> &ports) {
    int code = ExitSuccess;
    for (const PortRun &p : ports)
        if (p.code == ExitAdapter || (p.code != ExitSuccess && code != ExitAdapter))
            code = p.code;
    if (code == ExitSuccess && Sum(ports).failed > 0)
        code = ExitMismatch;
    return code;
}

// The run's summary on standard output, a line a port below it, and why the batch ended.
void Report(const Stamp &stamp, const Batch &batch, const std::vector<PortRun> &ports,
            double wall) {
    const auto [ok, failed, chipSeconds] = Sum(ports);
    const std::vector<std::string> &numbers = batch.HandedOut();
    const uint64_t chips = ok + failed;
    std::string text = "programmed " + std::to_string(chips) +
                       (chips == 1 ? " chip: " : " chips: ") + std::to_string(ok) + " ok, " +
                       std::to_string(failed) + " failed";
    if (stamp.used && !numbers.empty())
        text +=
            "; " + std::to_string(numbers.size()) +
            (numbers.size() == 1 ? " stamp used: " + numbers.front()
                                 : " stamps used: " + numbers.front() + " to " + numbers.back());
    if (chips)
        text += "; " + Seconds(chipSeconds / static_cast<double>(chips)) + " a chip on its port, " +
                Seconds(wall / static_cast<double>(chips)) + " a chip over the run";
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

} // namespace

int RunProgram(const Arguments &args) {
    const std::vector<std::string> given = PortsToRun(args);
    const DeviceChoice device = ChooseDevice(args.device, args.pins);
    const std::vector<MemoryRun> image = LoadFile(args, device.chip.size);
    const Stamp stamp = ReadStamp(args, image, device.chip.size);

    const StateFiles files = StateFilesFor(args, stamp);
    const FileLock lock = LockState(files.state);
    const OpenedState opened = OpenRunState(args, stamp, files, image);
    ShowState(args, stamp, files, opened);

    if (args.backup)
        CheckBackupFolder(); // before any port is opened, as write does
    std::vector<PortRun> ports = OpenAllPorts(args, given, device);

    Batch batch(stamp, opened.state, files.state, files.log,
                args.count ? std::optional<uint64_t>(static_cast<uint64_t>(*args.count))
                           : std::nullopt);
    Board board(!args.quiet && IsTerminal(ConsoleStream::Error), args.quiet, BoardLines(ports));
    Run run{args, device, image, stamp, batch, board};
    const auto began = Clock::now();
    if (args.count || args.yes)
        Parallel(run, ports, UINT64_MAX);
    else
        RunAsking(run, ports);
    const bool interrupted = StopRequested();
    const double wall = std::chrono::duration<double>(Clock::now() - began).count();

    if (!args.quiet)
        Report(stamp, batch, ports, wall);
    if (const CliError *fatal = batch.Fatal())
        throw *fatal;
    if (interrupted) {
        std::fprintf(stderr, "velmora-cli: stopped by Ctrl+C once the chip under way was done; "
                             "the adapters are idle\n");
        return ExitInterrupted;
    }
    return PortsCode(ports);
}
