#pragma once
// The journal's policy for a record found before the first frame: what an exchange cut off before
// this process means for the next command on the port, how long it may keep the line busy, and
// so when the record is honoured and when cleared. The record and its file are in PortJournal.h;
// the jobs write it before each frame and clear it once the adapter is idle (ChipJobs.cpp,
// AdapterLine::Clean).

#include "PortJournal.h"

namespace chipjobs {

// What Open() found in the port's journal about the exchange before this process.
enum class JournalFinding {
    None,        // no record: the last exchange on this port ended with the adapter idle
    Settled,     // a cut-off read or erase, or a write whose data were all sent: the line was
                 // silent for the settle time, the record is gone
    Restarted,   // a write cut off in its data on an adapter since switched off and on: gone
    CutOffWrite, // a write cut off in its data: the adapter would take any frame as data
    LineBusy,    // the line kept talking longer than the cut-off exchange could: record kept
};

struct JournalCheck {
    JournalFinding finding = JournalFinding::None;
    JournalRecord record; // the record found, for all but None
};

} // namespace chipjobs
