/*
 * Programs one image into chip after chip, on one port or on several in parallel threads, and
 * reports the totals. RunProgram checks the arguments, device, image and stamp, then opens the
 * counter's state, in local files or in a server pool, and only then the ports, so a refusal comes
 * before an adapter is opened. The threads share one Batch, which hands out the stamps, and one
 * Board, whose lock keeps their lines apart; each thread fills in its own PortRun. These are
 * summed after the threads are joined, and a failure of the batch outranks the ports' exit codes.
 */
#include "Production.h"

#include "Backups.h"
#include "ChangeJob.h"
#include "Changes.h"
#include "ChipLoop.h"
#include "CliError.h"
#include "Console.h"
#include "Errors.h"
#include "FileIo.h"
#include "ImageOptions.h"
#include "Lexical.h"
#include "ProductionErrors.h"
#include "ProductionStamp.h"
#include "ServerPool.h"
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
using production::Batch;
using production::BatchState;
using production::OpenedState;
using production::Stamp;
using Clock = std::chrono::steady_clock;

namespace {

// Two decimals, so 1.5 becomes "1.50 s"; snprintf cuts a longer text to the buffer instead of
// writing past it.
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
    // Draws the block of lines once and leaves the cursor just below it, which is the position Set
    // counts upwards from.
    void Begin() {
        std::lock_guard<std::mutex> hold(FLock);
        if (!FLive)
            return;
        for (const std::string &line : FLines)
            std::fprintf(stderr, "%s\n", line.c_str());
        FDrawn = true;
    }
    // The index is the port's position in the list of ports and must be below the number of lines.
    // Text that has not changed returns early, which spares the terminal a redraw for each
    // repeated progress call.
    void Set(size_t index, const std::string &text) {
        std::lock_guard<std::mutex> hold(FLock);
        if (!FLive || FLines[index] == text)
            return;
        FLines[index] = text;
        // Outside Begin and End the new text is kept but not printed; the next Begin shows it.
        if (!FDrawn)
            return;
        // Moves up by the number of lines, then clears and rewrites each one. With three ports
        // that is three lines up and three newlines down, so the cursor ends where it began. Other
        // output to the terminal between Begin and End would shift the block.
        std::fprintf(stderr, "\x1b[%zuA", FLines.size());
        for (const std::string &line : FLines)
            std::fprintf(stderr, "\r\x1b[K%s\n", line.c_str());
        std::fflush(stderr);
    }
    // The counterpart of Set for output that is not live: one of the two does nothing, so Work can
    // call both. The flush lets a program reading the pipe see each chip as it finishes.
    void Finished(const std::string &text) {
        std::lock_guard<std::mutex> hold(FLock);
        if (FLive || FQuiet)
            return;
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    }
    // After this other text may go to the terminal, such as the question for the next chips; the
    // next Begin draws a fresh block below it.
    void End() {
        std::lock_guard<std::mutex> hold(FLock);
        FDrawn = false;
    }

private:
    bool FLive, FQuiet;
    // One line per port, in the order of the ports; the number of lines does not change after
    // construction.
    std::vector<std::string> FLines;
    bool FDrawn = false;
    // Guards the lines, the drawn flag and the printing itself, since port threads call Set and
    // Finished at the same time.
    std::mutex FLock;
};

// What one port's thread works on and leaves behind. A port that did not open keeps its entry too,
// with an empty adapter and a code other than ExitSuccess, so that the final report can name it.
struct PortRun {
    std::string name;
    std::unique_ptr<AdapterConnection> adapter;
    production::PortTally tally;
    int code = ExitSuccess; // the adapter or port error that stopped this port's loop
    // Why the port stopped, for the report; empty as long as nothing has stopped it.
    std::string outcome;
};

// What the port threads have in common. It holds only references, so the objects in RunProgram
// must outlive the threads; they do, because Parallel joins them before it returns.
struct Run {
    const Arguments &args;
    const DeviceChoice &device;
    const std::vector<MemoryRun> &image;
    const Stamp &stamp;
    Batch &batch;
    Board &board;
};

// What a chip's failure that stops its port says, as the command's own failure would; the port
// keeps its exit code.
std::string PortFailure(PortRun &port, std::exception_ptr failure) {
    // Rethrows the stored exception to tell its type. The two types caught here set the port's
    // code and outcome; another type goes on to the caller.
    try {
        std::rethrow_exception(failure);
    } catch (const changes::ExchangeFailed &e) {
        const CliError error = AsCliError(e, "reading the backup of");
        port.code = error.code();
        port.outcome = error.what();
    } catch (const CliError &e) {
        port.code = e.code();
        port.outcome = e.what();
    }
    return port.outcome;
}

// Chips on one port until `chips` are done, the batch ends, the port fails or Ctrl+C. Its line
// on the board shows the chip under way; --backup keeps each chip's bytes first.
void Work(Run &run, PortRun &port, size_t index, uint64_t chips) {
    if (port.code != ExitSuccess)
        return;
    StoreKeeper keeper("program", port.name, run.device.device.name, run.device.chip.deviceAddress);
    // Starts each text for this port, for example "COM1: chip 3, 1042", or "COM1: chip 3" when the
    // chip has no stamp text.
    const auto label = [&port](const production::ChipUnderWay &chip) {
        return port.name + ": chip " + std::to_string(chip.chip) +
               (chip.stampText.empty() ? std::string() : ", " + chip.stampText);
    };
    production::PortRequest request;
    request.port = port.name;
    request.line = &port.adapter->line;
    request.chip = run.device.chip;
    request.chipName = DecodeToUtf8(run.device.device.name);
    request.image = &run.image;
    request.verify = !run.args.noVerify;
    // The keeper lives in this function's frame, and so do the objects the callbacks below refer
    // to; RunPort therefore has to be finished with them when it returns.
    request.keeper = run.args.backup ? &keeper : nullptr;
    request.stop = StopRequested;
    request.failureText = [&port](std::exception_ptr e) { return PortFailure(port, e); };
    request.progress = [&](const production::ChipUnderWay &chip, const std::string &phase,
                           unsigned percent) {
        run.board.Set(index, label(chip) + ": " + phase + " " + std::to_string(percent) + "%");
    };
    request.finished = [&](const production::ChipUnderWay &chip, const std::string &result,
                           double seconds, const production::PortTally &tally) {
        // The redrawn line has only "ok" or "failed" with the port's running totals; the full
        // result text goes to Finished below.
        run.board.Set(index, label(chip) + ": " + (result == "ok" ? "ok" : "failed") + " (" +
                                 Seconds(seconds) + "); " + std::to_string(tally.ok) + " ok, " +
                                 std::to_string(tally.failed) + " failed");
        run.board.Finished(label(chip) + ": " + result + " (" + Seconds(seconds) + ")");
    };
    production::RunPort(run.batch, run.stamp, request, port.tally, chips);
}

// Every open port at once, one thread each.
void Parallel(Run &run, std::vector<PortRun> &ports, uint64_t chips) {
    run.board.Begin();
    std::vector<std::thread> threads;
    // Ports that are not open or have stopped are skipped, but i remains the position in the whole
    // list, so a thread still updates its own line on the board.
    for (size_t i = 0; i < ports.size(); ++i)
        if (ports[i].adapter && ports[i].code == ExitSuccess)
            threads.emplace_back(Work, std::ref(run), std::ref(ports[i]), i, chips);
    // Once joined, the threads no longer touch the tallies and codes, so the callers can read
    // these without a lock.
    for (std::thread &t : threads)
        t.join();
    run.board.End();
}

size_t OpenPorts(std::vector<PortRun> &ports) {
    size_t open = 0;
    // Adds 1 for each usable port. A port that failed in an earlier round still has its adapter
    // but no longer counts, because its code has changed.
    for (PortRun &p : ports)
        open += p.adapter && p.code == ExitSuccess;
    return open;
}

// The ports to run, COM1 when none is named. Checked with the rest of the command line, before
// the image is read.
std::vector<std::string> PortsToRun(const Arguments &args) {
    if (args.count && *args.count == 0)
        throw UsageError("--count 0: nothing to do");
    // The image uses up standard input, so the question between chips could get no answer.
    if (args.file == "-" && !args.count && !args.yes)
        throw UsageError("program - reads the image from standard input, which then cannot "
                         "answer between chips: add --count N or --yes");
    std::vector<std::string> given = args.ports;
    if (given.empty())
        given.push_back("COM1");
    // Compares each name with the ones before it: for COM1, COM2, COM1 the third finds the first
    // and is refused. Two loops on one adapter would mix their transfers.
    for (size_t i = 1; i < given.size(); ++i)
        if (std::find(given.begin(), given.begin() + static_cast<long>(i), given[i]) !=
            given.begin() + static_cast<long>(i))
            throw UsageError("--port " + given[i] + " is given twice: one adapter serves one loop");
    return given;
}

// The files that keep the counter and the record of the chips. With a pool on a server, `state`
// names the pool as shown (password masked) and `log` is empty unless --log names one.
struct StateFiles {
    std::string state, log;
};

// The pool on the server, made ready for this run; refused as a state file would be.
OpenedState OpenPoolRun(const Arguments &args, const Stamp &stamp, pool::ServerPool &shared,
                        const std::vector<MemoryRun> &image) {
    try {
        OpenedState opened;
        // The state has to come from the pool before DescribeRun can fill in this run's image and
        // stamp.
        opened.state = shared.Open(stamp, args.count);
        // A pool that has a highest number counts as stored, which lets ShowState say that the
        // counter goes on from there and not from --serial.
        opened.stored = opened.state.highest.has_value();
        production::DescribeRun(opened.state, stamp, image);
        return opened;
    } catch (const production::StateError &e) {
        throw AsCliError(e);
    } catch (const production::StampError &e) {
        // ThrowForCli has to throw: no result is returned after it.
        ThrowForCli(e, image);
    }
}

StateFiles StateFilesFor(const Arguments &args, const Stamp &stamp) {
    StateFiles files;
    // Set before the log, whose default place is derived from this path. Without --state the path
    // follows from the stamp's number space, so runs with the same space share one counter.
    files.state =
        args.state ? *args.state : production::SpaceStatePath(ProductionFolder(), stamp.space);
    files.log = args.log ? *args.log : production::RecordPathBeside(files.state);
    return files;
}

// The state as stored, or a fresh one, made out for this image and stamp. Everything that could
// stop the run part-way through is refused before the first chip.
OpenedState OpenRunState(const Arguments &args, const Stamp &stamp, const StateFiles &files,
                         const std::vector<MemoryRun> &image) {
    // The record beside the state is consulted even when --log names another file, so that numbers
    // noted there are not handed out again. The comparison keeps one file from being read twice.
    std::vector<std::string> records = {production::RecordPathBeside(files.state)};
    if (files.log != records.front())
        records.push_back(files.log);
    try {
        // The third argument says that the path is the default one, the case in which OpenState
        // may carry over counters from earlier state files.
        OpenedState opened =
            production::OpenState(stamp, files.state, !args.state, records, StopRequested);
        production::DescribeRun(opened.state, stamp, image);
        // Comes last because it needs the number the opened state really goes on from, not the one
        // given on the command line.
        production::RefuseWhatCannotFinish(stamp, opened.state, args.count, files.state,
                                           opened.stored);
        return opened;
    } catch (const production::StateError &e) {
        throw AsCliError(e);
    } catch (const production::StampError &e) {
        ThrowForCli(e, image);
    } catch (const platform::FileError &e) {
        throw FileFailure(e);
    }
}

std::string Joined(const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

std::string NoteText(const production::StateNote &note) {
    switch (note.kind) {
    case production::StateNote::Kind::CarriedOver:
        return "the state file " + note.file +
               " is of an earlier velmora-cli: its counter is carried over and the file "
               "rewritten in the checked form";
    case production::StateNote::Kind::Replaced:
        return "the state file " + note.file + " cannot be used (" + note.reason + "); --serial " +
               std::to_string(note.number) +
               " is above every number it and its record name, so the counter starts there and "
               "the file is replaced";
    // Leaves the switch for the text below it, so the function also ends in a return when no case
    // matches.
    case production::StateNote::Kind::CountersCarried:
        break;
    }
    return "the counter of " + note.file + " goes on from " + std::to_string(note.number) +
           ", carried over from the state files of earlier runs: " + Joined(note.files);
}

// Where the run keeps its state and what it hands out next, and what the opening found.
void ShowState(const Arguments &args, const Stamp &stamp, const StateFiles &files,
               const OpenedState &opened, production::SharedPool *shared) {
    const BatchState &state = opened.state;
    // A counter shows its next number, stamped or not; a list shows its next entry instead. For a
    // local list NextListed cannot be null here, because RefuseWhatCannotFinish has already
    // refused a list with no value left.
    std::string next = "number " + std::to_string(state.next);
    if (stamp.used && stamp.fromList)
        next = shared
                   ? "entry " + shared->Peek(stamp)
                   : "value: line " + std::to_string(production::NextListed(stamp, state)->line) +
                         " of " + stamp.listName;
    Summary(args, "state " + files.state + " (next " + next + "), record " +
                      (files.log.empty() ? std::string("in the pool") : files.log));
    if (!args.quiet)
        for (const production::StateNote &note : opened.notes)
            std::fprintf(stderr, "velmora-cli: %s\n", NoteText(note).c_str());
    // Tells the user that --serial has been overruled: with --serial 100 and a stored next number
    // of 250, the run starts at 250. A start above the stored number has already moved the counter
    // and needs no remark.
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
    // Sized once and never grown, so the references handed to the threads stay valid and position
    // i means the same port here and on the board.
    std::vector<PortRun> ports(given.size());
    for (size_t i = 0; i < given.size(); ++i) {
        PortRun &p = ports[i];
        p.name = given[i];
        p.adapter = std::make_unique<AdapterConnection>();
        try {
            const std::string shown = OpenPort(*p.adapter, given[i]);
            Announce(args, DescribeTarget(device, shown));
        } catch (const CliError &e) {
            // A single port has no other to go on with, so its error ends the command. Otherwise
            // the code and text are kept for the report, and the reset marks the port as not open.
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
    // Tested anew before each question, since the last round may have stopped a port or ended the
    // batch.
    while (OpenPorts(ports) > 0 && !run.batch.Ended() && !run.batch.Fatal()) {
        const size_t open = OpenPorts(ports);
        const std::string next = run.batch.Peek();
        // With three ports open and 1042 next, the question reads "next: 3 chips, one a port,
        // stamps from 1042; Enter programs them, q stops".
        std::string question =
            "next: " + (open == 1 ? "a chip" : std::to_string(open) + " chips, one a port");
        if (run.stamp.used)
            question += (open == 1 ? ", stamp " : ", stamps from ") + next;
        question += open == 1 ? "; Enter programs it, q stops" : "; Enter programs them, q stops";
        std::fprintf(stderr, "%s\n", question.c_str());
        const Answer answer = AwaitAnswer(StopRequested);
        if (answer != Answer::Go)
            break;
        // A limit of 1 gives each open port one chip, and the call returns when all are done, so
        // nobody is asked to change chips while one is being written.
        Parallel(run, ports, 1);
        if (StopRequested())
            break;
    }
}

// Report unpacks this by position, so the order of the fields matters.
struct Totals {
    uint64_t ok = 0, failed = 0;
    double chipSeconds = 0;
};

// The seconds of ports that worked at the same time are added up, so the sum can be larger than
// the time the run took.
Totals Sum(const std::vector<PortRun> &ports) {
    Totals t;
    for (const PortRun &p : ports) {
        t.ok += p.tally.ok;
        t.failed += p.tally.failed;
        t.chipSeconds += p.tally.seconds;
    }
    return t;
}

// The ports' exit code: an adapter's failure first, then a port's, then a chip that failed.
int PortsCode(const std::vector<PortRun> &ports) {
    // Once the code is ExitAdapter, only another ExitAdapter can replace it; among other failures
    // the last port's code stays.
    int code = ExitSuccess;
    for (const PortRun &p : ports)
        if (p.code == ExitAdapter || (p.code != ExitSuccess && code != ExitAdapter))
            code = p.code;
    // Failed chips decide the code only if no port was stopped by an error of its own.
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
    // Names the first and last stamp in the order they were handed out; from a list these need not
    // be the smallest and the largest.
    if (stamp.used && !numbers.empty())
        text +=
            "; " + std::to_string(numbers.size()) +
            (numbers.size() == 1 ? " stamp used: " + numbers.front()
                                 : " stamps used: " + numbers.front() + " to " + numbers.back());
    // Skipped without chips, which would divide by zero. Two ports that each spend 20 s on five
    // chips give 40 s for ten: 4.00 s a chip on its port, but 2.00 s a chip over the run.
    if (chips)
        text += "; " + Seconds(chipSeconds / static_cast<double>(chips)) + " a chip on its port, " +
                Seconds(wall / static_cast<double>(chips)) + " a chip over the run";
    std::printf("%s\n", text.c_str());
    for (const PortRun &p : ports)
        std::printf("  %s: %llu ok, %llu failed%s\n", p.name.c_str(),
                    static_cast<unsigned long long>(p.tally.ok),
                    static_cast<unsigned long long>(p.tally.failed),
                    p.outcome.empty() ? "" : ("; stopped: " + p.outcome).c_str());
    std::fflush(stdout);
    // A refusal or a pool failure is left out here because RunProgram throws it afterwards, and it
    // would be reported twice.
    if (!batch.EndNote().empty() && !batch.Refused() && !batch.PoolFailure())
        std::fprintf(stderr, "velmora-cli: %s\n", batch.EndNote().c_str());
}

// The chips whose outcome the pool did not take, on standard error as their record's lines: the
// numbers stay reserved there, their outcome unknown.
void ShowUnrecorded(const Batch &batch) {
    for (const production::ChipRecord &chip : batch.Unrecorded()) {
        std::string line = production::RecordLine(chip);
        line.resize(line.size() - 2); // without its CRLF
        std::fprintf(stderr, "velmora-cli: not recorded in the pool: %s\n", line.c_str());
    }
}

} // namespace

int RunProgram(const Arguments &args) {
    const std::vector<std::string> given = PortsToRun(args);
    const DeviceChoice device = ChooseDevice(args.device, args.pins);
    const std::vector<MemoryRun> image = LoadFile(args, device.chip.size);
    const Stamp stamp = ReadStamp(args, image, device.chip.size);

    // Stays null when the state is kept in local files; that null later chooses the Batch
    // constructor and the wording in ShowState.
    std::shared_ptr<pool::ServerPool> shared;
    StateFiles files;
    OpenedState opened;
    if (args.state && pool::IsServerAddress(*args.state)) {
        shared = pool::ServerPool::Connect(*args.state);
        files.state = shared->Shown() + " pool " + pool::PoolName(stamp);
        files.log = args.log.value_or(std::string());
        opened = OpenPoolRun(args, stamp, *shared, image);
    } else {
        files = StateFilesFor(args, stamp);
        opened = OpenRunState(args, stamp, files, image);
    }
    ShowState(args, stamp, files, opened, shared.get());

    if (args.backup)
        CheckBackupFolder(); // before any port is opened, as write does
    std::vector<PortRun> ports = OpenAllPorts(args, given, device);

    // The cast cannot turn a zero into a run without chips: PortsToRun has refused it.
    const std::optional<uint64_t> count =
        args.count ? std::optional<uint64_t>(static_cast<uint64_t>(*args.count)) : std::nullopt;
    const std::unique_ptr<Batch> drawn =
        shared ? std::make_unique<Batch>(stamp, shared, opened.state, files.log, count)
               : std::make_unique<Batch>(stamp, opened.state, files.state, files.log, count);
    Batch &batch = *drawn;
    // Lines are redrawn in place only if standard error is a terminal and --quiet is not given.
    Board board(!args.quiet && IsTerminal(ConsoleStream::Error), args.quiet, BoardLines(ports));
    Run run{args, device, image, stamp, batch, board};
    const auto began = Clock::now();
    // The ports get no limit of their own: the batch holds the count, so a faster port simply
    // takes more of the chips.
    if (args.count || args.yes)
        Parallel(run, ports, UINT64_MAX);
    else
        RunAsking(run, ports);
    // Read as soon as the work ends, so Ctrl+C during the report does not turn a finished run into
    // an interrupted one.
    const bool interrupted = StopRequested();
    const double wall = std::chrono::duration<double>(Clock::now() - began).count();

    // The totals and the unrecorded chips are printed before the throws below, so a run that fails
    // still says what it has done. The unrecorded chips are shown even with --quiet.
    if (!args.quiet)
        Report(stamp, batch, ports, wall);
    ShowUnrecorded(batch);
    if (const production::PoolError *lost = batch.PoolFailure())
        throw AsCliError(*lost);
    if (const platform::FileError *fatal = batch.Fatal())
        throw FileFailure(*fatal);
    if (const production::StateError *refused = batch.Refused())
        throw AsCliError(*refused);
    // Reached only if the batch itself has no failure; an interruption then takes precedence over
    // the ports' codes.
    if (interrupted) {
        std::fprintf(stderr, "velmora-cli: stopped by Ctrl+C once the chip under way was done; "
                             "the adapters are idle\n");
        return ExitInterrupted;
    }
    return PortsCode(ports);
}
