#pragma once
// A line clock on which no time passes by itself: every pause asked of it is recorded, with the
// bytes the simulator had taken in by then, and moves the clock on by its length; each reading of
// the clock moves it on by `step`. Rules about time are checked on it without waiting.

#include "Protocol.h"
#include "PtyDriver.h"

#include <chrono>
#include <cstddef>
#include <ostream>
#include <vector>

class RecordingClock {
public:
    struct Pause {
        std::chrono::milliseconds length;
        size_t takenIn; // bytes the simulator had received when the pause began
        bool operator==(const Pause &other) const {
            return length == other.length && takenIn == other.takenIn;
        }
    };

    explicit RecordingClock(PtyDriver *simulator = nullptr) : FSim(simulator) {}

    // Valid as long as this object is.
    protocol::LineClock Clock() {
        return {[this] {
                    const auto now = time;
                    time += step;
                    return now;
                },
                [this](std::chrono::milliseconds length) {
                    pauses.push_back({length, TakenIn()});
                    time += length;
                }};
    }

    std::vector<Pause> pauses;
    std::chrono::milliseconds step{0};
    std::chrono::steady_clock::time_point time{};

private:
    size_t TakenIn() const {
        if (!FSim)
            return 0;
        // Every byte written before the pause, and none after it, is in the log.
        FSim->WaitUntilReceivedAll(std::chrono::seconds(10));
        return FSim->Received().size();
    }

    PtyDriver *FSim;
};

inline void PrintTo(const RecordingClock::Pause &p, std::ostream *out) {
    *out << p.length.count() << " ms after byte " << p.takenIn;
}
