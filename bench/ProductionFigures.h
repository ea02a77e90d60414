#pragma once
// velmora-cli program as a production line runs it: several simulated adapters at once.

#include <string>
#include <vector>

struct ProductionFigures {
    double onePortWall = 0;   // 2 chips of 8 KiB on one adapter at 19200 baud, s
    double fourPortWall = 0;  // 8 chips, 2 on each of four adapters, s
    double cpuPerPort = 0;    // the four-port run's CPU (user + sys) per port, share of a core
    double chipExchanges = 0; // the one-port run's write and verify of a chip, s (its record)
    double chipLineLimit = 0; // the same at the line's speed: its bytes, replies and pauses, s
    double overhead = 0;      // a chip's time outside its exchanges: stamp, state, record, s
    std::string error;        // why the figures are missing, when they are
};

// Starts velmora-sim four times (paced) and once unpaced, and velmora-cli program against them.
ProductionFigures MeasureProduction();

// The chips' own seconds in a production record: the last column of each line but the header.
std::vector<double> ChipSeconds(const std::string &log);
