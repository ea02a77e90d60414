#pragma once
// The line to one adapter between two exchanges: opened with the adapter's settings, cleaned
// until quiet before every frame, and proven quiet after a read, with the port's journal at hand.
// When the journal records, clears and honours an exchange is in JournalPolicy.h.

#include "JournalPolicy.h"
#include "PortJournal.h"
#include "Protocol.h"
#include "uCOMPort.h"

#include <cstdint>
#include <string>

namespace chipjobs {

// How long the adapter may take for each awaited byte.
constexpr int32_t ByteTimeoutMs = 2000;
// The line to the adapter: 19200 baud, no parity, 8 data bits, 1 stop bit.
constexpr const char *LineSettings = "19200,N,8,1";
constexpr int32_t LineBaud = 19200;

// Lets the port wait `ms` for each awaited byte, in whole 2 ms steps rounded up. The one place
// that knows the serial layer's time-out units.
void SetByteTimeout(TComPort &port, int32_t ms);

// The line to the adapter between two exchanges. The port's own purge clears only what has
// arrived; an adapter still streaming an interrupted read, or answering late, would have its
// bytes taken as the next command's data or replies. Clean() waits for the line to fall quiet.
class AdapterLine {
public:
    // byteTimeoutMs: how long an exchange waits for each byte. quietMs: how long the line must be
    // silent; tests whose simulated adapter may stall on a busy machine ask for longer. clock:
    // the exchanges' pauses and the limit of a clean line are kept on it.
    explicit AdapterLine(TComPort &port, int32_t byteTimeoutMs = ByteTimeoutMs,
                         int32_t quietMs = QuietMs,
                         const protocol::LineClock &clock = protocol::RealClock());

    TComPort &Port() const { return FPort; }
    const protocol::LineClock &Clock() const { return FClock; }
    // Keep the journal of each port's exchange under way in this folder (made 0700 when
    // missing), from the next Open() on. Without a folder no journal is kept.
    void KeepJournalIn(const std::string &folder) { FJournalFolder = folder; }
    // Opens the device path with the adapter's line settings, purges it and sets the per-byte
    // time-out. False when the device cannot be opened. The front end finds the path of a port
    // name ("COM1"). Call CheckJournal() next.
    bool Open(const std::string &devicePath);
    // Purges and closes the port.
    void Close();

    // What the port's journal tells right after Open(), before any frame: see JournalFinding.
    // The port is held exclusively by then, so a record found is one of an exchange cut off,
    // whatever process its pid names now. adapterRestarted: the user has switched the adapter
    // off and on since, so a cut-off write no longer holds it. In JournalPolicy.cpp.
    JournalCheck CheckJournal(bool adapterRestarted = false);
    PortJournal &Journal() { return FJournal; }

    // Purges, then discards whatever arrives until the line has been quiet for quietMs (after an
    // exchange that ended early: for longer than the adapter may be late). False when it does
    // not fall quiet within its bound; the time-out is as before either way. A quiet line ends
    // the journal's record of an exchange that ended early, unless it is a write whose data were
    // not all sent: a quiet adapter may still be waiting for them.
    bool Clean();
    // After the last data byte of a read: true when no byte comes within quietMs. A byte that
    // does come means something besides the chip was talking. A quiet line is proven idle, so
    // the next Clean() need not wait for the quiet again.
    bool StaysQuiet();
    // Waits for the quiet time once, so the first Clean() after connecting need not: for a front
    // end that holds the port between commands. False when the line does not fall quiet.
    bool ProveQuiet();
    // An exchange ended before the adapter finished: a late byte may still come.
    void ExchangeEndedEarly();
    bool Unsettled() const { return FUnsettled; }
    uint64_t Discarded() const { return FDiscarded; } // by the last Clean()

    // 40 byte times at the adapter's 19200 baud (0.52 ms a byte) rounded up to whole 2 ms steps.
    static constexpr int32_t QuietMs = 22;
    // A line that keeps talking longer than this is babbling, or still streaming a long read.
    static constexpr int32_t BusyLimitMs = 3000;
    // After an early end: longer than the 2000 ms an adapter's byte may take, with a margin.
    static constexpr int32_t SettleQuietMs = 2500;
    // The shortest wait the serial layer's time-out units allow: a look for a byte already there.
    static constexpr int32_t GlanceMs = 2;

    // How long a cut-off exchange may still keep the line busy: the bytes left of a read at the
    // line's speed, 2000 ms for each block left of an erase, the last reply of a write whose
    // data were all sent; never less than the plain busy limit. Then the settle on top. In
    // JournalPolicy.cpp.
    static int64_t CutOffBoundMs(const JournalRecord &record);

private:
    TComPort &FPort;
    int32_t FByteTimeoutMs;
    int32_t FQuietMs;
    protocol::LineClock FClock;
    bool FUnsettled = false;
    uint64_t FDiscarded = 0;
    std::string FJournalFolder;
    PortJournal FJournal;

    // Discards what arrives until the line has been silent for quietMs; false when it still
    // talks after limitMs.
    bool Quieten(int32_t quietMs, int64_t limitMs);
    bool FQuietProven = false; // by StaysQuiet() or ProveQuiet(), with no exchange since
};

} // namespace chipjobs
