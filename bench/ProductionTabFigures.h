#pragma once
// The window's Production tab beside velmora-cli program: the same 8 KiB image with a u32le stamp
// inside it, chip after chip on a velmora-sim process paced at 19200 baud, verified, recorded.

#include "Figures.h"

#include <string>

struct ProductionTabFigures {
    // Per run, the mean over the chips after the first (the first waits for a quiet line that
    // later chips find proven):
    Runs click;      // the window: Next chip click to its return
    Runs windowLine; // the window's chips on the line: a write frame's first byte to the next's
    Runs cliLine;    // velmora-cli program's chips, the same way
    Runs windowRecord, cliRecord; // the record's seconds column: stamp, write and verify
    Runs windowCpu;               // the window thread's CPU during a chip
    Runs added;                   // (click - cliLine) / cliLine, per run
    std::string error;            // what went wrong in a run, when one did
};

// `runs` rounds of `chips` chips each through both front ends, their order alternating.
ProductionTabFigures MeasureProductionTab(int runs, int chips);
