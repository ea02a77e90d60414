#include "AdapterLine.h"

#include "Files.h"

#include <chrono>

namespace chipjobs {

void SetByteTimeout(TComPort &port, int32_t ms) {
    // The serial layer gives each byte its multiplier plus its constant, both set to the value.
    port.SetReadTimeouts((ms + 1) / 2);
}

AdapterLine::AdapterLine(TComPort &port, int32_t byteTimeoutMs, int32_t quietMs,
                         const protocol::LineClock &clock)
    : FPort(port), FByteTimeoutMs(byteTimeoutMs), FQuietMs(quietMs), FClock(clock) {}

bool AdapterLine::Open(const std::string &devicePath) {
    FQuietProven = false;
    if (!FPort.OpenDevice(devicePath, LineSettings))
        return false;
    FPort.Purge();
    SetByteTimeout(FPort, FByteTimeoutMs);
    FJournal = PortJournal();
    if (!FJournalFolder.empty()) {
        // One device reached by two paths (a link in /dev/serial/by-id, say) has one journal.
        const std::string device = platform::CanonicalPath(devicePath);
        FJournal = PortJournal(FJournalFolder, device.empty() ? devicePath : device);
    }
    return true;
}

void AdapterLine::Close() {
    FQuietProven = false;
    FPort.Purge();
    FPort.Close();
}

bool AdapterLine::Quieten(int32_t quietMs, int64_t limitMs) {
    FDiscarded = 0;
    FQuietProven = false;
    FPort.Purge();
    const auto deadline = FClock.now() + std::chrono::milliseconds(limitMs);
    SetByteTimeout(FPort, quietMs);
    bool quiet = false;
    for (;;) {
        if (FPort.ReadByte() < 0) {
            quiet = true;
            break;
        }
        ++FDiscarded;
        if (FClock.now() >= deadline)
            break;
    }
    SetByteTimeout(FPort, FByteTimeoutMs);
    return quiet;
}

bool AdapterLine::Clean() {
    // The line was silent for the quiet time after this line's last exchange (or when it was
    // proved at connect), and this process has held the port since, so any byte that came later
    // is still waiting: none waiting means the line has been quiet all along, as long as any wait
    // here could show. A byte in flight at this moment would pass a full wait's end just as well.
    uint64_t glanced = 0;
    if (FQuietProven && !FUnsettled) {
        FQuietProven = false;
        FDiscarded = 0;
        SetByteTimeout(FPort, GlanceMs);
        const bool waiting = FPort.ReadByte() >= 0;
        SetByteTimeout(FPort, FByteTimeoutMs);
        if (!waiting) {
            FPort.Purge();
            return true;
        }
        glanced = 1;
    }
    const bool quiet = Quieten(FUnsettled ? SettleQuietMs : FQuietMs,
                               BusyLimitMs + (FUnsettled ? SettleQuietMs : 0));
    FDiscarded += glanced;
    FUnsettled = !quiet;
    if (quiet && FJournal.Recorded() && !FJournal.Current().WriteCutInData())
        FJournal.Clear();
    return quiet;
}

bool AdapterLine::StaysQuiet() {
    SetByteTimeout(FPort, FQuietMs);
    const bool quiet = FPort.ReadByte() < 0;
    SetByteTimeout(FPort, FByteTimeoutMs);
    FQuietProven = quiet && !FPort.LineGone();
    return quiet;
}

bool AdapterLine::ProveQuiet() {
    FQuietProven = Quieten(FQuietMs, BusyLimitMs) && !FPort.LineGone();
    return FQuietProven;
}

void AdapterLine::ExchangeEndedEarly() {
    FUnsettled = true;
}

} // namespace chipjobs
