#pragma once
// A one-line progress bar with the rate and the time left, redrawn in place on standard error.

#include <chrono>
#include <cstdint>
#include <string>

// "read   [#######-------------]  35%   11520/32768 B   1.9 KiB/s   0:11 left"
std::string FormatProgressLine(const std::string &label, uint64_t done, uint64_t total,
                               double elapsedSeconds);

class ProgressBar {
public:
    // A bar that is not shown costs nothing: the command line shows it only on a terminal.
    ProgressBar(bool shown, std::string label, uint64_t total);
    ~ProgressBar(); // ends the line, also when the job failed
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;

    void Update(uint64_t done);

private:
    using Clock = std::chrono::steady_clock;
    void Draw(uint64_t done);

    bool FShown;
    std::string FLabel;
    uint64_t FTotal;
    uint64_t FDone = 0;
    uint64_t FDrawn = 0; // the count the line shows
    Clock::time_point FStart;
    Clock::time_point FLastDraw;
};
