#include "PacedBar.h"

#include <QCoreApplication>
#include <memory>
#include <utility>

PacedBar::PacedBar(QProgressBar *bar, std::function<Clock::time_point()> now)
    : FBar(bar), FNow(std::move(now)) {}

void PacedBar::Begin(int64_t maximum, bool pump) {
    FBegun = true;
    FMaximum = static_cast<uint64_t>(maximum);
    FDone = 0;
    FBar->setMaximum(static_cast<int>(maximum));
    FBar->setValue(0);
    FMovedAt = FNow();
    if (pump)
        QCoreApplication::processEvents();
}

void PacedBar::Step(uint64_t done) {
    FDone = done;
    const Clock::time_point now = FNow();
    // A write group's last byte and an erase block's reply are where the adapter answers, so
    // where a failing job stops: shown at once, the box that reports it comes up over the bar as
    // the job left it.
    if (done >= FMaximum || done % protocol::WriteGroupSize == 0 || now - FMovedAt >= FramePeriod) {
        FBar->setValue(static_cast<int>(done));
        FMovedAt = now;
    }
    QCoreApplication::processEvents();
}

void PacedBar::Finish() {
    if (FBegun)
        FBar->setValue(static_cast<int>(FDone));
}

protocol::Progress PacedBar::Report(QProgressBar *bar, int64_t count, bool pumpAtBegin) {
    const std::shared_ptr<PacedBar> paced(new PacedBar(bar), [](PacedBar *last) {
        last->Finish();
        delete last;
    });
    protocol::Progress progress;
    progress.begin = [paced, count, pumpAtBegin] { paced->Begin(count, pumpAtBegin); };
    progress.step = [paced](uint64_t done) { paced->Step(done); };
    return progress;
}
