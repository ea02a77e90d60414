/*
 * Draws one progress line on standard error and redraws it in place as a job reports its byte
 * count. The constructor starts the clock and draws zero, Update keeps the count and redraws once
 * the interval has passed or the total is reached, and the destructor ends the line.
 * FormatProgressLine builds the text from its arguments alone, and a bar that is not shown writes
 * nothing.
 */
#include "ProgressBar.h"

#include <cstdio>

namespace {

constexpr int kBarWidth = 24;
// Often enough to look alive, seldom enough that the terminal is no brake at 1920 bytes/s.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

std::string Duration(double seconds) {
    // Rounded to the nearest second before it is split, so 59.6 gives 1:00 and not 0:60; 3725
    // gives 1:02:05.
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

std::string Rate(double bytesPerSecond) {
    char text[32];
    if (bytesPerSecond >= 1024)
        std::snprintf(text, sizeof text, "%.1f KiB/s", bytesPerSecond / 1024);
    else
        std::snprintf(text, sizeof text, "%.0f B/s", bytesPerSecond);
    return text;
}

} // namespace

std::string FormatProgressLine(const std::string &label, uint64_t done, uint64_t total,
                               double elapsedSeconds) {
    // An empty job counts as finished, which also avoids dividing by zero. done must not exceed
    // total, or the count of dashes below would turn negative. For 11520 of 32768 the fraction is
    // 0.35, which fills 8 of the 24 places.
    const double fraction = total ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
    const int filled = static_cast<int>(fraction * kBarWidth);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kBarWidth - filled), '-');
    const double rate = elapsedSeconds > 0 ? static_cast<double>(done) / elapsedSeconds : 0;
    std::string left = "--:--";
    // The time left assumes the average rate since the start: 11520 of 32768 bytes in 6 s make
    // 1920 B/s, and the other 21248 bytes need 0:11. Before the first byte there is no rate, so
    // the dashes stay.
    if (done == total)
        left = Duration(elapsedSeconds) + " total";
    else if (rate > 0)
        left = Duration(static_cast<double>(total - done) / rate) + " left";
    char text[160];
    std::snprintf(text, sizeof text, "%-6s [%s] %3d%%  %llu/%llu B  %s  %s", label.c_str(),
                  bar.c_str(), static_cast<int>(fraction * 100),
                  static_cast<unsigned long long>(done), static_cast<unsigned long long>(total),
                  Rate(rate).c_str(), left.c_str());
    return text;
}

ProgressBar::ProgressBar(bool shown, std::string label, uint64_t total)
    : FShown(shown), FLabel(std::move(label)), FTotal(total), FStart(Clock::now()),
      FLastDraw(FStart) {
    if (FShown)
        Draw(0);
}

ProgressBar::~ProgressBar() {
    if (!FShown)
        return;
    // Update may have skipped the last count because it came too soon after a redraw; a job that
    // stopped early still shows how far it got.
    if (FDrawn != FDone)
        Draw(FDone);
    std::fputc('\n', stderr);
}

void ProgressBar::Update(uint64_t done) {
    FDone = done;
    if (!FShown)
        return;
    const Clock::time_point now = Clock::now();
    if (now - FLastDraw >= kRedrawInterval || done == FTotal)
        Draw(done);
}

void ProgressBar::Draw(uint64_t done) {
    FLastDraw = Clock::now();
    FDrawn = done;
    const double elapsed = std::chrono::duration<double>(FLastDraw - FStart).count();
    // Clear to the end of the line: the new text may be shorter than the last.
    std::fprintf(stderr, "\r%s\033[K", FormatProgressLine(FLabel, done, FTotal, elapsed).c_str());
    std::fflush(stderr);
}
