#pragma once
// Figures of velmora-cli as a user runs it: the program in a process of its own against a
// velmora-sim process paced at 19200 baud. Wall time from start to exit, in seconds.

#include "Figures.h"

struct CliChanges {
    Runs changedWrite; // 64 KiB image, 16 bytes changed at 4 places: backup, changed runs, verify
    Runs fullWrite;    // the same with --no-backup: every byte written, then all read back
    Runs sameAgain;    // the chip already holds the image
    bool sameAgainWroteNothing = true;
    Runs eraseWithBackup, eraseWithout; // a whole 24C64
};
CliChanges MeasureCliChanges(int runs);

// velmora-cli writing an 8 KiB image onto a 24C64 as one paced write (--no-backup --no-verify:
// frame, go-ahead, 8192 data bytes, 256 group replies and nothing else) against a velmora-sim
// process paced at 19200 baud that logs the line.
struct CliPacedWrite {
    // The write on the line, from the simulator's log: the first byte of its frame going out to
    // its last reply arriving. Without the process's start, the port's open and the clean line.
    Runs exchange;
    Runs wall;       // the process from start to exit
    Runs turnaround; // each run's median from a reply to the next byte, beyond that byte's time
};
CliPacedWrite MeasureCliPacedWrite(int runs);
