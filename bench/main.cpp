// velmora-bench: the program's figures against their goals, as one table. It measures the real
// window's handlers on the offscreen platform against the adapter simulator and fails nothing.

#include "BenchWindow.h"
#include "CliFigures.h"
#include "Figures.h"
#include "OptionParser.h"
#include "Processes.h"
#include "ProductionFigures.h"
#include "ProductionTabFigures.h"
#include "ScreenFigures.h"
#ifdef VELMORA_BENCH_POOL
#include "PoolFigures.h"
#endif

#include <QApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Defaults for a run without arguments. repetitions has no option of its own, so this is the place
// to change it.
struct Options {
    int runs = 3;     // each paced and unpaced figure through the window
    int longRuns = 3; // the 64 KiB read at 19200 baud, 34 s each
    int startups = 5;
    int repetitions = 201; // each dump function
    std::string only;      // comma-separated figure names; empty: all
    bool Wants(const char *name) const {
        // Commas are put around both the list and the name so that whole names match: with
        // "paced-read,dump" the search text is ",paced-read,dump,", which holds ",dump," but not
        // ",read,". A blank after a comma is not skipped, and a name that no figure has selects
        // nothing.
        return only.empty() ||
               ("," + only + ",").find(std::string(",") + name + ",") != std::string::npos;
    }
};

const char Usage[] =
    "usage: velmora-bench [--runs N] [--long-runs N] [--startups N] [--only NAME,...]\n"
    "Prints each figure (the median of its runs) with its goal. NAME: paced-read, paced-write,\n"
    "fast-read, fast-write, whole-chip, xvfb-read, dump, startup, production, production-tab,\n"
    "cli-changes, cli-write, pool.\n";

// A count of at least 1, read as atoi reads it.
int Count(const std::string &text) {
    // atoi stops at the first character that is not a digit, so "3x" counts as 3, while "abc"
    // gives 0 and is refused. main() catches the exception and prints the usage text, not this
    // message.
    const int count = std::atoi(text.c_str());
    if (count < 1)
        throw options::UsageError("not a count: \"" + text + "\"");
    return count;
}

// The verdict for a figure that should stay small; reaching the goal exactly counts as met. value
// is passed beside r because it is usually a ratio worked out from it. A failed check or an empty
// list gives "void" before value is compared, so a number computed from no runs is not judged.
const char *AtMost(const Runs &r, double value, double goal) {
    if (!r.verified || r.values.empty())
        return "void";
    return value <= goal ? "met" : "missed";
}

const char *AtLeast(const Runs &r, double value, double goal) {
    if (!r.verified || r.values.empty())
        return "void";
    return value >= goal ? "met" : "missed";
}

// The program's own share of a paced run, measured in the same run: its time over the line as
// the simulator delivered it, which on a loaded machine runs slower than 19200 baud.
void OwnShareRow(const Runs &r, double limit, double goal) {
    // A run is paired with its line time by index, so the two lists must have the same length;
    // otherwise the row says void and nothing is divided.
    if (r.line.size() != r.values.size()) {
        Row("the same / the line as delivered", "-", "-", "void", "no byte log");
        return;
    }
    // The ratio is formed per run and the median taken afterwards, so a run slowed by a loaded
    // machine is compared with its own slow line. A run of 4.32 s on a line that took 4.30 s gives
    // 1.0047.
    std::vector<double> ratios;
    for (size_t i = 0; i < r.values.size(); ++i)
        ratios.push_back(r.values[i] / r.line[i]);
    const double ratio = Median(ratios);
    std::string turnaround;
    if (!r.turnaround.empty())
        turnaround =
            Format(" (turnaround after a reply: median %.0f us; ", Median(r.turnaround) * 1e6) +
            Format("a bare pseudo-terminal round trip here: %.0f us)", PtyRoundTrip() * 1e6);
    // The last number in the row is the median line time over limit: 1.02 means the simulator took
    // 2 % longer for the bytes than the baud rate asks.
    Row("the same / the line as the simulator delivered it in that run: the time outside the line",
        Format("%.4f", ratio), Format("<= %.2f", goal), AtMost(r, ratio, goal),
        Format("outside the line %.1f ms", Median(r.own) * 1000) + turnaround +
            Format("; the simulated line ran at %.4f of the limit", Median(r.line) / limit));
}

// What the notes under the table fill in from the runs.
struct Details {
    // A field keeps its starting value when the figure that fills it was not asked for, and
    // PrintNotes then prints 0 or "-" in its place.
    double wholeWall = 0, beforeMain = 0, pause = 0;
    size_t textLength = 0;
    std::string parseOutcome = "-";
    int repetitions = 0;
};

std::string LoadAverage() {
    std::FILE *file = std::fopen("/proc/loadavg", "r");
    char text[64] = "unknown";
    if (file) {
        if (!std::fgets(text, sizeof text, file))
            std::strcpy(text, "unknown");
        std::fclose(file);
    }
    std::string load = text;
    // The 1, 5 and 15 minute averages are the first three fields.
    size_t end = 0;
    // Finds the third blank. In "0.52 0.58 0.59 1/389 4711" the searches start at 0, 5 and 10 and
    // end stops at 14, which leaves "0.52 0.58 0.59". "unknown" has no blank, so the loop stops at
    // npos and the text is returned whole.
    for (int field = 0; field < 3 && end != std::string::npos; ++field)
        end = load.find(' ', end + (field ? 1 : 0));
    return end == std::string::npos ? load : load.substr(0, end);
}

// The values after the text must follow its conversions in order and type: the priority clause,
// the pause in ms, the wall time, the repetitions, the text length (size_t, hence %zu), the parse
// outcome and the time before main in ms. RealtimeRefused is read here, so the call belongs after
// the simulators have run. Sizes and limits written out in the text do not follow when a
// measurement changes.
void PrintNotes(const Details &d) {
    std::printf(
        "\nHow it was measured\n"
        "- Program time: from the click on the button to its success message, on the real window "
        "(shown, offscreen platform) connected to the adapter simulator on a pseudo-terminal; "
        "the simulator runs in a thread of this process%s.\n"
        "- Paced runs against their limit: 8192 x 10 bits / 19200 = 4.267 s for the read (its "
        "7-byte frame adds 3.6 ms no program can save). Where the machine is loaded, the "
        "simulated line itself runs slower than 19200 baud, so each paced figure also comes "
        "against the line as the simulator delivered it in the same run. The simulator's byte "
        "log gives the time outside the line: click to the first byte the simulator took, each "
        "turnaround from a reply sent to the next byte taken (beyond that byte's own line time: "
        "the system's wake-ups on both ends and the program's work), and the last byte sent to "
        "the message; the rest of the run is the line.\n"
        "- Writes type 16384 hex digits (8 KiB) into edtMehrereBytesSchreiben in HEX mode and "
        "press its button (not a loaded file). At 19200 baud the write's real limit is the line: "
        "frame, go-ahead reply, data and one reply per 32-byte group, (7 + 1 + 8192 + 256) byte "
        "times = 4.404 s. The replies are on the critical path (the next group waits for them); "
        "the 10 ms pause is not, because it starts when a group's bytes are handed to the port "
        "and ends while they are still crossing the line (32 bytes take 16.7 ms). The first "
        "write row divides by the sum that counts every pause in full, 6.963 s. The row on the "
        "line leaves out the clean line before the frame (a 2 ms look for a waiting byte after "
        "connecting, 22 ms of quiet after a write) and the last reply's way to the window.\n"
        "- velmora-cli write: its own process against a velmora-sim process paced at 19200 baud "
        "(real-time priority as above) that logs every byte with its time; an 8 KiB image the "
        "chip does not hold, written with --no-backup --no-verify, so the line carries one write "
        "and nothing else (checked: 8199 bytes in, 257 out, the chip holds the image). Timed on "
        "the simulator's log from the frame's first byte to the last reply, since the process's "
        "start, the port's open and the clean line's 22 ms are no part of the write.\n"
        "- Unpaced write: its 256 pauses of 10 ms are required by the adapter and bound it to "
        "3,200 bytes/s; the second row subtracts 256 pauses as a 10 ms sleep takes on this "
        "machine (median %.3f ms) and leaves the program's own time.\n"
        "- CPU and memory: a child velmora-bench process holding only the window reads the whole "
        "24C512 (65536 bytes, 34.1 s of line time) from a velmora-sim process paced at 19200 baud; "
        "getrusage(RUSAGE_SELF) (user + sys) of the child from the click to the message over that "
        "wall time (median %.1f s), and the child's ru_maxrss.\n"
        "- CPU on a screen: velmora-bench starts Xvfb (-displayfd picks a free display and says "
        "when it accepts connections); a child velmora-bench holding only the window runs on it "
        "(QT_QPA_PLATFORM=xcb), shows the Read tab and waits for the bar's first paint, then "
        "reads 16 KiB from a velmora-sim process paced at 19200 baud (8.5 s of line time). "
        "getrusage(RUSAGE_SELF) of the child, all its threads, from the click to the message, "
        "over that wall time. The X server's own work is not counted.\n"
        "- Dump functions: median of %d calls each on 65536 bytes. The baseline copies the "
        "%zu-character dump text into a freshly allocated string (allocation and memcpy), as the "
        "functions allocate their output too. The figure is cold: the caches are emptied (64 MiB "
        "written) before every call, the copy's and the functions' alike; warm (all in cache, "
        "copy at L2 speed) is shown beside it. ParseHexFile walks the whole text; its outcome is "
        "%s because 65536 tokens exceed the 16-bit loaded byte count.\n"
        "- Start-up: a child velmora-bench runs what main() of the program runs (QApplication, "
        "TForm1 with the shipped device.ini and language.ini, show, centre) and reports when the "
        "window's first paint is done; timed from just before the parent starts it, so exec and "
        "dynamic linking count (median %.0f ms before main).\n",
        RealtimeRefused ? " (real-time priority for the simulator was refused)"
                        : " at real-time priority (FIFO), as a UART's timing does not wait for the "
                          "scheduler; the program stays at normal priority",
        d.pause * 1000, d.wholeWall, d.repetitions, d.textLength, d.parseOutcome.c_str(),
        d.beforeMain * 1000);
}

std::string Seconds(const Runs &r) {
    return "s: " + r.list(1, 3);
}

// The order of the tests matters: a skipped measurement is reported with its reason, then one
// without values as void. The last branch may therefore rely on at least one value, which
// min_element needs before its result can be dereferenced. The goal stands twice, as the text "<=
// 3 %" and as 0.03.
void ScreenReadRow(int runs) {
    const ScreenRead s = ScreenRead16k(runs);
    const char *figure = "CPU time (user + sys) of the window process during a 16 KiB read at "
                         "19200 baud on Xvfb (xcb, painted), per second";
    if (!s.skipped.empty())
        Row(figure, "-", "<= 3 %", "skipped", s.skipped);
    else if (s.cpu.values.empty())
        Row(figure, "-", "<= 3 %", "void", "no read succeeded");
    else
        Row(figure, Format("%.2f %%", s.cpu.median() * 100), "<= 3 %",
            AtMost(s.cpu, s.cpu.median(), 0.03),
            "%: " + s.cpu.list(100, 2) +
                Format(" (the least disturbed run: %.2f)",
                       *std::min_element(s.cpu.values.begin(), s.cpu.values.end()) * 100) +
                Format("; the window thread alone %.2f %%", s.threadCpu.median() * 100) +
                Format("; the read bar painted %.0f times a second", s.barPaints.median()));
}

// Two passes over the same functions: the cold one is the basis of the verdict, the warm one is
// shown beside it. With 201 repetitions the cold pass is given 201 / 4 + 1 = 51; the + 1 keeps it
// at one or more for small counts.
void DumpRows(Details &details) {
    const DumpTimes warm = MeasureDumpFunctions(details.repetitions, false);
    const DumpTimes cold = MeasureDumpFunctions(details.repetitions / 4 + 1, true);
    // The pointer to member picks which function's time is used, so one lambda serves both rows
    // with the same copy time as divisor. 400 us against a copy of 50 us would give 8.00 and be
    // met.
    const auto dumpRow = [&](const char *figure, double DumpTimes::*function) {
        const double ratio = cold.*function / cold.copy;
        Row(figure, Format("%.2f", ratio), "<= 10", ratio <= 10 ? "met" : "missed",
            Format("cold: %.1f us / ", cold.*function * 1e6) +
                Format("%.1f us; ", cold.copy * 1e6) +
                Format("warm: %.1f us / ", warm.*function * 1e6) +
                Format("%.1f us = ", warm.copy * 1e6) + Format("%.1f", warm.*function / warm.copy));
    };
    dumpRow("ParseHexFile on the dump of 65536 bytes / copy of the same text", &DumpTimes::parse);
    dumpRow("FormatHexDump of 65536 bytes (the file text the window shows and saves) / copy "
            "of the text",
            &DumpTimes::format);
    details.textLength = warm.textLength;
    details.parseOutcome = warm.parseOutcome;
}

// The figures on the line: the paced and unpaced reads and writes, in the window and through
// velmora-cli.
void LineRows(const Options &o, Details &details) {
    // 8192 bytes of ten bits at 19200 baud, 4.267 s. The frame's 7 bytes are left out of this
    // limit but counted in the one passed to OwnShareRow.
    const double readLine = 8192 * ByteTime;
    if (o.Wants("paced-read")) {
        const Runs r = PacedRead8k(o.runs);
        Row("read of 8 KiB at 19200 baud: program time / (8192 x 10 bits / 19200)",
            Format("%.4f", r.median() / readLine), "<= 1.01",
            AtMost(r, r.median() / readLine, 1.01), Seconds(r));
        OwnShareRow(r, (7 + 8192) * ByteTime, 1.01);
    }

    // 256 groups of 32: frame, go-ahead reply, data, one reply per group.
    const double groups = 8192 / 32;
    if (o.Wants("paced-write")) {
        // serialSum is 8199 byte times, 4.270 s, plus 256 x 10.52 ms, 2.693 s: about 6.96 s, as if
        // pauses and replies came one after another. lineBound counts 8456 byte times, 4.404 s, as
        // if the pauses cost nothing. The same runs are set against both.
        const double serialSum = (7 + 8192) * ByteTime + groups * (0.010 + ByteTime);
        const double lineBound = (7 + 1 + 8192 + groups) * ByteTime;
        const Runs r = PacedWrite8k(o.runs);
        Row("write of 8 KiB (HEX string) at 19200 baud: program time / ((7 + 8192) bytes of line "
            "time + 256 x (10 ms pause + 1 reply byte))",
            Format("%.4f", r.median() / serialSum), "<= 1.02",
            AtMost(r, r.median() / serialSum, 1.02), Seconds(r));
        Row("the same write / its line-bound limit: (7 + 1 + 8192 + 256) byte times",
            Format("%.4f", r.median() / lineBound), "<= 1.01",
            AtMost(r, r.median() / lineBound, 1.01), Format("limit %.3f s", lineBound));
        // Wrapped in a Runs to get median() and list(). The verdict still takes r, whose verified
        // flag belongs to these runs.
        Runs exchanges;
        exchanges.values = r.exchange;
        const double onLine = exchanges.median();
        Row("the same write on the line, its frame's first byte to its last reply (the "
            "simulator's log) / the limit",
            Format("%.4f", onLine / lineBound), "<= 1.01", AtMost(r, onLine / lineBound, 1.01),
            "s: " + exchanges.list(1, 3) +
                "; click to message less this: the clean line before the frame and the last "
                "reply's way to the window");
        OwnShareRow(r, lineBound, 1.01);
    }

    if (o.Wants("cli-write")) {
        const double lineBound = (7 + 1 + 8192 + groups) * ByteTime;
        const CliPacedWrite c = MeasureCliPacedWrite(o.runs);
        Row("velmora-cli write of an 8 KiB image at 19200 baud (--no-backup --no-verify: one "
            "write), its frame's first byte to its last reply (velmora-sim's log) / the "
            "line-bound limit",
            Format("%.4f", c.exchange.median() / lineBound), "<= 1.01",
            AtMost(c.exchange, c.exchange.median() / lineBound, 1.01),
            "s: " + c.exchange.list(1, 3) +
                Format("; turnaround after a reply: median %.0f us", c.turnaround.median() * 1e6) +
                "; process start to exit s: " + c.wall.list(1, 3));
    }

    if (o.Wants("fast-read")) {
        const Runs r = UnpacedRead64k(o.runs);
        // Bytes over seconds, so the goal is a lower bound: 65536 bytes at 100,000 bytes/s allow
        // 0.655 s.
        Row("unpaced read of 64 KiB through btnLesenClick, events pumped per byte",
            Format("%.0f bytes/s", 65536 / r.median()), ">= 100,000 bytes/s",
            AtLeast(r, 65536 / r.median(), 100000),
            Seconds(r) +
                Format("; window thread's CPU %.2f us a byte", Median(r.threadCpu) / 65536 * 1e6));
    }
    if (o.Wants("fast-write")) {
        const Runs r = UnpacedWrite8k(o.runs);
        // No verdict is worked out for this row. 256 pauses of 10 ms take 2.56 s, and 8192 / 2.56
        // = 3,200 bytes/s is the ceiling whatever the program does.
        Row("unpaced write of 8 KiB (HEX string) through btnMehrereBytesSchreibenClick, as "
            "measured",
            Format("%.0f bytes/s", 8192 / r.median()),
            ">= 100,000 bytes/s; the protocol's pauses allow 3,200", "bound by the pauses",
            Seconds(r));
        const double pause = MeasuredPause();
        // A median of 2.650 s with sleeps of 10.07 ms leaves 2.650 - 2.578 = 0.072 s, about
        // 114,000 bytes/s. The sleep has to be measured: 0.1 ms of error counts 256 times, or 25.6
        // ms, against the 82 ms the goal allows.
        const double own = r.median() - groups * pause;
        Row("the same write without its 256 mandated 10 ms pauses (the program's own time)",
            Format("%.0f bytes/s", 8192 / own), ">= 100,000 bytes/s",
            AtLeast(r, 8192 / own, 100000),
            Format("window thread's CPU %.2f us a byte; ", Median(r.threadCpu) / 8192 * 1e6) +
                Format("own time %.1f ms", own * 1000) +
                Format(" = median - 256 x %.3f ms, a 10 ms sleep as measured here", pause * 1000));
        details.pause = pause;
    }
}

// What the Production tab adds to a chip beyond velmora-cli program's loop on the same line.
void ProductionTabRows(int runs) {
    // Three chips a round give two steady chips and two periods on the line, so the means do not
    // rest on a single one.
    const ProductionTabFigures p = MeasureProductionTab(runs, 3);
    const char *figure = "Production tab: a chip of 8 KiB at 19200 baud (u32le stamp, write, "
                         "verify, record), Next chip click to its return, against velmora-cli "
                         "program's chip: (window - cli) / cli";
    // No values means that no round got through both front ends; there is nothing to take a median
    // of, and the error text is the last failure.
    if (p.added.values.empty()) {
        Row(figure, "-", "< 2 %", "void", p.error);
        return;
    }
    const double added = p.added.median();
    // One failed round makes the verdict void, although the median of the good rounds is still
    // shown with the error beside it. A negative figure means that the window was faster and
    // counts as met.
    Row(figure, Format("%+.2f %%", added * 100), "< 2 %",
        !p.added.verified ? "void"
        : added < 0.02    ? "met"
                          : "missed",
        "%: " + p.added.list(100, 2) + "; window s: " + p.click.list(1, 3) +
            "; cli s (its write frame to the next chip's): " + p.cliLine.list(1, 3) +
            (p.error.empty() ? std::string() : "; a run failed: " + p.error));
    std::vector<double> onLine;
    // Both lists get their values in the same step of a round, so index i names the same round in
    // each. Subtracting 1 turns the ratio into the difference: 8.60 / 8.50 - 1 is +1.18 %. No goal
    // is set for this row.
    for (size_t i = 0; i < p.windowLine.values.size(); ++i)
        onLine.push_back(p.windowLine.values[i] / p.cliLine.values[i] - 1);
    Row("the same, both on the simulator's log: a write frame's first byte to the next chip's",
        Format("%+.2f %%", Median(onLine) * 100), "-", "-",
        "window s: " + p.windowLine.list(1, 3) + "; records' seconds (stamp, write, verify): " +
            "window " + p.windowRecord.list(1, 3) + ", cli " + p.cliRecord.list(1, 3) +
            Format("; window thread's CPU %.1f ms a chip", p.windowCpu.median() * 1000));
}

// The figures of velmora-cli runs as processes: production runs and changed-only writes.
void ProcessRows(const Options &o) {
    if (o.Wants("production")) {
        const ProductionFigures p = MeasureProduction();
        // One void row stands for the three below, since a failure can leave some of the figures
        // at 0 and the ratio without meaning.
        if (!p.error.empty()) {
            Row("velmora-cli program on four adapters", "-", "-", "void", p.error);
        } else {
            // Either run gives an adapter two chips, so perfect sharing would give 1.0. 18.9 s
            // against 18.0 s is 1.05 and is met.
            const double ratio = p.fourPortWall / p.onePortWall;
            Row("program: 8 chips of 8 KiB on four adapters at 19200 baud / 2 chips on one",
                Format("%.3f", ratio), "<= 1.1", ratio <= 1.1 ? "met" : "missed",
                Format("s: %.2f / ", p.fourPortWall) + Format("%.2f", p.onePortWall));
            Row("program on four adapters: CPU (user + sys) per port",
                Format("%.2f %%", p.cpuPerPort * 100), "< 10 % of a core",
                p.cpuPerPort < 0.10 ? "met" : "missed",
                Format("a chip's write and verify %.2f s; ", p.chipExchanges) +
                    Format("their line time %.2f s", p.chipLineLimit));
            Row("program: a chip's time outside its exchanges (stamp, state file, record)",
                Format("%.1f ms", p.overhead * 1e3), "< 20 ms",
                p.overhead < 0.020 ? "met" : "missed",
                "unpaced: (6 chips - 1 chip - their exchanges) / 5");
        }
    }
    if (o.Wants("production-tab"))
        ProductionTabRows(o.runs);
    if (o.Wants("cli-changes")) {
        const CliChanges c = MeasureCliChanges(o.longRuns);
        const double ratio = c.changedWrite.median() / c.fullWrite.median();
        Row("velmora-cli write of a 64 KiB image changed in 16 bytes at 4 places onto a 24C512 "
            "at 19200 baud (backup read, changed runs written and verified) / the full write "
            "with verify (--no-backup)",
            Format("%.3f", ratio), "<= 0.55", AtMost(c.changedWrite, ratio, 0.55),
            "s: " + c.changedWrite.list(1, 2) + " / " + c.fullWrite.list(1, 2));
        // The verdict rests on whether anything was written, not on the time. The ratio shows how
        // close the run came to a single read, 65536 byte times or 34.1 s.
        Row("the same image written again: its time / one read of 64 KiB (65536 byte times)",
            Format("%.3f", c.sameAgain.median() / (65536 * ByteTime)), "no write frame; one read",
            c.sameAgainWroteNothing ? "met" : "missed", "s: " + c.sameAgain.list(1, 2));
        Row("the time a backup adds to erasing a whole 24C64 at 19200 baud",
            Format("%.2f s", c.eraseWithBackup.median() - c.eraseWithout.median()), "-", "-",
            "s with backup: " + c.eraseWithBackup.list(1, 2) +
                "; without: " + c.eraseWithout.list(1, 2));
    }
}

} // namespace

int main(int argc, char **argv) {
    // Comes before the QApplication below because ChildStartup has to make its own, as part of
    // what it times. The two paths follow the option, hence four arguments.
    if (argc >= 2 && std::strcmp(argv[1], "--child-startup") == 0 && argc >= 4) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return ChildStartup(argc, argv, QString::fromLocal8Bit(argv[2]),
                            QString::fromLocal8Bit(argv[3]));
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // No run may touch the user's own settings, children included.
    QTemporaryDir home;
    // Set before QApplication exists and before a process is started, so that Qt in this process
    // and the children that inherit the environment see the temporary folder. home lives until
    // main() returns and removes the folder then.
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    qputenv("XDG_STATE_HOME", home.path().toLocal8Bit()); // the production counters
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", home.path().toLocal8Bit()); // private (0700), as Qt wants it
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    // The child entries return before the options are parsed and the table header is printed:
    // their standard output carries the "key value" lines for RunChild and nothing of the table.
    if (argc >= 3 && std::strcmp(argv[1], "--child-read") == 0)
        return ChildReadWholeChip(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "--child-read-on-screen") == 0)
        return ChildReadOnScreen(argv[2]);

    Options o;
    try {
        // Either the parser or Count may throw UsageError; both end with the usage text on
        // standard error and exit code 2, before anything is measured.
        options::OptionParser()
            .Value({"--runs"}, [&o](const std::string &value) { o.runs = Count(value); })
            .Value({"--long-runs"}, [&o](const std::string &value) { o.longRuns = Count(value); })
            .Value({"--startups"}, [&o](const std::string &value) { o.startups = Count(value); })
            .Value({"--only"}, [&o](const std::string &value) { o.only = value; })
            .WithoutInlineValues()
            .Parse(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const options::UsageError &) {
        std::fputs(Usage, stderr);
        return 2;
    }

    BenchFolders folders;
    UseFolders(folders.ConfigPath(), folders.SettingsPath());

    std::printf("velmora-bench: Qt %s, platform %s, %u cores, load average %s; each figure is "
                "the median of its runs\n\n",
                qVersion(), qgetenv("QT_QPA_PLATFORM").constData(),
                std::thread::hardware_concurrency(), LoadAverage().c_str());
    std::printf("| figure | measured | goal | | runs |\n|---|---|---|---|---|\n");
    // Output to a pipe or file is buffered in blocks, so without the flush the heading could
    // appear long after the first paced run has begun.
    std::fflush(stdout);

    Details details;
    details.repetitions = o.repetitions;
    LineRows(o, details);

    // Kept outside the if because one set of reads feeds two rows: CPU here and peak memory
    // further down, after the start-up row. Both places test the same name, so the second finds it
    // filled.
    WholeChipRead whole;
    if (o.Wants("whole-chip")) {
        whole = ChildRead64k(o.longRuns);
        Row("CPU time (user + sys) of the program during a 64 KiB read at 19200 baud, per "
            "second",
            Format("%.2f %%", whole.cpu.median() * 100), "<= 5 %",
            AtMost(whole.cpu, whole.cpu.median(), 0.05), "%: " + whole.cpu.list(100, 2));
    }

    if (o.Wants("xvfb-read"))
        ScreenReadRow(o.runs);

    if (o.Wants("dump"))
        DumpRows(details);

    if (o.Wants("startup")) {
        const Startup startup = MeasureStartup(o.startups);
        Row("start-up: process start to the main window's first paint",
            Format("%.0f ms", startup.total.median() * 1000), "<= 300 ms",
            AtMost(startup.total, startup.total.median(), 0.300),
            "ms: " + startup.total.list(1000, 0));
        details.beforeMain = startup.beforeMain.median();
    }
    if (o.Wants("whole-chip")) {
        // The goal is in MB and the measurement in MiB: 80 x 10^6 / 2^20 = 76.3 MiB is the value
        // compared.
        Row("peak resident memory of the process doing a 64 KiB read",
            Format("%.1f MiB", whole.maxrssMb.median()), "<= 80 MB",
            AtMost(whole.maxrssMb, whole.maxrssMb.median(), 80 * 1e6 / (1 << 20)),
            "MiB: " + whole.maxrssMb.list(1, 1));
        details.wholeWall = whole.wall.median();
    }

    ProcessRows(o);

    if (o.Wants("pool")) {
#ifdef VELMORA_BENCH_POOL
        PoolRows();
#else
        // Without the build option the row is still printed as void, so asking for "pool" gives an
        // answer in the table.
        Row("pool: a chip's reservation and outcome on a local PostgreSQL server", "-", "< 5 ms",
            "void", "no PostgreSQL support in this build");
#endif
    }

    std::printf("\nLoad average at the end: %s\n", LoadAverage().c_str());
    // Comes last because the figures above fill in details as they run.
    PrintNotes(details);
    // Missed or void figures do not change the exit code, so a caller has to read the table.
    return 0;
}
