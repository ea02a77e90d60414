#pragma once
// One job's progress on one of the window's bars. The window lets its events run after every byte
// of a transfer, but a bar needs no more than about 30 frames a second: moving it for each of
// 1920 bytes a second costs more than the byte itself.

#include "Protocol.h"

#include <QProgressBar>
#include <chrono>
#include <cstdint>
#include <functional>

class PacedBar {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds FramePeriod{33};

    // `now` is the clock the frames are measured on; a test may give its own.
    explicit PacedBar(QProgressBar *bar, std::function<Clock::time_point()> now = Clock::now);

    // The job's data phase starts: the bar spans `maximum` and stands at 0. With pump, the window
    // processes its events right away, before the first step.
    void Begin(int64_t maximum, bool pump = false);
    // After every byte: the bar moves when a frame's time has passed since it last moved, or when
    // the step may be the job's last; the window's pending events run every time.
    void Step(uint64_t done);
    // The job is over: the bar stands at its last step. Nothing when the job never began.
    void Finish();

    // A progress report for a job that drives `bar`. The bar is finished when the report and its
    // copies are gone, so it ends where the job left it whichever way the job ended.
    static protocol::Progress Report(QProgressBar *bar, int64_t count, bool pumpAtBegin);

private:
    QProgressBar *FBar;
    std::function<Clock::time_point()> FNow;
    Clock::time_point FMovedAt{};
    uint64_t FMaximum = 0;
    uint64_t FDone = 0;
    bool FBegun = false;
};
