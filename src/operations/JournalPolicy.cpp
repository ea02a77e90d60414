/*
 * Decides from the journal record whether the port can be used after a cut-off exchange.
 * CheckJournal loads the record and, unless a write was cut in its data, waits for silence within
 * the bound CutOffBoundMs derives from it.
 */
#include "JournalPolicy.h"

#include "AdapterLine.h"

#include <algorithm>
#include <optional>

namespace chipjobs {

int64_t AdapterLine::CutOffBoundMs(const JournalRecord &record) {
    // The subtraction is unsigned, so a confirmed count above count must give 0 rather than wrap.
    const uint64_t left = record.count > record.confirmed ? record.count - record.confirmed : 0;
    int64_t busyMs = 0;
    switch (record.command) {
    case Command::Read: // 10 bit times a byte
        busyMs = static_cast<int64_t>((left * 10 * 1000 + LineBaud - 1) / LineBaud);
        break;
    case Command::Erase:
        // A started block counts as a whole one: one byte left still allows a full ByteTimeoutMs.
        busyMs =
            static_cast<int64_t>((left + protocol::EraseBlockSize - 1) / protocol::EraseBlockSize) *
            ByteTimeoutMs;
        break;
    case Command::Write:
        busyMs = ByteTimeoutMs;
        break;
    }
    return std::max<int64_t>(busyMs, BusyLimitMs) + SettleQuietMs;
}

JournalCheck AdapterLine::CheckJournal(bool adapterRestarted) {
    JournalCheck check;
    const std::optional<JournalRecord> record = FJournal.Load();
    if (!record)
        return check;
    check.record = *record;
    // This comes before the wait because an adapter waiting for data is silent too, and silence
    // would pass for idle. Unless the adapter was restarted, the record stays for the next check.
    if (record->WriteCutInData()) {
        check.finding = adapterRestarted ? JournalFinding::Restarted : JournalFinding::CutOffWrite;
        if (adapterRestarted)
            FJournal.Clear();
        return check;
    }
    // The adapter finishes what it was doing, with gaps of at most 2000 ms between its bytes.
    if (!Quieten(SettleQuietMs, CutOffBoundMs(*record))) {
        check.finding = JournalFinding::LineBusy;
        return check;
    }
    FJournal.Clear();
    check.finding = JournalFinding::Settled;
    return check;
}

} // namespace chipjobs
