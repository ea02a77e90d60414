/*
 * Takes the benchmark's measurements and hands most of them back as Runs, one sample per
 * successful run. In-process figures start a simulator on a pseudo-terminal, drive a BenchWindow
 * against it and, when the line is paced, split each run's time between program and line from the
 * simulator's byte log. Whole-chip reads and start-up run in child processes whose printed numbers
 * come back through RunChild. A failed run clears `verified`: the in-process loops stop there, the
 * child loops carry on with the next run. The dump functions are timed directly, with no window or
 * simulator.
 */
#include "Figures.h"

#include "BenchWindow.h"
#include "Processes.h"
#include "HexDump.h"
#include "PtyDriver.h"

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sstream>
#include <stdlib.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

// `format` must take exactly one double. Text beyond 63 characters is cut off.
std::string Format(const char *format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

void Row(const std::string &figure, const std::string &measured, const std::string &goal,
         const char *verdict, const std::string &runs) {
    std::printf("| %s | %s | %s | %s | %s |\n", figure.c_str(), measured.c_str(), goal.c_str(),
                verdict, runs.c_str());
    // Into a pipe or file stdout is buffered in blocks, so without this flush a row would show up
    // long after its measurement.
    std::fflush(stdout);
}

double Runs::median() const {
    return Median(values);
}

// Each value is multiplied by `scale` before printing: 0.0123 and 0.5 with scale 1000 and one
// decimal give "12.3, 500.0". No runs give an empty string.
std::string Runs::list(double scale, int decimals) const {
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(decimals);
    for (size_t i = 0; i < values.size(); ++i)
        text << (i ? ", " : "") << values[i] * scale;
    return text.str();
}

bool RealtimeRefused = false;

// The two calls report failure differently, an error number against -1, but both return 0 on
// success. With another process's pid the policy reaches that process's main thread, and threads
// it starts later inherit it. A refusal stays noted in RealtimeRefused, which a later success does
// not clear.
bool RaiseToRealtime(pid_t pid) {
    sched_param fifo{};
    fifo.sched_priority = 10;
    const bool raised = pid == 0 ? pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo) == 0
                                 : sched_setscheduler(pid, SCHED_FIFO, &fifo) == 0;
    if (!raised)
        RealtimeRefused = true;
    return raised;
}

// sleep_for waits at least the time asked for, so the result shows how far the scheduler
// overshoots 10 ms. The median keeps a few late wake-ups from shifting it.
double MeasuredPause() {
    std::vector<double> pauses;
    for (int i = 0; i < 64; ++i) {
        const BenchClock::time_point start = BenchClock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pauses.push_back(SecondsBetween(start, BenchClock::now()));
    }
    return Median(pauses);
}

// Returns -1 when the pseudo-terminal cannot be set up, so a caller must check the sign before
// using it as a time.
double PtyRoundTrip() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return -1;
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    termios raw{};
    if (slave < 0 || tcgetattr(slave, &raw) != 0) {
        close(master);
        return -1;
    }
    // In the default line mode the slave would hold the byte back until a newline and echo it to
    // the master by itself; raw mode passes single bytes straight through.
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    constexpr int Trips = 1000;
    // The one-second limit lets both loops end when the other side stops, so the join below cannot
    // hang on a lost byte.
    const auto waitAndRead = [](int fd, unsigned char &byte) {
        pollfd entry{fd, POLLIN, 0};
        return poll(&entry, 1, 1000) == 1 && read(fd, &byte, 1) == 1;
    };
    std::thread echo([&] {
        unsigned char byte;
        for (int i = 0; i < Trips && waitAndRead(master, byte); ++i)
            (void)!write(master, &byte, 1);
    });
    std::vector<double> trips;
    unsigned char byte = 0x5C;
    for (int i = 0; i < Trips; ++i) {
        const BenchClock::time_point start = BenchClock::now();
        if (write(slave, &byte, 1) != 1 || !waitAndRead(slave, byte))
            break;
        trips.push_back(SecondsBetween(start, BenchClock::now()));
    }
    // The thread still uses `master`, so it must have ended before the descriptors are closed.
    echo.join();
    close(slave);
    close(master);
    return Median(trips);
}

namespace {

// The log is kept for paced runs alone, since SplitAtLine is its reader and is called just for
// those.
std::unique_ptr<PtyDriver> StartSimulator(uint32_t size, uint32_t paceBaud) {
    PtyOptions options;
    options.adapter.size = size;
    options.paceBaud = paceBaud;
    options.keepLog = paceBaud != 0;
    auto sim = std::make_unique<PtyDriver>(options);
    // Its thread inherits the policy of the thread that starts it.
    const bool raised = paceBaud != 0 && RaiseToRealtime(0);
    sim->Start();
    // Back to normal priority at once, because the window under test runs on this same thread.
    // SCHED_OTHER requires priority 0, which the empty sched_param gives.
    if (raised) {
        const sched_param normal{};
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
    }
    return sim;
}

// From the simulator's byte log of one paced run: the program's own time (click to the first
// byte the simulator took, each turnaround from a reply sent to the next byte taken beyond that
// byte's own line time, last byte sent to the message), and the rest, the line as delivered.
void SplitAtLine(Runs &runs, PtyDriver &sim, const BenchWindow &window, double seconds) {
    // The pointers below point into this local copy, so clearing the simulator's log does not
    // disturb them. Clearing it keeps one run's bytes out of the next.
    const std::vector<LogEntry> log = sim.Log();
    sim.ClearLog();
    const LogEntry *first = nullptr, *last = nullptr, *reply = nullptr;
    double turnarounds = 0;
    std::vector<double> gaps;
    for (const LogEntry &e : log) {
        // Bytes from before the click, such as those of connecting, are not part of the run.
        if (e.time < window.LastClick())
            continue;
        if (e.received) {
            if (!first)
                first = &e;
            // `reply` is set just while the latest entry is a byte sent by the simulator, so a gap
            // is taken for the first byte after a reply and not for the ones that follow it.
            if (reply) {
                // A byte takes 10 / 19200 s, about 0.52 ms. One logged 0.70 ms after the reply
                // leaves a gap of 0.18 ms. Jitter can make a gap negative: the sum counts that as
                // 0, the median sees it as it is.
                gaps.push_back(SecondsBetween(reply->time, e.time) - ByteTime);
                turnarounds += std::max(0.0, gaps.back());
            }
            reply = nullptr;
        } else {
            last = reply = &e;
        }
    }
    // Without traffic in both directions there is nothing to split, so `own`, `line` and
    // `exchange` can hold fewer entries than `values`.
    if (!first || !last)
        return;
    // For a 5.00 s run with its first byte 0.01 s after the click, 0.20 s of turnarounds and its
    // last byte at 4.95 s, own is 0.01 + 0.20 + 0.05 = 0.26 s and the line gets the other 4.74 s.
    const double own = SecondsBetween(window.LastClick(), first->time) + turnarounds +
                       (seconds - SecondsBetween(window.LastClick(), last->time));
    runs.own.push_back(own);
    // Logged once crossed: the frame's first byte set out a byte time before its entry.
    runs.exchange.push_back(SecondsBetween(first->time, last->time) + ByteTime);
    if (!gaps.empty())
        runs.turnaround.push_back(Median(gaps));
    runs.line.push_back(seconds - own);
}

// Goes to stderr, which keeps the table on stdout whole.
void Warn(const char *what, const BenchWindow &window) {
    std::fprintf(stderr, "velmora-bench: %s did not succeed: %s\n", what,
                 window.LastBoxes().toStdString().c_str());
}

// Reads [0, count) `runs` times; every run's dump must hold the fresh chip's bytes.
Runs TimedReads(uint32_t chipSize, uint32_t paceBaud, const char *device, uint32_t count,
                int runs) {
    // Declared before the window so that it is destroyed after it: the port stays alive as long as
    // the window may use it.
    const auto sim = StartSimulator(chipSize, paceBaud);
    BenchWindow window(QString::fromLatin1(device), sim->SlavePath());
    Runs result;
    result.verified = window.Connected();
    for (int r = 0; r < runs && result.verified; ++r) {
        const double seconds = window.Read(0, count);
        if (seconds < 0) {
            Warn("a read", window);
            result.verified = false;
            break;
        }
        // The time is recorded before the dump is checked, so a run with wrong bytes still leaves
        // its sample; `verified` is what tells.
        result.values.push_back(seconds);
        result.threadCpu.push_back(window.LastThreadCpu());
        if (paceBaud != 0)
            SplitAtLine(result, *sim, window, seconds);
        // The reader takes at most 65535 bytes; the first 4096 rows stand for a whole chip.
        const QString dump = window.DumpText();
        // Five header lines come before the rows, and the last line has no newline. 8192 bytes
        // make 512 rows, 517 lines and 516 newlines: 516 + 1 - 5 = 512.
        const int rows = dump.count(QLatin1Char('\n')) + 1 - 5;
        const uint32_t checked = count < 65536 ? count : 65536 - 16;
        result.verified =
            rows == static_cast<int>((count + 15) / 16) &&
            DumpHoldsFreshChip(dump.section(QLatin1Char('\n'), 0, 4 + checked / 16), checked);
    }
    return result;
}

// Writes a new 8 KiB pattern at address 0 `runs` times; the chip must hold each afterwards.
Runs TimedWrites(uint32_t chipSize, uint32_t paceBaud, const char *device, int runs) {
    const auto sim = StartSimulator(chipSize, paceBaud);
    BenchWindow window(QString::fromLatin1(device), sim->SlavePath());
    Runs result;
    result.verified = window.Connected();
    for (int r = 0; r < runs && result.verified; ++r) {
        // The run number goes into the pattern, so bytes left by the previous run do not pass for
        // this one's.
        const std::vector<uint8_t> data = BytePattern(8192, static_cast<unsigned>(r));

        const double seconds = window.WriteHex(0, data);
        if (seconds < 0) {
            Warn("a write", window);
            result.verified = false;
            break;
        }
        result.values.push_back(seconds);
        result.threadCpu.push_back(window.LastThreadCpu());
        if (paceBaud != 0)
            SplitAtLine(result, *sim, window, seconds);
        const std::vector<uint8_t> image = sim->Image();
        // Compares as many bytes as were written and does not look at the image's length, so the
        // chip must hold at least 8192 bytes.
        result.verified = std::equal(data.begin(), data.end(), image.begin());
    }
    return result;
}

} // namespace

// The chip size and the device name must agree. 8192 bytes at 10 bits each take about 4.27 s at
// 19200 baud, the floor for this figure.
Runs PacedRead8k(int runs) {
    return TimedReads(8192, 19200, "24C64", 8192, runs);
}
Runs PacedWrite8k(int runs) {
    return TimedWrites(8192, 19200, "24C64", runs);
}
// Pace 0 means no log, so `own`, `line`, `exchange` and `turnaround` stay empty here and in
// UnpacedWrite8k.
Runs UnpacedRead64k(int runs) {
    return TimedReads(65536, 0, "24C512", 65536, runs);
}
Runs UnpacedWrite8k(int runs) {
    return TimedWrites(65536, 0, "24C512", runs);
}

// Each run gets a new simulator process. The line alone needs about 34 s for 65536 bytes, well
// inside the 120 s limit.
WholeChipRead ChildRead64k(int runs) {
    WholeChipRead result;
    for (int r = 0; r < runs; ++r) {
        SimProcess sim({QStringLiteral("--size"), QStringLiteral("65536"), QStringLiteral("--pace"),
                        QStringLiteral("19200")});
        RaiseToRealtime(sim.Pid());
        ChildReport report = RunChild(
            {QStringLiteral("--child-read"), QString::fromStdString(sim.Device())}, 120000);
        // Both are needed: the child exits with 0 even when the bytes it read were wrong, and says
        // so through `ok`.
        if (report["exit"] != 0 || report["ok"] != 1) {
            std::fprintf(stderr, "velmora-bench: the 64 KiB read in a child failed\n");
            result.wall.verified = result.cpu.verified = result.maxrssMb.verified = false;
            continue;
        }
        result.wall.values.push_back(report["wall"]);
        // CPU time as a share of wall time, not seconds: 1.7 s of CPU in a 34 s read gives 0.05.
        result.cpu.values.push_back(report["cpu"] / report["wall"]);
        result.maxrssMb.values.push_back(report["maxrss_kb"] / 1024);
    }
    return result;
}

Startup MeasureStartup(int runs) {
    BenchFolders folders;
    Startup result;
    for (int r = 0; r < runs; ++r) {
        ChildReport report = RunChild(
            {QStringLiteral("--child-startup"), folders.ConfigPath(), folders.SettingsPath()},
            30000);
        // A message box during start-up would mean a different path than a plain start, so such a
        // run is dropped.
        if (report["exit"] != 0 || report["boxes"] != 0) {
            std::fprintf(stderr, "velmora-bench: the start-up child failed\n");
            result.total.verified = false;
            continue;
        }
        // Parent and child read the same monotonic clock, so their stamps can be subtracted
        // directly.
        result.total.values.push_back((report["shown_ns"] - report["spawned_ns"]) / 1e9);
        result.beforeMain.values.push_back((report["main_ns"] - report["spawned_ns"]) / 1e9);
    }
    return result;
}

namespace {

// Keeps the compiler from proving a result unused and dropping the work that made it.
template <typename T> void Escape(const T *pointer) {
    // The empty assembly takes the pointer and claims to touch memory, so the compiler must have
    // the bytes behind it written; no instruction is added to the timed work.
    asm volatile("" : : "g"(pointer) : "memory");
}

// Pushes the text and the bytes out of the caches by writing a buffer larger than any of them.
void EvictCaches() {
    // Static, so that the 64 MiB are allocated once. One write in each 64 bytes touches every
    // cache line of that size.
    static std::vector<unsigned char> junk(64u << 20);
    for (size_t i = 0; i < junk.size(); i += 64)
        ++junk[i];
    Escape(junk.data());
}

// Eviction happens before the clock starts and is not counted. `work` must pass its result to
// Escape, since its return value is dropped.
template <typename Work> double MedianTime(int repetitions, bool cold, Work work) {
    std::vector<double> times;
    for (int i = 0; i < repetitions; ++i) {
        if (cold)
            EvictCaches();
        const BenchClock::time_point start = BenchClock::now();
        work();
        times.push_back(SecondsBetween(start, BenchClock::now()));
    }
    return Median(times);
}

} // namespace

DumpTimes MeasureDumpFunctions(int repetitions, bool cold) {
    const std::vector<uint8_t> bytes = BytePattern(65536, 7);
    const std::string date = "17.12.2024", time = "09:30";
    // Built once outside the timing; the copy and the parser both work on this same text.
    const std::string text = FormatHexDump(0, bytes.data(), bytes.size(), date, time);
    DumpTimes result;
    result.textLength = text.size();
    // The baseline allocates its copy afresh each time, as the functions allocate their output.
    result.copy = MedianTime(repetitions, cold, [&] {
        std::string copy(text);
        Escape(copy.data());
    });
    HexParseOutcome outcome{};
    result.parse = MedianTime(repetitions, cold, [&] {
        const HexParseResult parsed = ParseHexFile(text, 65536);
        outcome = parsed.outcome;
        Escape(parsed.bytes.data());
    });
    // The last repetition's outcome, reported with the time because how a parse ended bears on how
    // much text it went through.
    result.parseOutcome = outcome == HexParseOutcome::TooManyBytes ? "TooManyBytes"
                          : outcome == HexParseOutcome::BytesFound ? "BytesFound"
                                                                   : "other";
    result.format = MedianTime(repetitions, cold, [&] {
        const std::string dump = FormatHexDump(0, bytes.data(), bytes.size(), date, time);
        Escape(dump.data());
    });
    return result;
}
