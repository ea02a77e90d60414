// The window's bars move at a frame's pace while the window processes its events after every
// step; a step where the job may stop is shown at once, and the bar ends at the job's last step.
// A clock of the test's own decides the frames, so no case waits for real time.

#include "PacedBar.h"

#include <QProgressBar>
#include <gtest/gtest.h>
#include <vector>

namespace {

using std::chrono::milliseconds;

class PacedBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        bar.setRange(0, 5000);
        bar.setValue(777); // where an earlier job left it
        QObject::connect(&bar, &QProgressBar::valueChanged,
                         [this](int value) { shown.push_back(value); });
    }
    PacedBar::Clock::time_point At(int ms) const { return start + milliseconds(ms); }

    QProgressBar bar;
    const PacedBar::Clock::time_point start = PacedBar::Clock::now();
    PacedBar::Clock::time_point now = start;
    PacedBar paced{&bar, [this] { return now; }};
    std::vector<int> shown;
};

TEST_F(PacedBarTest, theBarMovesOncePerFrameAtGroupEndsAndAtTheEnd) {
    struct Step {
        int ms;
        uint64_t done;
    };
    // A job of 1000 bytes begun at 0 ms.
    const Step steps[] = {
        {1, 1},    {20, 2},    {32, 3},  // within the first frame
        {33, 4},                         // a frame after the start
        {34, 5},   {40, 31},   {41, 32}, // a write group's last byte
        {42, 33},  {73, 34},             // 32 ms after the last move
        {74, 35},                        // a frame after it
        {75, 999}, {76, 1000},           // the last byte
    };
    paced.Begin(1000);
    for (const Step &s : steps) {
        now = At(s.ms);
        paced.Step(s.done);
    }
    paced.Finish();
    EXPECT_EQ(shown, (std::vector<int>{0, 4, 32, 35, 1000}));
    EXPECT_EQ(bar.maximum(), 1000);
}

TEST_F(PacedBarTest, finishShowsTheLastStepAndLeavesABarWhoseJobNeverBeganAlone) {
    paced.Finish();
    EXPECT_EQ(bar.value(), 777);
    paced.Begin(1000);
    for (uint64_t done = 1; done <= 5; ++done)
        paced.Step(done);
    EXPECT_EQ(bar.value(), 0);
    paced.Finish();
    EXPECT_EQ(bar.value(), 5);
}

TEST_F(PacedBarTest, everyStepLetsTheWindowProcessItsPendingEvents) {
    paced.Begin(1000);
    for (uint64_t done = 1; done <= 3; ++done) {
        bool ran = false;
        QMetaObject::invokeMethod(
            &bar, [&ran] { ran = true; }, Qt::QueuedConnection);
        paced.Step(done);
        EXPECT_TRUE(ran) << "step " << done;
    }
    EXPECT_EQ(bar.value(), 0); // none of them was a frame
}

} // namespace
