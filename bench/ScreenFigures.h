#pragma once
// The window's CPU share while it paints: a child velmora-bench on a virtual X server (Xvfb)
// started for the run, reading from a velmora-sim process paced at 19200 baud. The offscreen
// platform draws into memory only, so it leaves out what showing each step on a screen costs.

#include "Figures.h"

#include <string>

struct ScreenRead {
    std::string skipped; // why the figure was not measured; empty when it was
    Runs cpu;            // the window process's CPU (user + sys) over the read's wall time
    Runs threadCpu;      // the window thread's alone, the same way
    Runs barPaints;      // the read bar's paints per second of the read
};
ScreenRead ScreenRead16k(int runs);

// Child entry, called by main() with the application on the X server: one read of 16 KiB with
// the Read tab shown.
int ChildReadOnScreen(const std::string &device);
