#pragma once
// The adapter simulator on a pseudo-terminal as every test that talks to an adapter starts it: a
// chip of some size strapped to an address, named faults, the device path the test opens, and the
// bytes the simulator received. A fixture derives from AdapterHarness.

#include "PtyDriver.h"
#include "uCOMPort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The faults, one kind each. A harness adds the chip.
inline PtyOptions Silent() {
    PtyOptions o;
    o.adapter.silent = true;
    return o;
}
// Reply number `reply` of every command (the frame's go-ahead is reply 1) is `value`.
inline PtyOptions ErrorAt(uint32_t reply, uint8_t value = 0x00) {
    PtyOptions o;
    o.adapter.errorAt = reply;
    o.adapter.errorValue = value;
    return o;
}
// A read sends only this many data bytes.
inline PtyOptions StopAfter(int64_t bytes) {
    PtyOptions o;
    o.adapter.stopAfter = bytes;
    return o;
}
// Every read sends this many stray bytes ahead of its data: the count asked for ends early and
// the data's last bytes come after it.
inline PtyOptions StrayBeforeRead(uint32_t bytes) {
    PtyOptions o;
    o.adapter.strayBeforeRead = bytes;
    return o;
}
// Every byte the adapter sends comes this late.
inline PtyOptions ReplyDelay(uint32_t ms) {
    PtyOptions o;
    o.replyDelayMs = ms;
    return o;
}
// Only the byte-th byte the adapter sends (1-based) comes this late.
inline PtyOptions DelayAt(int64_t byte, uint32_t ms) {
    PtyOptions o = ReplyDelay(ms);
    o.delayAt = byte;
    return o;
}
inline PtyOptions HangUpAfterReceived(int64_t bytes) {
    PtyOptions o;
    o.hangupAfter = bytes;
    return o;
}
// Once the client has read this many bytes.
inline PtyOptions HangUpAfterSent(int64_t bytes) {
    PtyOptions o;
    o.hangupAfterSent = bytes;
    return o;
}
// A written byte at this address lands inverted.
inline PtyOptions WornCellAt(int64_t address) {
    PtyOptions o;
    o.adapter.corruptAt = address;
    return o;
}
// Not a fault: the line no faster than the adapter's, 1920 bytes a second at 19200 baud.
inline PtyOptions Paced(uint32_t baud = 19200) {
    PtyOptions o;
    o.paceBaud = baud;
    return o;
}

class AdapterHarness {
public:
    // A fresh simulator on a new pseudo-terminal for a chip of `size` bytes strapped to
    // `address`, with `faults`; one started before stops once this one serves.
    void StartSimulator(uint32_t size = 256, uint8_t address = 0xA0, PtyOptions faults = {}) {
        faults.adapter.size = size;
        faults.adapter.address = address;
        auto next = std::make_unique<PtyDriver>(faults);
        next->Start();
        sim = std::move(next);
    }

    // The device path the simulator serves on.
    const std::string &DevicePath() const { return sim->SlavePath(); }

    // Opens the simulator's device, by default with the adapter's line settings.
    bool OpenPort(TComPort &port, const std::string &settings = "19200,N,8,1") const {
        return port.OpenDevice(DevicePath(), settings);
    }

    // The faults for the next bytes, in place of those before; the chip, its image and the
    // line's pace stay.
    void SetFaults(PtyOptions faults) {
        const PtyOptions now = sim->Options();
        faults.adapter.size = now.adapter.size;
        faults.adapter.address = now.adapter.address;
        faults.paceBaud = now.paceBaud;
        sim->SetOptions(faults);
    }

    // Every byte the simulator received, once it has taken in all the client wrote.
    std::vector<uint8_t> Received() {
        EXPECT_TRUE(sim->WaitUntilReceivedAll(std::chrono::seconds(10)));
        return sim->Received();
    }

    std::unique_ptr<PtyDriver> sim;
};
