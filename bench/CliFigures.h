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
