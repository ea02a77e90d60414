#pragma once
// Each figure the benchmark prints: the runs it made, their median and what it is measured
// against. Times in seconds.

#include <string>
#include <sys/types.h>
#include <vector>

struct Runs {
    std::vector<double> values;
    // Paced runs, from the simulator's byte log: the program's own time and the line as the
    // simulator delivered it (their sum is the run's time).
    std::vector<double> own, line;
    std::vector<double> threadCpu;  // the window thread's CPU time of each run
    std::vector<double> turnaround; // paced writes: each run's median turnaround after a reply
    // Paced runs: the exchange on the line, from the first byte of its frame going out to the last
    // byte arriving, from the simulator's log (without the clean line before the frame).
    std::vector<double> exchange;
    bool verified = true; // every run's bytes arrived as sent
    double median() const;
    std::string list(double scale, int decimals) const;
};

// One row of the table, printed at once: the figure, what was measured, its goal, the verdict
// ("met", "missed", "void") and the runs behind it.
void Row(const std::string &figure, const std::string &measured, const std::string &goal,
         const char *verdict, const std::string &runs);
// One number in printf's `format`.
std::string Format(const char *format, double value);

// 8 KiB through the window against an in-process simulator paced at 19200 baud.
Runs PacedRead8k(int runs);
Runs PacedWrite8k(int runs);
// The same handlers against an unpaced simulator: a 64 KiB read, an 8 KiB HEX string write.
Runs UnpacedRead64k(int runs);
Runs UnpacedWrite8k(int runs);

// A whole 64 KiB read at 19200 baud in a child process against velmora-sim in another.
struct WholeChipRead {
    Runs wall, cpu, maxrssMb;
};
WholeChipRead ChildRead64k(int runs);

// Process start to the main window's first paint, and the part of it before main().
struct Startup {
    Runs total, beforeMain;
};
Startup MeasureStartup(int runs);

// The dump functions on 65536 bytes against copying their ~295,000-character text.
struct DumpTimes {
    double copy = 0, parse = 0, format = 0;
    size_t textLength = 0;
    std::string parseOutcome;
};
// Warm: everything in the caches, as in a loop. Cold: the caches emptied before every call, the
// copy's and the functions' alike.
DumpTimes MeasureDumpFunctions(int repetitions, bool cold);

// The simulated line keeps its pace on a loaded machine when it runs under the FIFO real-time
// policy, as a UART's timing does not wait for the scheduler; the program itself stays at normal
// priority. pid 0: the calling thread. False, and RealtimeRefused set, where not permitted.
bool RaiseToRealtime(pid_t pid);
extern bool RealtimeRefused;

// A byte to a thread at the other end of a pseudo-terminal and back, with poll() on both ends:
// the least a reply's turnaround can cost here (median of 1000).
double PtyRoundTrip();

// The time a 10 ms pause of the protocol takes on this machine (median of 64).
double MeasuredPause();

// Line time of the paced line: 10 bits a byte.
constexpr double PacedBaud = 19200;
constexpr double ByteTime = 10 / PacedBaud;
